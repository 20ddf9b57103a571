/*
 * Builds a whole .npz in one forward pass over a stream: each array becomes an Entry, and
 * write_zip turns the list into a stored zip archive. Entries borrow their data, so the arrays,
 * the Facts object and any joined block have to stay alive and unmoved until write_zip returns.
 * Sizes and offsets are kept in 32 bits; the writers do not test this themselves, so
 * check_npz_size has to have passed first.
 */
#include "npz_file.h"

#include "npy_file.h"
#include "numbers.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorval_cli {
namespace {

// The zip format's CRC-32 (polynomial 0xEDB88320), a table at a time.
const std::array<std::uint32_t, 256> &crc_table()
{
    // Built on the first call and shared by all later ones.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            // Entry n is the effect of pushing the byte n through eight shift steps, low bit
            // first, which lets crc_update take a byte per lookup.
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

// Inverting on entry and again on exit lets calls be chained: starting from 0, passing the result
// for the header into a call for the data gives the CRC of the two joined. Zero bytes leave crc
// unchanged.
std::uint32_t crc_update(std::uint32_t crc, const void *data, std::size_t bytes)
{
    const auto &table = crc_table();
    const auto *byte = static_cast<const unsigned char *>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < bytes; ++i)
        crc = table[(crc ^ byte[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// An array of the archive: its .npy header and its data, written where
// they are (the field is not copied).
struct Entry {
    std::string name;
    std::string header;
    // Borrowed, not owned: it must stay valid until write_zip has read it, once for the CRC and
    // once for the output.
    const void *data;
    std::size_t bytes;
};

// Appends integers to a string low byte first, whatever the machine's own order; u16 keeps just
// the low 16 bits of its value.
class Little {
public:
    explicit Little(std::string &out) : out_(out) {}
    void u16(std::uint32_t value) { bytes(value, 2); }
    void u32(std::uint32_t value) { bytes(value, 4); }

private:
    void bytes(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            out_.push_back(static_cast<char>(value >> (8 * i)));
    }
    std::string &out_;
};

// Local header, then data, for each entry; then the central directory and
// its end record. Method 0 (stored), no flags, the DOS date of 1980-01-01
// (the archive says nothing of when it was made, so a run's file is the
// same bytes every time).
void write_zip(std::FILE *out, const std::vector<Entry> &entries)
{
    std::string directory;
    // Where the next local header starts, counted from the first byte this function writes.
    std::uint32_t offset = 0;
    for (const auto &entry : entries) {
        const auto size = static_cast<std::uint32_t>(entry.header.size() + entry.bytes);
        // The CRC goes into the local header ahead of the data, so it is computed in a pass of its
        // own; nothing has to be patched afterwards and the stream never seeks.
        const std::uint32_t crc = crc_update(
            crc_update(0, entry.header.data(), entry.header.size()), entry.data, entry.bytes);
        const auto name = static_cast<std::uint32_t>(entry.name.size());
        std::string local;
        Little l(local);
        // The date packs years since 1980, month and day as year << 9 | month << 5 | day, so 1
        // January 1980 is 0 + 32 + 1 = 0x21.
        l.u32(0x04034b50), l.u16(20), l.u16(0), l.u16(0), l.u16(0), l.u16(0x21);
        // Size appears twice, as compressed and uncompressed length, which are equal for stored
        // data.
        l.u32(crc), l.u32(size), l.u32(size), l.u16(name), l.u16(0);
        local += entry.name;
        std::fwrite(local.data(), 1, local.size(), out);
        std::fwrite(entry.header.data(), 1, entry.header.size(), out);
        std::fwrite(entry.data, 1, entry.bytes, out);
        Little d(directory);
        d.u32(0x02014b50), d.u16(20), d.u16(20), d.u16(0), d.u16(0), d.u16(0), d.u16(0x21);
        d.u32(crc), d.u32(size), d.u32(size), d.u16(name), d.u16(0), d.u16(0), d.u16(0);
        // The last field points back to this entry's local header, so offset may be advanced only
        // after it is written.
        d.u16(0), d.u32(0), d.u32(offset);
        directory += entry.name;
        // For t.npy the local header is 30 fixed bytes plus 5 of name, so the next entry starts 35
        // + size bytes further on.
        offset += static_cast<std::uint32_t>(local.size()) + size;
    }
    std::string end;
    Little e(end);
    const auto count = static_cast<std::uint32_t>(entries.size());
    e.u32(0x06054b50), e.u16(0), e.u16(0), e.u16(count), e.u16(count);
    // After the loop, offset is the end of the last entry, which is where the directory begins.
    e.u32(static_cast<std::uint32_t>(directory.size())), e.u32(offset), e.u16(0);
    std::fwrite(directory.data(), 1, directory.size(), out);
    std::fwrite(end.data(), 1, end.size(), out);
}

std::string shape_of(std::size_t n) { return "(" + std::to_string(n) + ",)"; }

std::string shape_of(std::size_t rows, std::size_t columns)
{
    return "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

// The shape comes from the caller but the byte count from the vector, so the two must agree for
// the array to load. The entry points into values, which must not be resized or destroyed before
// the archive is written.
Entry doubles(const char *name, const std::string &shape, const std::vector<double> &values)
{
    return {std::string(name) + ".npy", npy_header(double_descr(), shape, ""), values.data(),
            values.size() * sizeof(double)};
}

// The 0-d arrays of the run's facts, with their bytes kept in `store`.
class Facts {
public:
    explicit Facts(const RunFacts &facts)
    {
        // Split by shifts rather than copied, so the bytes match the '<i8' and '<u4' headers on a
        // machine of either byte order.
        const auto terms = static_cast<std::uint64_t>(facts.terms);
        for (int i = 0; i < 8; ++i)
            terms_[i] = static_cast<unsigned char>(terms >> (8 * i));
        for (int i = 0; i < 4; ++i)
            seed_[i] = static_cast<unsigned char>(facts.seed >> (8 * i));
        remainder_ = facts.remainder_added ? 1 : 0;
        kernel_ = utf32(facts.kernel);
        version_ = utf32(facts.library_version);
        kernel_size_ = facts.kernel.size();
        version_size_ = facts.library_version.size();
    }

    // The entries point into this object's members, so it must outlive write_zip. Pass with_seed
    // as false when the caller adds its own seed.npy, or the archive would hold two entries of
    // that name.
    void add_to(std::vector<Entry> &entries, bool with_seed) const
    {
        entries.push_back({"n_terms.npy", npy_header("'<i8'", "()", ""), terms_, sizeof terms_});
        if (with_seed)
            entries.push_back({"seed.npy", npy_header("'<u4'", "()", ""), seed_, sizeof seed_});
        entries.push_back(text("kernel", kernel_, kernel_size_));
        entries.push_back(text("library_version", version_, version_size_));
        entries.push_back(
            {"remainder_added.npy", npy_header("'|b1'", "()", ""), &remainder_, 1});
    }

private:
    // ASCII text as NumPy's '<U' strings: 4 little-endian bytes a character.
    static std::string utf32(const std::string &text)
    {
        std::string bytes;
        for (const char c : text) {
            bytes.push_back(c);
            bytes.append(3, '\0');
        }
        return bytes;
    }

    // Takes the string by reference and keeps a pointer to its characters, so it must be given a
    // member, not a temporary. The width in the type is in characters, while the entry's length is
    // four times that.
    static Entry text(const char *name, const std::string &bytes, std::size_t characters)
    {
        return {std::string(name) + ".npy",
                npy_header("'<U" + std::to_string(std::max<std::size_t>(characters, 1)) + "'",
                           "()", ""),
                bytes.data(), bytes.size()};
    }

    unsigned char terms_[8];
    unsigned char seed_[4];
    unsigned char remainder_;
    std::string kernel_, version_;
    std::size_t kernel_size_, version_size_;
};

} // namespace

void check_npz_size(const char *option, double doubles)
{
    // Every header and the directory fit in a few KiB.
    if (8.0 * doubles + 65536.0 > 4294967295.0)
        throw UsageError(option, "a .npz of " + format_number(doubles) +
                                     " doubles would be over 4 GiB, which needs ZIP64 (not "
                                     "written by this tool); use .nc or .npy");
}

void write_path_npz(std::FILE *out, const PathData &data)
{
    const std::size_t n = data.t.size(), paths = data.paths.size();
    // Declared out here rather than in the branch that fills it, because an entry points into it
    // until write_zip is done.
    std::vector<double> values;
    std::vector<Entry> entries{doubles("t", shape_of(n), data.t),
                               doubles("h", shape_of(n), data.h)};
    // Several paths are one (M, n) array: copied into one block once.
    if (paths == 1) {
        entries.push_back(doubles("value", shape_of(n), data.paths.front()));
    } else {
        values.reserve(n * paths);
        for (const auto &path : data.paths)
            values.insert(values.end(), path.begin(), path.end());
        // Added only once the block is full, since both the pointer and the byte count are taken
        // at this moment.
        entries.push_back(doubles("value", shape_of(paths, n), values));
    }
    std::vector<unsigned char> seeds;
    // Path p has seed + p, cut to 32 bits: after 4294967295 comes 0.
    for (std::size_t p = 0; p < paths && paths > 1; ++p)
        for (int i = 0; i < 4; ++i)
            seeds.push_back(static_cast<unsigned char>(
                (data.facts.seed + static_cast<std::uint32_t>(p)) >> (8 * i)));
    if (paths > 1)
        entries.push_back({"seed.npy", npy_header("'<u4'", shape_of(paths), ""), seeds.data(),
                           seeds.size()});
    const Facts facts(data.facts);
    // A single path gets the scalar seed here; several already have the seed array above.
    facts.add_to(entries, paths == 1);
    write_zip(out, entries);
}

void write_field_npz(std::FILE *out, const FieldData &data)
{
    const std::size_t n_x = data.x.size(), n_y = data.y.size();
    // h and field are passed as they lie in memory, node (k, l) at k·n_y + l, which is C order for
    // the shape (n_x, n_y), so nothing is rearranged.
    std::vector<Entry> entries{doubles("x", shape_of(n_x), data.x),
                               doubles("y", shape_of(n_y), data.y),
                               doubles("h", shape_of(n_x, n_y), data.h),
                               doubles("value", shape_of(n_x, n_y), data.field)};
    const Facts facts(data.facts);
    facts.add_to(entries, true);
    write_zip(out, entries);
}

} // namespace quorval_cli
