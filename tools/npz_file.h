// NumPy's .npz: a zip archive of .npy arrays, numpy.load(f)["value"], with
// the coordinates and the run's facts by name (no pickle needed):
//   grid: x (n_x,), y (n_y,), h (n_x, n_y), value (n_x, n_y)
//   line: t (n,), h (n,), value (n,) or (M, n), seed (M,) with --paths M
//   both: n_terms, seed (of the first path), kernel, library_version,
//         remainder_added, as 0-d arrays
// Entries are stored uncompressed (the values are noise) and without
// ZIP64, so an archive stays below 4 GiB: check_npz_size refuses more
// before any work.
#ifndef QUORVAL_TOOLS_NPZ_FILE_H
#define QUORVAL_TOOLS_NPZ_FILE_H

#include "data_files.h"

#include <cstddef>
#include <cstdio>

namespace quorval_cli {

void write_path_npz(std::FILE *out, const PathData &data);
void write_field_npz(std::FILE *out, const FieldData &data);

// Throws UsageError naming `option` when `doubles` values (and their
// headers) would not fit in a zip archive without ZIP64.
void check_npz_size(const char *option, double doubles);

} // namespace quorval_cli

#endif
