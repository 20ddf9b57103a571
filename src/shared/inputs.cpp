/*
 * Array checks that scan once and stop at the first failure; the axis test requires finite values
 * before drawing its line through the end points.
 */
#include "shared/inputs.h"

#include <algorithm>
#include <cmath>

namespace quorval {

bool all_finite(const double *v, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool all_equal(const double *v, std::int64_t count)
{
    // An empty array passes without v[0] being read; a leading NaN fails, being unequal to itself.
    return std::all_of(v, v + count, [&](double x) { return x == v[0]; });
}

bool regular_axis(const double *v, std::int64_t count, axis &out)
{
    out = axis{};
    out.count = count;
    if (count < 1 || !all_finite(v, count))
        return false;
    out.start = v[0];
    if (count == 1)
        return true;
    out.step = (v[count - 1] - v[0]) / static_cast<double>(count - 1);
    // The difference of two finite end points can still overflow to infinity.
    if (out.step == 0.0 || !std::isfinite(out.step))
        return false;
    const double scale = std::max(std::fabs(v[0]), std::fabs(v[count - 1]));
    const double limit = regular_tolerance * scale;
    // Points 0, 1, 2, 4 give step 4/3, so the second misses by 1/3 and fails.
    for (std::int64_t i = 0; i < count; ++i) {
        const double expected = out.start + static_cast<double>(i) * out.step;
        if (!(std::fabs(v[i] - expected) <= limit))
            return false;
    }
    return true;
}

} // namespace quorval
