#include "fast_common.h"

#include "fft.h"
#include "scalar_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorval {
namespace fast {

// ------------------------------------------------------------- memory ----

namespace {

// 64-byte alignment by hand on top of malloc: the C runtime's allocator, so
// that the library needs nothing from the C++ runtime (the Windows DLL links
// it statically).
constexpr std::size_t alignment = 64;

void *aligned_allocate(std::size_t bytes)
{
    if (bytes > SIZE_MAX - alignment - sizeof(void *))
        return nullptr;
    void *raw = std::malloc(bytes + alignment + sizeof(void *));
    if (!raw)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    void *aligned = reinterpret_cast<void *>((start + alignment - 1) & ~(alignment - 1));
    static_cast<void **>(aligned)[-1] = raw;
    return aligned;
}

void aligned_release(void *memory) { std::free(static_cast<void **>(memory)[-1]); }

const allocator heap_allocator{aligned_allocate, aligned_release};

} // namespace

const allocator &default_allocator() { return heap_allocator; }

bool buffer::allocate(std::size_t bytes)
{
    if (memory_)
        allocator_.release(memory_);
    memory_ = allocator_.allocate(bytes ? bytes : 1);
    return memory_ != nullptr;
}

buffer::~buffer()
{
    if (memory_)
        allocator_.release(memory_);
}

bool fast_summation_available() { return fft_available; }

// A budget for the oversampled grids of one pass over the terms: groups of
// components share a pass when they fit, otherwise one component per pass.
constexpr std::size_t default_group_budget_bytes = std::size_t(32) << 20;

void set_term_weights(fast_terms &chunk, int count, const double *centre_phase,
                      const double *log_arrival, const double *cos_phase, const double *sin_phase)
{
    double sin_c[term_chunk], cos_c[term_chunk];
    sincos_lanes(centre_phase, sin_c, cos_c, term_chunk);
    chunk.count = count;
    for (int i = 0; i < count; ++i) {
        const double cos_theta = cos_phase[i], sin_theta = sin_phase[i];
        chunk.log_arrival[i] = log_arrival[i];
        chunk.cos_phase[i] = cos_theta;
        chunk.coef_re[i] = cos_theta * cos_c[i] + sin_theta * sin_c[i];
        chunk.coef_im[i] = cos_theta * sin_c[i] - sin_theta * cos_c[i];
    }
}

namespace {

bool all_equal(const double *v, std::int64_t count)
{
    return std::all_of(v, v + count, [&](double x) { return x == v[0]; });
}

fast_problem with_arrival_range(fast_problem problem, std::uint32_t seed, int n_terms)
{
    // Constant h needs no low rank, so no range of log Gamma either.
    if (!all_equal(problem.h, problem.n_x * problem.n_y))
        problem.arrivals = replay_arrivals(seed, direct_prefix_terms, n_terms);
    return problem;
}

} // namespace

prepared_sum::prepared_sum(std::uint32_t seed, int n_terms, const fast_problem &problem,
                           const options &settings)
    : memory_(settings.memory ? *settings.memory : default_allocator()),
      problem_(with_arrival_range(problem, seed, n_terms)), n_terms_(n_terms),
      force_fast_(settings.force_fast), ran_(settings.ran),
      sum_(problem_, memory_,
           settings.group_budget_bytes ? settings.group_budget_bytes : default_group_budget_bytes),
      work_(memory_)
{
}

double *prepared_sum::ready()
{
    if (!sum_.applies() || (!force_fast_ && !sum_.beats_direct(n_terms_)))
        return nullptr;
    const std::int64_t nodes = problem_.n_x * problem_.n_y;
    if (!work_.allocate(8 * static_cast<std::size_t>(nodes)) || !sum_.prepare())
        return nullptr;
    std::fill(work_.data(), work_.data() + nodes, 0.0);
    if (ran_)
        *ran_ = {sum_.rank(), sum_.group()};
    return work_.data();
}

// ------------------------------------------------------------- inputs ----

bool all_finite(const double *v, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool regular_axis(const double *v, std::int64_t count, axis &out)
{
    out = axis{};
    out.count = count;
    if (count < 1 || !all_finite(v, count))
        return false;
    out.start = v[0];
    if (count == 1)
        return true;
    out.step = (v[count - 1] - v[0]) / static_cast<double>(count - 1);
    if (out.step == 0.0 || !std::isfinite(out.step))
        return false;
    const double scale = std::max(std::fabs(v[0]), std::fabs(v[count - 1]));
    const double limit = regular_tolerance * scale;
    for (std::int64_t i = 0; i < count; ++i) {
        const double expected = out.start + static_cast<double>(i) * out.step;
        if (!(std::fabs(v[i] - expected) <= limit))
            return false;
    }
    return true;
}

arrival_range replay_arrivals(std::uint32_t seed, std::int64_t first, std::int64_t total)
{
    // The range only bounds the low-rank interpolation, so the standard
    // library's quicker log serves, widened by far more than its rounding.
    constexpr double margin = 1e-9;
    SplitMix64 draws(seed);
    double arrival = 0.0, at_first = 0.0;
    for (std::int64_t i = 0; i < total; ++i) {
        draws.next();
        draws.next();
        arrival = arrival - std::log(increment_draw(draws.next(), arrival));
        if (i == first)
            at_first = arrival;
    }
    return {std::log(at_first) - margin, std::log(arrival) + margin};
}

double reduce_angle(double v)
{
    // Cody-Waite: 2 pi in three parts, the first two with 26 significant
    // bits, so that turns * part is exact for |turns| < 2^27 and the
    // subtractions lose nothing; the last part corrects for what they miss.
    constexpr double part1 = 6.283185243606567, part2 = 6.357301884918343e-08,
                     part3 = 2.4492935982947064e-16;
    constexpr double inverse = 0.15915494309189535; // 1 / (2 pi)
    constexpr double exact_turns = 134217728.0;     // 2^27
    const double turns = std::nearbyint(v * inverse);
    if (std::fabs(turns) < exact_turns)
        return ((v - turns * part1) - turns * part2) - turns * part3;
    // Beyond that, the remainder is exact with respect to the double 2 pi.
    const double reduced = std::remainder(v, two_pi);
    return reduced - std::nearbyint((v - reduced) / two_pi) * part3;
}

// ------------------------------------------------- spreading kernel ----

namespace {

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
// fractional offset, within 5e-15 of the peak everywhere (degree 11: 8e-14).
constexpr int kernel_degree = 15;

long double semicircle(long double z)
{
    if (z <= -1.0L || z >= 1.0L)
        return 0.0L;
    return std::exp(static_cast<long double>(beta) * (std::sqrt(1.0L - z * z) - 1.0L));
}

// coefficient[d][q]: tap q's polynomial in x = 2u - 1, where u in (0, 1] is
// the offset of the first tap (see spread_position).
struct kernel_table {
    alignas(64) double coefficient[kernel_degree + 1][padded_taps];
};

// Chebyshev interpolation of each piece in long double, turned into monomial
// coefficients. On an interval this short the pieces' Taylor coefficients
// decay fast, so the monomial form loses only a few units in the last place.
void fit_kernel(kernel_table &table)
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

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method.
constexpr int quadrature_nodes = 64;
void gauss_legendre(double *node, double *weight)
{
    for (int i = 0; i < quadrature_nodes; ++i) {
        double x = std::cos(pi * (i + 0.75) / (quadrature_nodes + 0.5));
        double derivative = 1.0;
        // From this start Newton's method doubles the digits each step, so
        // eight steps reach rounding level.
        for (int iteration = 0; iteration < 8; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= quadrature_nodes; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = quadrature_nodes * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / derivative;
            x -= dx;
        }
        node[i] = x;
        weight[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
}

// One axis of the oversampled grid. A trivial axis (one node) needs no
// spreading: its single mode is exact.
struct fine_axis {
    std::int64_t nodes = 1;
    std::int64_t fine = 1;
    int taps = 1;
    double cells_per_radian = 0.0;
};

std::int64_t fft_friendly_size(std::int64_t at_least)
{
    for (std::int64_t n = at_least;; ++n) {
        std::int64_t rest = n;
        for (std::int64_t f : {2, 3, 5, 7})
            while (rest % f == 0)
                rest /= f;
        if (rest == 1)
            return n;
    }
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

// The deconvolution factors 1 / phihat(2 pi m / fine) of an axis, one per
// node, m = k - nodes/2. phihat(kappa) = half_width * integral of
// phi(z) cos(kappa half_width z) over [-1, 1]; both the integrand and phihat
// are even, so half the quadrature nodes and half the modes suffice.
void deconvolution(const fine_axis &a, double *factor)
{
    if (a.taps == 1) {
        factor[0] = 1.0;
        return;
    }
    double node[quadrature_nodes], weight[quadrature_nodes], phi[quadrature_nodes];
    gauss_legendre(node, weight);
    constexpr int half = quadrature_nodes / 2;
    for (int i = 0; i < half; ++i)
        phi[i] = 2.0 * weight[i] * static_cast<double>(semicircle(node[i]));
    const std::int64_t centre = a.nodes / 2;
    for (std::int64_t m = 0; m <= centre; ++m) {
        const double kappa = two_pi * static_cast<double>(m) / static_cast<double>(a.fine);
        double integral = 0.0;
        for (int i = 0; i < half; ++i)
            integral += phi[i] * std::cos(kappa * half_width * node[i]);
        const double value = 1.0 / (half_width * integral);
        if (centre + m < a.nodes)
            factor[centre + m] = value;
        factor[centre - m] = value;
    }
}

// Where a term lands on one axis: the first fine cell it touches and its
// kernel values over the taps.
struct placement {
    std::int64_t first;
    alignas(64) double value[padded_taps];
};

inline void spread_position(const kernel_table &table, const fine_axis &a, double position,
                     placement &p)
{
    if (a.taps == 1) {
        p.first = 0;
        p.value[0] = 1.0;
        return;
    }
    const double cell = position * a.cells_per_radian;
    const double first = std::floor(cell - half_width) + 1.0;
    // u in (0, 1]: how far the first tap sits beyond cell - half_width.
    const double u = std::min(1.0, std::max(0.0, first - cell + half_width));
    const double x = 2.0 * u - 1.0;
    alignas(64) double v[padded_taps];
    for (int q = 0; q < padded_taps; ++q)
        v[q] = table.coefficient[kernel_degree][q];
    for (int d = kernel_degree - 1; d >= 0; --d)
        for (int q = 0; q < padded_taps; ++q)
            v[q] = v[q] * x + table.coefficient[d][q];
    for (int q = 0; q < padded_taps; ++q)
        p.value[q] = v[q];
    // |position| <= pi puts `first` within half a grid and a half-width of
    // 0, and the grid holds at least two kernel widths: one wrap suffices.
    std::int64_t start = static_cast<std::int64_t>(first);
    if (start < 0)
        start += a.fine;
    else if (start >= a.fine)
        start -= a.fine;
    p.first = start;
}

// Adds c_g * kernel_x * kernel_y into the grids of `stride` components,
// interleaved per cell as (cell, component, re/im): a term's footprint is one
// contiguous run of 2 * stride * taps doubles per row (two where it wraps),
// the same run scaled by each row's x-kernel value, so the loops vectorise
// plainly. The FFT and the read-back see the same interleave, so a pass with
// fewer live components than `stride` passes zeros for the rest.
inline void spread_term(double *__restrict grids, const fine_axis &ax, const fine_axis &ay,
                        const placement &px, const placement &py, const double *c_re,
                        const double *c_im, int stride, double *__restrict run)
{
    const int width = 2 * stride;
    const int length = ay.taps * width;
    for (int qy = 0; qy < ay.taps; ++qy)
        for (int g = 0; g < stride; ++g) {
            run[qy * width + 2 * g] = py.value[qy] * c_re[g];
            run[qy * width + 2 * g + 1] = py.value[qy] * c_im[g];
        }
    const std::int64_t row_length = static_cast<std::int64_t>(width) * ay.fine;
    const int before_wrap =
        static_cast<int>(std::min<std::int64_t>(length, (ay.fine - py.first) * width));
    for (int qx = 0; qx < ax.taps; ++qx) {
        std::int64_t row = px.first + qx;
        if (row >= ax.fine)
            row -= ax.fine;
        double *line = grids + row * row_length;
        double *start = line + py.first * width;
        const double weight = px.value[qx];
        for (int m = 0; m < before_wrap; ++m)
            start[m] += run[m] * weight;
        for (int m = before_wrap; m < length; ++m)
            line[m - before_wrap] += run[m] * weight;
    }
}

// The largest rank the low-rank damping takes.
constexpr int max_rank = 40;

// Terms are gathered in batches of this many and spread in the order of the
// part of the fine grid they land on (a tile on the grid, a stretch on the
// line), so that consecutive terms touch neighbouring memory: once the grids
// outgrow the caches, spreading in draw order is bound by memory latency.
constexpr int batch_terms = 8192;
constexpr int batch_bins = 1024;

// One batch, stored by field; `order` lists the terms bin by bin.
struct term_batch {
    int count = 0;
    double *log_arrival, *cos_phase, *coef_re, *coef_im, *pos_x, *pos_y;
    std::int32_t *bin, *order;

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
    static std::int32_t tile_bin(double position) { return bin_of(position, tile_bins); }
    static std::int32_t bin_of(double position, int bins)
    {
        const double where = (position / two_pi + 0.5) * bins;
        return static_cast<std::int32_t>(std::min(std::max(where, 0.0), bins - 1.0));
    }

    // Appends terms [first, chunk.count) until full; returns where it stopped.
    int append(const fast_terms &chunk, int first, bool two_axes)
    {
        int i = first;
        for (; i < chunk.count && count < batch_terms; ++i, ++count) {
            log_arrival[count] = chunk.log_arrival[i];
            cos_phase[count] = chunk.cos_phase[i];
            coef_re[count] = chunk.coef_re[i];
            coef_im[count] = chunk.coef_im[i];
            pos_x[count] = chunk.pos_x[i];
            pos_y[count] = chunk.pos_y[i];
            bin[count] = two_axes ? tile_bin(chunk.pos_x[i]) * tile_bins + tile_bin(chunk.pos_y[i])
                                  : line_bin(chunk.pos_y[i]);
        }
        return i;
    }

    // A counting sort by bin.
    void sort()
    {
        std::int32_t start[batch_bins + 1] = {};
        for (int i = 0; i < count; ++i)
            ++start[bin[i] + 1];
        for (int b = 0; b < batch_bins; ++b)
            start[b + 1] += start[b];
        for (int i = 0; i < count; ++i)
            order[start[bin[i]]++] = i;
    }
};

// Spreads a sorted batch onto the grids of components [k0, k1), laid out
// `stride` components per cell, and adds their "-1" parts. The hot loop of the fast twins: compiled for AVX2 as well
// where the compiler can pick the clone at load time. No fused operations
// either way, so both clones give the same bits.
// (ThreadSanitizer cannot run the load-time resolver, so its builds go
// without.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void spread_batch(const kernel_table &table, const fine_axis &ax, const fine_axis &ay,
                  const term_batch &batch, double log_centre, const double *exponent, int k0,
                  int k1, int stride, double *grids, double *minus_one)
{
    placement px, py;
    const int count = k1 - k0;
    double c_re[max_rank] = {}, c_im[max_rank] = {};
    alignas(64) double run[2 * max_rank * taps];
    for (int n = 0; n < batch.count; ++n) {
        const int i = batch.order[n];
        spread_position(table, ax, batch.pos_x[i], px);
        spread_position(table, ay, batch.pos_y[i], py);
        const double offset = batch.log_arrival[i] - log_centre;
        for (int g = 0; g < count; ++g) {
            const double damping = std::exp(-exponent[k0 + g] * offset);
            minus_one[g] += damping * batch.cos_phase[i];
            c_re[g] = damping * batch.coef_re[i];
            c_im[g] = damping * batch.coef_im[i];
        }
        spread_term(grids, ax, ay, px, py, c_re, c_im, stride, run);
    }
}

} // namespace

std::size_t component_grid_bytes(std::int64_t n_x, std::int64_t n_y)
{
    return 16 * static_cast<std::size_t>(make_axis(n_x).fine * make_axis(n_y).fine);
}

namespace {

// ------------------------------------------------------------- rank ----

// Gamma^-e = exp(-e L) * exp(-e (log Gamma - L)); the second factor is
// interpolated in e on Chebyshev nodes. For g(x) = exp(c x) on [-1, 1] the
// interpolation error is at most 2 (c/2)^K e^|c| / K!, and g is at least
// e^-|c|, so each term's damping is off by at most 2 (c/2)^K e^2|c| / K! of
// itself.
constexpr double rank_tolerance = 1e-12;

int chebyshev_rank(double c)
{
    c = std::fabs(c);
    double bound = 2.0 * std::exp(2.0 * c); // K = 0
    for (int k = 1; k <= max_rank; ++k) {
        bound *= (c / 2.0) / k;
        if (k >= 2 && bound <= rank_tolerance)
            return k;
    }
    return 0;
}


double exponent_of(bool grid, double h) { return grid ? (h + 1.0) * 0.5 : 0.5 + h; }

} // namespace

// ----------------------------------------------------------- fast sum ----

struct fast_sum::impl {
    fast_problem problem;
    fine_axis ax, ay;
    std::int64_t nodes = 0, cells = 0;
    int group = 1;
    double e_min = 0.0, e_max = 0.0;
    double log_centre = 0.0;
    double exponent[max_rank] = {};    // Chebyshev nodes in e
    double barycentric[max_rank] = {}; // their barycentric weights
    kernel_table table;
    buffer grids, weights, hits, factor_x, factor_y, batch_memory;
    fft_plan plan;

    impl(const fast_problem &p, const allocator &m)
        : problem(p), ax(make_axis(p.n_x)), ay(make_axis(p.n_y)), nodes(p.n_x * p.n_y),
          cells(ax.fine * ay.fine), grids(m), weights(m), hits(m), factor_x(m), factor_y(m),
          batch_memory(m)
    {
    }

    std::size_t grid_bytes() const { return component_grid_bytes(problem.n_x, problem.n_y); }
    std::size_t weight_bytes(int rank) const
    {
        return rank > 1 ? 9 * static_cast<std::size_t>(nodes) : 0;
    }

    bool allocate(int rank)
    {
        return grids.allocate(grid_bytes() * group) && batch_memory.allocate(term_batch::bytes()) &&
               factor_x.allocate(8 * static_cast<std::size_t>(problem.n_x)) &&
               factor_y.allocate(8 * static_cast<std::size_t>(problem.n_y)) &&
               (rank == 1 || (weights.allocate(8 * static_cast<std::size_t>(nodes)) &&
                              hits.allocate(static_cast<std::size_t>(nodes))));
    }

    void set_nodes(int rank)
    {
        for (int k = 0; k < rank; ++k) {
            const double angle = pi * (2 * k + 1) / (2.0 * rank);
            exponent[k] = rank == 1 ? e_min
                                    : 0.5 * (e_min + e_max) + 0.5 * (e_max - e_min) * std::cos(angle);
            barycentric[k] = (k % 2 ? -1.0 : 1.0) * std::sin(angle);
        }
    }

    // Per node: exp(-e L) / sum_k (b_k / (e - e_k)), or, where e equals a
    // node, exp(-e L) and that node's index.
    void fill_weights(int rank)
    {
        double *weight = weights.data();
        auto *hit = reinterpret_cast<signed char *>(hits.data());
        for (std::int64_t j = 0; j < nodes; ++j) {
            const double e = exponent_of(problem.grid, problem.h[j]);
            const double scale = std::exp(-e * log_centre);
            hit[j] = -1;
            double denominator = 0.0;
            for (int k = 0; k < rank; ++k) {
                if (e == exponent[k]) {
                    hit[j] = static_cast<signed char>(k);
                    break;
                }
                denominator += barycentric[k] / (e - exponent[k]);
            }
            weight[j] = hit[j] >= 0 ? scale : scale / denominator;
        }
    }

    double node_weight(int rank, int k, std::int64_t j) const
    {
        if (rank == 1)
            return 1.0;
        const signed char hit = reinterpret_cast<const signed char *>(hits.data())[j];
        if (hit >= 0)
            return hit == k ? weights.data()[j] : 0.0;
        const double e = exponent_of(problem.grid, problem.h[j]);
        return weights.data()[j] * barycentric[k] / (e - exponent[k]);
    }

    // One pass over the terms for components [k0, k1).
    void spread_group(term_stream &terms, int k0, int k1, double *minus_one)
    {
        std::fill(grids.data(), grids.data() + 2 * cells * group, 0.0);
        std::fill(minus_one, minus_one + (k1 - k0), 0.0);
        terms.restart();
        term_batch batch;
        batch.attach(batch_memory.data());
        const bool two_axes = ax.taps > 1 && ay.taps > 1;
        auto flush = [&] {
            batch.sort();
            spread_batch(table, ax, ay, batch, log_centre, exponent, k0, k1, group,
                         grids.data(), minus_one);
            batch.count = 0;
        };
        fast_terms chunk;
        while (terms.next(chunk))
            for (int first = 0; first < chunk.count;) {
                first = batch.append(chunk, first, two_axes);
                if (batch.count == batch_terms)
                    flush();
            }
        if (batch.count > 0)
            flush();
    }

    // Re[w_jk (F_k(j) - Z_k)] into every node, F_k from the transformed
    // grids (component k at offset g within each cell).
    void gather(int rank, int k, int g, double minus_one, double *sum) const
    {
        const double *fx = factor_x.data();
        const double *fy = factor_y.data();
        for (std::int64_t kx = 0; kx < problem.n_x; ++kx) {
            std::int64_t mx = kx - problem.n_x / 2;
            if (mx < 0)
                mx += ax.fine;
            const double *line = grids.data() + 2 * (mx * ay.fine * group + g);
            for (std::int64_t ly = 0; ly < problem.n_y; ++ly) {
                std::int64_t my = ly - problem.n_y / 2;
                if (my < 0)
                    my += ay.fine;
                const std::int64_t j = kx * problem.n_y + ly;
                const double mode = line[2 * my * group] * fx[kx] * fy[ly];
                sum[j] += node_weight(rank, k, j) * (mode - minus_one);
            }
        }
    }
};

fast_sum::fast_sum(const fast_problem &problem, const allocator &memory,
                   std::size_t group_budget_bytes)
{
    double e_min = exponent_of(problem.grid, problem.h[0]), e_max = e_min;
    const std::int64_t nodes = problem.n_x * problem.n_y;
    for (std::int64_t j = 1; j < nodes; ++j) {
        const double e = exponent_of(problem.grid, problem.h[j]);
        e_min = std::min(e_min, e);
        e_max = std::max(e_max, e);
    }
    double log_centre = 0.0;
    int rank = 1;
    if (e_min != e_max) {
        const arrival_range &r = problem.arrivals;
        log_centre = 0.5 * (r.log_first + r.log_last);
        rank = chebyshev_rank(0.5 * (r.log_last - r.log_first) * 0.5 * (e_max - e_min));
        if (rank == 0)
            return;
    }
    // impl holds 64-byte aligned tables, beyond what malloc promises.
    static_assert(alignof(impl) <= alignment, "impl fits the allocator's alignment");
    void *place = aligned_allocate(sizeof(impl));
    if (!place)
        return;
    impl_ = new (place) impl(problem, memory);
    rank_ = rank;
    impl_->e_min = e_min;
    impl_->e_max = e_max;
    impl_->log_centre = log_centre;
    impl_->group = static_cast<int>(std::clamp<std::size_t>(
        group_budget_bytes / impl_->grid_bytes(), 1, static_cast<std::size_t>(rank)));
}

fast_sum::~fast_sum()
{
    if (impl_) {
        impl_->~impl();
        aligned_release(impl_);
    }
}

int fast_sum::group() const { return impl_->group; }

std::size_t fast_sum::working_bytes() const
{
    const impl &s = *impl_;
    return s.grid_bytes() * s.group + s.weight_bytes(rank_) + term_batch::bytes() +
           8 * static_cast<std::size_t>(s.problem.n_x + s.problem.n_y);
}

bool fast_sum::prepare()
{
    impl &s = *impl_;
    if (!s.allocate(rank_) || !s.plan.create(s.ax.fine, s.ay.fine, s.group, s.grids.data()))
        return false;
    s.set_nodes(rank_);
    // Refitted per call (tens of microseconds) rather than kept in a static,
    // whose guarded initialisation would tie the Windows DLL to a threads DLL.
    fit_kernel(s.table);
    deconvolution(s.ax, s.factor_x.data());
    deconvolution(s.ay, s.factor_y.data());
    if (rank_ > 1)
        s.fill_weights(rank_);
    return true;
}

bool fast_sum::beats_direct(std::int64_t n_terms) const
{
    // Rough costs in nanoseconds on one current x86-64 core (AVX2), from the
    // benchmarks. The direct kernels: a point-term on the line (a vector
    // sincos, plus an exp when h varies), a node-term on the grid (angle
    // addition, plus an exp when h varies). The fast sum: a fixed set-up, a
    // term drawn and placed per pass, a term per component, a spread cell
    // per component, an FFT cell per log2 of the size, a node gathered.
    const impl &s = *impl_;
    const bool varying = rank_ > 1;
    const double direct_node_term = s.problem.grid ? (varying ? 3.5 : 0.6) : (varying ? 12.0 : 9.0);
    const double set_up = 2e5, per_term = 250.0, per_component_term = 10.0, per_cell = 0.7,
                 per_fft_cell = 1.0, per_node = 3.0;
    const double terms = static_cast<double>(n_terms);
    const double nodes = static_cast<double>(s.nodes);
    const double passes = std::ceil(static_cast<double>(rank_) / s.group);
    const double spread_cells = static_cast<double>(s.ax.taps) * s.ay.taps;
    const double cells = static_cast<double>(s.cells);
    const double fast = set_up + direct_prefix_terms * nodes * direct_node_term +
                        passes * terms * per_term +
                        rank_ * (terms * (per_component_term + spread_cells * per_cell) +
                                 cells * std::log2(cells + 1.0) * per_fft_cell + nodes * per_node);
    return fast < terms * nodes * direct_node_term;
}

void fast_sum::run(term_stream &terms, double *sum)
{
    impl &s = *impl_;
    double minus_one[max_rank];
    for (int k0 = 0; k0 < rank_; k0 += s.group) {
        const int k1 = std::min(rank_, k0 + s.group);
        s.spread_group(terms, k0, k1, minus_one);
        s.plan.execute(s.grids.data());
        for (int k = k0; k < k1; ++k)
            s.gather(rank_, k, k - k0, minus_one[k - k0], sum);
    }
}

} // namespace fast
} // namespace quorval
