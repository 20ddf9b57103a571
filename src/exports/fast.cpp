// The exported fast twins.
#include "quorval.h"

#include "fast/fast_sum.h"
#include "shared/threads.h"

#include <cstdint>

extern "C" {

QUORVAL_API void core_1d_fast(const double *h, const double *t, const int *n_terms,
                              const int *n_points, double *out, const int *seed)
{
    quorval::fast_line(static_cast<std::uint32_t>(*seed), h, t, *n_terms, *n_points, out);
}

QUORVAL_API void core_2d_fast(const double *h, const double *x, const double *y,
                              const int *n_terms, const int *n_x, const int *n_y, double *out,
                              const int *seed)
{
    quorval::fast_grid(static_cast<std::uint32_t>(*seed), h, x, y, *n_terms, *n_x, *n_y, out);
}

QUORVAL_API int core_1d_fast_draws(const double *h, const double *t, const int *n_terms,
                                   const int *n_points, double *out, const int *seed,
                                   const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return QUORVAL_UNKNOWN_DRAWS;
    quorval::fast_line({static_cast<std::uint32_t>(*seed), mode}, h, t, *n_terms, *n_points, out);
    return QUORVAL_ADDED;
}

QUORVAL_API int core_2d_fast_draws(const double *h, const double *x, const double *y,
                                   const int *n_terms, const int *n_x, const int *n_y,
                                   double *out, const int *seed, const int *draws)
{
    quorval::draw_mode mode;
    if (!quorval::draw_mode_of(*draws, mode))
        return QUORVAL_UNKNOWN_DRAWS;
    quorval::fast_grid({static_cast<std::uint32_t>(*seed), mode}, h, x, y, *n_terms, *n_x,
                       *n_y, out);
    return QUORVAL_ADDED;
}

QUORVAL_API void quorval_set_threads(const int *threads) { quorval::set_fast_threads(*threads); }

QUORVAL_API int quorval_threads(void) { return quorval::fast_threads(); }

} // extern "C"
