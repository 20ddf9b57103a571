// The data files of both commands: CSV, NetCDF-4 or NumPy, picked by the
// output's extension. The NetCDF and NumPy files hold the coordinates with
// the values, so a reader never has to rebuild the grid.
#ifndef QUORVAL_TOOLS_DATA_FILES_H
#define QUORVAL_TOOLS_DATA_FILES_H

#include "output_file.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quorval_cli {

// What a file that describes itself says about the run.
struct RunFacts {
    int terms;
    std::uint32_t seed; // of the first path; path p has seed + p
    std::string kernel; // the library function that was called
    // quorval_version_string() of the run that computed the values;
    // `quorval join` passes on the pieces' own, so that the joined file is
    // the one a single run writes.
    std::string library_version;
    bool remainder_added; // the Gaussian remainder beyond the last term
    // NetCDF only: the coordinates' unit (--units) and the coordinate
    // reference system as WKT (--crs); empty where none was given.
    std::string units = {};
    std::string crs = {};
    // NetCDF only: the global attribute history (history.h), one line per
    // step that made the file; none where empty.
    std::string history = {};
};

// Where a file written with --rows (grid) or --range (line) lies in the
// whole run: rows of x (or points) first to end − 1 of `total`. `inputs`
// is a fingerprint of everything that decides the whole run's values (the
// coordinates, h, the term count, the seed, the paths, the kernel), so that
// `quorval join` can tell pieces of different runs apart. Each piece's file
// carries it in a note (pieces.h); files of a whole run carry nothing of
// the kind. Only the piece that starts at row 0 has the CSV header.
struct Piece {
    std::size_t first;
    std::size_t end;
    std::size_t total;
    std::uint64_t inputs;
    bool bare; // CSV without the note line, so that the pieces cat together
};

struct PathData {
    const std::vector<double> &t;
    const std::vector<double> &h;
    const std::vector<std::vector<double>> &paths;
    RunFacts facts;
    std::optional<Piece> piece;
};

// Node (k, l) of h and field at k·n_y + l, as the kernels lay it out.
struct FieldData {
    const std::vector<double> &x;
    const std::vector<double> &y;
    const std::vector<double> &h;
    const std::vector<double> &field;
    RunFacts facts;
    std::optional<Piece> piece; // x holds only the piece's rows
};

enum class DataFormat { csv, netcdf, npy, npz };

// By the name's extension: .csv is CSV, .nc and .nc4 NetCDF-4, .npy NumPy,
// .npz a NumPy archive;
// "-" (standard output) and a device or pipe of another name (/dev/null,
// /dev/stdout) are CSV. Throws UsageError naming `option` for any other
// name, so that `--output f.tif` is refused before any work instead of
// writing CSV under that name, and for NetCDF to anything but a regular
// file (the NetCDF library seeks in its file and replaces it by name).
DataFormat data_format_for(const std::string &option, const std::string &path);

// Throws UsageError naming `option` unless `path` ends in `extension`
// (compared without regard to case).
void require_extension(const std::string &option, const std::string &path,
                       const std::string &extension);

// Runs `write`, a writer that opens `file` by name (NetCDF), and rethrows
// its failures with the option and the file: the NetCDF library's own
// messages name neither ("NetCDF: HDF error" for a full disk).
template <class Write> void named_failures(const OutputFile &file, Write write)
{
    try {
        write();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &error) {
        throw file.failure(error.what());
    }
}

// Write into `file`, which the caller commits.
void write_path_data(OutputFile &file, DataFormat format, const PathData &data);
void write_field_data(OutputFile &file, DataFormat format, const FieldData &data);

} // namespace quorval_cli

#endif
