// Evenly spaced coordinates for the tests and the benchmarks.
#ifndef QUORVAL_TESTS_POINTS_H
#define QUORVAL_TESTS_POINTS_H

#include <cstddef>
#include <vector>

// n coordinates start + i step, each rounded once on its own: a running sum
// would carry its rounding along the axis, and the tests compare bits.
inline std::vector<double> spaced(int n, double start, double step)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = start + i * step;
    return v;
}

// n coordinates span i / (n - 1) over [0, span], the last one span exactly
// (start + i step with step = span / (n - 1) can miss it by a rounding).
inline std::vector<double> spanning(int n, double span)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = span * i / (n - 1);
    return v;
}

#endif
