/*
 * Turns the position and facts of a piece into a one-line note, reads such a line back, and
 * computes the digests the note carries. note_of gathers a note from loaded data, piece_note_text
 * prints it, and parse_piece_note takes the same wording apart step by step through NoteReader, so
 * writer and parser must change together. GridInputs, LineInputs and ValuesDigest all rest on
 * Fnv1a, where the order and width of what is added decide the result. Any change to that order
 * makes digests in existing pieces stop matching.
 */
#include "pieces.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace quorval_cli {
namespace {

// The 2 is the note's form: pieces of other forms are refused as notes this
// tool does not write.
constexpr const char *note_prefix = "quorval piece 2: ";

// The kernels a piece may name: the tool's own calls, in either draw mode
// (the 15-bit law's under the names of the functions without _draws).
bool known_kernel(const std::string &name)
{
    // One suffix at most is removed: core_1d_fast_draws becomes core_1d_fast, while
    // core_1d_fast_draws_draws still ends in _draws and is refused.
    const std::string base =
        name.size() > 6 && name.compare(name.size() - 6, 6, "_draws") == 0
            ? name.substr(0, name.size() - 6)
            : name;
    return base == "core_1d_seeded" || base == "core_1d_fast" || base == "core_2d_seeded" ||
           base == "core_2d_fast";
}

// quorval_version_string(): short and printable.
bool plausible_version(const std::string &text)
{
    if (text.empty() || text.size() > 64)
        return false;
    // Bytes above 0x7e fail whether char is signed or not: as negative values they fall below
    // 0x20, otherwise they exceed 0x7e. Line breaks are refused too, which keeps the note on one
    // line.
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// Reads the text up to the next ", " (or the end) from `at`.
class NoteReader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit NoteReader(const std::string &text) : text_(text) {}

    bool literal(const char *word)
    {
        // compare() clamps at the end of the text, so a tail shorter than the word simply differs.
        // A mismatch leaves at_ where it was, which lets parse_piece_note try one wording and then
        // another.
        const std::size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0)
            return false;
        at_ += length;
        return true;
    }

    bool count(std::uint64_t &value)
    {
        const char *begin = text_.data() + at_, *end = text_.data() + text_.size();
        // Only the form std::to_string writes is taken: "0" and "70" pass, "07", "+7" and an empty
        // tail do not.
        if (begin == end || *begin < '0' || *begin > '9' || (*begin == '0' && end - begin > 1 &&
                                                             begin[1] >= '0' && begin[1] <= '9'))
            return false;
        // A number too large for 64 bits comes back as an error here, not as a wrapped value.
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (error != std::errc())
            return false;
        at_ += static_cast<std::size_t>(stop - begin);
        return true;
    }

    bool hex(std::uint64_t &value)
    {
        const char *begin = text_.data() + at_;
        // The subtraction cannot wrap, since at_ never passes the end of the text. Exactly 16
        // digits are required, matching the zero-padded output of piece_note_text.
        if (text_.size() - at_ < 16)
            return false;
        const auto [stop, error] = std::from_chars(begin, begin + 16, value, 16);
        if (error != std::errc() || stop != begin + 16)
            return false;
        at_ += 16;
        return true;
    }

    // A word that runs to the next ", ".
    std::string word()
    {
        const std::size_t stop = text_.find(", ", at_);
        const std::size_t end = stop == std::string::npos ? text_.size() : stop;
        std::string value = text_.substr(at_, end - at_);
        at_ = end;
        return value;
    }

    std::string rest()
    {
        std::string value = text_.substr(at_);
        at_ = text_.size();
        return value;
    }

    bool done() const { return at_ == text_.size(); }

private:
    const std::string &text_;
    std::size_t at_ = 0;
};

} // namespace

PieceNote note_of(const FieldData &data)
{
    // The data must hold a piece; it is dereferenced without a check.
    const Piece &piece = *data.piece;
    ValuesDigest values(1);
    for (const double value : data.field)
        values.add(0, value);
    // The values follow the declaration order of PieceNote's fields, so reordering that struct
    // means reordering them here and in the overload below.
    return {true,       piece.first,  piece.end,     piece.total, data.y.size(),
            data.facts, piece.inputs, values.value()};
}

PieceNote note_of(const PathData &data)
{
    const Piece &piece = *data.piece;
    ValuesDigest values(data.paths.size());
    for (std::size_t p = 0; p < data.paths.size(); ++p)
        for (const double value : data.paths[p])
            values.add(p, value);
    return {false,      piece.first,  piece.end,     piece.total, data.paths.size(),
            data.facts, piece.inputs, values.value()};
}

std::string piece_place(const PieceNote &note)
{
    // parse_piece_note matches these words literally, so this text is part of the note's format as
    // well as of messages.
    return std::string(note.field ? "rows " : "points ") + std::to_string(note.first) + ":" +
           std::to_string(note.end) + " of " + std::to_string(note.total);
}

std::string piece_note_text(const PieceNote &note)
{
    // 16 hexadecimal digits and the terminating null.
    char inputs[17], values[17];
    std::snprintf(inputs, sizeof inputs, "%016" PRIx64, note.inputs);
    std::snprintf(values, sizeof values, "%016" PRIx64, note.values);
    const std::string width =
        std::to_string(note.width) +
        (note.field ? (note.width == 1 ? " column" : " columns")
                    : (note.width == 1 ? " path" : " paths"));
    return std::string(note_prefix) + (note.field ? "grid " : "line ") + piece_place(note) +
           ", " + width + ", seed " + std::to_string(note.facts.seed) + ", " +
           std::to_string(note.facts.terms) + " terms, kernel " + note.facts.kernel +
           ", remainder " + (note.facts.remainder_added ? "added" : "not added") + ", inputs " +
           inputs + ", values " + values + ", library " + note.facts.library_version;
}

std::optional<PieceNote> parse_piece_note(const std::string &text)
{
    NoteReader in(text);
    // Zeroed, because the branches below only ever set field and remainder_added to true.
    PieceNote note{};
    std::uint64_t first = 0, end = 0, total = 0, width = 0, seed = 0, terms = 0;
    if (!in.literal(note_prefix))
        return std::nullopt;
    if (in.literal("grid rows "))
        note.field = true;
    else if (!in.literal("line points "))
        return std::nullopt;
    if (!in.count(first) || !in.literal(":") || !in.count(end) || !in.literal(" of ") ||
        !in.count(total) || !in.literal(", ") || !in.count(width))
        return std::nullopt;
    // The unit must agree with the number as in piece_note_text: "1 column" and "64 columns" pass,
    // "1 columns" does not.
    const char *unit = note.field ? (width == 1 ? " column, " : " columns, ")
                                  : (width == 1 ? " path, " : " paths, ");
    if (!in.literal(unit) || !in.literal("seed ") || !in.count(seed) || !in.literal(", ") ||
        !in.count(terms) || !in.literal(" terms, kernel "))
        return std::nullopt;
    note.facts.kernel = in.word();
    if (!in.literal(", remainder "))
        return std::nullopt;
    if (in.literal("added"))
        note.facts.remainder_added = true;
    else if (!in.literal("not added"))
        return std::nullopt;
    if (!in.literal(", inputs ") || !in.hex(note.inputs) || !in.literal(", values ") ||
        !in.hex(note.values) || !in.literal(", library "))
        return std::nullopt;
    // The version comes last and takes everything left, so it may itself contain ", ", which would
    // end a word().
    note.facts.library_version = in.rest();
    // What the tool itself could have written: a piece within its run, a
    // seed and a term count the options take, a kernel the tool calls.
    if (!(first < end && end <= total) || total > INT32_MAX || width == 0 || width > INT32_MAX || seed > UINT32_MAX ||
        terms == 0 || terms > INT32_MAX || !known_kernel(note.facts.kernel) ||
        (note.facts.kernel.find(note.field ? "_2d_" : "_1d_") == std::string::npos) ||
        !plausible_version(note.facts.library_version))
        return std::nullopt;
    // The narrowing casts lose nothing, as the ranges were checked above: 3:7 of 10 gets here,
    // while the empty 7:7 and the overlong 3:11 of 10 do not.
    note.first = static_cast<std::size_t>(first);
    note.end = static_cast<std::size_t>(end);
    note.total = static_cast<std::size_t>(total);
    note.width = static_cast<std::size_t>(width);
    note.facts.seed = static_cast<std::uint32_t>(seed);
    note.facts.terms = static_cast<int>(terms);
    return note;
}

void Fnv1a::bytes(const void *data, std::size_t count)
{
    const auto *byte = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < count; ++i) {
        // XOR before multiplying is what makes this FNV-1a and not FNV-1; the product wraps modulo
        // 2^64 by design.
        hash_ ^= byte[i];
        hash_ *= 0x100000001b3u;
    }
}

void Fnv1a::add(std::uint64_t value)
{
    // Shifts fix the byte order, least significant first, so the digest is the same on machines of
    // either endianness.
    unsigned char little[8];
    for (int i = 0; i < 8; ++i)
        little[i] = static_cast<unsigned char>(value >> (8 * i));
    bytes(little, sizeof little);
}

void Fnv1a::add(const std::string &text)
{
    // The length goes first so that neighbouring texts cannot run together: "ab" then "c" differs
    // from "a" then "bc".
    add(static_cast<std::uint64_t>(text.size()));
    bytes(text.data(), text.size());
}

void Fnv1a::add(double value)
{
    // Hashing bits makes the comparison exact: 0.0 and -0.0 give different digests although they
    // compare equal.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    add(bits);
}

namespace {

void add_facts(Fnv1a &hash, const RunFacts &facts)
{
    // The casts choose the overload; a plain int would be ambiguous between the integer and double
    // versions of add().
    hash.add(static_cast<std::uint64_t>(facts.terms));
    hash.add(static_cast<std::uint64_t>(facts.seed));
    hash.add(facts.kernel);
    hash.add(static_cast<std::uint64_t>(facts.remainder_added ? 0 : 1)); // --series-only
}

} // namespace

GridInputs::GridInputs(std::size_t n_x, const std::vector<double> &y) : n_y_(y.size())
{
    // The leading word keeps a grid's fingerprint apart from a line's with the same numbers.
    hash_.add(std::string("grid"));
    hash_.add(static_cast<std::uint64_t>(n_x));
    hash_.add(static_cast<std::uint64_t>(y.size()));
    for (const double value : y)
        hash_.add(value);
}

void GridInputs::row(double x, const double *h)
{
    // h must point to at least n_y_ values, one for each y given to the constructor.
    hash_.add(x);
    for (std::size_t l = 0; l < n_y_; ++l)
        hash_.add(h[l]);
}

std::uint64_t GridInputs::value(const RunFacts &facts) const
{
    // The facts go into a copy, so asking for the value leaves the running hash ready for more
    // rows.
    Fnv1a hash = hash_;
    add_facts(hash, facts);
    return hash.value();
}

LineInputs::LineInputs(std::size_t points, std::size_t paths)
{
    hash_.add(std::string("line"));
    hash_.add(static_cast<std::uint64_t>(points));
    hash_.add(static_cast<std::uint64_t>(paths));
}

std::uint64_t LineInputs::value(const RunFacts &facts) const
{
    Fnv1a hash = hash_;
    add_facts(hash, facts);
    return hash.value();
}

std::uint64_t ValuesDigest::value() const
{
    Fnv1a hash;
    // The count goes in first, and a path without values still adds its starting hash, so one
    // empty path and two give different digests.
    hash.add(static_cast<std::uint64_t>(paths_.size()));
    for (const Fnv1a &path : paths_)
        hash.add(path.value());
    return hash.value();
}

} // namespace quorval_cli
