// The point loops of both kernels, written once over a vector type `V`.
//
// Each per-ISA source file defines QUORVAL_TARGET (a namespace name, which
// is also the path's name) and a struct `V` with width, load, store, set1,
// add, sub, mul, sincos and exp, then includes this file and defines its
// kernel_set as path_kernels(its CPU test). Everything here lives in
// quorval::QUORVAL_TARGET, so the copies compiled with different flags never
// merge at link time.
//
// Only IEEE basic operations and SLEEF's deterministic functions appear, in
// the same order on every path, and the files are compiled without
// floating-point contraction: every path gives the same bits, lane by lane.
#ifndef QUORVAL_TARGET
#error "define QUORVAL_TARGET before including kernel_body.h"
#endif

#include "direct/kernels.h"
#include "shared/series.h"

#include <cstdint>

namespace quorval {
namespace QUORVAL_TARGET {

using reg = V::reg;
constexpr int width = V::width;
constexpr int unroll = 2;
constexpr int block = width * unroll;

// log(pi) to double precision, for the grid factor pi^e = exp(e * log pi).
constexpr double log_pi = 1.1447298858494002;

// Damping values exp(-e * log Gamma_i) of one chunk for one exponent. Runs of
// points with equal h (constant h above all) share one table per chunk, so
// they pay one exponential per term instead of one per point and term. The
// table holds exactly what the per-point path would compute: both take -e
// from the series' negated damping exponent, whose scalar and lane forms
// round alike.
struct damping_table {
    bool valid = false;
    double h = 0.0;
    alignas(64) double value[term_chunk];
};

inline void fill_damping(const double *log_arrival, double neg_exponent, double *value)
{
    const reg e = V::set1(neg_exponent);
    for (int i = 0; i < term_chunk; i += width)
        V::store(value + i, V::exp(V::mul(e, V::load(log_arrival + i))));
}

// The shared table for a block whose `lanes` exponents are all equal, or
// null when they differ. NaN never compares equal, so it takes the per-point
// path, which gives the same NaN.
template <class NegExponent>
inline const double *uniform_damping(const double *h, int lanes, const double *log_arrival,
                                     damping_table &table, NegExponent neg_exponent)
{
    for (int l = 1; l < lanes; ++l)
        if (!(h[l] == h[0]))
            return nullptr;
    if (!(h[0] == h[0]))
        return nullptr;
    if (!table.valid || !(table.h == h[0])) {
        fill_damping(log_arrival, neg_exponent(h[0]), table.value);
        table.valid = true;
        table.h = h[0];
    }
    return table.value;
}

// Copies a short tail into full-width buffers so that the block loops never
// read or write past the counted elements. Padding lanes repeat lane 0's
// exponent (so they never break a run of equal h) and sit at coordinate 0.
struct tail_block {
    alignas(64) double h[block];
    alignas(64) double coord[block];
    alignas(64) double out[block];

    void load(const double *h_in, const double *coord_in, const double *out_in, int lanes)
    {
        for (int l = 0; l < block; ++l) {
            h[l] = l < lanes ? h_in[l] : h_in[0];
            coord[l] = l < lanes && coord_in ? coord_in[l] : 0.0;
            out[l] = l < lanes ? out_in[l] : 0.0;
        }
    }
    void store(double *out_out, int lanes) const
    {
        for (int l = 0; l < lanes; ++l)
            out_out[l] = out[l];
    }
};

// ---------------------------------------------------------------- line ----

// One full block of points through the chunk. term = ((cos a - 1) cos th
// + sin a sin th) * Gamma^-e, a = t * (s Gamma); the series' "- sin(-a)"
// is "+ sin a" exactly, since negation is exact.
template <bool Uniform>
inline void line_block_terms(const line_terms &terms, const reg *t, const reg *neg_e,
                             const double *damping, reg *acc)
{
    const reg one = V::set1(1.0);
    for (int i = 0; i < terms.count; ++i) {
        const reg freq = V::set1(terms.signed_arrival[i]);
        const reg cos_phase = V::set1(terms.cos_phase[i]);
        const reg sin_phase = V::set1(terms.sin_phase[i]);
        const reg log_arrival = V::set1(terms.log_arrival[i]);
        for (int u = 0; u < unroll; ++u) {
            reg sin_a, cos_a;
            V::sincos(V::mul(t[u], freq), sin_a, cos_a);
            const reg damp = Uniform ? V::set1(damping[i]) : V::exp(V::mul(neg_e[u], log_arrival));
            const reg wave = V::add(V::mul(V::sub(cos_a, one), cos_phase), V::mul(sin_a, sin_phase));
            acc[u] = V::add(V::mul(wave, damp), acc[u]);
        }
    }
}

inline void line_block(const line_terms &terms, const double *h, const double *t, double *out,
                       bool final_chunk, damping_table &table)
{
    reg t_reg[unroll], neg_e[unroll], acc[unroll];
    for (int u = 0; u < unroll; ++u) {
        t_reg[u] = V::load(t + u * width);
        neg_e[u] = line_series::negated_damping_exponents<V>(V::load(h + u * width));
        acc[u] = V::load(out + u * width);
    }
    const double *damping = uniform_damping(
        h, block, terms.log_arrival, table, line_series::negated_damping_exponent);
    if (damping)
        line_block_terms<true>(terms, t_reg, neg_e, damping, acc);
    else
        line_block_terms<false>(terms, t_reg, neg_e, damping, acc);
    for (int u = 0; u < unroll; ++u) {
        if (final_chunk) // the line's final factor 2, an exact doubling
            acc[u] = V::add(acc[u], acc[u]);
        V::store(out + u * width, acc[u]);
    }
}

inline void line_chunk(const line_terms &terms, const double *h, const double *t,
                       std::int64_t n_points, double *out, bool final_chunk)
{
    damping_table table;
    std::int64_t j = 0;
    for (; j + block <= n_points; j += block)
        line_block(terms, h + j, t + j, out + j, final_chunk, table);
    if (j < n_points) {
        const int lanes = static_cast<int>(n_points - j);
        tail_block tail;
        tail.load(h + j, t + j, out + j, lanes);
        line_block(terms, tail.h, tail.coord, tail.out, final_chunk, table);
        tail.store(out + j, lanes);
    }
}

// ---------------------------------------------------------------- grid ----

// The phase phi = A + B with A = (cos th1 x) r and B = (sin th1 y) r; cos phi
// and sin phi come by angle addition from per-term tables of A (one row) and
// B (one tile of columns), so trigonometry costs O(n_x + n_y) per term.
constexpr int y_tile = 64;
static_assert(y_tile % block == 0, "a tile holds whole blocks");

struct grid_tables {
    alignas(64) double cos_x[term_chunk];
    alignas(64) double sin_x[term_chunk];
    alignas(64) double cos_y[term_chunk][y_tile];
    alignas(64) double sin_y[term_chunk][y_tile];
};

inline void fill_row_table(const grid_terms &terms, double x, grid_tables &tables)
{
    const reg xv = V::set1(x);
    for (int i = 0; i < term_chunk; i += width) {
        const reg a = V::mul(V::mul(V::load(terms.dir_cos + i), xv), V::load(terms.radius + i));
        reg s, c;
        V::sincos(a, s, c);
        V::store(tables.sin_x + i, s);
        V::store(tables.cos_x + i, c);
    }
}

inline void fill_column_tables(const grid_terms &terms, const double *y, int lanes,
                               grid_tables &tables)
{
    alignas(64) double y_pad[y_tile];
    for (int l = 0; l < y_tile; ++l)
        y_pad[l] = l < lanes ? y[l] : 0.0;
    const int padded = (lanes + block - 1) / block * block;
    for (int i = 0; i < terms.count; ++i) {
        const reg dir_sin = V::set1(terms.dir_sin[i]);
        const reg radius = V::set1(terms.radius[i]);
        for (int l = 0; l < padded; l += width) {
            reg s, c;
            V::sincos(V::mul(V::mul(dir_sin, V::load(y_pad + l)), radius), s, c);
            V::store(tables.sin_y[i] + l, s);
            V::store(tables.cos_y[i] + l, c);
        }
    }
}

template <bool Uniform>
inline void grid_block_terms(const grid_terms &terms, const grid_tables &tables, int column,
                             const reg *neg_e, const double *damping, reg *acc)
{
    const reg one = V::set1(1.0);
    for (int i = 0; i < terms.count; ++i) {
        const reg cos_a = V::set1(tables.cos_x[i]);
        const reg sin_a = V::set1(tables.sin_x[i]);
        const reg cos_phase = V::set1(terms.cos_phase[i]);
        const reg sin_phase = V::set1(terms.sin_phase[i]);
        const reg log_arrival = V::set1(terms.log_arrival[i]);
        for (int u = 0; u < unroll; ++u) {
            const reg cos_b = V::load(tables.cos_y[i] + column + u * width);
            const reg sin_b = V::load(tables.sin_y[i] + column + u * width);
            const reg cos_phi = V::sub(V::mul(cos_a, cos_b), V::mul(sin_a, sin_b));
            const reg sin_phi = V::add(V::mul(sin_a, cos_b), V::mul(cos_a, sin_b));
            const reg damp = Uniform ? V::set1(damping[i]) : V::exp(V::mul(neg_e[u], log_arrival));
            const reg wave = V::add(V::mul(V::sub(cos_phi, one), cos_phase), V::mul(sin_phase, sin_phi));
            acc[u] = V::add(V::mul(wave, damp), acc[u]);
        }
    }
}

// The final factor 2 pi^e, applied to a node right after its last term;
// pi^e is exp(e log pi) in the lanes, e the grid's final factor exponent.
inline reg grid_finish(reg acc, reg h)
{
    const reg e = grid_series::final_factor_exponents<V>(h);
    const reg factor = V::exp(V::mul(e, V::set1(log_pi)));
    return V::mul(factor, V::add(acc, acc));
}

inline void grid_block(const grid_terms &terms, const grid_tables &tables, int column,
                       const double *h, double *out, bool final_chunk, damping_table &table)
{
    reg neg_e[unroll], acc[unroll];
    for (int u = 0; u < unroll; ++u) {
        neg_e[u] = grid_series::negated_damping_exponents<V>(V::load(h + u * width));
        acc[u] = V::load(out + u * width);
    }
    const double *damping = uniform_damping(
        h, block, terms.log_arrival, table, grid_series::negated_damping_exponent);
    if (damping)
        grid_block_terms<true>(terms, tables, column, neg_e, damping, acc);
    else
        grid_block_terms<false>(terms, tables, column, neg_e, damping, acc);
    for (int u = 0; u < unroll; ++u) {
        if (final_chunk)
            acc[u] = grid_finish(acc[u], V::load(h + u * width));
        V::store(out + u * width, acc[u]);
    }
}

inline void grid_row(const grid_terms &terms, const grid_tables &tables, int lanes,
                     const double *h, double *out, bool final_chunk, damping_table &table)
{
    int l = 0;
    for (; l + block <= lanes; l += block)
        grid_block(terms, tables, l, h + l, out + l, final_chunk, table);
    if (l < lanes) {
        const int rest = lanes - l;
        tail_block tail;
        tail.load(h + l, nullptr, out + l, rest);
        grid_block(terms, tables, l, tail.h, tail.out, final_chunk, table);
        tail.store(out + l, rest);
    }
}

inline void grid_chunk(const grid_terms &terms, const double *h, const double *x,
                       const double *y, std::int64_t n_x, std::int64_t n_y, double *out,
                       bool final_chunk)
{
    grid_tables tables;
    damping_table table;
    for (std::int64_t l0 = 0; l0 < n_y; l0 += y_tile) {
        const int lanes = static_cast<int>(n_y - l0 < y_tile ? n_y - l0 : y_tile);
        fill_column_tables(terms, y + l0, lanes, tables);
        for (std::int64_t k = 0; k < n_x; ++k) {
            fill_row_table(terms, x[k], tables);
            const std::int64_t row = k * n_y + l0;
            grid_row(terms, tables, lanes, h + row, out + row, final_chunk, table);
        }
    }
}

static_assert(term_chunk % width == 0, "a chunk's tables are whole vectors");

inline void log_lanes(const double *in, double *out, int n)
{
    for (int i = 0; i < n; i += width)
        V::store(out + i, V::log(V::load(in + i)));
}

inline void sincos_lanes(const double *in, double *sin_out, double *cos_out, int n)
{
    for (int i = 0; i < n; i += width) {
        reg s, c;
        V::sincos_u10(V::load(in + i), s, c);
        V::store(sin_out + i, s);
        V::store(cos_out + i, c);
    }
}

inline void exp_lanes(const double *in, double *out, int n)
{
    int i = 0;
    for (; i + width <= n; i += width)
        V::store(out + i, V::exp(V::load(in + i)));
    if (i < n) {
        double lanes[width] = {};
        for (int l = 0; l < n - i; ++l)
            lanes[l] = in[i + l];
        V::store(lanes, V::exp(V::load(lanes)));
        for (int l = 0; l < n - i; ++l)
            out[i + l] = lanes[l];
    }
}

#define QUORVAL_STR2(v) #v
#define QUORVAL_STR(v) QUORVAL_STR2(v)

// This path's entry in the dispatch table, every member set by its name.
// A constant expression, so the table is complete before any static
// initialiser elsewhere can pick a path.
constexpr kernel_set path_kernels(bool (*cpu_supports)())
{
    kernel_set set{};
    set.name = QUORVAL_STR(QUORVAL_TARGET);
    set.version = QUORVAL_STR(QUORVAL_VERSION_MAJOR) "." QUORVAL_STR(QUORVAL_VERSION_MINOR) "."
        QUORVAL_STR(QUORVAL_VERSION_PATCH) " (" QUORVAL_STR(QUORVAL_TARGET) ")";
    set.cpu_supports = cpu_supports;
    set.line = line_chunk;
    set.grid = grid_chunk;
    set.log_lanes = log_lanes;
    set.sincos_lanes = sincos_lanes;
    set.exp_lanes = exp_lanes;
    return set;
}

#undef QUORVAL_STR
#undef QUORVAL_STR2

} // namespace QUORVAL_TARGET
} // namespace quorval
