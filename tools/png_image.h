// The PNG picture of `quorval grid --image`, encoded by libpng.
#ifndef QUORVAL_TOOLS_PNG_IMAGE_H
#define QUORVAL_TOOLS_PNG_IMAGE_H

#include <cstddef>
#include <cstdio>
#include <vector>

namespace quorval_cli {

// One pixel a node (--raw-image): x to the right, y upwards, node (k, l) at
// k·n_y + l, in the colour map of colour_map.h from the lowest value to the
// highest. Throws std::runtime_error when libpng fails.
void write_field_png(std::FILE *out, const std::vector<double> &field, std::size_t n_x,
                     std::size_t n_y);

} // namespace quorval_cli

#endif
