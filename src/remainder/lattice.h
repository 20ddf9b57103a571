// Evenly spaced axes, their lattice, and the remainder's FFT engines on it:
// the line's in line_lattice.cpp, the grid's in grid_lattice.cpp, what both
// share in lattice.cpp and lattice_synthesis.h.
#ifndef QUORVAL_REMAINDER_LATTICE_H
#define QUORVAL_REMAINDER_LATTICE_H

#include "remainder/remainder.h"

#include <cstddef>
#include <cstdint>

namespace quorval {
namespace remainder {

// Point j of an axis sits at lattice index first + stride * j (spacing
// delta). Where the origin is a lattice point it is index 0, and low..high
// spans the points and the origin; elsewhere low..high spans the points
// alone, from index 0, and the origin sits at the fractional index
// `origin` (-lowest point / delta).
struct lattice_axis {
    double delta = 1.0;
    std::int64_t first = 0;
    std::int64_t stride = 1;
    std::int64_t count = 0;
    std::int64_t low = 0, high = 0;
    bool origin_on_lattice = true;
    double origin = 0.0;
    std::int64_t index(std::int64_t j) const { return first + stride * j; }
};

// False when the points are not evenly spaced. A single point takes
// other_delta (when positive) as spacing, with the origin on its lattice.
bool make_lattice_axis(const double *v, std::int64_t count, double other_delta,
                       lattice_axis &out);

// Wavelengths of the cut-off frequency in the pad beyond the span. The
// covariance's images decay like (g s)^-1 on the line and (rho s)^-3/2 on
// the grid, so the grid needs fewer.
constexpr double line_cutoff_periods = 8.0;
constexpr double grid_cutoff_periods = 4.0;

// The FFT length for an axis: its span plus a pad of `periods` wavelengths
// of the cut-off frequency, which keeps the periodised covariance's images
// away; 0 when above `cap`.
std::int64_t lattice_fft_size(const lattice_axis &axis, double cutoff_frequency, double periods,
                              std::int64_t cap);

// With h varying, every component's bin amplitudes and the white noise are
// computed once, shared by the FFTs, while their table (8 (K + 2) (M/2 + 1)
// bytes for K components) stays within this budget; beyond it each FFT
// computes its own pair's. Both give the same bits; tests pass a small
// budget to reach the second way.
constexpr std::size_t lattice_table_budget = std::size_t{256} << 20;

// The line's remainder beyond the cut-off frequency `cutoff`
// (line_series::cutoff of Gamma_N). A team of `threads` shares the work (0:
// as many of fast_threads() as its size is worth); neither the budget nor
// the team changes the bits.
// `components`, where given, receives the components the interpolation in
// h took (1 for constant h), for tests and measurements.
int line_on_lattice(std::uint32_t seed, const double *h, const double *t, int n_points,
                    const lattice_axis &axis, double cutoff, double *out,
                    std::size_t table_budget = lattice_table_budget, int threads = 0,
                    int *components = nullptr);
// The grid's, likewise, beyond the radius grid_series::cutoff(arrival) of
// the last arrival time Gamma_N: the white noise (8 M_x M_y bytes) is drawn once
// for all FFTs within the same budget, and every component's amplitudes
// (8 K (M_x/2 + 1)(M_y/2 + 1) bytes) are filled side by side before the
// first FFT while they fit in it. A team of `threads` shares the work (0:
// as many of fast_threads() as its size is worth); neither the budget nor
// the team changes the bits. `components`, where given, receives the
// components the interpolation in h took (1 for constant h), for tests
// and measurements.
int grid_on_lattice(std::uint32_t seed, const double *h, std::int64_t n_x, std::int64_t n_y,
                    const lattice_axis &axis_x, const lattice_axis &axis_y, double arrival,
                    double *out, std::size_t table_budget = lattice_table_budget,
                    int threads = 0, int *components = nullptr);

// The covariance the synthesis draws for constant h, for tests and for the
// figures of the documentation: c[i] = Cov(A(i delta), A(0)) over the
// periodic lattice of the FFT, so Cov(R(t_i), R(t_j)) = c[i - j] - c[i] -
// c[j] + c[0] in lattice indices. The lattice holds the frequencies above
// lattice_cutoff (the cut-off, or a few wavelengths over the span if
// higher; on the grid a radius); quadrature nodes take the band below.
// Returns the FFT length, 0 when it exceeds `capacity` or does not apply.
std::int64_t line_lattice_covariance(const lattice_axis &axis, double cutoff, double h,
                                     double *c, std::int64_t capacity, double &lattice_cutoff);
// The grid's, c[ix * m_y + iy]; false when m_x * m_y exceeds `capacity`.
bool grid_lattice_covariance(const lattice_axis &axis_x, const lattice_axis &axis_y,
                             double arrival, double h, double *c, std::int64_t capacity,
                             std::int64_t &m_x, std::int64_t &m_y, double &lattice_radius);

} // namespace remainder
} // namespace quorval

#endif
