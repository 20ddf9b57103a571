// The SVG picture of `quorval line --plot`: the paths above, h below, on a
// shared t axis, and for several paths a key of their seeds. Plain SVG
// text, no library.
#ifndef QUORVAL_TOOLS_SVG_PLOT_H
#define QUORVAL_TOOLS_SVG_PLOT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorval_cli {

struct PathPlot {
    const std::vector<double> &t;
    const std::vector<double> &h;
    const std::vector<std::vector<double>> &paths;
    std::string title;
    std::uint32_t first_seed; // path p has seed first_seed + p
};

void write_path_svg(std::FILE *out, const PathPlot &plot);

} // namespace quorval_cli

#endif
