// NetCDF-4 files with CF-style metadata, for xarray, R's ncdf4, ncview and
// the like. The file is written by the NetCDF library under the name given,
// which must be the hidden temporary file of an OutputFile.
//   line: coordinate t, variables h(t) and value(t); with --paths M,
//         value(path, t) and seed(path)
//   grid: coordinates x and y, variables h(y, x) and value(y, x), in CF's
//         y-before-x order, so that readers draw x across and y upwards
// Global attributes: n_terms, seed, kernel, library_version,
// remainder_added; a piece (--rows, --range) also piece_first and
// piece_total, and holds only its own x (or t).
#ifndef QUORVAL_TOOLS_NETCDF_FILE_H
#define QUORVAL_TOOLS_NETCDF_FILE_H

#include "data_files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorval_cli {

// Throw std::runtime_error with the NetCDF library's message.
void write_path_netcdf(const std::string &file, const PathData &data);
void write_field_netcdf(const std::string &file, const FieldData &data);

// What quorval join reads of a piece before it reads the values.
struct NetcdfPiece {
    bool field; // a grid's piece; otherwise a line's
    Piece piece;
    std::size_t count; // rows of x, or points
    std::size_t width; // nodes along y, or paths
    int terms;
    std::uint32_t seed;
    std::string kernel;
    std::string library_version;
};

// Throws std::runtime_error saying what is missing when `file` is not a
// piece written by this tool.
NetcdfPiece read_netcdf_piece(const std::string &file);

// The whole run's arrays, sized by the caller; each piece fills its rows.
struct FieldArrays {
    std::vector<double> x, y, h, field; // h and field at k·n_y + l
};
struct PathArrays {
    std::vector<double> t, h;
    std::vector<std::vector<double>> paths;
};
void read_netcdf_rows(const std::string &file, const NetcdfPiece &piece, FieldArrays &whole);
void read_netcdf_points(const std::string &file, const NetcdfPiece &piece, PathArrays &whole);

} // namespace quorval_cli

#endif
