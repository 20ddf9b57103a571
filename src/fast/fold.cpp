// The spread grids folded and packed for the transform (see fold.h). Each
// task writes only its own rows and their mirrors, so the values do not
// depend on how the rows are shared among threads.
#include "fast/fold.h"

namespace quorval {
namespace fast {

namespace {

// One cell k and its mirror -k of a pair of arrays A and B (a and b at k, c
// and d at -k): A's Hermitian part plus i times B's, into A's cells. All
// four read before either is written: a cell that is its own mirror
// becomes (Re A, Re B).
inline void pack_pair_cell(double *a, const double *b, double *c, const double *d)
{
    const double a_re = a[0], a_im = a[1], b_re = b[0], b_im = b[1];
    const double c_re = c[0], c_im = c[1], d_re = d[0], d_im = d[1];
    a[0] = 0.5 * (a_re + c_re) - 0.5 * (b_im - d_im);
    a[1] = 0.5 * (a_im - c_im) + 0.5 * (b_re + d_re);
    c[0] = 0.5 * (c_re + a_re) - 0.5 * (d_im - b_im);
    c[1] = 0.5 * (c_im - a_im) + 0.5 * (d_re + b_re);
}

} // namespace

void pack_real_pairs(double *data, std::int64_t rows, std::int64_t cols, int count,
                     std::int64_t pitch, std::int64_t row)
{
    const std::int64_t mirror_row = (rows - row) % rows;
    double *cells = data + 2 * row * pitch, *mirror_cells = data + 2 * mirror_row * pitch;
    // A row that is its own mirror holds both cells of each pair.
    const std::int64_t last = row == mirror_row ? cols / 2 : cols - 1;
    for (std::int64_t c = 0; c <= last; ++c) {
        double *x = cells + 2 * c * count, *y = mirror_cells + 2 * ((cols - c) % cols) * count;
        for (int p = 0; p + 1 < count; p += 2)
            pack_pair_cell(x + 2 * p, x + 2 * p + 2, y + 2 * p, y + 2 * p + 2);
    }
}

void fold_half_rows(double *data, std::int64_t rows, std::int64_t cols, int count,
                    std::int64_t pitch, std::int64_t origin, std::int64_t stored,
                    std::int64_t row, std::int64_t live)
{
    const std::int64_t mirror = (rows - row) % rows, half = cols / 2;
    auto cell = [&](std::int64_t r, std::int64_t c) {
        return data + 2 * (r * pitch + (origin + c) * count);
    };
    // A column that is its own mirror: F(k) + conj F(-k) in both rows at
    // once, from the values as spread (2 Re F where the row is its own
    // mirror too).
    auto own_mirror = [&](std::int64_t c) {
        double *a = cell(row, c), *b = cell(mirror, c);
        for (int g = 0; g < count; ++g) {
            const double a_re = a[2 * g], a_im = a[2 * g + 1];
            const double b_re = b[2 * g], b_im = b[2 * g + 1];
            a[2 * g] = a_re + b_re;
            a[2 * g + 1] = a_im - b_im;
            if (mirror != row) {
                b[2 * g] = b_re + a_re;
                b[2 * g + 1] = b_im - a_im;
            }
        }
    };
    own_mirror(0);
    const bool whole = live > half;
    if (whole && cols % 2 == 0)
        own_mirror(half);
    // Each margin cell of row `from` (beyond the half) into its mirror, a
    // cell within the half of row `to`: the margins are narrower than the
    // half, so no mirror is a margin cell or a column of its own.
    auto fold_margins = [&](std::int64_t from, std::int64_t to) {
        const std::int64_t end = whole ? stored - origin : 0;
        for (std::int64_t c = -origin; c < end; ++c) {
            if (c >= 0 && c <= half)
                continue;
            const std::int64_t target = c < 0 ? -c : cols - c;
            const double *source = cell(from, c);
            double *into = cell(to, target);
            for (int g = 0; g < count; ++g) {
                into[2 * g] += source[2 * g];
                into[2 * g + 1] -= source[2 * g + 1];
            }
        }
    };
    fold_margins(row, mirror);
    if (mirror != row)
        fold_margins(mirror, row);
}

void pack_real_pair_arrays(double *data, std::int64_t cols, std::int64_t array_stride, int pair)
{
    double *a = data + 4 * pair * array_stride, *b = a + 2 * array_stride;
    for (std::int64_t c = 0; c <= cols / 2; ++c) {
        const std::int64_t m = (cols - c) % cols;
        pack_pair_cell(a + 2 * c, b + 2 * c, a + 2 * m, b + 2 * m);
    }
}

} // namespace fast
} // namespace quorval
