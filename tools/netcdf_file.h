// NetCDF-4 files with CF-style metadata, for xarray, R's ncdf4, ncview and
// the like. The file is written by the NetCDF library under the name given,
// which must be the hidden temporary file of an OutputFile.
//   line: coordinate t, variables h(t) and value(t); with --paths M,
//         value(path, t) and seed(path)
//   grid: coordinates x and y, variables h(y, x) and value(y, x), in CF's
//         y-before-x order, so that readers draw x across and y upwards;
//         GDAL and terra read it as a raster with its origin and cell size;
//         with --crs, the grid mapping crs holds its WKT
// Every variable is deflated with the shuffle filter; the coordinates have
// units only with --units, and the line's t no axis (CF's T is time).
// Global attributes: history (history.h), n_terms, seed, kernel,
// library_version, remainder_added; a piece (--rows, --range) also quorval_piece, its note
// (pieces.h), and holds only its own x (or t).
#ifndef QUORVAL_TOOLS_NETCDF_FILE_H
#define QUORVAL_TOOLS_NETCDF_FILE_H

#include "data_files.h"
#include "pieces.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorval_cli {

// Throw std::runtime_error with the NetCDF library's message.
void write_path_netcdf(const std::string &file, const PathData &data);
void write_field_netcdf(const std::string &file, const FieldData &data);

// Whether a NetCDF file failed to close, which leaves HDF5 in a state its
// exit handler crashes on: the tool then ends without exit handlers.
bool netcdf_file_left_open();

// What a piece says of its coordinates, for quorval join to pass on: the
// units of x (or t) and the CRS's WKT, each empty where the file has none.
struct NetcdfGeoreference {
    std::string units;
    std::string crs;
};
NetcdfGeoreference read_netcdf_georeference(const std::string &file, bool field);

// The length the HDF5 superblock of a NetCDF-4 file gives the file (its
// end-of-file address), read from the raw bytes; nothing where the file
// does not begin with a superblock of version 0 to 3 with 8-byte addresses,
// as the NetCDF library writes. The HDF5 library ignores bytes beyond it,
// so join compares it with the file's size to refuse appended content.
std::optional<std::uint64_t> hdf5_file_length(const std::string &file);

// What quorval join reads of a piece: its note (the global attribute
// quorval_piece), nothing when it has none. Throws std::runtime_error when
// the file cannot be opened as NetCDF.
std::optional<std::string> read_netcdf_note(const std::string &file);

// A piece's history attribute, for join to carry on: empty where it has
// none (a piece written before the tool wrote one), nothing where it is not
// text or is longer than max_history_bytes.
std::optional<std::string> read_netcdf_history(const std::string &file);

// The whole run's arrays, sized by the caller (y left empty: the first
// piece read fills it); each piece fills its own rows (points). Throws
// std::runtime_error saying what differs when the file's variables are not
// those its note describes, or its y coordinates are not the other pieces'.
struct FieldArrays {
    std::vector<double> x, y, h, field; // h and field at k·n_y + l
};
struct PathArrays {
    std::vector<double> t, h;
    std::vector<std::vector<double>> paths;
};
void read_netcdf_rows(const std::string &file, const PieceNote &note, FieldArrays &whole);
void read_netcdf_points(const std::string &file, const PieceNote &note, PathArrays &whole);

} // namespace quorval_cli

#endif
