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
#include <string>

namespace quorval_cli {

// A piece (--rows, --range) is a .npy file of its own rows, whose header
// ends in a Python comment that numpy.load passes over and quorval join
// reads:  # quorval piece: rows 128:256 of 512; seed 7; 1000 terms; core_2d_seeded
// ("points" on the line).
void write_path_npy(std::FILE *out, const PathData &data);
void write_field_npy(std::FILE *out, const FieldData &data);

// The magic string, version 1.0 and the header: `fields` is the content of
// the descr list, `shape` a tuple, `note` a comment after the dictionary
// (empty for none).
void write_npy_header(std::FILE *out, const std::string &fields, const std::string &shape,
                      const std::string &note);

} // namespace quorval_cli

#endif
