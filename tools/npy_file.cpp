#include "npy_file.h"

#include "pieces.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorval_cli {
namespace {

// The doubles go out as the machine holds them; the header says which
// byte order that is.
char byte_order_mark()
{
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? '<' : '>';
}

void write_doubles(std::FILE *out, const std::vector<double> &values)
{
    std::fwrite(values.data(), sizeof(double), values.size(), out);
}

} // namespace

std::string double_descr() { return std::string("'") + byte_order_mark() + "f8'"; }

// The magic string, format version 1.0, the header's length in 16 bits and
// the header: a Python dict literal padded with spaces and ended by a
// newline so that the data starts on a 64-byte boundary, as numpy itself
// writes it. The header has a few fields whatever the run, far below 64 KiB.
std::string npy_header(const std::string &descr, const std::string &shape,
                       const std::string &note)
{
    std::string header =
        "{'descr': " + descr + ", 'fortran_order': False, 'shape': " + shape + ", }";
    if (!note.empty())
        header += " # " + note;
    constexpr std::size_t prefix = 10;
    const std::size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
    header.append(total - prefix - header.size() - 1, ' ');
    header += '\n';
    const auto length = static_cast<std::uint16_t>(header.size());
    const char lead[prefix] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0,
                               static_cast<char>(length & 0xff), // little endian
                               static_cast<char>(length >> 8)};
    return std::string(lead, prefix) + header;
}

std::string path_npy_header(std::size_t points, std::size_t paths, const std::string &note)
{
    const std::string shape = paths == 1 ? "(" + std::to_string(points) + ",)"
                                         : "(" + std::to_string(paths) + ", " +
                                               std::to_string(points) + ")";
    return npy_header(double_descr(), shape, note);
}

std::string field_npy_header(std::size_t n_x, std::size_t n_y, const std::string &note)
{
    return npy_header(double_descr(), "(" + std::to_string(n_x) + ", " + std::to_string(n_y) + ")",
                      note);
}

std::optional<std::string> npy_note(const std::string &header)
{
    const std::string mark = " # quorval piece ";
    const std::size_t at = header.find(mark);
    if (at == std::string::npos || header.empty() || header.back() != '\n')
        return std::nullopt;
    const std::size_t begin = at + 3;
    std::size_t end = header.size() - 1;
    while (end > begin && header[end - 1] == ' ')
        --end;
    return header.substr(begin, end - begin);
}

void write_path_npy(std::FILE *out, const PathData &data)
{
    const std::string header =
        path_npy_header(data.t.size(), data.paths.size(),
                        data.piece ? piece_note_text(note_of(data)) : std::string());
    std::fwrite(header.data(), 1, header.size(), out);
    for (const auto &path : data.paths)
        write_doubles(out, path);
}

// The kernels' layout, node (k, l) at k·n_y + l, is the array's C order.
void write_field_npy(std::FILE *out, const FieldData &data)
{
    const std::string header = field_npy_header(
        data.x.size(), data.y.size(), data.piece ? piece_note_text(note_of(data)) : std::string());
    std::fwrite(header.data(), 1, header.size(), out);
    write_doubles(out, data.field);
}

} // namespace quorval_cli
