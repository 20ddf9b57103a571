// NumPy's .npy format, written record by record: numpy.load() needs no
// pickle and no sidecar. Each element is a structured record that carries
// its coordinates beside the value, as the CSV's columns do:
//   line: shape (n,), fields t, h, value (with --paths M, value is (M,))
//   grid: shape (n_x, n_y), fields x, y, h, value; element [k, l] is the
//         node at (x[k], y[l])
#ifndef QUORVAL_TOOLS_NPY_FILE_H
#define QUORVAL_TOOLS_NPY_FILE_H

#include "data_files.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace quorval_cli {

// A piece (--rows, --range) is a .npy file of its own rows, whose header
// ends in a Python comment that numpy.load passes over and quorval join
// reads: " # " and the piece's note (pieces.h).
void write_path_npy(std::FILE *out, const PathData &data);
void write_field_npy(std::FILE *out, const FieldData &data);

// The bytes before the records: the magic string, version 1.0, the
// header's length and the header, which ends in " # " and `note` unless
// that is empty.
std::string path_npy_header(std::size_t points, std::size_t paths, const std::string &note);
std::string field_npy_header(std::size_t n_x, std::size_t n_y, const std::string &note);
// A record's doubles: t, h and each path's value; x, y, h and value.
inline std::size_t path_npy_record(std::size_t paths) { return 2 + paths; }
constexpr std::size_t field_npy_record = 4;

// The note at the end of a header (the header's text, after the length),
// or nothing when it carries none.
std::optional<std::string> npy_note(const std::string &header);

} // namespace quorval_cli

#endif
