// quorval join OUT PIECE...: the pieces of --rows and --range runs back into
// the file the whole run writes, byte for byte; a NetCDF file's history
// alone differs, which names the steps that made it (the piece at row 0's
// run, then the join).
//
// Every piece is checked before anything is written: its format (by the
// name, as for --output, and then by its content), its note (pieces.h), the
// notes against each other (one run: the same shape, seed, term count,
// kernel, remainder and inputs), and that the pieces cover the run exactly
// once. Then the values are copied: CSV lines and NumPy records as they are
// (each piece's size checked against its note), NetCDF variables read into
// the whole run's arrays and written by the same writer as a single run's.
// A piece that turns out damaged midway is refused all the same; the output
// is then dropped unwritten, as every output of the tool is.
#include "commands.h"

#include "csv.h"
#include "data_files.h"
#include "history.h"
#include "messages.h"
#include "netcdf_file.h"
#include "npy_file.h"
#include "number_file.h"
#include "numbers.h"
#include "output_file.h"
#include "pieces.h"
#include "run_limits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorval_cli {
namespace {

// The synopsis' names, for messages: quorval join OUT PIECE...
constexpr const char *out_name = "OUT";
constexpr const char *piece_name = "PIECE";

// The note's text is kept beside its parsed form because join_csv and join_npy open the piece a
// second time and compare the text with what the file then holds.
struct PieceFile {
    std::string path;
    std::string note_text;
    PieceNote note;
};

// Refusals that concern one piece end here as a UsageError, which main turns into exit status 2.
// As it never returns, a caller may use a value straight after the check that refuses its absence,
// as read_npy_note does with *note.
[[noreturn]] void refuse_piece(const std::string &path, const std::string &why)
{
    throw UsageError(piece_name, in_quotes(path) + " " + why);
}

const char *format_name(DataFormat format)
{
    switch (format) {
    case DataFormat::csv:
        return "CSV";
    case DataFormat::netcdf:
        return "NetCDF";
    case DataFormat::npy:
        return "NumPy";
    case DataFormat::npz:
        return "NumPy archive";
    }
    return "";
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// A piece must be a regular file: a pipe would not give its bytes twice (the
// note is read first, the values later), and a device such as /dev/zero
// never ends. Opened without blocking, so that a pipe cannot hang the run.
File open_piece(const std::string &path)
{
    // Builds the error from errno at the moment it is called, so nothing that can change errno may
    // come between the failed call and this one.
    const auto cannot_read = [&] {
        return UsageError(piece_name, "cannot read " + in_quotes(path) + ": " +
                                          std::strerror(errno));
    };
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw cannot_read();
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        // close may set errno itself, so the reason fstat gave is put back before the message is
        // built.
        const int error = errno;
        close(fd);
        errno = error;
        throw cannot_read();
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        refuse_piece(path, "is not a regular file");
    }
    // Not blocking was wanted for the open alone; the later reads through stdio are ordinary
    // blocking ones.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the FILE owns the descriptor: fclose, run by the unique_ptr, closes both.
    File file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        close(fd);
        throw cannot_read();
    }
    return file;
}

// The size comes from the descriptor and not from the read position, so join_npy can ask for it
// after it has read the header.
std::uint64_t file_size(std::FILE *file)
{
    struct stat status {};
    fstat(fileno(file), &status);
    return static_cast<std::uint64_t>(status.st_size);
}

// The lines of a CSV piece, at most max_line_bytes each, read in 64 KiB
// pieces: one line held at a time.
class LineReader {
public:
    // Neither argument is owned: the file and the path string must both outlive the reader, since
    // the path is kept as a reference.
    LineReader(std::FILE *file, const std::string &path) : file_(file), path_(path) {}

    // The next line without its end; false at the end of the file. A last
    // line without its end is refused: the piece was cut short.
    bool next(std::string &line)
    {
        line.clear();
        for (;;) {
            // The buffer is refilled only when it is used up, and the line goes on growing across
            // refills: a line that starts 10 bytes before the buffer's end is appended as those 10
            // bytes, then as the rest from the next read.
            if (at_ == size_) {
                size_ = std::fread(buffer_, 1, sizeof buffer_, file_);
                at_ = 0;
                if (size_ == 0) {
                    if (std::ferror(file_))
                        refuse_piece(path_, std::string("cannot be read: ") +
                                                std::strerror(errno));
                    if (!line.empty())
                        refuse_piece(path_, "ends in the middle of line " +
                                                std::to_string(number_ + 1) + ": cut short");
                    return false;
                }
            }
            const char *start = buffer_ + at_;
            // Null when the unread part of the buffer holds no line end; all of that part then
            // belongs to the line and the loop reads on.
            const auto *end = static_cast<const char *>(std::memchr(start, '\n', size_ - at_));
            const std::size_t take = end ? static_cast<std::size_t>(end - start) : size_ - at_;
            // Checked before the append, so a file without line ends cannot make the line grow
            // past the limit. number_ counts finished lines, hence the + 1 for the one being read.
            if (line.size() + take > max_line_bytes)
                refuse_piece(path_, "line " + std::to_string(number_ + 1) + " is longer than " +
                                        std::to_string(max_line_bytes) + " bytes");
            line.append(start, take);
            at_ += take;
            if (end) {
                // Steps over the line end itself, which is not part of the returned line.
                ++at_;
                ++number_;
                return true;
            }
        }
    }

    std::size_t number() const { return number_; }

private:
    std::FILE *file_;
    const std::string &path_;
    char buffer_[1 << 16];
    std::size_t at_ = 0, size_ = 0;
    std::size_t number_ = 0;
};

// --- The notes ---

std::string read_csv_note(const std::string &path)
{
    // Only the first line is needed here. The file closes on return, and join_csv opens it again
    // for the values.
    const File file = open_piece(path);
    LineReader lines(file.get(), path);
    std::string line;
    // compare looks at no more characters than the line has, so an empty line or a lone '#'
    // differs from the prefix and is refused without a length check of its own.
    if (!lines.next(line) || line.compare(0, 2, "# ") != 0)
        refuse_piece(path, "does not begin with a piece's note ('# quorval piece ...'): not a "
                           "piece of --rows or --range, or written with --bare, which is for "
                           "cat alone");
    // The "# " is dropped here and put back by join_csv when it compares the note again.
    return line.substr(2);
}

// The magic string, the version and the header of a NumPy piece.
std::string read_npy_header(std::FILE *file, const std::string &path)
{
    // Six bytes of magic string, two of version and two of header length; the comparison covers
    // the first eight.
    char lead[10];
    if (std::fread(lead, 1, sizeof lead, file) != sizeof lead ||
        std::memcmp(lead, "\x93NUMPY\x01\x00", 8) != 0)
        refuse_piece(path, "is not a NumPy file of format 1.0, as the tool writes");
    // The length is little-endian: bytes 16 and 1 give 16 + 256 = 272. The casts to unsigned char
    // keep a byte of 128 or more from turning negative before it is widened. Two bytes give at
    // most 65,535, which bounds the string allocated next.
    const std::size_t length = static_cast<unsigned char>(lead[8]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(lead[9])) << 8;
    std::string header(length, '\0');
    if (std::fread(header.data(), 1, length, file) != length)
        refuse_piece(path, "ends within its NumPy header: cut short");
    // The ten leading bytes are returned too, so that the string can be compared with a whole
    // header from npy_header_for and its size is where the records begin.
    return std::string(lead, sizeof lead) + header;
}

std::string read_npy_note(const std::string &path)
{
    const File file = open_piece(path);
    const std::string header = read_npy_header(file.get(), path);
    // Skips the ten leading bytes, leaving the header's text.
    const auto note = npy_note(header.substr(10));
    if (!note)
        refuse_piece(path, "has no piece's note in its header: not a piece of --rows or --range");
    return *note;
}

std::string read_nc_note(const std::string &path)
{
    const File file = open_piece(path); // a regular file that can be read
    const auto length = hdf5_file_length(path);
    if (!length)
        refuse_piece(path, "does not begin as the NetCDF-4 files the tool writes do (an HDF5 "
                           "superblock with 8-byte addresses)");
    if (*length != file_size(file.get()))
        refuse_piece(path, "is " + std::to_string(file_size(file.get())) +
                               " bytes; its HDF5 superblock gives " + std::to_string(*length) +
                               ": content appended or cut off");
    std::optional<std::string> note;
    try {
        note = read_netcdf_note(path);
    } catch (const std::runtime_error &error) {
        refuse_piece(path, std::string("is not a NetCDF file the tool can read (") + error.what() +
                               ")");
    }
    if (!note)
        refuse_piece(path, "has no quorval_piece attribute: not a piece of --rows or --range");
    return *note;
}

PieceFile read_piece_note(const std::string &path, DataFormat format)
{
    PieceFile piece{path, "", {}};
    switch (format) {
    case DataFormat::csv:
        piece.note_text = read_csv_note(path);
        break;
    case DataFormat::npy:
        piece.note_text = read_npy_note(path);
        break;
    case DataFormat::netcdf:
        piece.note_text = read_nc_note(path);
        break;
    case DataFormat::npz: // refused by run_join before any piece is read
        break;
    }
    const auto note = parse_piece_note(piece.note_text);
    if (!note)
        refuse_piece(path, "has a note this tool does not write: " + in_quotes(piece.note_text));
    piece.note = *note;
    return piece;
}

// --- One run, covered once ---

std::string shape_text(const PieceNote &note)
{
    if (note.field)
        return "a " + std::to_string(note.total) + " × " + std::to_string(note.width) + " grid";
    return std::to_string(note.total) + " points × " + std::to_string(note.width) +
           (note.width == 1 ? " path" : " paths");
}

// The part before the first space: '1.2.0 avx2' gives '1.2.0'. Without a space, find returns npos
// and substr keeps the whole string. Pieces whose version strings differ only after the space can
// therefore be joined.
std::string version_number(const std::string &version)
{
    return version.substr(0, version.find(' '));
}

// `piece` against `first`, the first piece named.
void check_same_run(const PieceFile &first, const PieceFile &piece)
{
    // The first difference found ends the check, since differ always throws. Comparing each piece
    // with the first alone is enough: pieces that equal the first in these facts equal each other.
    const PieceNote &a = first.note, &b = piece.note;
    // Takes the second piece's side first, as the message does: "'b.csv' has seed 8, 'a.csv' seed
    // 7: pieces of different runs".
    const auto differ = [&](const std::string &what_b, const std::string &what_a) {
        refuse_piece(piece.path, what_b + ", " + in_quotes(first.path) + " " + what_a +
                                     ": pieces of different runs");
    };
    if (a.field != b.field || a.total != b.total || a.width != b.width)
        differ("is a piece of " + shape_text(b), "of " + shape_text(a));
    if (a.facts.seed != b.facts.seed)
        differ("has seed " + std::to_string(b.facts.seed),
               "seed " + std::to_string(a.facts.seed));
    if (a.facts.terms != b.facts.terms)
        differ("has " + std::to_string(b.facts.terms) + " terms",
               std::to_string(a.facts.terms) + " terms");
    if (a.facts.kernel != b.facts.kernel)
        differ("ran " + b.facts.kernel, a.facts.kernel);
    if (a.facts.remainder_added != b.facts.remainder_added)
        differ(std::string("has the remainder ") + (b.facts.remainder_added ? "added" : "not added"),
               a.facts.remainder_added ? "added" : "not added");
    if (version_number(a.facts.library_version) != version_number(b.facts.library_version))
        differ("was written by quorval " + b.facts.library_version,
               "by " + a.facts.library_version);
    if (a.inputs != b.inputs)
        differ("has other inputs (coordinates, h, paths or --series-only)",
               "its own");
}

std::string place_of(const PieceFile &piece)
{
    return in_quotes(piece.path) + " (" + piece_place(piece.note) + ")";
}

// The pieces in the order of their rows, each starting where the one
// before ends, from the first row to the last.
std::vector<PieceFile> in_order(std::vector<PieceFile> pieces)
{
    // A stable sort keeps pieces with the same first row in the order they were named, so of two
    // such pieces the one named later is reported as the overlap.
    std::stable_sort(pieces.begin(), pieces.end(), [](const PieceFile &a, const PieceFile &b) {
        return a.note.first < b.note.first;
    });
    // Taken after the sort, which moves the elements about. The list must not be empty; the
    // command line requires at least one PIECE.
    const PieceNote &some = pieces.front().note;
    const std::string unit = some.field ? "rows " : "points ";
    const std::string of = " of " + std::to_string(some.total);
    const auto missing = [&](std::size_t from, std::size_t to) {
        return unit + std::to_string(from) + ":" + std::to_string(to) + of + " are in no piece";
    };
    if (pieces.front().note.first != 0)
        throw UsageError(piece_name, missing(0, pieces.front().note.first) + " (the first is " +
                                         place_of(pieces.front()) + ")");
    // Each piece need only be compared with its neighbour, because the ones before it are already
    // known to join without a gap. With 100 rows, 0:40, 40:70 and 80:100 stop at the third piece
    // with rows 70:80 missing; 0:40, 30:70 and 70:100 stop at the second, which overlaps the
    // first. A piece given twice is an overlap too.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const PieceFile &before = pieces[i - 1], &piece = pieces[i];
        if (piece.note.first < before.note.end)
            refuse_piece(piece.path, "(" + piece_place(piece.note) + ") overlaps " +
                                         place_of(before));
        if (piece.note.first > before.note.end)
            throw UsageError(piece_name, missing(before.note.end, piece.note.first) +
                                             ", between " + place_of(before) + " and " +
                                             place_of(piece));
    }
    if (pieces.back().note.end != some.total)
        throw UsageError(piece_name, missing(pieces.back().note.end, some.total) +
                                         " (the last is " + place_of(pieces.back()) + ")");
    return pieces;
}

// --- The values ---

// Each line of a CSV piece: `fields` finite numbers separated by commas,
// into `numbers`; false for anything else.
bool numbers_line(const std::string &line, std::size_t fields, std::vector<double> &numbers)
{
    numbers.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = line.find(',', at);
        const std::size_t end = comma == std::string::npos ? line.size() : comma;
        const auto number = to_finite(line.substr(at, end - at));
        if (!number)
            return false;
        numbers.push_back(*number);
        if (comma == std::string::npos)
            return numbers.size() == fields;
        at = comma + 1;
    }
}

// Checks a piece's values as they are read: each one finite (the tool
// never writes another, so a NaN or an infinity is damage in every
// format), and all of them together the digest its note gives.
class PieceValues {
public:
    explicit PieceValues(const PieceFile &piece)
        : piece_(piece), digest_(piece.note.field ? 1 : piece.note.width)
    {
    }

    // Value `index` of `path` within the piece, in the order of its points
    // (a grid's nodes, y fastest).
    void add(std::size_t path, std::size_t index, double value)
    {
        if (!std::isfinite(value))
            refuse_piece(piece_.path, std::string("holds ") +
                                          (std::isnan(value) ? "a NaN" : "an infinity") + " at " +
                                          where(index) +
                                          (piece_.note.field || piece_.note.width == 1
                                               ? std::string()
                                               : " of path " + std::to_string(path + 1)) +
                                          ": the tool writes finite values only; damaged");
        digest_.add(path, value);
    }

    void check_digest() const
    {
        if (digest_.value() != piece_.note.values)
            refuse_piece(piece_.path, "(" + piece_place(piece_.note) +
                                          ") has values that do not give its note's checksum: "
                                          "damaged since it was written");
    }

private:
    std::string where(std::size_t index) const
    {
        const PieceNote &note = piece_.note;
        if (!note.field)
            return "point " + std::to_string(note.first + index);
        return "row " + std::to_string(note.first + index / note.width) + ", node " +
               std::to_string(index % note.width);
    }

    const PieceFile &piece_;
    ValuesDigest digest_;
};

[[noreturn]] void refuse_inputs(const PieceNote &note)
{
    throw UsageError(piece_name, std::string("the pieces' ") + (note.field ? "x, y" : "t") +
                                     " and h do not give the inputs fingerprint of their notes: "
                                     "a coordinate or an exponent was damaged since they were "
                                     "written");
}

// A grid's y, the same on every row: taken from row 0, checked on the rest.
void check_y(const PieceFile &piece, std::size_t line, std::vector<double> &y, std::size_t l,
             double value)
{
    if (y.size() == l) {
        y.push_back(value);
    } else if (std::memcmp(&y[l], &value, sizeof value) != 0) {
        refuse_piece(piece.path, "line " + std::to_string(line) + ": y = " +
                                     format_number(value) + ", row 0 has y = " +
                                     format_number(y[l]) + " at this node: damaged");
    }
}

void join_csv(const std::vector<PieceFile> &pieces, OutputFile &out)
{
    const PieceNote &some = pieces.front().note;
    const std::string header = some.field ? field_csv_header() : path_csv_header(some.width);
    const std::size_t fields = some.field ? 4 : 2 + some.width;
    std::vector<double> y, h_row(some.field ? some.width : 0), numbers;
    std::optional<GridInputs> grid_inputs;
    LineInputs line_inputs(some.total, some.width);
    std::string line;
    double row_x = 0.0;
    for (const auto &piece : pieces) {
        const File file = open_piece(piece.path);
        LineReader lines(file.get(), piece.path);
        if (!lines.next(line) || line != "# " + piece.note_text)
            refuse_piece(piece.path, "changed while it was read");
        if (piece.note.first == 0) {
            if (!lines.next(line) || line != header)
                refuse_piece(piece.path, "starts the table but its second line is not the "
                                         "header " +
                                             in_quotes(header));
            std::fprintf(out.stream(), "%s\n", line.c_str());
        }
        PieceValues values(piece);
        const std::size_t rows = (piece.note.end - piece.note.first) *
                                 (some.field ? some.width : 1);
        for (std::size_t row = 0; row < rows; ++row) {
            if (!lines.next(line))
                refuse_piece(piece.path, "holds " + std::to_string(row) + " of the " +
                                             std::to_string(rows) +
                                             " lines of values its note gives: cut short");
            if (!numbers_line(line, fields, numbers))
                refuse_piece(piece.path, "line " + std::to_string(lines.number()) +
                                             ": expected " + std::to_string(fields) +
                                             " finite numbers separated by commas, got " +
                                             in_quotes(line));
            if (some.field) {
                const std::size_t l = row % some.width;
                check_y(piece, lines.number(), y, l, numbers[1]);
                if (l > 0 && std::memcmp(&numbers[0], &row_x, sizeof row_x) != 0)
                    refuse_piece(piece.path, "line " + std::to_string(lines.number()) +
                                                 ": x = " + format_number(numbers[0]) +
                                                 ", the row's first node has x = " +
                                                 format_number(row_x) + ": damaged");
                row_x = numbers[0];
                h_row[l] = numbers[2];
                values.add(0, row, numbers[3]);
                if (l + 1 == some.width) {
                    if (!grid_inputs)
                        grid_inputs.emplace(some.total, y);
                    grid_inputs->row(numbers[0], h_row.data());
                }
            } else {
                line_inputs.point(numbers[0], numbers[1]);
                for (std::size_t p = 0; p < some.width; ++p)
                    values.add(p, row, numbers[2 + p]);
            }
            std::fprintf(out.stream(), "%s\n", line.c_str());
        }
        if (lines.next(line))
            refuse_piece(piece.path, "has more lines than the " + std::to_string(rows) +
                                         " of values its note gives");
        values.check_digest();
    }
    const std::uint64_t inputs =
        some.field ? grid_inputs->value(some.facts) : line_inputs.value(some.facts);
    if (inputs != some.inputs)
        refuse_inputs(some);
}

// One function for both uses, the whole run's header and the one expected in a piece, so that the
// two can differ only in the count and the note.
std::string npy_header_for(const PieceNote &note, std::size_t count, const std::string &text)
{
    return note.field ? field_npy_header(count, note.width, text)
                      : path_npy_header(count, note.width, text);
}

// An open NumPy piece whose header and size match its note.
struct CheckedNpy {
    File file;
    std::uint64_t values_at; // bytes before the first value
};

CheckedNpy checked_npy(const PieceFile &piece)
{
    File file = open_piece(piece.path);
    const PieceNote &note = piece.note;
    const std::size_t count = note.end - note.first;
    const std::string expected = npy_header_for(note, count, piece.note_text);
    if (read_npy_header(file.get(), piece.path) != expected)
        refuse_piece(piece.path, "has a NumPy header other than the one the tool writes for its "
                                 "note (" +
                                     std::to_string(count) + (note.field ? " rows" : " points") +
                                     ")");
    const std::uint64_t bytes = 8u * count * note.width;
    if (file_size(file.get()) != expected.size() + bytes)
        refuse_piece(piece.path, "is " + std::to_string(file_size(file.get())) +
                                     " bytes; its note gives " +
                                     std::to_string(expected.size() + bytes));
    return {std::move(file), expected.size()};
}

// `bytes` of `piece` from byte `at` on, to `out`, 64 KiB at a time; each
// value goes to `values` as value `index`, `index` + 1, ... of `path`.
void copy_values(const CheckedNpy &piece, const std::string &path, std::uint64_t at,
                 std::uint64_t bytes, std::FILE *out, PieceValues &values, std::size_t of_path,
                 std::size_t index)
{
    std::vector<double> buffer(1 << 13);
    const int fd = fileno(piece.file.get());
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(left, buffer.size() * sizeof(double)));
        if (pread(fd, buffer.data(), take, static_cast<off_t>(at)) != static_cast<ssize_t>(take))
            refuse_piece(path, "ends before its last value: cut short");
        for (std::size_t i = 0; i < take / sizeof(double); ++i)
            values.add(of_path, index++, buffer[i]);
        std::fwrite(buffer.data(), 1, take, out);
        left -= take;
        at += take;
    }
}

// The header of the whole run, then the pieces' values as they are: a
// grid's pieces are its rows in order; a line's paths are rows of the
// array, so each path takes its stretch from every piece in turn.
void join_npy(const std::vector<PieceFile> &pieces, OutputFile &out)
{
    const PieceNote &some = pieces.front().note;
    const std::string header = npy_header_for(some, some.total, "");
    std::fwrite(header.data(), 1, header.size(), out.stream());
    std::vector<CheckedNpy> files;
    std::vector<PieceValues> values;
    for (const auto &piece : pieces) {
        files.push_back(checked_npy(piece));
        values.emplace_back(piece);
    }
    const std::size_t rows = some.field ? 1 : some.width;
    const std::size_t per_row = some.field ? some.width : 1;
    for (std::size_t row = 0; row < rows; ++row)
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::uint64_t count = pieces[i].note.end - pieces[i].note.first;
            const std::uint64_t stretch = 8u * count * per_row;
            copy_values(files[i], pieces[i].path, files[i].values_at + row * stretch, stretch,
                        out.stream(), values[i], row, 0);
        }
    for (const auto &piece : values)
        piece.check_digest();
}

RunFacts facts_of(const std::vector<PieceFile> &pieces)
{
    // The piece that starts the run gives the library's path (sse2, avx2,
    // ...): the direct kernels give the same bits on every one.
    return pieces.front().note.facts;
}

// Only NetCDF needs this, as the other formats are copied through small buffers. The products are
// formed in double, where large counts cannot wrap round. A field needs h and the values for each
// node plus both axes: 1000 × 500 gives 8 × (1,000,000 + 1,500) = 8,012,000 bytes. A path run
// needs t, h and the paths for each point.
void check_join_memory(const PieceNote &note)
{
    const double total = static_cast<double>(note.total), width = static_cast<double>(note.width);
    const double bytes =
        note.field ? 8.0 * (2.0 * total * width + total + width) : 8.0 * total * (2.0 + width);
    check_memory(piece_name, "joining " + shape_text(note) + " in NetCDF", bytes);
}

// The units and CRS the pieces' run was given (--units, --crs): not in the
// note, which holds what decides the values, but the same in every piece.
void add_georeference(const std::vector<PieceFile> &pieces, RunFacts &facts)
{
    const bool field = pieces.front().note.field;
    NetcdfGeoreference first;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        NetcdfGeoreference own;
        try {
            own = read_netcdf_georeference(pieces[i].path, field);
        } catch (const std::runtime_error &error) {
            refuse_piece(pieces[i].path, error.what());
        }
        if (i == 0)
            first = own;
        else if (own.units != first.units || own.crs != first.crs)
            refuse_piece(pieces[i].path, "has other --units or --crs than " +
                                             in_quotes(pieces.front().path) +
                                             ": pieces of different runs");
    }
    facts.units = first.units;
    facts.crs = first.crs;
}

// The history of the piece at row 0, then join's own line, as NCO's tools
// carry on the first input's history when they combine files: the other
// pieces' lines differ from it in their --rows (--range) and --output
// alone, and join's line names them all.
std::string joined_history(const PieceFile &first, const std::string &join_line)
{
    std::optional<std::string> history;
    try {
        history = read_netcdf_history(first.path);
    } catch (const std::runtime_error &error) {
        refuse_piece(first.path, error.what());
    }
    if (!history || !plain_history(*history))
        refuse_piece(first.path, "has a history attribute that is not lines of printable ASCII "
                                 "of at most " +
                                     std::to_string(max_history_bytes) +
                                     " bytes, as the tool writes: damaged");
    return history->empty() ? join_line : *history + "\n" + join_line;
}

void join_netcdf(const std::vector<PieceFile> &pieces, const std::string &join_line,
                 OutputFile &out)
{
    const PieceNote &some = pieces.front().note;
    RunFacts facts = facts_of(pieces);
    add_georeference(pieces, facts);
    facts.history = joined_history(pieces.front(), join_line);
    if (some.field) {
        FieldArrays whole;
        whole.x.resize(some.total);
        whole.h.resize(some.total * some.width);
        whole.field.resize(some.total * some.width);
        for (const auto &piece : pieces) {
            try {
                read_netcdf_rows(piece.path, piece.note, whole);
            } catch (const std::runtime_error &error) {
                refuse_piece(piece.path, error.what());
            }
            PieceValues values(piece);
            const std::size_t first = piece.note.first * some.width;
            for (std::size_t j = first; j < piece.note.end * some.width; ++j)
                values.add(0, j - first, whole.field[j]);
            values.check_digest();
        }
        GridInputs inputs(some.total, whole.y);
        for (std::size_t k = 0; k < some.total; ++k)
            inputs.row(whole.x[k], whole.h.data() + k * some.width);
        if (inputs.value(some.facts) != some.inputs)
            refuse_inputs(some);
        named_failures(out, [&] {
            write_field_netcdf(out.written_path(),
                               {whole.x, whole.y, whole.h, whole.field, facts, std::nullopt});
        });
        return;
    }
    PathArrays whole;
    whole.t.resize(some.total);
    whole.h.resize(some.total);
    whole.paths.assign(some.width, std::vector<double>(some.total));
    for (const auto &piece : pieces) {
        try {
            read_netcdf_points(piece.path, piece.note, whole);
        } catch (const std::runtime_error &error) {
            refuse_piece(piece.path, error.what());
        }
        PieceValues values(piece);
        for (std::size_t p = 0; p < some.width; ++p)
            for (std::size_t j = piece.note.first; j < piece.note.end; ++j)
                values.add(p, j - piece.note.first, whole.paths[p][j]);
        values.check_digest();
    }
    LineInputs inputs(some.total, some.width);
    for (std::size_t j = 0; j < some.total; ++j)
        inputs.point(whole.t[j], whole.h[j]);
    if (inputs.value(some.facts) != some.inputs)
        refuse_inputs(some);
    named_failures(out, [&] {
        write_path_netcdf(out.written_path(), {whole.t, whole.h, whole.paths, facts, std::nullopt});
    });
}

} // namespace

void run_join(const JoinOptions &options)
{
    const DataFormat format = data_format_for(out_name, options.output);
    if (format == DataFormat::npz)
        throw UsageError(out_name, in_quotes(options.output) +
                                       ": join writes its pieces' format, CSV, .nc or .npy; a "
                                       ".npz is written by a whole run only");
    // Taken before any piece is read: a malformed SOURCE_DATE_EPOCH is
    // refused before any work, as every option is.
    const std::string join_line = format == DataFormat::netcdf ? history_line() : "";
    std::vector<NamedFile> inputs;
    for (const auto &path : options.pieces) {
        if (path == "-")
            throw UsageError(piece_name, "'-': a piece is a file, not standard input");
        const DataFormat piece_format = data_format_for(piece_name, path);
        if (piece_format != format)
            refuse_piece(path, std::string("is named as a ") + format_name(piece_format) +
                                   " file, " + in_quotes(options.output) + " as " +
                                   format_name(format) + ": a piece is joined into its own format");
        inputs.push_back({piece_name, path});
    }
    check_distinct_files({{out_name, options.output}}, inputs);

    std::vector<PieceFile> pieces;
    for (const auto &path : options.pieces) {
        pieces.push_back(read_piece_note(path, format));
        check_same_run(pieces.front(), pieces.back());
    }
    pieces = in_order(std::move(pieces));
    const PieceNote &some = pieces.front().note;
    if (format == DataFormat::netcdf)
        check_join_memory(some);

    OutputFile out(out_name, options.output);
    switch (format) {
    case DataFormat::csv:
        join_csv(pieces, out);
        break;
    case DataFormat::npy:
        join_npy(pieces, out);
        break;
    case DataFormat::netcdf:
        join_netcdf(pieces, join_line, out);
        break;
    case DataFormat::npz:
        break;
    }
    out.commit();
    std::fprintf(stderr, "quorval join: %zu piece%s of %s, seed %u, %d terms, %s\n",
                 pieces.size(), pieces.size() == 1 ? "" : "s", shape_text(some).c_str(),
                 static_cast<unsigned>(some.facts.seed), some.facts.terms,
                 some.facts.remainder_added ? "remainder added" : "remainder not added");
}

} // namespace quorval_cli
