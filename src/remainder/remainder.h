// The series' remainder as a Gaussian field: given the last kept arrival
// time g = Gamma_N, the terms beyond N are a Poisson sum over frequencies
// above g, and a Gaussian field with its covariance stands in for them.
//   line: Cov(R(t), R(u)) = 2 int_g^inf [1 - cos wt - cos wu + cos w(t-u)]
//                                  w^(-h_t-h_u-1) dw
//   grid: the same over |xi| > sqrt(g / pi) with |xi|^(-h_x-h_y-2).
// R(t) = A(t) - A(0), A stationary with that spectrum, drawn on the lattice
// of the points by one FFT per pair of low-rank components.
#ifndef QUORVAL_REMAINDER_REMAINDER_H
#define QUORVAL_REMAINDER_REMAINDER_H

#include "shared/draws.h"

#include <cstdint>

namespace quorval {
namespace remainder {

// Status of a call, as the exports return it.
// On any status but `added`, out is untouched.
enum status : int {
    added = 0,
    not_applicable = 1,
    no_memory = 2,
    non_finite_input = 3,
    exponent_range = 4,
    precision = 5,
    not_finite = 6,
    unknown_draws = 7, // the exports' draws argument names no draw mode
};

// Below this h the remainder's variance, which grows as 1 / h, is formed
// from sums that lose their digits: at h = 1e-16 the line's variance read
// 10 % short and the grid's sum overflowed, down to 1e-14 both read true.
constexpr double smallest_exponent = 1e-12;

} // namespace remainder

// Gamma_N comes from the key's stream in its draw mode (a grid's stream for
// remainder_grid, whatever the key says); the Gaussian draws from the seed.
int remainder_line(const series_key &key, const double *h, const double *t, int n_terms,
                   int n_points, double *out);
int remainder_grid(const series_key &key, const double *h, const double *x, const double *y,
                   int n_terms, int n_x, int n_y, double *out);

} // namespace quorval

#endif
