// The exported remainder: checks, the cut-off from the seed's own draws,
// then the lattice engine or the dense path.
#include "quorval.h"

#include "remainder/covariance.h"
#include "remainder/lattice.h"
#include "remainder/remainder.h"
#include "remainder/scattered.h"

#include "shared/inputs.h"
#include "shared/draws.h"
#include "shared/memory.h"
#include "shared/series.h"

#include <cstdint>

namespace quorval {

namespace {

// The lattice sums need h > 0 (the density must be integrable at infinity);
// the whole process (no head) needs h < 1 as well. Above 2 the amplitudes'
// scaling would leave double range for long lattices.
int check_exponents(const double *h, std::int64_t count, int n_terms)
{
    if (!all_finite(h, count))
        return remainder::non_finite_input;
    const double top = n_terms > 0 ? 2.0 : 1.0;
    bool too_small = false;
    for (std::int64_t i = 0; i < count; ++i) {
        if (!(h[i] > 0.0 && h[i] < top))
            return remainder::exponent_range;
        too_small = too_small || h[i] < remainder::smallest_exponent;
    }
    return too_small ? remainder::precision : remainder::added;
}

} // namespace

int remainder_line(const series_key &key, const double *h, const double *t, int n_terms,
                   int n_points, double *out)
{
    const std::uint32_t seed = key.seed;
    if (n_points <= 0)
        return remainder::added;
    if (!all_finite(t, n_points))
        return remainder::non_finite_input;
    if (const int status = check_exponents(h, n_points, n_terms))
        return status;
    const double cutoff = line_series::cutoff(replay_arrival(key, n_terms));
    remainder::lattice_axis axis;
    if (n_points > 1 && remainder::make_lattice_axis(t, n_points, 0.0, axis)) {
        const int status =
            remainder::line_on_lattice(seed, h, t, n_points, axis, cutoff, out);
        // Where the lattice fails, the dense path still serves small sizes.
        if (status == remainder::added || n_points > remainder::dense_limit)
            return status;
    }
    if (n_points <= remainder::dense_limit)
        return remainder::line_dense(seed, h, t, n_points, cutoff, out);
    return remainder::line_scattered(seed, h, t, n_points, cutoff, out);
}

int remainder_grid(const series_key &key, const double *h, const double *x, const double *y,
                   int n_terms, int n_x, int n_y, double *out)
{
    if (n_x <= 0 || n_y <= 0)
        return remainder::added;
    const std::int64_t nodes = static_cast<std::int64_t>(n_x) * n_y;
    if (!all_finite(x, n_x) || !all_finite(y, n_y))
        return remainder::non_finite_input;
    if (const int status = check_exponents(h, nodes, n_terms))
        return status;
    if (n_x == 1 && n_y == 1)
        return remainder::not_applicable;
    remainder::lattice_axis axis_x, axis_y;
    if (!remainder::make_lattice_axis(x, n_x, 0.0, axis_x) ||
        !remainder::make_lattice_axis(y, n_y, 0.0, axis_y))
        return remainder::not_applicable;
    // A one-point axis takes the other's spacing, so the bins stay fine; a
    // point too many of those spacings out has no lattice.
    if (n_x == 1 && !remainder::make_lattice_axis(x, n_x, axis_y.delta, axis_x))
        return remainder::not_applicable;
    if (n_y == 1 && !remainder::make_lattice_axis(y, n_y, axis_x.delta, axis_y))
        return remainder::not_applicable;
    const double arrival = replay_arrival(key.for_series<grid_series>(), n_terms);
    return remainder::grid_on_lattice(key.seed, h, n_x, n_y, axis_x, axis_y, arrival, out);
}

} // namespace quorval

extern "C" {

QUORVAL_API const char *quorval_status_message(int status)
{
    switch (status) {
    case quorval::remainder::added:
        return "the remainder was added";
    case quorval::remainder::not_applicable:
        return "no remainder method for this layout of points (more than 1024 scattered points "
               "crowded into one cluster, far closer together than the rest, a grid axis not "
               "evenly spaced, a single grid node, or grid spacings too far apart)";
    case quorval::remainder::no_memory:
        return "working memory not available, or no FFT in this build (one without FFTW 3)";
    case quorval::remainder::non_finite_input:
        return "a NaN or an infinity in the coordinates or in h";
    case quorval::remainder::exponent_range:
        return "h outside (0, 2) (outside (0, 1) without series terms), or a range of h too "
               "wide for the interpolation in h";
    case quorval::remainder::precision:
        return "the remainder cannot be computed in double precision for these inputs (h too "
               "close to 0, or spacing and span beyond the documented limits)";
    case quorval::remainder::not_finite:
        return "the remainder's sum came out non-finite";
    case quorval::remainder::unknown_draws:
        return "the draws argument is neither QUORVAL_DRAWS_FULL (0) nor QUORVAL_DRAWS_15 (15)";
    default:
        return "unknown status";
    }
}

QUORVAL_API int core_1d_remainder(const double *h, const double *t, const int *n_terms,
                                  const int *n_points, double *out, const int *seed)
{
    return quorval::remainder_line(static_cast<std::uint32_t>(*seed), h, t, *n_terms,
                                   *n_points, out);
}

QUORVAL_API int core_2d_remainder(const double *h, const double *x, const double *y,
                                  const int *n_terms, const int *n_x, const int *n_y,
                                  double *out, const int *seed)
{
    return quorval::remainder_grid(static_cast<std::uint32_t>(*seed), h, x, y, *n_terms, *n_x,
                                   *n_y, out);
}

QUORVAL_API int core_1d_remainder_draws(const double *h, const double *t, const int *n_terms,
                                        const int *n_points, double *out, const int *seed,
                                        const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return quorval::remainder::unknown_draws;
    return quorval::remainder_line({static_cast<std::uint32_t>(*seed), mode}, h, t, *n_terms,
                                   *n_points, out);
}

QUORVAL_API int core_2d_remainder_draws(const double *h, const double *x, const double *y,
                                        const int *n_terms, const int *n_x, const int *n_y,
                                        double *out, const int *seed, const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return quorval::remainder::unknown_draws;
    return quorval::remainder_grid({static_cast<std::uint32_t>(*seed), mode}, h, x, y,
                                   *n_terms, *n_x, *n_y, out);
}

} // extern "C"
