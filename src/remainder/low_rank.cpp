#include "remainder/low_rank.h"

#include "shared/draws.h"

#include <cmath>

namespace quorval {

namespace {

// For g(x) = exp(c x) on [-1, 1] the Chebyshev interpolation error is at
// most 2 (c/2)^K e^|c| / K!, and g is at least e^-|c|, so the interpolated
// exponential is off by at most 2 (c/2)^K e^2|c| / K! of itself. That bound
// takes the largest derivative and the smallest value at opposite ends;
// the error relative to g itself, measured in 40-digit arithmetic on 2001
// points for c from 0.6 to 2 and K from 8 to 15, lies 5-7 % below
// 2 (c/2)^K e^|c| / K!, which the rank is chosen by (the larger bound cost a
// component at the usual ranges: 14 instead of 13 on a 16 384-point line
// with h over [0.2, 0.8] at 1e-12).
int chebyshev_rank(double c, double tolerance)
{
    c = std::fabs(c);
    double bound = 2.0 * std::exp(c); // K = 0
    for (int k = 1; k <= low_rank::max_rank; ++k) {
        bound *= (c / 2.0) / k;
        if (k >= 2 && bound <= tolerance)
            return k;
    }
    return 0;
}

} // namespace

int low_rank::rank_for(double log_first, double log_last, double e_min, double e_max,
                       double tolerance)
{
    if (e_min == e_max)
        return 1;
    return chebyshev_rank(0.5 * (log_last - log_first) * 0.5 * (e_max - e_min), tolerance);
}

low_rank::low_rank(int rank, double e_min, double e_max, double log_centre)
    : rank_(rank), log_centre_(rank == 1 ? 0.0 : log_centre)
{
    for (int k = 0; k < rank; ++k) {
        const double angle = pi * (2 * k + 1) / (2.0 * rank);
        node_[k] = rank == 1 ? e_min : 0.5 * (e_min + e_max) + 0.5 * (e_max - e_min) * std::cos(angle);
        barycentric_[k] = (k % 2 ? -1.0 : 1.0) * std::sin(angle);
    }
}

low_rank::coefficients low_rank::coefficients_at(double e) const
{
    const double scale = std::exp(-e * log_centre_);
    double denominator = 0.0;
    for (int k = 0; k < rank_; ++k) {
        if (e == node_[k])
            return {scale, k};
        denominator += barycentric_[k] / (e - node_[k]);
    }
    return {scale / denominator, -1};
}

} // namespace quorval
