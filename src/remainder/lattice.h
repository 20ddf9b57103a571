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

// The FFT length for an axis: oversampling times its span, and enough
// periods of the cut-off (`cycles`, 0 for none); 0 when above `cap`.
std::int64_t lattice_fft_size(const lattice_axis &axis, double oversampling, double cycles,
                              double cutoff, std::int64_t cap);

int line_on_lattice(std::uint32_t seed, const double *h, const double *t, int n_points,
                    const lattice_axis &axis, double cutoff, double oversampling, double *out);
int grid_on_lattice(std::uint32_t seed, const double *h, std::int64_t n_x, std::int64_t n_y,
                    const lattice_axis &axis_x, const lattice_axis &axis_y, double cutoff,
                    double oversampling, double *out);

} // namespace remainder
} // namespace quorval

#endif
