// Tick marks for the axes of the plots and figures.
#ifndef QUORVAL_TOOLS_AXIS_TICKS_H
#define QUORVAL_TOOLS_AXIS_TICKS_H

#include <string>
#include <vector>

namespace quorval_cli {

// About `about` marks within [low, high] at 1, 2 or 5 times a power of ten;
// none for an empty or non-finite range.
std::vector<double> nice_ticks(double low, double high, int about);

// A mark's label in its shortest %g form, never "-0".
std::string tick_label(double value);

} // namespace quorval_cli

#endif
