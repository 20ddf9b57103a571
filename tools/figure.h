// The figure of `quorval grid --image`, drawn with Cairo: the field with x
// and y axes in the grid's units, a colour bar over the value range, a
// title with the seed, the term count and the range of h, and below the
// field a panel of h over x on the same x axis.
#ifndef QUORVAL_TOOLS_FIGURE_H
#define QUORVAL_TOOLS_FIGURE_H

#include "data_files.h"

#include <cstdio>

namespace quorval_cli {

// PNG. Throws std::runtime_error when Cairo fails.
void write_field_figure(std::FILE *out, const FieldData &data);

} // namespace quorval_cli

#endif
