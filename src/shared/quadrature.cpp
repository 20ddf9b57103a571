#include "shared/quadrature.h"

#include "shared/solved_once.h"

#include <algorithm>
#include <cmath>

namespace quorval {

namespace {

void solve_gauss_legendre(int count, double *node, double *weight)
{
    const double pi = 3.141592653589793;
    for (int i = 0; i < count; ++i) {
        double x = std::cos(pi * (i + 0.75) / (count + 0.5));
        double derivative = 1.0;
        // From this start Newton's method doubles the digits each step; the
        // cap only guards against a step that never falls below 1e-16.
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= count; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = count * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16)
                break;
        }
        node[i] = x;
        weight[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
}

// Some nodes' Newton steps settle just above 1e-16 and run to the cap, so a
// rule is dear next to a small grid's whole call, and the fast twins'
// deconvolution needs one on every call. Each count's rule is solved once
// per process and kept.
constexpr int largest_count = 64;
struct rule {
    double node[largest_count];
    double weight[largest_count];
};
solved_once<rule> rules[largest_count + 1];

} // namespace

void gauss_legendre(int count, double *node, double *weight)
{
    if (count < 1 || count > largest_count) {
        solve_gauss_legendre(count, node, weight);
        return;
    }
    rule kept;
    rules[count].get(kept, [count](rule &r) { solve_gauss_legendre(count, r.node, r.weight); });
    std::copy(kept.node, kept.node + count, node);
    std::copy(kept.weight, kept.weight + count, weight);
}

double power_difference(double x1, double x2, double e)
{
    const double log_ratio = std::log(x2 / x1);
    const double scaled = e * log_ratio;
    // x1^e (e^(e L) - 1) / e; below 1e-8 the series' second term is below
    // the rounding of the first.
    if (std::fabs(scaled) < 1e-8)
        return std::pow(x1, e) * log_ratio * (1.0 + 0.5 * scaled);
    const double low_power = std::pow(x1, e);
    // With x1 tiny and e large, x1^e underflows while e^(e L) overflows,
    // and their product is 0 * inf: then take the larger power, x2^e, as
    // the factor instead. Elsewhere the first form keeps its bits.
    if (scaled > 0.0 && !(low_power > 1e-280 && scaled < 600.0))
        return std::pow(x2, e) * -std::expm1(-scaled) / e;
    return low_power * std::expm1(scaled) / e;
}

std::int64_t fft_friendly_size(std::int64_t at_least)
{
    for (std::int64_t n = std::max<std::int64_t>(at_least, 2);; ++n) {
        std::int64_t rest = n;
        for (std::int64_t f : {2, 3, 5, 7})
            while (rest % f == 0)
                rest /= f;
        if (rest == 1)
            return n;
    }
}

} // namespace quorval
