// What the engines ask of the points they are given: whether an axis is
// evenly spaced, and whether values are finite or all equal.
#ifndef QUORVAL_SHARED_INPUTS_H
#define QUORVAL_SHARED_INPUTS_H

#include <cstdint>

namespace quorval {

// Points v[i] = start + i * step. An axis counts as regular when every point
// lies within regular_tolerance * max|v| of that line, the step taken from
// the end points; a single point is regular with step 0. Linspace-like
// constructions stay within a few units in the last place; a tolerance near
// rounding matters because a deviation d of a point shifts every term's phase
// by d * frequency, and frequencies reach the term count N.
constexpr double regular_tolerance = 8.0 * 2.220446049250313e-16;
struct axis {
    double start = 0.0;
    double step = 0.0;
    std::int64_t count = 0;
    double centre() const { return start + static_cast<double>(count / 2) * step; }
};
bool regular_axis(const double *v, std::int64_t count, axis &out);

// True when every value is finite.
bool all_finite(const double *v, std::int64_t count);

// True when every value equals the first.
bool all_equal(const double *v, std::int64_t count);

} // namespace quorval

#endif
