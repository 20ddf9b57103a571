// The remainder on evenly spaced points of a line: R = A - A(origin), A
// drawn by spectral synthesis with the folded spectrum, one FFT per pair
// of low-rank components (one in the real part, one in the imaginary part:
// both are Hermitian), the band below the lattice's cut-off by quadrature
// nodes; and the covariance that synthesis draws, for the tests.
#include "remainder/covariance.h"
#include "remainder/gaussian_stream.h"
#include "remainder/lattice.h"
#include "remainder/lattice_synthesis.h"
#include "remainder/low_rank.h"
#include "remainder/origin.h"
#include "remainder/spectrum.h"

#include "shared/inputs.h"
#include "shared/draws.h"
#include "shared/fft.h"
#include "shared/memory.h"
#include "shared/threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorval {
namespace remainder {

namespace {

constexpr int low_frequency_nodes = 32;
// Points as far out as this many wavelengths of the band's top: the nodes
// grow with the phases w t they must resolve.
constexpr int low_frequency_reach = 32;

// The band (g, top) below the lattice's cut-off, by quadrature nodes
// evaluated at the points themselves, 32 per wavelength of top that the
// farthest point lies out (one where the lattice spans the origin);
// w = g + (top - g) u^p makes the integrand (1 - cos wt) w^(-2h-1) ~
// w^(1-2h) smooth in u. False where the points lie too far out for them.
bool add_low_frequencies(std::uint32_t seed, const double *h, const double *t, int n_points,
                         double cutoff, double top, double high, double *sum)
{
    double farthest = 0.0;
    for (int j = 0; j < n_points; ++j)
        farthest = std::max(farthest, std::fabs(t[j]));
    const double wavelengths = std::ceil(farthest * top / two_pi - 1e-6);
    if (!(wavelengths <= low_frequency_reach))
        return false;
    const int count = low_frequency_nodes * std::max(1, static_cast<int>(wavelengths));
    buffer storage(default_allocator(), 16 * static_cast<std::size_t>(count));
    if (!storage.ok())
        return false;
    double *node = storage.data(), *weight = storage.data() + count;
    gauss_legendre(count, node, weight);
    const double p = std::min(8.0, 1.0 / std::max(1e-3, 1.0 - high));
    gaussian_stream normals(seed, 1);
    for (int q = 0; q < count; ++q) {
        const double u = 0.5 * (node[q] + 1.0);
        const double w = cutoff + (top - cutoff) * std::pow(u, p);
        const double dw = 0.5 * weight[q] * (top - cutoff) * p * std::pow(u, p - 1.0);
        const double xi = normals.real_normal(), eta = normals.real_normal();
        // Both signs of w: weight 2 dw for the cosine and sine pair.
        const double scale = std::sqrt(2.0 * dw);
        for (int j = 0; j < n_points; ++j) {
            const double amplitude = scale * line_density::amplitude(h[j], std::log(w));
            sum[j] += amplitude * ((std::cos(w * t[j]) - 1.0) * xi + std::sin(w * t[j]) * eta);
        }
    }
    return true;
}

// The lattice takes the frequencies above one wavelength over the span
// (and above the cut-off); a head of fewer terms, or none, leaves the band
// below to the quadrature nodes, which see no periodisation.
double line_lattice_cutoff(const lattice_axis &axis, double cutoff)
{
    const double span = static_cast<double>(axis.high - axis.low + 1) * axis.delta;
    return std::max(cutoff, two_pi / span);
}

// The far aliases' sums of every component, and of the lowest exponent.
struct far_sums {
    line_spectrum::far_sum component[low_rank::max_rank], lowest{};
    far_sums(const line_spectrum &spectrum, const low_rank &nodes, double low)
    {
        for (int c = 0; c < nodes.rank(); ++c)
            component[c] = spectrum.far_aliases(line_density::exponent(nodes.nodes()[c]));
        lowest = spectrum.far_aliases(line_density::exponent(low));
    }
};

// The amplitudes of bins [k_begin, k_end) of 0 .. m/2 for components first
// .. first + count - 1 (k_begin a multiple of a block): component c's
// amplitude of bin k goes to out[c * row + k * stride]. A block of bins
// shares its aliases' logarithms among the components, and with the
// check's masses at the lowest exponent when those are wanted. With
// several components each carries e^(h L) sqrt(h mass), smooth in h where
// the mass itself has the pole.
void bin_amplitudes(const line_spectrum &spectrum, const low_rank &nodes, const far_sums &far,
                    int first, int count, std::int64_t k_begin, std::int64_t k_end, double *out,
                    std::int64_t row, std::int64_t stride, double *lowest_masses, double low)
{
    line_spectrum::bin_block aliases;
    for (std::int64_t k0 = k_begin; k0 < k_end; k0 += line_spectrum::block_bins) {
        const int bins =
            static_cast<int>(std::min<std::int64_t>(line_spectrum::block_bins, k_end - k0));
        double centre[line_spectrum::block_bins], mass[line_spectrum::block_bins];
        for (int i = 0; i < bins; ++i)
            centre[i] = static_cast<double>(k0 + i) * spectrum.bin;
        spectrum.aliases_of(centre, bins, aliases);
        for (int c = 0; c < count; ++c) {
            const double h_c = nodes.nodes()[first + c];
            const double scale = std::exp(h_c * nodes.log_centre());
            const double pole = carried_pole_factor(nodes, h_c);
            spectrum.folded_masses(aliases, line_density::exponent(h_c), far.component[first + c],
                                   mass);
            for (int i = 0; i < bins; ++i)
                out[c * row + (k0 + i) * stride] = scale * std::sqrt(pole * mass[i]);
        }
        if (lowest_masses)
            spectrum.folded_masses(aliases, line_density::exponent(low), far.lowest,
                                   lowest_masses + k0);
    }
}

// Where bin k's draw starts in the table of the line's noise: bin 0 takes
// one double (it is its own partner), every later bin two (the last, m/2
// for m even, one, but none follows it).
inline std::int64_t line_noise_offset(std::int64_t k) { return k == 0 ? 0 : 2 * k - 1; }

// The white noise's draws for the line's bins [k_begin, k_end) of 0 ..
// m/2, in bin order, each bin one draw of the stream; at most m + 2
// doubles in all.
void tabulate_noise(std::uint32_t seed, std::int64_t m, std::int64_t k_begin, std::int64_t k_end,
                    double *table)
{
    gaussian_stream normals(seed);
    normals.skip(static_cast<std::uint64_t>(k_begin));
    double *next = table + line_noise_offset(k_begin);
    for (std::int64_t k = k_begin; k < k_end; ++k)
        tabulate_draw(normals, k == 0 || 2 * k == m, next);
}

// Turns bins [k_begin, k_end) of 0 .. m/2, holding the amplitudes of
// components a (real parts) and b (imaginary parts), into the FFT input of
// both; `noise` stands at bin k_begin's draw. Bin k writes m - k > m/2,
// which holds no amplitude, so ranges can be driven at once.
template <class Noise>
void drive_pair(double *bins, std::int64_t m, std::int64_t k_begin, std::int64_t k_end,
                Noise &noise)
{
    for (std::int64_t k = k_begin; k < k_end; ++k)
        drive_bin(bins, k, k == 0 ? 0 : m - k, bins[2 * k], bins[2 * k + 1], noise);
}

// Bins and points a task of the line's threaded phases takes (whole
// blocks of the spectrum's aliases).
constexpr std::int64_t line_bins_per_task = 16 * line_spectrum::block_bins;
constexpr std::int64_t line_points_per_task = 4096;
// The work of a bin per component on one core besides the transforms, in
// threads_for's nanoseconds: it sizes the team and never changes the bits.
constexpr double line_bin_cost = 60.0;

// What every synthesis on one line lattice shares.
struct line_lattice {
    std::uint32_t seed;
    const double *h;
    int n_points;
    const lattice_axis &axis;
    const line_spectrum &spectrum;
    std::int64_t m;
    const fft_plan &plan;
    double *bins;  // 2 m doubles, the FFT's
    double *table; // room for the amplitudes and the noise, or null
    double *sum;   // n_points doubles
    int threads;
    // Null where the origin is lattice index 0 (its value is the
    // transform's there); else the origin's draw (origin.h).
    const struct line_origin *origin = nullptr;
};

// The origin off the lattice: at fractional index `index`, drawn jointly
// with the lattice (`cross`, 2 m doubles, for the covariance's transform)
// or, where it lies beyond the pad, independently (cross null).
struct line_origin {
    double index;
    double *cross;
    double *partial; // two per task of bins
};

// Whether `nodes` interpolate every bin's amplitude within
// amplitude_tolerance at the lowest exponent `low`, from the amplitudes
// alone, without a transform: a rank that misses costs its fills only.
// The amplitudes go to lattice.table as the synthesis tabulates them
// (where it does: a table and more than two components), else to a
// buffer of their own. -1 where memory ran out.
int line_interpolation_holds(const line_lattice &lattice, const low_rank &nodes, double low)
{
    const int rank = nodes.rank();
    const std::int64_t half = lattice.m / 2 + 1;
    lowest_exponent_check lowest(default_allocator(), nodes, low, half);
    buffer own(default_allocator());
    const bool tabulated = lattice.table != nullptr && rank > 2;
    if (!lowest.ok() || (!tabulated && !own.allocate(8 * static_cast<std::size_t>(rank * half))))
        return -1;
    double *amplitudes = tabulated ? lattice.table : own.data();
    const far_sums far(lattice.spectrum, nodes, low);
    const std::int64_t bin_tasks = (half + line_bins_per_task - 1) / line_bins_per_task;
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(bin_tasks, task)) {
            const std::int64_t k0 = task * line_bins_per_task;
            const std::int64_t k1 = std::min(half, k0 + line_bins_per_task);
            bin_amplitudes(lattice.spectrum, nodes, far, 0, rank, k0, k1, amplitudes, half, 1,
                           lowest.masses(), low);
            for (int k = 0; k < rank; ++k)
                lowest.add(k, amplitudes + k * half, 1, k0, k1);
        }
    };
    thread_team::run(lattice.threads, work);
    return lowest.holds() ? 1 : 0;
}

// The lattice's part of the path with the components of `nodes`, into
// l.sum; `filled` where line_interpolation_holds has left every
// component's amplitudes in the table. A team shares the bins and the
// points by ranges (the transform itself is one task); each value is
// computed by one member in the one-thread order.
int synthesise_line(const line_lattice &lattice, const low_rank &nodes, bool filled)
{
    const allocator &memory = default_allocator();
    const int rank = nodes.rank();
    const std::int64_t m = lattice.m, half = m / 2 + 1;
    point_coefficients coefficients(memory, nodes, lattice.h, lattice.n_points, true);
    if (!coefficients.ok())
        return no_memory;
    // No check here: the lowest exponent's sums are of no use.
    const far_sums far(lattice.spectrum, nodes, nodes.nodes()[0]);
    // With several FFTs, every component's amplitudes and the noise are
    // computed once, when they fit; otherwise each FFT computes its own.
    const bool tabulated = lattice.table != nullptr && rank > 2;
    double *amplitudes = tabulated ? lattice.table : nullptr;
    double *noise = tabulated ? lattice.table + rank * half : nullptr;
    double *bins = lattice.bins;
    const std::int64_t bin_tasks = (half + line_bins_per_task - 1) / line_bins_per_task;
    const std::int64_t point_tasks =
        (lattice.n_points + line_points_per_task - 1) / line_points_per_task;
    const line_origin *origin = lattice.origin;
    const std::int64_t cross_tasks = (m + line_points_per_task - 1) / line_points_per_task;
    const tail_nodes tail;
    std::fill(lattice.sum, lattice.sum + lattice.n_points, 0.0);
    std::atomic<bool> failed{false};
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(coefficients.blocks(), task))
            coefficients.fill_block(task);
        team.sync();
        while (tabulated && team.take(bin_tasks, task)) {
            const std::int64_t k0 = task * line_bins_per_task;
            const std::int64_t k1 = std::min(half, k0 + line_bins_per_task);
            if (!filled)
                bin_amplitudes(lattice.spectrum, nodes, far, 0, rank, k0, k1, amplitudes, half, 1,
                               nullptr, 0.0);
            tabulate_noise(lattice.seed, m, k0, k1, noise);
        }
        team.sync();
        for (int first = 0; first < rank; first += 2) {
            const bool pair = first + 1 < rank;
            const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
            if (origin && origin->cross) {
                while (team.take(cross_tasks, task)) {
                    const std::int64_t i0 = task * line_points_per_task;
                    line_origin_covariance(
                        origin->index, lattice.axis.delta, m, lattice.spectrum.cutoff, h_a, h_b,
                        pair, i0, std::min(m, i0 + line_points_per_task), tail, origin->cross);
                }
                team.sync();
                lattice.plan.execute_shared(origin->cross, team, failed);
                team.sync();
            }
            while (team.take(bin_tasks, task)) {
                const std::int64_t k0 = task * line_bins_per_task;
                const std::int64_t k1 = std::min(half, k0 + line_bins_per_task);
                if (tabulated) {
                    for (std::int64_t k = k0; k < k1; ++k) {
                        bins[2 * k] = amplitudes[first * half + k];
                        bins[2 * k + 1] = pair ? amplitudes[(first + 1) * half + k] : 0.0;
                    }
                } else {
                    if (!pair)
                        std::fill(bins + 2 * k0, bins + 2 * k1, 0.0);
                    bin_amplitudes(lattice.spectrum, nodes, far, first, pair ? 2 : 1, k0, k1, bins,
                                   1, 2, nullptr, 0.0);
                }
                if (origin)
                    origin_bin_sums(origin_pair_of(nodes, first, pair, bins), origin->cross, m,
                                    lattice.seed, k0, k1, origin->partial + 2 * task);
                if (tabulated) {
                    tabulated_noise normals{noise + line_noise_offset(k0)};
                    drive_pair(bins, m, k0, k1, normals);
                } else {
                    gaussian_stream normals(lattice.seed);
                    normals.skip(static_cast<std::uint64_t>(k0));
                    drive_pair(bins, m, k0, k1, normals);
                }
            }
            team.sync();
            // Every member sums the tasks' parts of the origin in one order.
            double origin_a = 0.0, origin_b = 0.0;
            for (std::int64_t b = 0; origin && b < bin_tasks; ++b) {
                origin_a += origin->partial[2 * b];
                origin_b += origin->partial[2 * b + 1];
            }
            lattice.plan.execute_shared(bins, team, failed);
            if (!origin) {
                origin_a = bins[0];
                origin_b = bins[1];
            }
            while (team.take(point_tasks, task)) {
                const std::int64_t j0 = task * line_points_per_task;
                add_pair_values(
                    coefficients, first, pair, j0,
                    std::min<std::int64_t>(line_points_per_task, lattice.n_points - j0),
                    [&](std::int64_t j) { return wrap(lattice.axis.index(j), m); }, bins, origin_a,
                    origin_b, lattice.sum);
            }
            // The next pair overwrites the bins.
            team.sync();
        }
    };
    thread_team::run(lattice.threads, work);
    return failed.load() ? no_memory : added;
}


// The lattice's frame for the points of `axis`: where the origin is one of
// its points and lies within the points' span or their pad, the lattice
// runs from the origin (its value is the transform's at index 0). Else the
// lattice spans the points alone; an origin within the pad extends it to
// the origin, to be drawn jointly, and one beyond is drawn on its own.
struct line_frame {
    lattice_axis axis;
    double lattice_cutoff = 0.0;
    bool origin_joint = false;
};

line_frame frame_line(const lattice_axis &axis, double cutoff)
{
    line_frame frame;
    frame.axis = axis;
    lattice_axis window = window_of(axis);
    const double window_cutoff = line_lattice_cutoff(window, cutoff);
    const double pad = line_cutoff_periods * two_pi / (window_cutoff * axis.delta);
    const double distance = origin_distance(window);
    if (axis.origin_on_lattice && distance <= std::max(static_cast<double>(window.high) + 1.0, pad)) {
        frame.lattice_cutoff = line_lattice_cutoff(axis, cutoff);
        return frame;
    }
    frame.axis = window;
    frame.lattice_cutoff = window_cutoff;
    frame.origin_joint = distance <= pad;
    if (frame.origin_joint)
        extend_to_origin(frame.axis);
    return frame;
}
} // namespace

int line_on_lattice(std::uint32_t seed, const double *h, const double *t, int n_points,
                    const lattice_axis &given_axis, double cutoff, double *out,
                    std::size_t table_budget, int threads, int *components)
{
    const allocator &memory = default_allocator();
    const line_frame frame = frame_line(given_axis, cutoff);
    const lattice_axis &axis = frame.axis;
    const double lattice_cutoff = frame.lattice_cutoff;
    const std::int64_t m = lattice_fft_size(axis, lattice_cutoff, line_cutoff_periods, 1 << 24);
    if (m == 0)
        return not_applicable;
    const double bin = two_pi / (static_cast<double>(m) * axis.delta);
    const line_spectrum spectrum{bin, two_pi / axis.delta, lattice_cutoff};

    double low, high;
    value_range(h, n_points, low, high);
    // The bins hold frequencies from the cut-off or the first bin up to the
    // cell's edge, or up to the cut-off when it lies among the aliases, plus
    // the aliases' tails beyond.
    const double log_low = std::log(std::max(lattice_cutoff, bin));
    const double log_top = std::log(std::max(lattice_cutoff, 0.5 * spectrum.period)) + alias_slack;
    const int quick_rank =
        low_rank::rank_for(log_low, log_top, low, high, line_exponential_tolerance);
    const int guarded = guarded_rank(quick_rank, low, high);
    if (guarded == 0)
        return exponent_range;

    const std::int64_t half = m / 2 + 1;
    const std::size_t table_bytes = 8 * static_cast<std::size_t>(guarded + 2) * half;
    const bool tabulated = guarded > 2 && table_bytes <= table_budget;
    const bool off_lattice = !axis.origin_on_lattice;
    const std::int64_t bin_tasks = (half + line_bins_per_task - 1) / line_bins_per_task;
    buffer work(memory, 16 * static_cast<std::size_t>(m));
    buffer sum(memory, 8 * static_cast<std::size_t>(n_points));
    buffer table(memory), cross(memory), partial(memory);
    if (!work.ok() || !sum.ok() || (tabulated && !table.allocate(table_bytes)) ||
        (frame.origin_joint && !cross.allocate(16 * static_cast<std::size_t>(m))) ||
        (off_lattice && !partial.allocate(16 * static_cast<std::size_t>(bin_tasks))))
        return no_memory;
    fft_plan plan;
    if (!plan.create(1, m, 1, work.data()))
        return no_memory;
    // The team's size from the work besides the transforms, which stay one
    // task each: a bin per component at line_bin_cost.
    if (threads <= 0)
        threads = threads_for(line_bin_cost * static_cast<double>(half) * quick_rank, {});
    const line_origin origin{axis.origin, frame.origin_joint ? cross.data() : nullptr,
                             partial.data()};
    line_lattice lattice{seed, h, n_points, axis, spectrum, m, plan, work.data(),
                         tabulated ? table.data() : nullptr, sum.data(), threads};
    if (off_lattice)
        lattice.origin = &origin;
    // From the exponentials' rank up, each checked on its amplitudes; the
    // guarded rank, which the pole's bound holds, unchecked. At 65 536
    // points with the default head and h over [0.2, 0.8] the first try, 9,
    // misses and 10 holds, where the check inside the synthesis then took
    // 13 after 9 (22 components' fills and transforms instead of 10).
    const double log_centre = 0.5 * (log_top + log_low);
    int rank = quick_rank;
    bool filled = false;
    for (; rank < guarded; ++rank) {
        const int holds =
            line_interpolation_holds(lattice, low_rank(rank, low, high, log_centre), low);
        if (holds < 0)
            return no_memory;
        if (holds) {
            filled = lattice.table != nullptr && rank > 2;
            break;
        }
    }
    if (components)
        *components = rank;
    const int status = synthesise_line(lattice, low_rank(rank, low, high, log_centre), filled);
    if (status != added)
        return status;
    if (cutoff < lattice_cutoff &&
        !add_low_frequencies(seed, h, t, n_points, cutoff, lattice_cutoff, high, sum.data()))
        return not_applicable;
    if (!all_finite(sum.data(), n_points))
        return not_finite;
    for (int j = 0; j < n_points; ++j)
        out[j] += sum.data()[j];
    return added;
}

std::int64_t line_lattice_covariance(const lattice_axis &axis, double cutoff, double h,
                                     double *c, std::int64_t capacity, double &lattice_cutoff)
{
    lattice_cutoff = line_lattice_cutoff(axis, cutoff);
    const std::int64_t m = lattice_fft_size(axis, lattice_cutoff, line_cutoff_periods, 1 << 24);
    if (m == 0 || m > capacity)
        return 0;
    const double bin = two_pi / (static_cast<double>(m) * axis.delta);
    const line_spectrum spectrum{bin, two_pi / axis.delta, lattice_cutoff};
    buffer work(default_allocator(), 16 * static_cast<std::size_t>(m));
    fft_plan plan;
    if (!work.ok() || !plan.create(1, m, 1, work.data()))
        return 0;
    double *bins = work.data();
    line_spectrum::bin_block aliases;
    const line_spectrum::far_sum far = spectrum.far_aliases(line_density::exponent(h));
    // A bin's folded mass is even in its centre: bins k and m - k share it.
    for (std::int64_t k0 = 0; 2 * k0 <= m; k0 += line_spectrum::block_bins) {
        const int count =
            static_cast<int>(std::min<std::int64_t>(line_spectrum::block_bins, m / 2 + 1 - k0));
        double centre[line_spectrum::block_bins], mass[line_spectrum::block_bins];
        for (int i = 0; i < count; ++i)
            centre[i] = static_cast<double>(k0 + i) * bin;
        spectrum.aliases_of(centre, count, aliases);
        spectrum.folded_masses(aliases, line_density::exponent(h), far, mass);
        for (int i = 0; i < count; ++i) {
            const std::int64_t k = k0 + i;
            bins[2 * k] = bins[2 * ((m - k) % m)] = mass[i];
            bins[2 * k + 1] = bins[2 * ((m - k) % m) + 1] = 0.0;
        }
    }
    if (!plan.execute(bins))
        return 0;
    for (std::int64_t i = 0; i < m; ++i)
        c[i] = bins[2 * i];
    return m;
}

} // namespace remainder
} // namespace quorval
