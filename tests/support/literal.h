// The series evaluated literally, one separately rounded double operation at
// a time in the order the definition gives, with the standard library's
// functions: the reference that the fast paths are held to, and the baseline
// of the benchmarks.
#ifndef QUORVAL_TESTS_LITERAL_H
#define QUORVAL_TESTS_LITERAL_H

#include "shared/draws.h"

#include <cstdint>

namespace quorval_test {

// With `abs_sum` (n_points or n_x*n_y doubles, accumulated into), also
// adds up |term| at each point: the scale of the rounding the sum can carry.
void literal_line(quorval::DrawSource &draws, const double *h, const double *t, int n_terms,
                  int n_points, double *out, double *abs_sum = nullptr);
void literal_grid(quorval::DrawSource &draws, const double *h, const double *x, const double *y,
                  int n_terms, int n_x, int n_y, double *out, double *abs_sum = nullptr);

// The full draw mode of a seed (QUORVAL_DRAWS_FULL), its draws formed
// independently of the library's: its increments -log1p(-V) by the
// standard library.
void literal_line_full(std::uint32_t seed, const double *h, const double *t, int n_terms,
                       int n_points, double *out, double *abs_sum = nullptr);
void literal_grid_full(std::uint32_t seed, const double *h, const double *x, const double *y,
                       int n_terms, int n_x, int n_y, double *out, double *abs_sum = nullptr);

// Seeded with the library's generator.
void literal_line_seeded(const double *h, const double *t, int n_terms, int n_points,
                         double *out, std::uint32_t seed);
void literal_grid_seeded(const double *h, const double *x, const double *y, int n_terms,
                         int n_x, int n_y, double *out, std::uint32_t seed);

// 2 * sum_i Gamma_i^-e over the seed's first n_terms arrival times: a bound
// on sum_i |term_ij| at a point whose damping exponent is e (h + 1/2 on the
// line, (h + 1)/2 on the grid), without evaluating the terms.
double damping_bound(std::uint32_t seed, int n_terms, double e);

} // namespace quorval_test

#endif
