#include "quadrature.h"

#include <algorithm>
#include <cmath>

namespace quorval {

void gauss_legendre(int count, double *node, double *weight)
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
