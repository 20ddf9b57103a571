#include "simulate.h"

#include "bands.h"
#include "numbers.h"
#include "progress.h"

#include <quorval.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace quorval_cli {
namespace {

// Every kernel the tool calls takes the draw mode and returns a status
// (the _draws family): QUORVAL_DRAWS_FULL by default, QUORVAL_DRAWS_15 with
// --draws 15, which gives the bits of the functions without _draws.
using LineKernel = int (*)(const double *, const double *, const int *, const int *, double *,
                           const int *, const int *);
using GridKernel = int (*)(const double *, const double *, const double *, const int *,
                           const int *, const int *, double *, const int *, const int *);

struct KernelSet {
    LineKernel line;
    GridKernel grid;
    const char *line_name;
    const char *grid_name;
    const char *name;
    // A call must cover every point at once: the fast twins' sum depends on
    // the whole set of points, so bands would change the last bits.
    bool whole_calls;
};

// The one place that picks the kernels: the fast twins, on evenly spaced
// points and at scattered ones alike (they take the direct kernel themselves
// where that is quicker), or the direct kernels in bands with --exact. The names are the
// functions whose bits a run has (pieces of one run must share them): the
// 15-bit law's are those of the functions without _draws.
KernelSet kernels_for(const RunSettings &settings)
{
    const bool full = settings.draws == QUORVAL_DRAWS_FULL;
    if (settings.exact)
        return {core_1d_seeded_draws,
                core_2d_seeded_draws,
                full ? "core_1d_seeded_draws" : "core_1d_seeded",
                full ? "core_2d_seeded_draws" : "core_2d_seeded",
                "direct kernel",
                false};
    return {core_1d_fast_draws,
            core_2d_fast_draws,
            full ? "core_1d_fast_draws" : "core_1d_fast",
            full ? "core_2d_fast_draws" : "core_2d_fast",
            "fast twin (the fast sum, or the direct kernel where that is quicker)",
            true};
}

// The kernels read the 32 seed bits as unsigned; an int carries them.
int seed_argument(std::uint32_t seed) { return static_cast<int>(static_cast<std::int32_t>(seed)); }

void check_kernel_status(int status)
{
    if (status != QUORVAL_ADDED)
        throw std::runtime_error(std::string("the series cannot be summed: ") +
                                 quorval_status_message(status));
}

void run_line_kernel(const KernelSet &kernels, const RunSettings &settings, const double *h,
                     const double *t, std::size_t n_points, double *out, std::uint32_t seed)
{
    const int points = static_cast<int>(n_points);
    const int seed_value = seed_argument(seed);
    check_kernel_status(
        kernels.line(h, t, &settings.terms, &points, out, &seed_value, &settings.draws));
}

void run_grid_kernel(const KernelSet &kernels, const RunSettings &settings, const double *h,
                     const double *x, const double *y, std::size_t n_x, std::size_t n_y,
                     double *out)
{
    const int rows = static_cast<int>(n_x);
    const int columns = static_cast<int>(n_y);
    const int seed_value = seed_argument(settings.seed);
    check_kernel_status(kernels.grid(h, x, y, &settings.terms, &rows, &columns, out, &seed_value,
                                     &settings.draws));
}

// A default beyond the largest count is refused rather than clamped: the
// run would then resolve a coarser spacing than the points have, while its
// announcement still called the count the default for these points.
int checked_default(int terms, const char *which)
{
    if (terms == 0)
        throw UsageError("--terms", std::string("the default for these points, ") + which +
                                        ", is more than the largest count, 2147483647; "
                                        "give --terms N");
    return terms;
}

// The fast twins take whole calls, which share their own work among the
// threads quorval_set_threads gives them (the same bits on any count): the
// --threads are shared among the calls that run at once, each call running
// on threads / calls of them. The direct kernels run in bands, one thread a
// band. Returns the calls that run at once.
std::size_t share_threads(const RunSettings &settings, const KernelSet &kernels,
                          std::size_t tasks)
{
    const std::size_t threads = static_cast<std::size_t>(std::max(settings.threads, 1));
    const std::size_t at_once = std::max<std::size_t>(std::min(threads, tasks), 1);
    const int per_call = kernels.whole_calls ? static_cast<int>(threads / at_once) : 1;
    quorval_set_threads(&per_call);
    if (settings.verbose) {
        std::fprintf(stderr, "quorval: %s, %zu call%s on %zu thread%s", kernels.name, tasks,
                     tasks == 1 ? "" : "s", at_once, at_once == 1 ? "" : "s");
        if (kernels.whole_calls)
            std::fprintf(stderr, ", each call on up to %d thread%s", per_call,
                         per_call == 1 ? "" : "s");
        std::fprintf(stderr, "\n");
    }
    return at_once;
}

constexpr const char *without_remainder = " (--series-only gives the series alone)";

// Adds the remainder beyond the series' last term to every result (task i
// of `count`, by `add`, which returns the library's status) unless the run
// is the series alone. Where it cannot be added the run fails with the
// library's reason: the series alone is smoother at fine scales than the
// process asked for, so writing it in its place would be a silent fallback.
template <class Add>
void add_remainders(const RunSettings &settings, std::size_t count, Add add)
{
    if (settings.series_only) {
        if (settings.verbose)
            std::fprintf(stderr, "quorval: the series alone (--series-only)\n");
        return;
    }
    std::vector<int> status(count, QUORVAL_ADDED);
    run_tasks("remainder", count, settings.threads, [&](std::size_t i) { status[i] = add(i); });
    const auto failed =
        std::find_if(status.begin(), status.end(), [](int s) { return s != QUORVAL_ADDED; });
    if (failed != status.end()) {
        std::string which;
        if (count > 1) {
            const auto path = static_cast<std::uint32_t>(failed - status.begin());
            which = " (path " + std::to_string(path + 1) + ", seed " +
                    std::to_string(settings.seed + path) + ")";
        }
        throw std::runtime_error("the remainder beyond the last term cannot be added" + which +
                                 ": " + quorval_status_message(*failed) +
                                 "; nothing written" + std::string(without_remainder));
    }
    if (settings.verbose)
        std::fprintf(stderr, "quorval: remainder added (a Gaussian field with the covariance of "
                             "the terms beyond the last)\n");
}

// " of path P" where there are several paths.
std::string path_text(std::size_t paths, std::size_t path)
{
    return paths > 1 ? " of path " + std::to_string(path + 1) : std::string();
}

// A value that came out NaN or infinite is never written: the run fails
// naming the first such point and the step that produced it. The inputs are
// checked beforehand so that this should not happen; the check is what makes
// the promise hold whatever a kernel does at the edges of its range.
void check_finite(const std::vector<double> &values, std::size_t width, const char *axis,
                  const std::vector<double> &coordinates, std::size_t first, const char *step,
                  const char *path, const char *advice = "")
{
    const auto bad =
        std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (bad == values.end())
        return;
    const auto at = static_cast<std::size_t>(bad - values.begin());
    const std::size_t row = first + at / width;
    std::string where = std::string(axis) + " = " + format_number(coordinates[row]);
    if (width > 1)
        where += ", node " + std::to_string(at % width) + " of the row";
    throw std::runtime_error(std::string(step) + " came out " +
                             (std::isnan(*bad) ? "NaN" : "infinite") + " at " + where + path +
                             "; nothing written" + advice);
}

// Every call first builds per-term tables: on the line about as costly as
// ten points, on the grid (tables as long as a row) as eight rows of equal
// exponents. The finer bands cut for a progress bar stay at least this
// large, which keeps that overhead near a tenth.
constexpr std::size_t min_line_band = 256;
constexpr std::size_t min_grid_band = 64;

// Keeps rows first to end − 1 (of `width` values each) of `values`, moved
// down in place: no second array of the whole run.
void keep_range(std::vector<double> &values, std::size_t first, std::size_t end,
                std::size_t width)
{
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(end * width), values.end());
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(first * width));
}

} // namespace

const char *line_kernel_name(const RunSettings &settings)
{
    return kernels_for(settings).line_name;
}

const char *grid_kernel_name(const RunSettings &settings)
{
    return kernels_for(settings).grid_name;
}

int default_line_terms(const std::vector<double> &t, bool series_only)
{
    const int line = 1, count = static_cast<int>(t.size()), none = 0,
              remainder = series_only ? 0 : 1;
    return checked_default(
        quorval_default_terms(&line, t.data(), &count, nullptr, &none, &remainder),
        series_only ? "100/δ terms" : "the head with the remainder");
}

int default_grid_terms(const std::vector<double> &x, const std::vector<double> &y,
                       bool series_only)
{
    const int grid = 2, n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size()),
              remainder = series_only ? 0 : 1;
    return checked_default(
        quorval_default_terms(&grid, x.data(), &n_x, y.data(), &n_y, &remainder),
        series_only ? "π/δ² terms" : "the head with the remainder");
}

std::vector<std::vector<double>> simulate_paths(const RunSettings &settings,
                                                const std::vector<double> &h,
                                                const std::vector<double> &t, int paths,
                                                IndexRange points)
{
    const KernelSet kernels = kernels_for(settings);
    const std::size_t count = points.end - points.first;
    const auto bands = split_into_bands(
        count, kernels.whole_calls ? 1
                                   : choose_band_count(count, min_line_band, settings.threads,
                                                       progress_shown()));
    const std::size_t at_once =
        share_threads(settings, kernels, bands.size() * static_cast<std::size_t>(paths));

    // The remainder is one Gaussian process over the whole run's points: a
    // piece holds every point until it is added, then keeps its own.
    const bool whole_canvas = !settings.series_only && count != t.size();
    const std::size_t offset = whole_canvas ? points.first : 0;
    std::vector<std::vector<double>> out(static_cast<std::size_t>(paths),
                                         std::vector<double>(whole_canvas ? t.size() : count, 0.0));
    const std::size_t tasks = out.size() * bands.size();
    run_tasks("series", tasks, static_cast<int>(at_once), [&](std::size_t task) {
        const std::size_t path = task / bands.size();
        const Band band = bands[task % bands.size()];
        const std::size_t first = points.first + band.first;
        run_line_kernel(kernels, settings, h.data() + first, t.data() + first, band.count,
                        out[path].data() + offset + band.first,
                        settings.seed + static_cast<std::uint32_t>(path));
    });
    for (std::size_t path = 0; path < out.size(); ++path)
        check_finite(out[path], 1, "t", t, whole_canvas ? 0 : points.first, "the series",
                     path_text(out.size(), path).c_str());
    add_remainders(settings, out.size(), [&](std::size_t path) {
        const int n_points = static_cast<int>(t.size());
        const int seed_value = seed_argument(settings.seed + static_cast<std::uint32_t>(path));
        return core_1d_remainder_draws(h.data(), t.data(), &settings.terms, &n_points,
                                       out[path].data(), &seed_value, &settings.draws);
    });
    if (whole_canvas) {
        for (auto &path : out)
            keep_range(path, points.first, points.end, 1);
        if (settings.verbose)
            std::fprintf(stderr, "quorval: the remainder drawn over all %zu points, points %zu:%zu "
                                 "kept\n",
                         t.size(), points.first, points.end);
    }
    if (!settings.series_only)
        for (std::size_t path = 0; path < out.size(); ++path)
            check_finite(out[path], 1, "t", t, points.first, "the series plus the remainder",
                         path_text(out.size(), path).c_str(), without_remainder);
    return out;
}

std::vector<double> simulate_field(const RunSettings &settings, const std::vector<double> &h,
                                   const std::vector<double> &x, const std::vector<double> &y,
                                   IndexRange rows)
{
    const KernelSet kernels = kernels_for(settings);
    const std::size_t count = rows.end - rows.first, n_y = y.size();
    const auto bands = split_into_bands(
        count, kernels.whole_calls ? 1
                                   : choose_band_count(count, min_grid_band, settings.threads,
                                                       progress_shown()));
    const std::size_t at_once = share_threads(settings, kernels, bands.size());

    // The remainder is one Gaussian field over the whole grid (its lattice
    // and its interpolation in h span every node): a piece holds the whole
    // grid until it is added, then keeps its own rows.
    const bool whole_canvas = !settings.series_only && count != x.size();
    const std::size_t offset = whole_canvas ? rows.first * n_y : 0;
    std::vector<double> out((whole_canvas ? x.size() : count) * n_y, 0.0);
    run_tasks("series", bands.size(), static_cast<int>(at_once), [&](std::size_t task) {
        const Band band = bands[task];
        const std::size_t first = rows.first + band.first;
        run_grid_kernel(kernels, settings, h.data() + first * n_y, x.data() + first, y.data(),
                        band.count, n_y, out.data() + offset + band.first * n_y);
    });
    check_finite(out, n_y, "x", x, whole_canvas ? 0 : rows.first, "the series", "");
    add_remainders(settings, 1, [&](std::size_t) {
        const int n_x = static_cast<int>(x.size()), columns = static_cast<int>(n_y);
        const int seed_value = seed_argument(settings.seed);
        return core_2d_remainder_draws(h.data(), x.data(), y.data(), &settings.terms, &n_x,
                                       &columns, out.data(), &seed_value, &settings.draws);
    });
    if (whole_canvas) {
        keep_range(out, rows.first, rows.end, n_y);
        if (settings.verbose)
            std::fprintf(stderr, "quorval: the remainder drawn over the whole %zu × %zu grid, rows "
                                 "%zu:%zu kept\n",
                         x.size(), n_y, rows.first, rows.end);
    }
    if (!settings.series_only)
        check_finite(out, n_y, "x", x, rows.first, "the series plus the remainder", "",
                     without_remainder);
    return out;
}

} // namespace quorval_cli
