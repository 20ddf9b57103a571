// NumPy's .npy format of the values alone, as numpy.load(f).mean() and
// every array tool expect: one little- or big-endian double array in C
// order, no pickle, no sidecar.
//   grid: shape (n_x, n_y); element [k, l] is the node at (x[k], y[l])
//   line: shape (n,); with --paths M, shape (M, n), row p the path of
//         seed S + p
// The coordinates, h and the run's facts are in the CSV and NetCDF files.
#ifndef QUORVAL_TOOLS_NPY_FILE_H
#define QUORVAL_TOOLS_NPY_FILE_H

#include "data_files.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace quorval_cli {

// A piece (--rows, --range) is a .npy file of its own rows (points), whose
// header ends in a Python comment that numpy.load passes over and quorval
// join reads: " # " and the piece's note (pieces.h).
void write_path_npy(std::FILE *out, const PathData &data);
void write_field_npy(std::FILE *out, const FieldData &data);

// The bytes before the values: the magic string, version 1.0, the header's
// length and the header, which ends in " # " and `note` unless that is
// empty.
std::string path_npy_header(std::size_t points, std::size_t paths, const std::string &note);
std::string field_npy_header(std::size_t n_x, std::size_t n_y, const std::string &note);

// A .npy header for an array of another type: `descr` as NumPy writes it
// ("'<f8'", "'<U12'"), `shape` a Python tuple ("()", "(3,)").
std::string npy_header(const std::string &descr, const std::string &shape,
                       const std::string &note);
// The machine's doubles: "'<f8'" or "'>f8'".
std::string double_descr();

// The note at the end of a header (the header's text, after the length),
// or nothing when it carries none.
std::optional<std::string> npy_note(const std::string &header);

} // namespace quorval_cli

#endif
