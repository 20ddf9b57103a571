#include "remainder/gaussian_stream.h"

#include "direct/kernels.h"
#include "shared/draws.h"

#include <cmath>

namespace quorval {
namespace remainder {

void gaussian_stream::refill()
{
    // Two uniforms a normal, in the order drawn: the first gives the
    // radius, the second the angle. The logarithm's argument is never 0.
    alignas(64) double log_u[block], angle[block];
    for (int i = 0; i < block; ++i) {
        log_u[i] = open_unit();
        angle[i] = two_pi * open_unit();
    }
    const kernel_set &lanes = active_kernels();
    lanes.log_lanes(log_u, log_u, block);
    lanes.sincos_lanes(angle, im_, re_, block);
    for (int i = 0; i < block; ++i) {
        const double radius = std::sqrt(-log_u[i]);
        re_[i] = radius * re_[i];
        im_[i] = radius * im_[i];
    }
    next_ = 0;
    buffered_ = block;
}

} // namespace remainder
} // namespace quorval
