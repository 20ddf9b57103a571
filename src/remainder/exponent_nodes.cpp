/*
 * Places Chebyshev nodes and their barycentric weights over a range of h once, in the constructor,
 * so that basis can turn an h into count() coefficients for values held at those nodes.
 */
#include "exponent_nodes.h"

#include <cmath>

namespace quorval {
namespace remainder {

exponent_nodes::exponent_nodes(double low, double high, double log_range)
{
    const double pi = 3.141592653589793;
    if (!(high > low)) {
        count_ = 1;
        node_[0] = low;
        weight_[0] = 1.0;
        return;
    }
    // Chebyshev interpolation of exp(-h lambda) over a width w of h, lambda
    // within L/2 of the centre: error about 2 (w L / 4)^K / K!.
    const double x = (high - low) * log_range / 4.0;
    double bound = 2.0;
    count_ = 1;
    while (count_ < max_exponent_nodes) {
        // Now bound is 2 x^K / K! with K = count_: x = 1 gives 5.5e-7 at 10 and 5.0e-8 at 11,
        // hence 11 nodes.
        bound *= x / count_;
        if (bound < 1e-7)
            break;
        ++count_;
    }
    if (count_ < 2)
        count_ = 2;
    const double mid = 0.5 * (low + high), half = 0.5 * (high - low);
    for (int r = 0; r < count_; ++r) {
        const double angle = pi * (2 * r + 1) / (2.0 * count_);
        node_[r] = mid + half * std::cos(angle);
        // Barycentric weights up to a common factor, which cancels when basis divides by the
        // total.
        weight_[r] = (r % 2 ? -1.0 : 1.0) * std::sin(angle);
    }
}

void exponent_nodes::basis(double h, double *value) const
{
    double total = 0.0;
    for (int r = 0; r < count_; ++r) {
        // An h equal to a node would divide by zero below, so it gets that node's unit vector.
        if (h == node_[r]) {
            for (int s = 0; s < count_; ++s)
                value[s] = s == r ? 1.0 : 0.0;
            return;
        }
        value[r] = weight_[r] / (h - node_[r]);
        total += value[r];
    }
    for (int r = 0; r < count_; ++r)
        value[r] /= total;
}

void value_range(const double *v, std::int64_t count, double &low, double &high)
{
    low = high = v[0];
    for (std::int64_t i = 1; i < count; ++i) {
        low = v[i] < low ? v[i] : low;
        high = v[i] > high ? v[i] : high;
    }
}

} // namespace remainder
} // namespace quorval
