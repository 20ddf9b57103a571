// NumPy's .npy format, written record by record: numpy.load() needs no
// pickle and no sidecar. Each element is a structured record that carries
// its coordinates beside the value, as the CSV's columns do:
//   line: shape (n,), fields t, h, value (with --paths M, value is (M,))
//   grid: shape (n_x, n_y), fields x, y, h, value; element [k, l] is the
//         node at (x[k], y[l])
#ifndef QUORVAL_TOOLS_NPY_FILE_H
#define QUORVAL_TOOLS_NPY_FILE_H

#include "data_files.h"

#include <cstdio>

namespace quorval_cli {

void write_path_npy(std::FILE *out, const PathData &data);
void write_field_npy(std::FILE *out, const FieldData &data);

} // namespace quorval_cli

#endif
