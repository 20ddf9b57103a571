// What the fast sum needs to know of a series beyond "shared/series.h": how
// a term's phases grow with its arrival time, which sets the rounding the
// fast sum adds (and so where it applies, and which nodes next to the origin
// it leaves to the direct kernel), and what the direct kernel costs, against
// which it decides. One fast_shape per series. The driver (sum.cpp) is the
// same for every shape: it reads the little it needs per node through the
// series' shape_facts, which the problem carries.
#ifndef QUORVAL_FAST_SHAPE_H
#define QUORVAL_FAST_SHAPE_H

#include "shared/draws.h"
#include "shared/series.h"

#include <cstdint>

namespace quorval {
namespace fast {

// A term's frequency is (Gamma / frequency_divisor)^frequency_power, so the
// phases of a node at phase distance `reach` from the origin (|t| on the
// line, |x| + |y| on the grid) stay within reach times it.
// first_large_arrival(extent) is the arrival time from which they pass 1 at
// that distance. direct_cost and direct_cost_varying are the direct
// kernel's nanoseconds per node and term, with h constant and varying.
template <class Series>
struct fast_shape;

template <>
struct fast_shape<line_series> {
    // s Gamma, |s| = 1.
    static constexpr double frequency_power = 1.0;
    static constexpr double frequency_divisor = 1.0;
    static double first_large_arrival(double extent) { return 1.0 / extent; }
    // A vector sincos, plus an exp when h varies.
    static constexpr double direct_cost = 9.0, direct_cost_varying = 12.0;
};

template <>
struct fast_shape<grid_series> {
    // The radius sqrt(Gamma / pi) (grid_series::frequency_radius).
    static constexpr double frequency_power = 0.5;
    static constexpr double frequency_divisor = pi;
    static double first_large_arrival(double extent) { return pi / (extent * extent); }
    // Angle addition, plus an exp when h varies.
    static constexpr double direct_cost = 0.6, direct_cost_varying = 3.5;
};

// The damping exponents e[i] of `count` nodes of exponents h[i].
template <class Series>
void damping_exponents(const double *h, std::int64_t count, double *e)
{
    for (std::int64_t i = 0; i < count; ++i)
        e[i] = Series::damping_exponent(h[i]);
}

// What the driver reads of the problem's series, called a block of nodes
// at a time.
struct shape_facts {
    void (*damping_exponents)(const double *h, std::int64_t count, double *e);
    double direct_cost, direct_cost_varying;
};
template <class Series>
constexpr shape_facts facts_of()
{
    return {&fast::damping_exponents<Series>, fast_shape<Series>::direct_cost,
            fast_shape<Series>::direct_cost_varying};
}

} // namespace fast
} // namespace quorval

#endif
