#include "low_rank.h"

#include "draws.h"

#include <cmath>

namespace quorval {

namespace {

// For g(x) = exp(c x) on [-1, 1] the Chebyshev interpolation error is at
// most 2 (c/2)^K e^|c| / K!, and g is at least e^-|c|, so each term's
// damping is off by at most 2 (c/2)^K e^2|c| / K! of itself.
constexpr double rank_tolerance = 1e-12;

int chebyshev_rank(double c)
{
    c = std::fabs(c);
    double bound = 2.0 * std::exp(2.0 * c); // K = 0
    for (int k = 1; k <= low_rank::max_rank; ++k) {
        bound *= (c / 2.0) / k;
        if (k >= 2 && bound <= rank_tolerance)
            return k;
    }
    return 0;
}

} // namespace

int low_rank::rank_for(double log_first, double log_last, double e_min, double e_max)
{
    if (e_min == e_max)
        return 1;
    return chebyshev_rank(0.5 * (log_last - log_first) * 0.5 * (e_max - e_min));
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
