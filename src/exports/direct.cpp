// The exported entry points: thin wrappers that read the counts through their
// addresses and hand the work to the series drivers.
#include "quorval.h"

#include "shared/draws.h"
#include "direct/kernels.h"

#include <cstdint>

namespace {

std::uint32_t seed_bits(const int *seed) { return static_cast<std::uint32_t>(*seed); }

// A call with no output has no observable draws: the generator lives on the
// call's stack. It returns at once rather than draw terms nothing reads.
void line(const double *h, const double *t, const int *n_terms, const int *n_points,
          double *out, std::uint32_t seed)
{
    if (*n_points <= 0)
        return;
    quorval::SplitMix64 draws(seed);
    quorval::simulate_line(quorval::active_kernels(), draws, h, t, *n_terms, *n_points, out);
}

void grid(const double *h, const double *x, const double *y, const int *n_terms, const int *n_x,
          const int *n_y, double *out, std::uint32_t seed)
{
    if (*n_x <= 0 || *n_y <= 0)
        return;
    quorval::SplitMix64 draws(seed);
    quorval::simulate_grid(quorval::active_kernels(), draws, h, x, y, *n_terms, *n_x, *n_y, out);
}

static_assert(QUORVAL_DRAWS_FULL == 0 && QUORVAL_DRAWS_15 == 15,
              "draw_mode_of reads the header's values");

// The seeded kernels in either draw mode; the 15-bit law is line() and
// grid() above, bit for bit.
int line_in_mode(const double *h, const double *t, const int *n_terms, const int *n_points,
                 double *out, const int *seed, const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return QUORVAL_UNKNOWN_DRAWS;
    if (*n_points > 0)
        quorval::simulate_line(quorval::active_kernels(), {seed_bits(seed), mode}, h, t,
                               *n_terms, *n_points, out);
    return QUORVAL_ADDED;
}

int grid_in_mode(const double *h, const double *x, const double *y, const int *n_terms,
                 const int *n_x, const int *n_y, double *out, const int *seed, const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return QUORVAL_UNKNOWN_DRAWS;
    if (*n_x > 0 && *n_y > 0)
        quorval::simulate_grid(quorval::active_kernels(), {seed_bits(seed), mode}, h, x, y,
                               *n_terms, *n_x, *n_y, out);
    return QUORVAL_ADDED;
}

} // namespace

extern "C" {

QUORVAL_API void core_1d_seeded(const double *h, const double *t, const int *n_terms,
                                const int *n_points, double *out, const int *seed)
{
    line(h, t, n_terms, n_points, out, seed_bits(seed));
}

QUORVAL_API void core_2d_seeded(const double *h, const double *x, const double *y,
                                const int *n_terms, const int *n_x, const int *n_y, double *out,
                                const int *seed)
{
    grid(h, x, y, n_terms, n_x, n_y, out, seed_bits(seed));
}

QUORVAL_API int core_1d_seeded_draws(const double *h, const double *t, const int *n_terms,
                                     const int *n_points, double *out, const int *seed,
                                     const int *draws)
{
    return line_in_mode(h, t, n_terms, n_points, out, seed, draws);
}

QUORVAL_API int core_2d_seeded_draws(const double *h, const double *x, const double *y,
                                     const int *n_terms, const int *n_x, const int *n_y,
                                     double *out, const int *seed, const int *draws)
{
    return grid_in_mode(h, x, y, n_terms, n_x, n_y, out, seed, draws);
}

// The clock is read first, before any argument.
QUORVAL_API void core_1d(const double *h, const double *t, const int *n_terms,
                         const int *n_points, double *out)
{
    const std::uint32_t seed = quorval::clock_seed();
    line(h, t, n_terms, n_points, out, seed);
}

QUORVAL_API void core_2d(const double *h, const double *x, const double *y, const int *n_terms,
                         const int *n_x, const int *n_y, double *out)
{
    const std::uint32_t seed = quorval::clock_seed();
    grid(h, x, y, n_terms, n_x, n_y, out, seed);
}

QUORVAL_API int quorval_version_number(void) { return QUORVAL_VERSION_NUMBER; }

QUORVAL_API const char *quorval_version_string(void)
{
    return quorval::active_kernels().version;
}

} // extern "C"
