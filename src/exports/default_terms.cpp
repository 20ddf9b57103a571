// The term count the tool and the packages take by default: one rule, here,
// so that a run from any of them sums the same series.
#include "quorval.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// (max - min) / (n - 1), or 0 where there is none: fewer than two values, no
// range, or a NaN or infinity among them.
double mean_spacing(const double *v, int n)
{
    if (n < 2)
        return 0.0;
    double low = v[0], high = v[0];
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i]))
            return 0.0;
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
    }
    const double spacing = (high - low) / static_cast<double>(n - 1);
    return std::isfinite(spacing) && spacing > 0.0 ? spacing : 0.0;
}

// Terms a spacing asks for, at least one; 0 past the largest count, which a
// caller must then refuse rather than clamp (a clamped count would resolve
// a coarser spacing than the points have).
int terms_for(double terms)
{
    const double whole = std::ceil(terms);
    if (!(whole <= static_cast<double>(INT_MAX)))
        return 0;
    return static_cast<int>(std::max(whole, 1.0));
}

} // namespace

extern "C" {

QUORVAL_API int quorval_default_terms(const int *dimension, const double *x, const int *n_x,
                                      const double *y, const int *n_y, const int *remainder)
{
    constexpr double pi = 3.141592653589793;
    const bool complete = *remainder != 0;
    if (*dimension == 1) {
        const double spacing = mean_spacing(x, *n_x);
        const double delta = spacing > 0.0 ? spacing : 1.0;
        // With the remainder the head carries the large scales only; the
        // series alone must reach the spacing itself.
        return terms_for((complete ? 4.0 : 100.0) / delta);
    }
    if (*dimension != 2)
        return 0;
    const double sx = mean_spacing(x, *n_x), sy = mean_spacing(y, *n_y);
    const double finer = sx > 0.0 && sy > 0.0 ? std::min(sx, sy) : std::max(sx, sy);
    const double delta = finer > 0.0 ? finer : 1.0;
    return terms_for((complete ? 1.0 : pi) / (delta * delta));
}

} // extern "C"
