// NetCDF-4 files with CF-style metadata, for xarray, R's ncdf4, ncview and
// the like. The file is written by the NetCDF library under the name given,
// which must be the hidden temporary file of an OutputFile.
//   line: coordinate t, variables h(t) and value(t); with --paths M,
//         value(path, t) and seed(path)
//   grid: coordinates x and y, variables h(y, x) and value(y, x), in CF's
//         y-before-x order, so that readers draw x across and y upwards
// Global attributes: n_terms, seed, kernel, library_version,
// remainder_added.
#ifndef QUORVAL_TOOLS_NETCDF_FILE_H
#define QUORVAL_TOOLS_NETCDF_FILE_H

#include "data_files.h"

#include <string>

namespace quorval_cli {

// Throw std::runtime_error with the NetCDF library's message.
void write_path_netcdf(const std::string &file, const PathData &data);
void write_field_netcdf(const std::string &file, const FieldData &data);

} // namespace quorval_cli

#endif
