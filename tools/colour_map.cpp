/*
 * Turns a position between 0 and 1 into a colour by blending the two neighbouring stops of a fixed
 * table, channel by channel.
 */
#include "colour_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorval_cli {
namespace {

// Nine evenly spaced stops from dark to light.
constexpr std::array<Rgb, 9> colour_stops{{{68, 1, 84},
                                           {72, 40, 120},
                                           {62, 73, 137},
                                           {49, 104, 142},
                                           {38, 130, 142},
                                           {31, 158, 137},
                                           {53, 183, 121},
                                           {110, 206, 88},
                                           {253, 231, 37}}};

} // namespace

Rgb colour_at(double s)
{
    const double position = std::clamp(s, 0.0, 1.0) * (colour_stops.size() - 1);
    // The cap at index 7 keeps below + 1 inside the table: s = 1 gives position 8, so below is 7
    // and w is 1, the last stop itself. s = 0.3 gives position 2.4, a blend of 0.6 of stop 2 and
    // 0.4 of stop 3.
    const auto below = std::min(static_cast<std::size_t>(position), colour_stops.size() - 2);
    const double w = position - static_cast<double>(below);
    Rgb colour{};
    for (std::size_t c = 0; c < 3; ++c)
        colour[c] = static_cast<unsigned char>(
            std::lround((1 - w) * colour_stops[below][c] + w * colour_stops[below + 1][c]));
    return colour;
}

} // namespace quorval_cli
