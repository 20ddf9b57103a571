// The spread grids made ready for the transform: the cells the terms'
// footprints spill beyond a half grid folded back into it, and pairs of
// components packed so that one complex transform gives the real parts of
// both. These know how the fast sum lays out its grids (the half rows'
// margins, the components interleaved per cell or in arrays of their own);
// the transforms themselves ("shared/fft.h") do not.
#ifndef QUORVAL_FAST_FOLD_H
#define QUORVAL_FAST_FOLD_H

#include <cstdint>

namespace quorval {
namespace fast {

// Packs arrays 2p and 2p + 1 of `count` rows by cols arrays of complex
// doubles interleaved element by element (element (r, c) of array g at
// complex index r * pitch + c * count + g; p < count / 2) into array 2p, as
// A's Hermitian part plus i times B's: (A[k] + conj A[-k]) / 2 +
// i (B[k] + conj B[-k]) / 2, k and -k wrapped on both axes. The backward
// transform of the packed array holds in its real part the real part of A's
// transform, in its imaginary part that of B's, so a caller that reads only
// real parts transforms half the arrays (an fft_plan created `paired`).
// Rows `row` and rows - `row` together, for row = 0 ... rows / 2; array
// 2p + 1 is left undefined.
void pack_real_pairs(double *data, std::int64_t rows, std::int64_t cols, int count,
                     std::int64_t pitch, std::int64_t row);

// The same for one row whose arrays lie apart, array g at complex index
// g * array_stride: packs arrays 2 pair and 2 pair + 1 into array 2 pair.
void pack_real_pair_arrays(double *data, std::int64_t cols, std::int64_t array_stride, int pair);

// Turns the spread cells of a half grid (half_rows) into the Hermitian half
// of the grid's doubled real part: with F the cells spread and H the half's
// values, H(k) = F(k) + conj F(-k), k and -k wrapped on both axes, for the
// columns 0 ... cols / 2 of every row. `count` components lie interleaved
// per cell; row r's cell c, for c from -origin to stored - origin - 1, sits
// at complex index r * pitch + (origin + c) * count. Only the cells beyond
// the half (its margins, which the terms' footprints reach) and the columns
// that are their own mirrors (0, and cols / 2 when cols is even) change.
// Rows `row` and rows - `row` together, for row = 0 ... rows / 2. Where
// `live` <= cols / 2, only the columns below `live` and the margin before
// column 0 may hold values: the cells beyond are neither read nor written
// (they need not even be cleared).
void fold_half_rows(double *data, std::int64_t rows, std::int64_t cols, int count,
                    std::int64_t pitch, std::int64_t origin, std::int64_t stored,
                    std::int64_t row, std::int64_t live);

} // namespace fast
} // namespace quorval

#endif
