// Pieces of a run for batch schedulers: `quorval grid --rows A:B` and
// `quorval line --range A:B` write rows A to B − 1 (points A to B − 1) of
// the whole run, and `quorval join` puts the pieces back together.
//
// Every piece carries a note of one line that says where it lies and what
// run it belongs to:
//   quorval piece 1: grid rows 3:7 of 10, 64 columns, seed 7, 1000 terms,
//   kernel core_2d_seeded, remainder added, inputs 1f0c...e2, library 0.1.0 (avx2)
// (one line; "line points 0:500 of 1000, 2 paths" on the line). A CSV piece
// has it as its first line after "# " (unless --bare), a NumPy piece as a
// Python comment after the header's dictionary, a NetCDF piece as the global
// attribute quorval_piece.
#ifndef QUORVAL_TOOLS_PIECES_H
#define QUORVAL_TOOLS_PIECES_H

#include "data_files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorval_cli {

struct PieceNote {
    bool field;        // rows of a grid; otherwise points of a line
    std::size_t first; // the piece holds rows (points) first to end − 1
    std::size_t end;
    std::size_t total; // of the whole run
    std::size_t width; // nodes along y (grid) or paths (line)
    RunFacts facts;
    std::uint64_t inputs; // Piece::inputs
};

// The note of a piece's file.
PieceNote note_of(const FieldData &data);
PieceNote note_of(const PathData &data);

// The note as one line of printable ASCII, without a line end.
std::string piece_note_text(const PieceNote &note);
// The note back from its text; nothing when `text` is not a note this tool
// writes (another version of the note, a damaged or foreign line).
std::optional<PieceNote> parse_piece_note(const std::string &text);

// "rows 3:7 of 10", "points 0:500 of 1000", for messages.
std::string piece_place(const PieceNote &note);

// A 64-bit FNV-1a digest of what decides a run's values: the bits of its
// coordinates and exponents, its counts, seed and kernel. Not a safeguard
// against anyone forging pieces; it tells pieces of different runs apart.
class InputsFingerprint {
public:
    void add(std::uint64_t value);
    void add(const std::string &text);
    void add(const std::vector<double> &values);
    std::uint64_t value() const { return hash_; }

private:
    void bytes(const void *data, std::size_t count);
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

} // namespace quorval_cli

#endif
