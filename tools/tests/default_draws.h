// The library's functions as the tool calls them by default: the _draws
// family in the full draw mode. A test that compares the tool's bits with
// the library's calls these under the names of the 15-bit functions.
#ifndef QUORVAL_TOOLS_TESTS_DEFAULT_DRAWS_H
#define QUORVAL_TOOLS_TESTS_DEFAULT_DRAWS_H

#include <quorval.h>

namespace full_draws {

inline constexpr int mode = QUORVAL_DRAWS_FULL;

inline void core_1d_seeded(const double *h, const double *t, const int *n_terms,
                           const int *n_points, double *out, const int *seed)
{
    ::core_1d_seeded_draws(h, t, n_terms, n_points, out, seed, &mode);
}

inline void core_1d_fast(const double *h, const double *t, const int *n_terms,
                         const int *n_points, double *out, const int *seed)
{
    ::core_1d_fast_draws(h, t, n_terms, n_points, out, seed, &mode);
}

inline void core_2d_seeded(const double *h, const double *x, const double *y, const int *n_terms,
                           const int *n_x, const int *n_y, double *out, const int *seed)
{
    ::core_2d_seeded_draws(h, x, y, n_terms, n_x, n_y, out, seed, &mode);
}

inline void core_2d_fast(const double *h, const double *x, const double *y, const int *n_terms,
                         const int *n_x, const int *n_y, double *out, const int *seed)
{
    ::core_2d_fast_draws(h, x, y, n_terms, n_x, n_y, out, seed, &mode);
}

inline int core_1d_remainder(const double *h, const double *t, const int *n_terms,
                             const int *n_points, double *out, const int *seed)
{
    return ::core_1d_remainder_draws(h, t, n_terms, n_points, out, seed, &mode);
}

inline int core_2d_remainder(const double *h, const double *x, const double *y, const int *n_terms,
                             const int *n_x, const int *n_y, double *out, const int *seed)
{
    return ::core_2d_remainder_draws(h, x, y, n_terms, n_x, n_y, out, seed, &mode);
}

} // namespace full_draws

#endif
