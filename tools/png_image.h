// The PNG picture of `quorval grid --image`, encoded by libpng.
#ifndef QUORVAL_TOOLS_PNG_IMAGE_H
#define QUORVAL_TOOLS_PNG_IMAGE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quorval_cli {

// Refuses, naming `option`, a grid whose picture libpng would reject: it
// writes at most PNG_USER_WIDTH_MAX × PNG_USER_HEIGHT_MAX pixels (10^6 a
// side), a check worth making before the simulation rather than after.
void check_png_size(const std::string &option, std::size_t n_x, std::size_t n_y);

// One pixel a node (--raw-image): x to the right, y upwards, node (k, l) at
// k·n_y + l, in the colour map of colour_map.h from the lowest value to the
// highest. Returns an empty text, or why the picture could not be written
// (the system's reason, such as a full disk, or libpng's).
std::string write_field_png(std::FILE *out, const std::vector<double> &field, std::size_t n_x,
                            std::size_t n_y);

} // namespace quorval_cli

#endif
