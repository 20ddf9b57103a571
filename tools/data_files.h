// The data files of both commands: CSV, NetCDF-4 or NumPy, picked by the
// output's extension. The NetCDF and NumPy files hold the coordinates with
// the values, so a reader never has to rebuild the grid.
#ifndef QUORVAL_TOOLS_DATA_FILES_H
#define QUORVAL_TOOLS_DATA_FILES_H

#include "output_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorval_cli {

// What a file that describes itself says about the run.
struct RunFacts {
    int terms;
    std::uint32_t seed; // of the first path; path p has seed + p
    const char *kernel; // the library function that was called
    bool remainder_added; // the Gaussian remainder beyond the last term
};

struct PathData {
    const std::vector<double> &t;
    const std::vector<double> &h;
    const std::vector<std::vector<double>> &paths;
    RunFacts facts;
};

// Node (k, l) of h and field at k·n_y + l, as the kernels lay it out.
struct FieldData {
    const std::vector<double> &x;
    const std::vector<double> &y;
    const std::vector<double> &h;
    const std::vector<double> &field;
    RunFacts facts;
};

enum class DataFormat { csv, netcdf, npy };

// .nc and .nc4 are NetCDF-4, .npy NumPy, anything else CSV; so "-",
// standard output, is always CSV (the NetCDF library seeks in its file).
DataFormat data_format_for(const std::string &path);

// Throws UsageError naming `option` unless `path` ends in `extension`
// (compared without regard to case).
void require_extension(const std::string &option, const std::string &path,
                       const std::string &extension);

// Write into `file`, which the caller commits.
void write_path_data(OutputFile &file, DataFormat format, const PathData &data);
void write_field_data(OutputFile &file, DataFormat format, const FieldData &data);

} // namespace quorval_cli

#endif
