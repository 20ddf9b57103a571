#include "axis_ticks.h"

#include <cmath>
#include <cstdio>

namespace quorval_cli {

std::vector<double> nice_ticks(double low, double high, int about)
{
    std::vector<double> marks;
    const double raw = (high - low) / about;
    if (!(raw > 0.0) || !std::isfinite(raw))
        return marks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    const double step = magnitude * (fraction <= 1   ? 1
                                     : fraction <= 2 ? 2
                                     : fraction <= 5 ? 5
                                                     : 10);
    // At most 2·about + 1 marks, even where the ends are too large for the
    // step to change them.
    const double first = std::ceil(low / step);
    for (int k = 0; k <= 2 * about && (first + k) * step <= high; ++k)
        marks.push_back(first + k == 0 ? 0.0 : (first + k) * step);
    return marks;
}

std::string tick_label(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value + 0.0); // + 0.0 turns -0 into 0
    return text;
}

} // namespace quorval_cli
