// Spreading terms onto an oversampled grid and undoing it: the kernel of
// the fast sum (an exponential of a semicircle, in piecewise polynomials),
// the grid axes and their deconvolution factors, and the batches in which
// terms are spread.
#ifndef QUORVAL_SPREADING_H
#define QUORVAL_SPREADING_H

#include "fast/damping.h"
#include "fast/fast_sum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorval {
namespace fast {

// The "exponential of semicircle" kernel phi(z) = exp(beta (sqrt(1 - z^2) - 1))
// on |z| <= 1, spread over `taps` fine-grid cells. With oversampling 2, 14
// taps and beta = 2.30 * taps the whole sum stays within about 1e-13 of the
// direct one relative to its size (16 taps gain nothing measurable; 12 give
// 1e-12).
constexpr int taps = 14;
constexpr double half_width = taps / 2.0;
constexpr double beta = 2.30 * taps;
constexpr double oversampling = 2.0;
// The tables hold the taps padded to whole vectors (zero beyond `taps`).
constexpr int padded_taps = (taps + 7) / 8 * 8;
// Each tap's piece of the kernel is a polynomial of this degree in the
// fractional offset, within 5.6e-15 of the peak everywhere (degree 15: 5.0e-15,
// the coefficients' own rounding; degree 11: 7.8e-14).
constexpr int kernel_degree = 13;


// coefficient[d][q]: tap q's polynomial in x = 2u - 1, where u in (0, 1] is
// the offset of the first tap (see spread_position).
struct kernel_table {
    alignas(64) double coefficient[kernel_degree + 1][padded_taps];
};

// Fits the kernel's pieces.
void fit_kernel(kernel_table &table);

// One axis of the oversampled grid. A trivial axis (one node) needs no
// spreading: its single mode is exact.
struct fine_axis {
    std::int64_t nodes = 1;
    std::int64_t fine = 1;
    int taps = 1;
    double cells_per_radian = 0.0;
    // Where cell 0 is stored: 0 on a periodic axis; on a half axis (below)
    // the cells from -origin on are stored, none of them wrapped.
    std::int64_t origin = 0;
};

// The axis of `nodes` nodes: its oversampled size and taps.
fine_axis make_axis(std::int64_t nodes);

// A grid with both axes spread keeps only half of its y cells. The real
// part of a term's contribution, Re(c e^{i p.x}), is that of the mirrored
// term conj(c) e^{-i p.x}, so every term with a negative y position is
// spread mirrored (term_batch::append), and all of them land on the cells
// [0, fine/2] of y and the taps' width beyond either end. After spreading,
// fold_half_rows turns those cells into the Hermitian half of the grid and a
// real transform (real_half_plan) gives twice the real part of the whole
// grid's transform: half the memory and half the transform of a complex
// grid, the terms spread once each.
inline bool half_rows(const fine_axis &ax, const fine_axis &ay) { return ax.taps > 1 && ay.taps > 1; }
// The y axis as spread and stored on such a grid: `fine` cells a row, cell c
// at c + origin, for c from -origin; the even length keeps every row and
// column block equally aligned for the FFT. Each row holds the half and a
// margin of half_margin cells beyond either end or, where the terms stay
// below `live` columns of the half (live_columns), the margin before cell 0
// and those columns only.
constexpr std::int64_t half_margin = 8;
fine_axis half_axis(const fine_axis &ay, std::int64_t live);
inline fine_axis half_axis(const fine_axis &ay) { return half_axis(ay, ay.fine / 2 + 1); }
// The y axis as spread and stored: half_axis where half_rows, else ay.
inline fine_axis stored_axis(const fine_axis &ax, const fine_axis &ay, std::int64_t live)
{
    return half_rows(ax, ay) ? half_axis(ay, live) : ay;
}
inline fine_axis stored_axis(const fine_axis &ax, const fine_axis &ay)
{
    return stored_axis(ax, ay, ay.fine / 2 + 1);
}

// A call's terms reach frequencies up to the radius of their last arrival
// time, sqrt(Gamma_N / pi), and so y positions up to that times the y step.
// At the default heads that is a fifth to a third of the grid's frequencies:
// on half rows the passes then clear, fold and transform only the margin
// before cell 0 and the first columns of the half, and the rows store only
// those (a 1024^2 grid with the ramp: 8 + 200 of its 1042 cells a row;
// position_bound gives the reach beforehand).
//
// The columns [0, live) of the half that terms ending before stored cell
// `y_end` touch: whole column blocks (real_half_plan::block_columns), at
// least past the cells the margin folds into; the whole half (fine / 2 + 1)
// where that comes within a block of its end, on grids whose transform is
// not split in two steps, and off half rows.
std::int64_t live_columns(const fine_axis &ax, const fine_axis &ay, std::int64_t y_end);
// The same for terms whose y positions, mirrored to y >= 0, are at most
// `reach`.
std::int64_t live_columns_within(const fine_axis &ax, const fine_axis &ay, double reach);

// The deconvolution factors of an axis, one per node: all of them, or
// those of one of deconvolution_tasks(a) shares (threads may take them
// apart; the factors are the same either way).
void deconvolution(const fine_axis &a, double *factor);
std::int64_t deconvolution_tasks(const fine_axis &a);
void deconvolution(const fine_axis &a, std::int64_t task, double *factor);

// Bytes of one component's oversampled grid for n_x by n_y nodes, about
// (half_rows keep half of it, or its live columns where the terms' y
// positions stay within `y_reach`).
std::size_t component_grid_bytes(std::int64_t n_x, std::int64_t n_y, double y_reach = pi);

// Terms are gathered in batches of this many and spread in the order of the
// part of the fine grid they land on (a tile on the grid, a stretch on the
// line), so that consecutive terms touch neighbouring memory: once the grids
// outgrow the caches, spreading in draw order is bound by memory latency.
// At 4096 terms a batch being drawn and sorted (term_batch, 56 bytes a
// term) fits a 512 KiB L2 cache, and so does most of the slot it is laid
// out into: larger batches slowed a long line with h varying, smaller ones
// a large grid.
constexpr int batch_terms = 4096;
static_assert(batch_terms % chebyshev_damping::lanes == 0, "whole blocks of damping lanes");
constexpr int batch_bins = 1024;

// One batch, stored by field; `order` lists the terms bin by bin.
struct term_batch {
    int count = 0;
    double *log_arrival, *cos_phase, *coef_re, *coef_im, *pos_x, *pos_y;
    std::int32_t *bin, *order;
    // With two axes, the largest (mirrored, so non-negative) y position,
    // once sorted.
    double top_y = 0.0;

    static std::size_t bytes() { return batch_terms * (6 * sizeof(double) + 2 * sizeof(std::int32_t)); }

    void attach(double *memory)
    {
        double *field[6];
        for (int f = 0; f < 6; ++f)
            field[f] = memory + f * batch_terms;
        log_arrival = field[0];
        cos_phase = field[1];
        coef_re = field[2];
        coef_im = field[3];
        pos_x = field[4];
        pos_y = field[5];
        bin = reinterpret_cast<std::int32_t *>(memory + 6 * batch_terms);
        order = bin + batch_terms;
    }

    // On a grid the bins are tiles, tile_bins by tile_bins of them, so that
    // consecutive terms share most of their footprint.
    static constexpr int tile_bins = 32;
    static_assert(tile_bins * tile_bins <= batch_bins, "tiles fit in the bins");
    static std::int32_t line_bin(double position) { return bin_of(position, batch_bins); }
    static std::int32_t bin_of(double position, int bins)
    {
        const double where = (position / two_pi + 0.5) * bins;
        return static_cast<std::int32_t>(std::min(std::max(where, 0.0), bins - 1.0));
    }

    // Appends terms [first, chunk.count) until full; returns where it
    // stopped. With two axes (half_rows) a term at a negative y position is
    // taken mirrored: both positions negated, the coefficient conjugated.
    int append(const fast_terms &chunk, int first, bool two_axes)
    {
        int i = first;
        for (; i < chunk.count && count < batch_terms; ++i, ++count) {
            log_arrival[count] = chunk.log_arrival[i];
            cos_phase[count] = chunk.cos_phase[i];
            coef_re[count] = chunk.coef_re[i];
            if (two_axes && chunk.pos_y[i] < 0.0) {
                coef_im[count] = -chunk.coef_im[i];
                pos_x[count] = -chunk.pos_x[i];
                pos_y[count] = -chunk.pos_y[i];
            } else {
                coef_im[count] = chunk.coef_im[i];
                pos_x[count] = chunk.pos_x[i];
                pos_y[count] = chunk.pos_y[i];
            }
            if (!two_axes)
                bin[count] = line_bin(chunk.pos_y[i]);
        }
        return i;
    }

    // With two axes, the tiles span the batch's own positions, x in
    // [-top_x, top_x] and y (mirrored) in [0, top_y], so that they stay a
    // few cells wide where the terms reach only part of the grid (at the
    // default heads a fifth of it: tiles of the whole range held 64 x 64
    // cells, whose footprints, 128 bytes a cell with 8 components, outgrew
    // the L2 cache).
    void bin_tiles()
    {
        double top_x = 0.0;
        top_y = 0.0;
        for (int n = 0; n < count; ++n) {
            top_x = std::max(top_x, std::fabs(pos_x[n]));
            top_y = std::max(top_y, pos_y[n]);
        }
        const double scale_x = top_x > 0.0 ? 0.5 * tile_bins / top_x : 0.0;
        const double scale_y = top_y > 0.0 ? tile_bins / top_y : 0.0;
        for (int n = 0; n < count; ++n) {
            const double bx = std::min((pos_x[n] + top_x) * scale_x, tile_bins - 1.0);
            const double by = std::min(pos_y[n] * scale_y, tile_bins - 1.0);
            bin[n] = static_cast<std::int32_t>(bx) * tile_bins + static_cast<std::int32_t>(by);
        }
    }

    // A counting sort by bin, once the batch is complete; with two axes its
    // tiles are set first.
    void sort(bool two_axes)
    {
        if (two_axes)
            bin_tiles();
        std::int32_t start[batch_bins + 1] = {};
        for (int i = 0; i < count; ++i)
            ++start[bin[i] + 1];
        for (int b = 0; b < batch_bins; ++b)
            start[b + 1] += start[b];
        for (int i = 0; i < count; ++i)
            order[start[bin[i]]++] = i;
    }
};

// How a pass's grids lie. With two axes (rows) the components interleave
// per cell, a term's footprint row one contiguous run. A single row of
// several components keeps each component's cells apart instead, array g
// from complex index g * array_stride on (separate_arrays), so that each
// transform runs on its own array: the stores of a term stay as many.
inline bool separate_arrays(const fine_axis &ax, int count) { return ax.fine == 1 && count > 1; }
// The arrays sit 8 cells (128 bytes) more than their length apart: at a
// power of two, a term's runs in 13 of them would share the L1's sets.
inline std::int64_t array_stride(const fine_axis &ay) { return ay.fine + 8; }

// The complex values between rows of a pass's grids that lay out `count`
// components per cell: fine_y * count, padded when the FFT runs in two steps
// (fft_split) and rows would otherwise sit a multiple of 1 KiB apart, since the taps of
// a term (and the FFT's column step) then fall into the same cache sets.
// Separate arrays: all of them, count * array_stride.
std::int64_t row_pitch(const fine_axis &ax, const fine_axis &ay, int count);

// The fine cell of the first tap of a term at `position` (not wrapped).
inline double first_tap(const fine_axis &a, double position)
{
    return std::floor(position * a.cells_per_radian - half_width) + 1.0;
}

// On half rows, the stored y cell after the last one that a term at y
// position `position` (mirrored to >= 0) reaches: live_columns' y_end.
inline std::int64_t half_row_end(const fine_axis &ay, double position)
{
    return static_cast<std::int64_t>(first_tap(ay, position)) + half_margin + ay.taps;
}

// |position| <= pi puts a first tap within half a grid and a half-width of
// 0, and the grid holds at least two kernel widths: one wrap suffices.
template <typename Cell>
inline Cell wrap_once(Cell start, Cell fine)
{
    start += start < 0 ? fine : 0;
    start -= start >= fine ? fine : 0;
    return start;
}

inline std::int64_t wrap_cell(const fine_axis &a, double first)
{
    return wrap_once(static_cast<std::int64_t>(first), a.fine);
}

// The first fine cell a term at each of `count` positions touches on axis
// `a` (0 on a trivial axis), into `first`: the same cell spreading starts
// from (wrap_cell of first_tap). A loop of its own, with an AVX2 clone:
// inside the loop that lays out a batch, the rounding down of each position
// was a tenth of a line's time.
void first_cells(const fine_axis &a, const double *position, int count, std::int32_t *first);

// Terms split the grids by the cells of one axis, each member writing only
// its own: the x rows when both axes spread (a term's footprint is then
// `taps` whole rows), otherwise the cells of the y axis.
inline bool split_by_rows(const fine_axis &ax) { return ax.taps > 1; }

// One drawn batch in spreading order, with each term's damping per
// component of the pass (in blocks of chebyshev_damping::lanes terms, each
// component's lanes side by side; see damping_of), how many of them it has
// (the rest are 0; a term with none is skipped) and its first cell on the
// split axis.
struct sorted_terms {
    int count = 0;
    const double *pos_x, *pos_y, *coef_re, *coef_im, *damping;
    int components; // the pass's
    double damping_of(int n, int g) const
    {
        constexpr int lanes = chebyshev_damping::lanes;
        return damping[(n & -lanes) * components + g * lanes + (n & (lanes - 1))];
    }
    const std::uint8_t *in_pass;
    const std::int32_t *first;
    // Per block of mask_block terms, the regions of the split axis they
    // touch (region_mask), so that a part skips the blocks that miss it.
    const std::uint64_t *block_mask;
};

// Cells [begin, end) of the split axis.
struct grid_part {
    std::int64_t begin, end;
};

// The split axis in at most 64 regions, each a power of two of cells and
// at least `taps` wide, so that a cell's region is a shift (this runs once
// per term and pass). The last region is shorter where the axis is not a
// multiple of the regions, so a footprint that wraps can meet three: the
// one it starts in, that last one and region 0.
constexpr int mask_block = 64;
inline int region_shift(const fine_axis &a)
{
    int shift = 0;
    while ((std::int64_t(1) << shift) < a.taps || (std::int64_t(64) << shift) < a.fine)
        ++shift;
    return shift;
}
// The regions a footprint from `first` (taps cells, wrapped) touches.
inline std::uint64_t footprint_mask(const fine_axis &a, int shift, std::int64_t first)
{
    const std::int64_t last = first + a.taps - 1;
    const std::int64_t last_before_wrap = std::min(last, a.fine - 1);
    std::uint64_t mask =
        (std::uint64_t(1) << (first >> shift)) | (std::uint64_t(1) << (last_before_wrap >> shift));
    if (last >= a.fine)
        mask |= std::uint64_t(1) << ((last - a.fine) >> shift);
    return mask;
}
// The regions cells [begin, end) touch.
inline std::uint64_t part_mask(const fine_axis &a, grid_part part)
{
    if (part.begin >= part.end)
        return 0;
    const int shift = region_shift(a);
    std::uint64_t mask = 0;
    for (std::int64_t r = part.begin >> shift; r <= (part.end - 1) >> shift; ++r)
        mask |= std::uint64_t(1) << r;
    return mask;
}

// Spreads the terms onto the grids of the pass's `count` components, laid
// out as separate_arrays says and `pitch` complex values per row, writing only the
// cells of `part`: each cell receives its terms in the batch's order,
// whichever member writes it, so the sums do not depend on the split.
void spread_part(const kernel_table &table, const fine_axis &ax, const fine_axis &ay,
                 const sorted_terms &terms, int count, std::int64_t pitch, grid_part part,
                 double *grids);

} // namespace fast
} // namespace quorval

#endif
