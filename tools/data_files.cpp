/*
 * Picks the format of an output file from its path and writes a finished run, a path or a field,
 * in that format. The callers ask for the format first, before they open the output, so a name
 * that fits no format is refused before any simulation starts. The two writers then send the data
 * to the CSV, NetCDF or NumPy code. Neither of them commits the file: the caller does so once they
 * return.
 */
#include "data_files.h"

#include "csv.h"
#include "messages.h"
#include "netcdf_file.h"
#include "npy_file.h"
#include "npz_file.h"
#include "numbers.h"
#include "pieces.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>

namespace quorval_cli {
namespace {

std::string lower_case(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ends_with(const std::string &path, const std::string &extension)
{
    // The path must be longer than the extension, which keeps the subtraction from wrapping and
    // refuses a bare ".nc". For "a.NC", 4 > 3, so substr(1) gives ".NC", which matches ".nc" in
    // lower case.
    return path.size() > extension.size() &&
           lower_case(path.substr(path.size() - extension.size())) == lower_case(extension);
}

// Only the piece that starts at row 0 has the CSV header, so that `cat`
// of the pieces in order (without their notes: --bare) is the whole run's
// table.
bool starts_the_file(const std::optional<Piece> &piece) { return !piece || piece->first == 0; }

template <class Data> void write_csv_note(std::FILE *out, const Data &data)
{
    // A whole run or a bare piece gets no note; otherwise it is the first line, above any header.
    if (data.piece && !data.piece->bare)
        std::fprintf(out, "# %s\n", piece_note_text(note_of(data)).c_str());
}

} // namespace

DataFormat data_format_for(const std::string &option, const std::string &path)
{
    if (path == "-")
        return DataFormat::csv;
    // A directory is left to OutputFile, which says that it is one.
    struct stat existing;
    // stat fails for a file yet to be created; `existing` is then unset, so both tests below check
    // `exists` first.
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return DataFormat::csv;
    const bool stream = exists && !S_ISREG(existing.st_mode);
    if (ends_with(path, ".nc") || ends_with(path, ".nc4")) {
        if (stream)
            throw UsageError(option, in_quotes(path) +
                                         " is not a regular file; NetCDF needs one (its library "
                                         "seeks in the file): name a file");
        return DataFormat::netcdf;
    }
    if (ends_with(path, ".npy"))
        return DataFormat::npy;
    if (ends_with(path, ".npz"))
        return DataFormat::npz;
    // The extensions come first, so a pipe named x.npy gets NumPy data, while /dev/null, with no
    // known extension, gets CSV.
    if (ends_with(path, ".csv") || stream)
        return DataFormat::csv;
    throw UsageError(option, in_quotes(path) +
                                 " names no format the tool writes: .csv, .nc (or .nc4), .npy "
                                 "or .npz, or - for CSV on standard output");
}

void require_extension(const std::string &option, const std::string &path,
                       const std::string &extension)
{
    // A device or a pipe (/dev/null, /dev/full) is written as it is, its
    // name aside; the extension guards regular files against a wrong name.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return;
    if (!ends_with(path, extension))
        throw UsageError(option, "writes " + extension + " files, got " + in_quotes(path));
}

void write_path_data(OutputFile &file, DataFormat format, const PathData &data)
{
    switch (format) {
    case DataFormat::csv:
        write_csv_note(file.stream(), data);
        write_path_csv(file.stream(), data.t, data.h, data.paths, starts_the_file(data.piece));
        break;
    case DataFormat::netcdf:
        // NetCDF is given the path, not the stream that the other formats write to.
        named_failures(file, [&] { write_path_netcdf(file.written_path(), data); });
        break;
    case DataFormat::npy:
        write_path_npy(file.stream(), data);
        break;
    case DataFormat::npz:
        write_path_npz(file.stream(), data);
        break;
    }
}

void write_field_data(OutputFile &file, DataFormat format, const FieldData &data)
{
    // There is no default case: a new DataFormat needs a case here and in write_path_data, or
    // nothing is written for it.
    switch (format) {
    case DataFormat::csv:
        write_csv_note(file.stream(), data);
        write_field_csv(file.stream(), data.x, data.y, data.h, data.field,
                        starts_the_file(data.piece));
        break;
    case DataFormat::netcdf:
        named_failures(file, [&] { write_field_netcdf(file.written_path(), data); });
        break;
    case DataFormat::npy:
        write_field_npy(file.stream(), data);
        break;
    case DataFormat::npz:
        write_field_npz(file.stream(), data);
        break;
    }
}

} // namespace quorval_cli
