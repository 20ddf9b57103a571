// Evenly spaced axes whose lattice holds the origin, and the FFT engines on
// them.
#ifndef QUORVAL_REMAINDER_LATTICE_H
#define QUORVAL_REMAINDER_LATTICE_H

#include "remainder.h"

#include <cstdint>

namespace quorval {
namespace remainder {

// Point j of an axis sits at lattice index first + stride * j (spacing
// delta); low..high spans the points and the origin (index 0).
struct lattice_axis {
    double delta = 1.0;
    std::int64_t first = 0;
    std::int64_t stride = 1;
    std::int64_t count = 0;
    std::int64_t low = 0, high = 0;
    std::int64_t index(std::int64_t j) const { return first + stride * j; }
};

// False when the points are not evenly spaced or the origin is off their
// lattice. A single point takes other_delta (when positive) as spacing.
bool make_lattice_axis(const double *v, std::int64_t count, double other_delta,
                       lattice_axis &out);

// Wavelengths of the cut-off frequency in the pad beyond the span.
constexpr double cutoff_periods = 8.0;

// The FFT length for an axis: its span plus a pad that keeps the periodised
// covariance's images away (twice the span without a cut-off); 0 when
// above `cap`.
std::int64_t lattice_fft_size(const lattice_axis &axis, double cutoff_frequency,
                              std::int64_t cap);

int line_on_lattice(std::uint32_t seed, const double *h, const double *t, int n_points,
                    const lattice_axis &axis, double cutoff, double *out);
int grid_on_lattice(std::uint32_t seed, const double *h, std::int64_t n_x, std::int64_t n_y,
                    const lattice_axis &axis_x, const lattice_axis &axis_y, double cutoff,
                    double *out);

// The covariance the synthesis draws for constant h, for tests and for the
// figures of the documentation: c[i] = Cov(A(i delta), A(0)) over the
// periodic lattice of the FFT, so Cov(R(t_i), R(t_j)) = c[i - j] - c[i] -
// c[j] + c[0] in lattice indices. On the line the lattice holds the
// frequencies above lattice_cutoff (the cut-off, or one wavelength over the
// span if higher); quadrature nodes take the band below. Returns the FFT
// length, 0 when it exceeds `capacity` or does not apply.
std::int64_t line_lattice_covariance(const lattice_axis &axis, double cutoff, double h,
                                     double *c, std::int64_t capacity, double &lattice_cutoff);
// The grid's, c[ix * m_y + iy]; false when m_x * m_y exceeds `capacity`.
bool grid_lattice_covariance(const lattice_axis &axis_x, const lattice_axis &axis_y,
                             double cutoff, double h, double *c, std::int64_t capacity,
                             std::int64_t &m_x, std::int64_t &m_y);

} // namespace remainder
} // namespace quorval

#endif
