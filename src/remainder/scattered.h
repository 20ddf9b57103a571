// The line's remainder at any number of scattered points, in about
// O(n log n): its spectrum split at W by a smooth taper, the band below W
// drawn on a fine lattice and interpolated to the points, the band above
// (whose covariance decays like a Gaussian beyond a few 1/W) drawn exactly
// within clusters of close points and independently between clusters.
#ifndef QUORVAL_REMAINDER_SCATTERED_H
#define QUORVAL_REMAINDER_SCATTERED_H

#include <cstdint>

namespace quorval {
namespace remainder {

// The split, in units of the taper's foot W (v = w / W): the high band has
// the density taper(v) w^(-s-1), rising from 0 at v = 1 to 1 at v = 6 as
// a normal distribution function of mean 3.5 and deviation 0.5, cut at
// 5 deviations each side and rescaled so that it stays continuous there.
struct scattered_split {
    static constexpr double top = 6.0;
    static constexpr double centre = 3.5;
    static constexpr double deviation = 0.5;
    static constexpr double cut = 5.0; // deviations
    // Points closer than reach / W share a cluster. The high band's
    // covariance has fallen to 1.2e-5 of its variance at x = W |t - u| = 8
    // and below 1e-8 at 10 (its Fourier pair decays like exp(-(0.5 x)^2 / 2));
    // pairs farther than twice the reach within a cluster are taken as
    // uncorrelated.
    static constexpr double reach = 8.0;
};

// The taper in v, 0 below 1 and 1 above `top`.
double scattered_taper(double v);

// The high band's stationary covariance over its variance's scale:
// Cov(A_H(t), A_H(u)) = W^(-s) scattered_high_covariance(W |t - u|, s),
// by quadrature and line_structure at each call (slow; the engine
// tabulates it). For tests and for the engine's tables.
double scattered_high_covariance(double x, double s);

// The same read from the engine's tables for exponents over [s_min,
// s_max] (NaN where they cannot be built).
double scattered_tabulated_covariance(double x, double s_min, double s_max, double s);

// Clusters of points above this size refuse the call (their dense factors
// would cost as much as the dense path's limit).
constexpr int scattered_cluster_limit = 1024;

// Adds a draw of the remainder at n_points arbitrary points (any order,
// repeats allowed, h varying or not); returns a remainder::status, out
// untouched unless added. `foot`, when positive, forces the taper's foot W
// (a seam for tests and measurements; it is still raised to the cut-off).
int line_scattered(std::uint32_t seed, const double *h, const double *t, int n_points,
                   double cutoff, double *out, double foot = 0.0);

// What line_scattered chooses for these points (constant h), for tests and
// measurements: the taper's foot W, the lattice's spacing and length, the
// largest cluster.
struct scattered_layout {
    double foot = 0.0;
    double delta = 0.0;
    std::int64_t fft_size = 0;
    int largest_cluster = 0;
};
// The covariance the engine draws, for constant h, pair by pair
// (points first[k] and second[k] into covariance[k]): the lattice's bins
// through the same interpolation and the same centre's phase, the clusters'
// tabulated covariance (none between clusters), the bottom band's nodes.
// For tests: each pair costs about 40 operations per lattice bin.
int scattered_model_covariance(const double *t, int n_points, double cutoff, double h,
                               const int *first, const int *second, int pairs,
                               double *covariance, double foot = 0.0);

int scattered_plan(const double *t, int n_points, double cutoff, double h,
                   scattered_layout &layout, double foot = 0.0);

} // namespace remainder
} // namespace quorval

#endif
