// The colour map of the field pictures: dark violet (lowest) through teal
// to yellow (highest), perceptually ordered, so brightness alone reads as
// value.
#ifndef QUORVAL_TOOLS_COLOUR_MAP_H
#define QUORVAL_TOOLS_COLOUR_MAP_H

#include <array>

namespace quorval_cli {

using Rgb = std::array<unsigned char, 3>;

// The colour at s in [0, 1] (clamped).
Rgb colour_at(double s);

// Drawn where a value is not finite.
constexpr Rgb not_finite_colour{255, 255, 255};

} // namespace quorval_cli

#endif
