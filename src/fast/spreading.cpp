#include "fast/spreading.h"

#include "shared/clones.h"
#include "shared/draws.h"
#include "shared/fft.h"
#include "shared/quadrature.h"
#include "shared/solved_once.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace fast {

namespace {

long double semicircle(long double z)
{
    if (z <= -1.0L || z >= 1.0L)
        return 0.0L;
    return std::exp(static_cast<long double>(beta) * (std::sqrt(1.0L - z * z) - 1.0L));
}

// Gauss-Legendre nodes for the kernel's Fourier transform: 32 leave the
// factors within 2.6e-15 of the transform (64: 1.2e-15, at twice the cost,
// which a short line's head notices).
constexpr int quadrature_nodes = 32;

} // namespace

// Chebyshev interpolation of each piece in long double, turned into monomial
// coefficients. On an interval this short the pieces' Taylor coefficients
// decay fast, so the monomial form loses only a few units in the last place.
namespace {

void solve_kernel_pieces(kernel_table &table)
{
    table = kernel_table{};
    constexpr int nodes = kernel_degree + 1;
    const long double pi_l = 3.141592653589793238462643383279502884L;
    for (int q = 0; q < taps; ++q) {
        long double cheb[nodes] = {};
        for (int r = 0; r < nodes; ++r) {
            const long double x = std::cos(pi_l * (r + 0.5L) / nodes);
            const long double u = (x + 1.0L) / 2.0L;
            const long double value = semicircle((u + q - static_cast<long double>(half_width)) /
                                                 static_cast<long double>(half_width));
            // cos(m angle) = T_m(x), by the recurrence.
            long double t_previous = 1.0L, t_current = x;
            cheb[0] += value * 2.0L / nodes;
            cheb[1] += value * x * 2.0L / nodes;
            for (int m = 2; m < nodes; ++m) {
                const long double t_next = 2.0L * x * t_current - t_previous;
                t_previous = t_current;
                t_current = t_next;
                cheb[m] += value * t_next * 2.0L / nodes;
            }
        }
        cheb[0] /= 2.0L;
        // Monomial coefficients of T_m by the recurrence T_{m+1} = 2x T_m - T_{m-1}.
        long double previous[nodes] = {}, current[nodes] = {}, monomial[nodes] = {};
        previous[0] = 1.0L; // T_0
        current[1] = 1.0L;  // T_1
        monomial[0] += cheb[0];
        for (int d = 0; d < nodes; ++d)
            monomial[d] += cheb[1] * current[d];
        for (int m = 2; m < nodes; ++m) {
            long double next[nodes] = {};
            for (int d = 0; d < nodes; ++d) {
                next[d] = -previous[d];
                if (d > 0)
                    next[d] += 2.0L * current[d - 1];
            }
            for (int d = 0; d < nodes; ++d) {
                previous[d] = current[d];
                current[d] = next[d];
                monomial[d] += cheb[m] * next[d];
            }
        }
        for (int d = 0; d < nodes; ++d)
            table.coefficient[d][q] = static_cast<double>(monomial[d]);
    }
}

// The fit, in long double, is a noticeable share of a short line's call;
// it is the same on every call, so it is made once.
solved_once<kernel_table> kernel_pieces;

} // namespace

void fit_kernel(kernel_table &table)
{
    kernel_pieces.get(table, solve_kernel_pieces);
}
fine_axis make_axis(std::int64_t nodes)
{
    fine_axis a;
    a.nodes = nodes;
    if (nodes > 1) {
        a.taps = taps;
        a.fine = fft_friendly_size(
            std::max<std::int64_t>(static_cast<std::int64_t>(oversampling * nodes), 2 * taps));
        a.cells_per_radian = static_cast<double>(a.fine) / two_pi;
    }
    return a;
}

fine_axis half_axis(const fine_axis &ay, std::int64_t live)
{
    // A term's footprint from a cell in [0, fine/2] reaches half the taps
    // beyond either end; the margin holds that with a cell to spare and
    // keeps cell 0 on a 128-byte step of its row.
    static_assert(half_margin > taps / 2, "footprints stay within the margins");
    fine_axis half = ay;
    half.origin = half_margin;
    half.fine = live > ay.fine / 2 ? (ay.fine / 2 + 1 + 2 * half_margin + 1) / 2 * 2
                                   : half_margin + live;
    return half;
}

double position_bound(std::int64_t n_terms, double step)
{
    // a = 1 + 15/sqrt(N) + 100/N keeps N (a - 1 - ln a) above 100 for every
    // N >= 1 (112 for large N, 110 at N = 1); the radius and the position
    // are then taken with a relative margin for their rounding.
    const double n = static_cast<double>(std::max<std::int64_t>(n_terms, 1));
    const double gamma = n * (1.0 + 15.0 / std::sqrt(n) + 100.0 / n);
    return grid_series::frequency_radius(gamma) * std::fabs(step) * (1.0 + 1e-12);
}

std::int64_t live_columns(const fine_axis &ax, const fine_axis &ay, std::int64_t y_end)
{
    const std::int64_t half = ay.fine / 2;
    // Grids transformed in one step take all their columns in one block.
    if (!half_rows(ax, ay) || !fft_split(ax.fine, ay.fine))
        return half + 1;
    constexpr std::int64_t block = real_half_plan::block_columns;
    const std::int64_t reach = std::max(y_end - half_margin, half_margin + 1);
    const std::int64_t live = (reach + block - 1) / block * block;
    return live + block <= half ? live : half + 1;
}

std::int64_t live_columns_within(const fine_axis &ax, const fine_axis &ay, double reach)
{
    // Beyond pi the positions wrap, and every column may be reached.
    if (!(reach < pi))
        return ay.fine / 2 + 1;
    return live_columns(ax, ay, half_row_end(ay, reach));
}

namespace {
// Modes of one deconvolution task: whole runs between exact reseeds, few
// enough tasks that their set-up (the quadrature rule, the steps' sines)
// stays small.
constexpr std::int64_t deconvolution_task_modes = 1024;
} // namespace

std::int64_t deconvolution_tasks(const fine_axis &a)
{
    return a.taps == 1 ? 1 : a.nodes / 2 / deconvolution_task_modes + 1;
}

void deconvolution(const fine_axis &a, double *factor)
{
    for (std::int64_t task = 0; task < deconvolution_tasks(a); ++task)
        deconvolution(a, task, factor);
}

// The deconvolution factors 1 / phihat(2 pi m / fine) of an axis, one per
// node, m = k - nodes/2, for the task's modes. phihat(kappa) = half_width *
// integral of phi(z) cos(kappa half_width z) over [-1, 1]; both the
// integrand and phihat are even, so half the quadrature nodes and half the
// modes suffice.
void deconvolution(const fine_axis &a, std::int64_t task, double *factor)
{
    if (a.taps == 1) {
        factor[0] = 1.0;
        return;
    }
    double node[quadrature_nodes], weight[quadrature_nodes], phi[quadrature_nodes];
    gauss_legendre(quadrature_nodes, node, weight);
    constexpr int half = quadrature_nodes / 2;
    for (int i = 0; i < half; ++i)
        phi[i] = 2.0 * weight[i] * static_cast<double>(semicircle(node[i]));
    const std::int64_t centre = a.nodes / 2;
    // cos(m theta_i) for every mode m and quadrature node i: exact sines and
    // cosines (the path's vector functions) every `reseed` modes, and
    // between them a rotation by theta_i, whose rounding, about an ulp a
    // step, stays below 1e-14 over 16 steps. Evaluating every one exactly
    // was a tenth of a 16 384-point line's time at the default head.
    constexpr std::int64_t reseed = 16;
    static_assert(half % 8 == 0, "whole vectors on every path");
    static_assert(deconvolution_task_modes % reseed == 0, "tasks start at a reseed");
    const kernel_set &lanes = active_kernels();
    const double step = two_pi * half_width / static_cast<double>(a.fine);
    double angle[half], step_sine[half], step_cosine[half], sine[half], cosine[half];
    for (int i = 0; i < half; ++i)
        angle[i] = step * node[i];
    lanes.sincos_lanes(angle, step_sine, step_cosine, half);
    const std::int64_t first = task * deconvolution_task_modes;
    const std::int64_t last = std::min(centre, first + deconvolution_task_modes - 1);
    for (std::int64_t m = first; m <= last; ++m) {
        if (m % reseed == 0) {
            const double kappa = two_pi * static_cast<double>(m) / static_cast<double>(a.fine);
            for (int i = 0; i < half; ++i)
                angle[i] = kappa * half_width * node[i];
            lanes.sincos_lanes(angle, sine, cosine, half);
        }
        double integral = 0.0;
        for (int i = 0; i < half; ++i)
            integral += phi[i] * cosine[i];
        const double value = 1.0 / (half_width * integral);
        if (centre + m < a.nodes)
            factor[centre + m] = value;
        factor[centre - m] = value;
        for (int i = 0; i < half; ++i) {
            const double c = cosine[i] * step_cosine[i] - sine[i] * step_sine[i];
            sine[i] = sine[i] * step_cosine[i] + cosine[i] * step_sine[i];
            cosine[i] = c;
        }
    }
}
namespace {

// Where a term lands on one axis: the first fine cell it touches and its
// kernel values over the taps.
struct placement {
    std::int64_t first;
    alignas(64) double value[padded_taps];
};

// The taps' kernel values at x = 2u - 1 by Estrin's scheme: pairs, then
// pairs of pairs with x^2, x^4, x^8. Horner's rule would chain 13 dependent
// multiply-adds, and with one placement per term (the line) the spreading
// waited on that chain; Estrin's takes the same operations four deep. With
// |x| <= 1 no power grows, so its rounding is Horner's order of size.
static_assert(kernel_degree == 13, "Estrin's scheme below takes 14 coefficients");
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void kernel_values(const kernel_table &table, double x, double *v)
{
    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    const auto &c = table.coefficient;
    for (int q = 0; q < padded_taps; ++q) {
        const double p0 = c[0][q] + c[1][q] * x, p1 = c[2][q] + c[3][q] * x;
        const double p2 = c[4][q] + c[5][q] * x, p3 = c[6][q] + c[7][q] * x;
        const double p4 = c[8][q] + c[9][q] * x, p5 = c[10][q] + c[11][q] * x;
        const double p6 = c[12][q] + c[13][q] * x;
        const double q0 = p0 + p1 * x2, q1 = p2 + p3 * x2, q2 = p4 + p5 * x2, q3 = p6;
        const double r0 = q0 + q1 * x4, r1 = q2 + q3 * x4;
        v[q] = r0 + r1 * x8;
    }
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void spread_position(const kernel_table &table, const fine_axis &a, double position,
                            placement &p)
{
    if (a.taps == 1) {
        p.first = 0;
        p.value[0] = 1.0;
        return;
    }
    const double cell = position * a.cells_per_radian;
    const double first = first_tap(a, position);
    // u in (0, 1]: how far the first tap sits beyond cell - half_width.
    const double u = std::min(1.0, std::max(0.0, first - cell + half_width));
    kernel_values(table, 2.0 * u - 1.0, p.value);
    p.first = wrap_cell(a, first + a.origin);
}

// Both placements of a term, inlined into each clone of the spreading loop
// (left out of line, it would run the baseline's instructions only), with
// exactly the operations of spread_position on an axis of its own.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void spread_positions(const kernel_table &table, const fine_axis &ax, const fine_axis &ay,
                             double pos_x, double pos_y, placement &px, placement &py)
{
    if (ax.taps == 1 || ay.taps == 1) {
        spread_position(table, ax, pos_x, px);
        spread_position(table, ay, pos_y, py);
        return;
    }
    // With two placements the loop is bound by arithmetic, not latency:
    // Horner's rule on both, interleaved, keeps fewer values live than
    // Estrin's scheme, which ran slower here.
    const double cell_x = pos_x * ax.cells_per_radian, cell_y = pos_y * ay.cells_per_radian;
    const double first_x = first_tap(ax, pos_x), first_y = first_tap(ay, pos_y);
    const double u_x = std::min(1.0, std::max(0.0, first_x - cell_x + half_width));
    const double u_y = std::min(1.0, std::max(0.0, first_y - cell_y + half_width));
    const double x_x = 2.0 * u_x - 1.0, x_y = 2.0 * u_y - 1.0;
    alignas(64) double vx[padded_taps], vy[padded_taps];
    for (int q = 0; q < padded_taps; ++q)
        vx[q] = vy[q] = table.coefficient[kernel_degree][q];
    for (int d = kernel_degree - 1; d >= 0; --d)
        for (int q = 0; q < padded_taps; ++q) {
            vx[q] = vx[q] * x_x + table.coefficient[d][q];
            vy[q] = vy[q] * x_y + table.coefficient[d][q];
        }
    for (int q = 0; q < padded_taps; ++q) {
        px.value[q] = vx[q];
        py.value[q] = vy[q];
    }
    px.first = wrap_cell(ax, first_x + ax.origin);
    py.first = wrap_cell(ay, first_y + ay.origin);
}

// True when cells [first, first + taps) of a periodic axis of `fine` cells
// meet the part.
inline bool reaches(std::int64_t first, int taps, std::int64_t fine, grid_part part)
{
    std::int64_t to_begin = part.begin - first;
    if (to_begin < 0)
        to_begin += fine;
    if (to_begin < taps)
        return true;
    std::int64_t from_begin = first - part.begin;
    if (from_begin < 0)
        from_begin += fine;
    return from_begin < part.end - part.begin;
}

inline bool inside(std::int64_t cell, grid_part part)
{
    return cell >= part.begin && cell < part.end;
}

// Adds c_g * kernel_x * kernel_y into the grids of `count` components,
// interleaved per cell as (cell, component, re/im), on the rows of `part`:
// a term's footprint is one contiguous run of 2 * count * taps doubles per
// row (two where it wraps), the same run scaled by each row's x-kernel
// value, so the loops vectorise plainly.
template <int Width>
inline void spread_unwrapped_rows(double *__restrict grids, const fine_axis &ax,
                                  const placement &px, const placement &py,
                                  const double *__restrict run, std::int64_t row_length,
                                  grid_part part)
{
    constexpr int length = taps * Width;
    for (int qx = 0; qx < taps; ++qx) {
        std::int64_t row = px.first + qx;
        if (row >= ax.fine)
            row -= ax.fine;
        if (!inside(row, part))
            continue;
        double *start = grids + row * row_length + py.first * Width;
        const double weight = px.value[qx];
        for (int m = 0; m < length; ++m)
            start[m] += run[m] * weight;
    }
}

inline void spread_rows(double *__restrict grids, const fine_axis &ax, const fine_axis &ay,
                        const placement &px, const placement &py, const double *run, int count,
                        std::int64_t pitch, grid_part part)
{
    // One component, a footprint within the row (all but the last taps'
    // worth of cells): a run of fixed length, which the compiler unrolls.
    // Unrolled alike, the runs of 2-8 components made h varying much slower
    // (the code grows beyond what the loop gains).
    if (count == 1 && ax.taps == taps && ay.taps == taps && py.first + taps <= ay.fine)
        return spread_unwrapped_rows<2>(grids, ax, px, py, run, 2 * pitch, part);
    const int width = 2 * count;
    const int length = ay.taps * width;
    const std::int64_t row_length = 2 * pitch;
    const int before_wrap =
        static_cast<int>(std::min<std::int64_t>(length, (ay.fine - py.first) * width));
    for (int qx = 0; qx < ax.taps; ++qx) {
        std::int64_t row = px.first + qx;
        if (row >= ax.fine)
            row -= ax.fine;
        if (!inside(row, part))
            continue;
        double *line = grids + row * row_length;
        double *start = line + py.first * width;
        const double weight = px.value[qx];
        for (int m = 0; m < before_wrap; ++m)
            start[m] += run[m] * weight;
        for (int m = before_wrap; m < length; ++m)
            line[m - before_wrap] += run[m] * weight;
    }
}

// The footprint of a term on a grid of a single row (the line, or one x
// coordinate) as up to two contiguous runs of cells (before and after the
// wrap), each clipped to the y cells of `part`: add(from, to, offset) for
// footprint cells [from, to) landing on cells from + offset.
template <typename Add>
inline void for_each_stretch(const fine_axis &ay, const placement &py, grid_part part, Add add)
{
    const std::int64_t before_wrap = std::min<std::int64_t>(ay.taps, ay.fine - py.first);
    auto clipped = [&](std::int64_t from, std::int64_t to, std::int64_t offset) {
        from = std::max(from, part.begin - offset);
        to = std::min(to, part.end - offset);
        if (from < to)
            add(from, to, offset);
    };
    clipped(0, before_wrap, py.first);
    if (before_wrap < ay.taps)
        clipped(before_wrap, ay.taps, -before_wrap);
}

// One component on a single row: the run of the footprint, scaled by the x
// axis' one value.
inline void spread_cells(double *__restrict grids, const fine_axis &ay, const placement &px,
                         const placement &py, const double *run, grid_part part)
{
    const double weight = px.value[0];
    for_each_stretch(ay, py, part, [&](std::int64_t from, std::int64_t to, std::int64_t offset) {
        double *target = grids + 2 * (from + offset);
        const double *source = run + 2 * from;
        const std::int64_t length = 2 * (to - from);
        for (std::int64_t m = 0; m < length; ++m)
            target[m] += source[m] * weight;
    });
}

// Several components on a single row, straight from the term's weights per
// component: no run is kept for a next row (and the x axis' one value is
// exactly 1, so leaving its product out changes no bit), which saves the
// stores and loads of the run on a line with h varying. Each component's
// cells form an array of their own
// (separate_arrays), the footprint one run in each, with the kernel's
// values doubled for the real and imaginary parts.
inline void spread_cells_weighted(double *__restrict grids, const fine_axis &ay,
                                  const placement &py, const double *weights, int own,
                                  grid_part part)
{
    alignas(64) double kernel[2 * taps];
    for (int q = 0; q < ay.taps; ++q)
        kernel[2 * q] = kernel[2 * q + 1] = py.value[q];
    const std::int64_t stride = 2 * array_stride(ay);
    for_each_stretch(ay, py, part, [&](std::int64_t from, std::int64_t to, std::int64_t offset) {
        const std::int64_t length = 2 * (to - from);
        for (int g = 0; g < own; ++g) {
            double *__restrict target = grids + g * stride + 2 * (from + offset);
            const double *source = kernel + 2 * from;
            const double w_re = weights[2 * g], w_im = weights[2 * g + 1];
            for (std::int64_t m = 0; m < length; m += 2) {
                target[m] += source[m] * w_re;
                target[m + 1] += source[m + 1] * w_im;
            }
        }
    });
}

// The hot loop of the fast twins, with an AVX2 clone.
QUORVAL_AVX2_CLONE
void spread_part_cloned(const kernel_table &table, const fine_axis &ax, const fine_axis &ay,
                        const sorted_terms &terms, int count, std::int64_t pitch, grid_part part,
                        double *grids)
{
    if (part.begin >= part.end)
        return;
    const bool rows = split_by_rows(ax);
    const std::int64_t split_fine = rows ? ax.fine : ay.fine;
    const int split_taps = rows ? ax.taps : ay.taps;
    placement px, py;
    alignas(64) double run[2 * chebyshev_damping::max_rank * taps];
    alignas(64) double weights[2 * chebyshev_damping::max_rank];
    const int width = 2 * count;
    const std::uint64_t wanted = part_mask(rows ? ax : ay, part);
    for (int n = 0; n < terms.count; ++n) {
        if (n % mask_block == 0 && !(terms.block_mask[n / mask_block] & wanted)) {
            n += mask_block - 1; // no term of this block meets the part
            continue;
        }
        if (terms.in_pass[n] == 0 || !reaches(terms.first[n], split_taps, split_fine, part))
            continue;
        spread_positions(table, ax, ay, terms.pos_x[n], terms.pos_y[n], px, py);
        // One component: the two values a tap of its footprint's row (which
        // every x tap's row scales). Several: the term's weight per component
        // first, then on a single row straight into the cells, and with two
        // axes each row a contiguous run, so the inner loop vectorises
        // (filled tap by tap per component, the stores were strided, and
        // with 14 components that was most of a line term's spreading).
        if (count == 1) {
            const double c_re = terms.damping_of(n, 0) * terms.coef_re[n];
            const double c_im = terms.damping_of(n, 0) * terms.coef_im[n];
            for (int qy = 0; qy < ay.taps; ++qy) {
                run[2 * qy] = py.value[qy] * c_re;
                run[2 * qy + 1] = py.value[qy] * c_im;
            }
            if (rows)
                spread_rows(grids, ax, ay, px, py, run, count, pitch, part);
            else
                spread_cells(grids, ay, px, py, run, part);
            continue;
        }
        for (int g = 0; g < count; ++g) {
            const double damping = terms.damping_of(n, g);
            weights[2 * g] = damping * terms.coef_re[n];
            weights[2 * g + 1] = damping * terms.coef_im[n];
        }
        if (!rows) {
            // On a single row only the term's own components are written
            // (a 16 384-point line with the ramp: 8 of 17 on average).
            spread_cells_weighted(grids, ay, py, weights, terms.in_pass[n], part);
            continue;
        }
        for (int qy = 0; qy < ay.taps; ++qy) {
            const double kernel = py.value[qy];
            double *row = run + qy * width;
            for (int m = 0; m < width; ++m)
                row[m] = kernel * weights[m];
        }
        spread_rows(grids, ax, ay, px, py, run, count, pitch, part);
    }
}

QUORVAL_AVX2_CLONE
void first_cells_cloned(const fine_axis &a, const double *position, int count, std::int32_t *first)
{
    // wrap_cell in int32, where the cells stay far inside its range and the
    // conversions vectorise.
    const double origin = static_cast<double>(a.origin);
    const std::int32_t fine = static_cast<std::int32_t>(a.fine);
    for (int n = 0; n < count; ++n)
        first[n] = wrap_once(static_cast<std::int32_t>(first_tap(a, position[n]) + origin), fine);
}

} // namespace

void first_cells(const fine_axis &a, const double *position, int count, std::int32_t *first)
{
    if (a.taps == 1)
        std::fill(first, first + count, 0);
    else
        first_cells_cloned(a, position, count, first);
}

std::int64_t row_pitch(const fine_axis &ax, const fine_axis &ay, int count)
{
    if (separate_arrays(ax, count))
        return count * array_stride(ay);
    std::int64_t pitch = ay.fine * count;
    // Only grids whose FFT runs in two steps may have a pitch of their own:
    // half rows always do (real_half_plan), whole rows when split.
    const bool own_pitch = ay.origin > 0 || fft_split(ax.fine, ay.fine);
    if (own_pitch && (pitch * 16) % 1024 == 0)
        pitch += 8;
    return pitch;
}

void spread_part(const kernel_table &table, const fine_axis &ax, const fine_axis &ay,
                 const sorted_terms &terms, int count, std::int64_t pitch, grid_part part,
                 double *grids)
{
    spread_part_cloned(table, ax, ay, terms, count, pitch, part, grids);
}

std::size_t component_grid_bytes(std::int64_t n_x, std::int64_t n_y, double y_reach)
{
    const fine_axis ax = make_axis(n_x), ay = make_axis(n_y);
    // Half rows: half the cells, their few more a row (the last column and
    // the margins) left out of the count, so that budgets of whole grids
    // hold twice as many; with live columns, those and the margin.
    const std::int64_t cells = ax.fine * ay.fine;
    if (!half_rows(ax, ay))
        return 16 * static_cast<std::size_t>(cells);
    const std::int64_t live = live_columns_within(ax, ay, y_reach);
    return 16 * static_cast<std::size_t>(live > ay.fine / 2 ? cells / 2
                                                            : ax.fine * (half_margin + live));
}

} // namespace fast
} // namespace quorval
