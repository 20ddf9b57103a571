// Pieces of a run for batch schedulers: `quorval grid --rows A:B` and
// `quorval line --range A:B` write rows A to B − 1 (points A to B − 1) of
// the whole run, and `quorval join` puts the pieces back together.
//
// Every piece carries a note of one line that says where it lies and what
// run it belongs to:
//   quorval piece 2: grid rows 3:7 of 10, 64 columns, seed 7, 1000 terms,
//   kernel core_2d_seeded, remainder added, inputs 1f0c...e2, values 9a3b...07,
//   library 0.1.0 (avx2)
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
    std::uint64_t values; // values_digest of the piece's own values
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

// A 64-bit FNV-1a digest. Not a safeguard against anyone forging pieces:
// it tells pieces of different runs apart and finds damaged bytes.
class Fnv1a {
public:
    void add(std::uint64_t value);
    void add(const std::string &text);
    void add(double value); // its bits
    std::uint64_t value() const { return hash_; }

private:
    void bytes(const void *data, std::size_t count);
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// The fingerprint of what decides a run's values (Piece::inputs): its
// coordinates and exponents, its counts, and the note's seed, terms, kernel
// and remainder. Fed in the order of the rows (points), so that join can
// recompute it from the pieces as it reads them: a grid's y first, then
// each row's x and its n_y exponents; a line's t and h point by point.
class GridInputs {
public:
    GridInputs(std::size_t n_x, const std::vector<double> &y);
    void row(double x, const double *h);
    std::uint64_t value(const RunFacts &facts) const;

private:
    Fnv1a hash_;
    std::size_t n_y_;
};

class LineInputs {
public:
    LineInputs(std::size_t points, std::size_t paths);
    void point(double t, double h) { hash_.add(t), hash_.add(h); }
    std::uint64_t value(const RunFacts &facts) const;

private:
    Fnv1a hash_;
};

// The digest of a piece's values (PieceNote::values): each path's values
// in the order of its points (a grid is one path of its nodes, y fastest),
// then the paths' digests in turn, so that a reader can take the values in
// either order (CSV point by point, NumPy and NetCDF path by path).
class ValuesDigest {
public:
    explicit ValuesDigest(std::size_t paths) : paths_(paths) {}
    void add(std::size_t path, double value) { paths_[path].add(value); }
    std::uint64_t value() const;

private:
    std::vector<Fnv1a> paths_;
};

} // namespace quorval_cli

#endif
