// The line twin at scattered points (see scattered_line.h).
//
// With the points centred, t = t_c + tau and |tau| <= X, a term's phase is
// s Gamma t_c (in its weight, as on a regular line) plus omega tau, omega =
// s Gamma; only real parts are wanted, so a term of negative frequency is
// taken at |omega| with its weight conjugated. Let psi be the spreading
// kernel over `taps` cells and Phi(kappa) = sum_l psi(l - c) e^{i kappa l}
// e^{-i kappa c}, the same for every c to within the kernel's error while
// |kappa| <= pi / 2 (the deconvolution's identity). On a frequency grid of
// step d_omega, cell l at frequency (shift + l) d_omega:
//   1. every term spreads its weight onto cells l around c = |omega| /
//      d_omega - shift (G_l = sum_i w_i psi(l - c_i)), so sum_l G_l e^{i l
//      kappa} = Phi(kappa) e^{-i shift kappa} sum_i w_i e^{i |omega_i| tau}
//      at kappa = d_omega tau, which d_omega = pi / (2 X) keeps within
//      pi / 2;
//   2. that sum over the cells of G is itself a transform at the points
//      x = kappa: the cells' modes divided by Phi at their own phase per
//      cell of a grid twice as fine, one backward FFT, and psi interpolates
//      it at each x (the transpose of the regular line's sum).
// Both steps use the one grid of fine cells: the terms fill only its middle
// half of modes, the FFT runs on all of it, and each point then turns its
// value by e^{i shift kappa} and divides it by Phi(kappa) of its own. The
// band [Gamma_first, Gamma_N] spans 2 X Gamma_N / pi modes, and the grid
// twice that: about 2.5 n cells at the default head of 4 / delta terms.
#include "fast/scattered_line.h"

#include "fast/damping.h"
#include "shared/draws.h"
#include "shared/fft.h"
#include "direct/kernels.h"
#include "shared/quadrature.h"
#include "fast/spreading.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

namespace quorval {
namespace fast {

namespace {

constexpr std::size_t default_pass_budget_bytes = std::size_t(128) << 20;
constexpr std::int64_t default_point_block = 4096;

// The grid of fine cells. Only real parts are wanted, and Re(c e^{i omega
// tau}) = Re(conj(c) e^{-i omega tau}), so a term of negative frequency is
// taken at |omega| with its weight conjugated: every term then lies in the
// band [Gamma_first, Gamma_N], half the cells that both signs would take.
// Cell l is frequency (shift + l) d_omega (l wrapped), and position p
// (radians) cell p fine / (2 pi), as spreading places it; a point then turns
// its value by e^{i shift kappa}.
struct frequency_grid {
    fine_axis axis;            // nodes: the modes deconvolved; fine: the cells
    double step = 0.0;         // d_omega
    double cells_per_frequency = 0.0; // 1 / d_omega
    double shift = 0.0;        // the band's middle cell, an integer
    double radians_per_cell = 0.0;
};

bool make_frequency_grid(double half_span, double low_frequency, double top_frequency,
                         frequency_grid &grid)
{
    // kappa = d_omega tau stays within pi / 2 over the points; the terms'
    // cells stay within the middle modes with the kernel's half width and
    // a cell to spare, so nothing wraps onto the other side.
    grid.step = pi / (2.0 * half_span);
    grid.cells_per_frequency = 1.0 / grid.step;
    // Spans so short (subnormal) or so long that the step or its inverse
    // leaves double range have no grid.
    if (!std::isfinite(grid.step) || !(grid.cells_per_frequency > 0.0) ||
        !std::isfinite(grid.cells_per_frequency))
        return false;
    const double low = low_frequency * grid.cells_per_frequency;
    const double high = top_frequency * grid.cells_per_frequency;
    if (!(high < 1e15))
        return false;
    grid.shift = std::nearbyint(0.5 * (low + high));
    const double reach =
        std::max(high - grid.shift, grid.shift - low) + half_width + 3.0;
    const std::int64_t modes = 2 * static_cast<std::int64_t>(std::ceil(reach));
    fine_axis &a = grid.axis;
    a.nodes = modes;
    // A multiple of 4 cells, so that the components' arrays (fine + 8 cells
    // apart) keep the alignment the transform was planned for.
    a.fine = 4 * fft_friendly_size((std::max<std::int64_t>(2 * modes, 4 * taps) + 3) / 4);
    a.taps = taps;
    a.origin = 0;
    a.cells_per_radian = static_cast<double>(a.fine) / two_pi;
    grid.radians_per_cell = two_pi / static_cast<double>(a.fine);
    return a.fine <= (std::int64_t(1) << 30);
}

// shift * kappa reduced to [-pi, pi] plus a small rest, exactly: Dekker's
// product (no fused operations) and the Cody-Waite reduction. A point's
// value turns by this angle, and the band's shift is large (about Gamma_N /
// (2 d_omega) cells), so its rounding would move every term of the point
// together; exact, the angle keeps only the rounding of kappa itself, which
// the interpolation at kappa shares, and whose effect on the sum is the
// random walk the direct kernel's own roundings make.
double turning_angle(double shift, double kappa)
{
    constexpr double splitter = 134217729.0; // 2^27 + 1
    auto split = [](double v, double &high, double &low) {
        const double c = splitter * v;
        high = c - (c - v);
        low = v - high;
    };
    const double product = shift * kappa;
    double a_high, a_low, b_high, b_low;
    split(shift, a_high, a_low);
    split(kappa, b_high, b_low);
    const double error =
        ((a_high * b_high - product) + a_high * b_low + a_low * b_high) + a_low * b_low;
    return reduce_angle(product) + error;
}

// 1 / Phi(kappa) by the deconvolution's own quadrature: Phi(kappa) =
// half_width * integral of phi(z) cos(kappa half_width z) over [-1, 1].
class inverse_transform {
public:
    inverse_transform()
    {
        double node[quadrature_nodes], weight[quadrature_nodes];
        gauss_legendre(quadrature_nodes, node, weight);
        for (int i = 0; i < half; ++i) {
            const double z = node[i];
            node_[i] = half_width * z;
            phi_[i] = 2.0 * weight[i] * std::exp(beta * (std::sqrt(1.0 - z * z) - 1.0));
        }
    }
    // Factors at the kappa of `count` <= lanes points.
    void at(const double *kappa, int count, double *factor) const
    {
        double angle[lanes * half], sine[lanes * half], cosine[lanes * half];
        for (int p = 0; p < lanes; ++p)
            for (int i = 0; i < half; ++i)
                angle[p * half + i] = p < count ? kappa[p] * node_[i] : 0.0;
        active_kernels().sincos_lanes(angle, sine, cosine, lanes * half);
        for (int p = 0; p < count; ++p) {
            double integral = 0.0;
            for (int i = 0; i < half; ++i)
                integral += phi_[i] * cosine[p * half + i];
            factor[p] = 1.0 / (half_width * integral);
        }
    }
    static constexpr int lanes = 8;

private:
    static constexpr int quadrature_nodes = 32;
    static constexpr int half = quadrature_nodes / 2;
    double node_[half], phi_[half];
};

// The kernel's values over the taps at a point x (radians), and its first
// cell, as spreading places a term there.
void interpolation_taps(const kernel_table &table, const fine_axis &a, double x,
                        std::int64_t &first, double *value)
{
    const double cell = x * a.cells_per_radian;
    const double first_cell = first_tap(a, x);
    const double u = std::min(1.0, std::max(0.0, first_cell - cell + half_width));
    const double y = 2.0 * u - 1.0;
    // Horner's rule across the taps side by side (whole vectors of the
    // padded table), not tap by tap down a chain of dependent steps.
    for (int q = 0; q < padded_taps; ++q)
        value[q] = table.coefficient[kernel_degree][q];
    for (int d = kernel_degree - 1; d >= 0; --d)
        for (int q = 0; q < padded_taps; ++q)
            value[q] = value[q] * y + table.coefficient[d][q];
    first = wrap_cell(a, first_cell);
}

// The points in the order of the cells they read, by a counting sort on
// blocks of cells: read in the caller's order, every point of a random
// layout missed the caches on the grid (a tenth of 10^6 points' head).
void order_by_cell(const fine_axis &a, const double *t, double centre, double step,
                   std::int64_t n, std::int32_t *order, std::int64_t *start, int shift,
                   std::int64_t blocks)
{
    std::fill(start, start + blocks + 1, 0);
    auto block_of = [&](std::int64_t j) {
        return wrap_cell(a, first_tap(a, step * (t[j] - centre))) >> shift;
    };
    for (std::int64_t j = 0; j < n; ++j)
        ++start[block_of(j) + 1];
    for (std::int64_t b = 0; b < blocks; ++b)
        start[b + 1] += start[b];
    for (std::int64_t j = 0; j < n; ++j)
        order[start[block_of(j)]++] = static_cast<std::int32_t>(j);
}

double exponent_of(double h) { return h + 0.5; }

// A batch of terms as spreading takes them.
struct batch_arrays {
    int count = 0;
    double *pos_x, *pos_y, *coef_re, *coef_im, *log_arrival, *cos_phase, *damping;
    std::uint8_t *in_pass;
    std::int32_t *first;
    std::uint64_t *block_mask;
    double cos_sum[chebyshev_damping::max_rank]; // the batch's "-1" sums
    line_terms *raw = nullptr; // the chunks as drawn, for the near points
    int raw_count = 0;

    static std::size_t bytes(int capacity, int group)
    {
        const std::size_t c = static_cast<std::size_t>(capacity);
        return 8 * c * (6 + static_cast<std::size_t>(group)) + 8 * c + 4 * c + 8 * (c / 64 + 1);
    }
    static std::size_t raw_bytes(int capacity)
    {
        return sizeof(line_terms) * static_cast<std::size_t>(capacity / term_chunk);
    }
    void attach(double *memory, int capacity, int group)
    {
        double *field[7];
        for (int f = 0; f < 6; ++f)
            field[f] = memory + std::int64_t(f) * capacity;
        pos_x = field[0];
        pos_y = field[1];
        coef_re = field[2];
        coef_im = field[3];
        log_arrival = field[4];
        cos_phase = field[5];
        damping = memory + std::int64_t(6) * capacity;
        double *after = damping + std::int64_t(group) * capacity;
        in_pass = reinterpret_cast<std::uint8_t *>(after);
        first = reinterpret_cast<std::int32_t *>(after + capacity);
        block_mask = reinterpret_cast<std::uint64_t *>(after + capacity + capacity / 2);
        std::fill(pos_x, pos_x + capacity, 0.0);
    }
};

} // namespace

path scattered_line(const series_key &key, const double *h, const double *t, int n_terms,
                    int n_points, double *out, const options &settings,
                    const scattered_seams &seams)
{
    const int prefix = direct_prefix_terms;
    if (!fast_summation_available() || n_terms <= prefix || n_points < 2 ||
        !all_finite(t, n_points) || !all_finite(h, n_points))
        return path::direct;
    const auto span = std::minmax_element(t, t + n_points);
    const double t_low = *span.first, t_high = *span.second;
    const double extent = std::max(std::fabs(t_low), std::fabs(t_high));
    if (!within_rounding_domain<line_series>(extent, n_terms, h, n_points))
        return path::direct;
    const double centre = t_low + 0.5 * (t_high - t_low);
    double half_span = 0.0;
    for (int j = 0; j < n_points; ++j)
        half_span = std::max(half_span, std::fabs(t[j] - centre));
    if (!(half_span > 0.0))
        return path::direct; // every point the same: nothing to transform

    const allocator &memory = settings.memory ? *settings.memory : default_allocator();
    const kernel_set &kernels = active_kernels();

    // The low rank in h over the fast terms' arrival times.
    const arrival_range arrivals = replay_arrivals(key, prefix, n_terms);
    const auto h_range = std::minmax_element(h, h + n_points);
    const double e_min = exponent_of(*h_range.first), e_max = exponent_of(*h_range.second);
    frequency_grid grid;
    if (!make_frequency_grid(half_span, std::exp(arrivals.log_first), std::exp(arrivals.log_last),
                             grid))
        return path::direct;
    const fine_axis &ay = grid.axis;
    const double cells = static_cast<double>(ay.fine);
    const double terms = static_cast<double>(n_terms - prefix);
    const double points = static_cast<double>(n_points);
    const std::size_t grid_bytes = 16 * static_cast<std::size_t>(array_stride(ay));
    const int per_pass =
        seams.most_per_pass > 0
            ? std::min(seams.most_per_pass, chebyshev_damping::max_rank)
            : static_cast<int>(std::clamp<std::size_t>(
                  default_pass_budget_bytes / grid_bytes, 1,
                  static_cast<std::size_t>(chebyshev_damping::max_rank)));
    // Costs in nanoseconds on one core, as the regular line weighs them: a
    // term drawn and placed per pass, a tap per component, a component's
    // transform and its read-back at every point.
    const chebyshev_damping damping(
        arrivals.log_first, arrivals.log_last, e_min, e_max,
        {terms * (100.0 + 2.0 * taps * 0.15), terms * taps * 0.15,
         cells * (std::log2(cells) * 0.25 + 2.0) + points * taps * 1.0, per_pass, false});
    const int rank = damping.rank();
    if (rank == 0)
        return path::direct;
    const int group = std::min(rank, per_pass);
    const int passes = (rank + group - 1) / group;
    {
        const double direct_cost = static_cast<double>(n_terms) * points * (rank > 1 ? 12.0 : 9.0);
        const double fast_cost = 2e5 + prefix * points * 9.0 + points * 80.0 +
                                 passes * terms * 100.0 +
                                 damping.mean_components() * terms * taps * 0.3 +
                                 rank * (cells * std::log2(cells) + 2.0 * cells + points * 20.0);
        if (!settings.force_fast && !(fast_cost < direct_cost))
            return path::direct;
    }

    // Points where every fast term's phase is tiny are summed directly, as
    // on a regular line: the fast sum's error scales with the undamped
    // sizes, their terms nearly vanish.
    const double first_fast_arrival =
        std::exp(replay_arrivals(key, prefix - 1, prefix).log_first);
    const double threshold =
        near_origin_threshold<line_series>(extent, n_terms, h, n_points, first_fast_arrival);
    auto near_origin_point = [&](int j) {
        const double reach = std::fabs(t[j]);
        return reach * first_fast_arrival < threshold &&
               near_origin_node<line_series>(reach, line_series::damping_exponent(h[j]),
                                                     first_fast_arrival, n_terms, threshold);
    };
    std::int64_t near_count = 0;
    for (int j = 0; j < n_points; ++j)
        near_count += t[j] != 0.0 && near_origin_point(j);
    near_origin near(memory);
    if (!near.reserve(near_count))
        return path::direct;
    // Every point at the origin keeps what the prefix gave it; all of them
    // are listed (near_origin holds one), repeats included.
    std::int64_t origins = 0;
    for (int j = 0; j < n_points; ++j)
        origins += t[j] == 0.0;
    for (int j = 0; j < n_points; ++j)
        if (t[j] != 0.0 && near_origin_point(j))
            near.add(j, h[j], t[j], 0.0);

    const int capacity = seams.batch > 0 ? std::min(seams.batch, batch_terms) : batch_terms;
    if (capacity % term_chunk != 0 || capacity % chebyshev_damping::lanes != 0)
        return path::direct;
    const std::int64_t point_block = seams.point_block > 0 ? seams.point_block : default_point_block;
    const std::int64_t stride = array_stride(ay);
    // Blocks of 2^order_shift cells (64 KiB of one component), at least 2.
    constexpr int order_shift = 12;
    const std::int64_t order_blocks = (ay.fine >> order_shift) + 1;
    buffer grids(memory), series(memory), per_point(memory), batch_memory(memory),
        factor(memory), origin_index(memory), point_order(memory), batch_table(memory),
        slot_table(memory);
    const std::int64_t batches = blocks_of(n_terms - prefix, capacity);
    const std::size_t n = static_cast<std::size_t>(n_points);
    const int threads = threads_for(
        9.0 * prefix * points + passes * (terms * 60.0 + cells * std::log2(cells)), settings);
    // A slot per member: a round draws as many batches as the team has
    // members (fewer only at the end of a pass).
    const int slot_count = threads;
    const bool keep_raw = near.count > 0;
    const std::size_t slot_bytes = (batch_arrays::bytes(capacity, group) +
                                    (keep_raw ? batch_arrays::raw_bytes(capacity) : 0) + 63) /
                                   64 * 64;
    // The replay's two windows of logarithms.
    constexpr std::int64_t replay_window = std::int64_t(replay_batch) * 64;
    if (!grids.allocate(16 * static_cast<std::size_t>(stride) * group) ||
        !series.allocate(8 * n) || !per_point.allocate(8 * n * (rank > 1 ? 7 : 5)) ||
        !batch_memory.allocate(slot_bytes * static_cast<std::size_t>(slot_count) +
                               16 * static_cast<std::size_t>(replay_window)) ||
        !slot_table.allocate(sizeof(batch_arrays) * static_cast<std::size_t>(slot_count)) ||
        !factor.allocate(8 * static_cast<std::size_t>(ay.nodes)) ||
        !batch_table.allocate(28 * static_cast<std::size_t>(batches)) ||
        !point_order.allocate(4 * n + 8 * static_cast<std::size_t>(order_blocks + 1)) ||
        !origin_index.allocate(16 * static_cast<std::size_t>(std::max<std::int64_t>(origins, 1))))
        return path::direct;
    fft_plan plan;
    // One transform, run on each component's array in turn: the arrays lie
    // a whole number of 64 bytes apart.
    if (!plan.create(1, ay.fine, 1, grids.data()))
        return path::direct;
    kernel_table table;
    fit_kernel(table);
    const fine_axis ax = make_axis(1);
    std::int64_t *origin_at = reinterpret_cast<std::int64_t *>(origin_index.data());
    double *origin_value = origin_index.data() + std::max<std::int64_t>(origins, 1);
    {
        std::int64_t k = 0;
        for (int j = 0; j < n_points; ++j)
            if (t[j] == 0.0)
                origin_at[k++] = j;
    }
    // Per batch: the arrival time before its first term, its first term
    // (the replay's marks), its place in a pass's list, the components its
    // terms need.
    double *batch_arrival = batch_table.data();
    std::int64_t *batch_marks = reinterpret_cast<std::int64_t *>(batch_arrival + batches);
    std::int64_t *pass_list = batch_marks + batches;
    std::int32_t *batch_needs = reinterpret_cast<std::int32_t *>(pass_list + batches);
    for (std::int64_t b = 0; b < batches; ++b)
        batch_marks[b] = prefix + b * capacity;
    std::int64_t pass_count = 0;
    std::int32_t *order = reinterpret_cast<std::int32_t *>(point_order.data());
    order_by_cell(ay, t, centre, grid.step, n_points, order,
                  reinterpret_cast<std::int64_t *>(point_order.data()) + (n + 1) / 2, order_shift,
                  order_blocks);
    double *sum = series.data();
    double *phi_inverse = per_point.data();
    double *place = phi_inverse + n;     // the point's x = d_omega tau
    double *fast_part = phi_inverse + 2 * n;
    double *turn_cos = phi_inverse + 3 * n, *turn_sin = phi_inverse + 4 * n;
    double *node_scale = rank > 1 ? phi_inverse + 5 * n : nullptr;
    double *node_u = rank > 1 ? phi_inverse + 6 * n : nullptr;
    batch_arrays *slots = reinterpret_cast<batch_arrays *>(slot_table.data());
    for (int k = 0; k < slot_count; ++k) {
        double *memory_k = batch_memory.data() + k * (slot_bytes / 8);
        batch_arrays *sl = new (&slots[k]) batch_arrays;
        sl->attach(memory_k, capacity, group);
        if (keep_raw)
            sl->raw = reinterpret_cast<line_terms *>(
                memory_k + batch_arrays::bytes(capacity, group) / 8);
    }
    double *replay_logs = batch_memory.data() + slot_count * (slot_bytes / 8);
    const inverse_transform transform;
    double minus_one[chebyshev_damping::max_rank] = {};

    const std::int64_t point_tasks = blocks_of(n_points, point_block);
    const int shift = region_shift(ay);
    std::int64_t batches_done = 0;
    std::atomic<bool> failed{false};
    // Draws batch b into a slot: its terms' positions and weights, the
    // damping of components [k0, k0 + count) and their "-1" sums, each in
    // the order of the terms; in the first pass also the components its
    // terms need and, with near points, its chunks as drawn.
    auto draw_batch = [&](batch_arrays &sl, std::int64_t b, int k0, int count, bool raw_kept) {
        std::int64_t term = prefix + b * capacity;
        const std::int64_t end = std::min<std::int64_t>(n_terms, term + capacity);
        SplitMix64 draws = term_generator(key, term);
        double arrival = batch_arrival[b];
        sl.count = 0;
        sl.raw_count = 0;
        line_terms own_raw;
        fast_terms chunk;
        while (term < end) {
            const int drawn = static_cast<int>(std::min<std::int64_t>(term_chunk, end - term));
            line_terms &raw = raw_kept ? sl.raw[sl.raw_count++] : own_raw;
            draw_line_terms(draws, key.mode, arrival, drawn, raw);
            term += drawn;
            double centre_phase[term_chunk];
            for (int i = 0; i < term_chunk; ++i)
                centre_phase[i] = i < drawn ? centre * raw.signed_arrival[i] : 0.0;
            set_term_weights(chunk, drawn, centre_phase, raw.log_arrival, raw.cos_phase,
                             raw.sin_phase);
            for (int i = 0; i < drawn; ++i) {
                const int at = sl.count + i;
                const double frequency = raw.signed_arrival[i];
                sl.pos_y[at] = (std::fabs(frequency) * grid.cells_per_frequency - grid.shift) *
                               grid.radians_per_cell;
                sl.coef_re[at] = chunk.coef_re[i];
                sl.coef_im[at] = frequency < 0.0 ? -chunk.coef_im[i] : chunk.coef_im[i];
                sl.log_arrival[at] = chunk.log_arrival[i];
                sl.cos_phase[at] = chunk.cos_phase[i];
            }
            sl.count += drawn;
        }
        const int m = sl.count;
        if (k0 == 0) {
            // The components of the terms at both ends of the batch, widened
            // as the call's range is for the rounding of the logarithms.
            constexpr double margin = 1e-9;
            batch_needs[b] = std::max(damping.components_at(sl.log_arrival[0] - margin),
                                      damping.components_at(sl.log_arrival[m - 1] + margin));
        }
        double *d = sl.damping;
        for (int i = 0; i < m; ++i)
            d[i] = -damping.middle() * (sl.log_arrival[i] - damping.log_centre());
        kernels.exp_lanes(d, d, m);
        if (rank == 1) {
            for (int i = 0; i < m; ++i)
                sl.in_pass[i] = 1;
            double z = 0.0;
            for (int i = 0; i < m; ++i)
                z += d[i] * sl.cos_phase[i];
            sl.cos_sum[0] = z;
        } else {
            constexpr int lanes = chebyshev_damping::lanes;
            double lane_sum[chebyshev_damping::max_rank * lanes];
            std::fill(lane_sum, lane_sum + count * lanes, 0.0);
            for (int n0 = (m - 1) / lanes * lanes; n0 >= 0; n0 -= lanes)
                damping.weights(sl.log_arrival + n0, d + n0, std::min(lanes, m - n0), k0, count,
                                d + n0 * count, sl.in_pass + n0, sl.cos_phase + n0, lane_sum);
            for (int g = 0; g < count; ++g) {
                double z = 0.0;
                for (int i = 0; i < lanes; ++i)
                    z += lane_sum[g * lanes + i];
                sl.cos_sum[g] = z;
            }
        }
        first_cells(ay, sl.pos_y, m, sl.first);
        for (int b0 = 0; b0 < m; b0 += mask_block) {
            std::uint64_t mask = 0;
            for (int i = b0; i < std::min(m, b0 + mask_block); ++i)
                mask |= footprint_mask(ay, shift, sl.first[i]);
            sl.block_mask[b0 / mask_block] = mask;
        }
    };
    auto work = [&](int member, thread_team &team) {
        const int members = team.members();
        std::int64_t task;
        // The direct prefix at every point.
        while (team.take(point_tasks, task)) {
            const std::int64_t j0 = task * point_block,
                               j1 = std::min<std::int64_t>(n_points, j0 + point_block);
            std::fill(sum + j0, sum + j1, 0.0);
            SplitMix64 draws = term_generator(key, 0);
            double arrival = 0.0;
            line_terms first_terms;
            for (int chunk = 0; chunk < prefix; chunk += term_chunk) {
                draw_line_terms(draws, key.mode, arrival, term_chunk, first_terms);
                kernels.line(first_terms, h + j0, t + j0, j1 - j0, sum + j0, false);
            }
        }
        team.sync();
        // Each point's factors, in the order of the cells they read: where
        // it reads, its deconvolution and its share of the components.
        while (team.take(point_tasks, task)) {
            const std::int64_t p0 = task * point_block,
                               p1 = std::min<std::int64_t>(n_points, p0 + point_block);
            for (std::int64_t p = p0; p < p1; ++p) {
                const std::int64_t j = order[p];
                place[p] = grid.step * (t[j] - centre);
                fast_part[p] = 0.0;
                if (rank > 1) {
                    node_scale[p] = damping.node_scale(exponent_of(h[j]));
                    node_u[p] = damping.node_position(exponent_of(h[j]));
                }
            }
            for (std::int64_t p = p0; p < p1; p += inverse_transform::lanes) {
                const int lanes =
                    static_cast<int>(std::min<std::int64_t>(inverse_transform::lanes, p1 - p));
                transform.at(place + p, lanes, phi_inverse + p);
                double angle[inverse_transform::lanes], sine[inverse_transform::lanes],
                    cosine[inverse_transform::lanes];
                for (int i = 0; i < inverse_transform::lanes; ++i)
                    angle[i] = i < lanes ? turning_angle(grid.shift, place[p + i]) : 0.0;
                kernels.sincos_lanes(angle, sine, cosine, inverse_transform::lanes);
                for (int i = 0; i < lanes; ++i) {
                    turn_cos[p + i] = cosine[i];
                    turn_sin[p + i] = sine[i];
                }
            }
        }
        team.sync();
        // The points at the origin receive exactly 0 from every term: they
        // keep their prefix sums, as the direct kernel gives them.
        if (member == 0) {
            near.take_prefix(sum);
            for (std::int64_t k = 0; k < origins; ++k)
                origin_value[k] = sum[origin_at[k]];
        }
        team.sync();

        // Where every batch starts: the arrival time after its first term's
        // predecessors, replayed from the increments alone.
        replay_on_team(team, member, key, batch_marks, batches, batch_arrival, replay_logs,
                       replay_window);
        team.sync();
        const share own = share_of(ay.fine, member, members);
        const grid_part part{own.begin, own.end};
        for (int k0 = 0; k0 < rank; k0 += group) {
            const int count = std::min(rank, k0 + group) - k0;
            const bool first_pass = k0 == 0;
            // Clear the grids.
            for (int g = 0; g < count; ++g) {
                double *array = grids.data() + 2 * g * stride;
                std::fill(array + 2 * own.begin, array + 2 * own.end, 0.0);
            }
            // The pass's batches: every one in the first pass, later only
            // those whose terms need some of its components (the earliest
            // arrival times, far below the centre of the low rank).
            if (member == 0) {
                pass_count = 0;
                for (std::int64_t b = 0; b < batches; ++b)
                    if (first_pass || batch_needs[b] > k0)
                        pass_list[pass_count++] = b;
                batches_done += pass_count;
            }
            team.sync();
            // In rounds: the members draw one batch a slot, each from its
            // own first draw and arrival time, with its damping and its
            // share of the "-1" sums; then member 0 adds those shares and
            // the near points' direct terms in the batches' order, and every
            // member spreads the round's batches, in order, into its own
            // cells. So no sum depends on the team.
            for (std::int64_t round = 0; round < pass_count; round += slot_count) {
                const int in_round =
                    static_cast<int>(std::min<std::int64_t>(slot_count, pass_count - round));
                while (team.take(in_round, task))
                    draw_batch(slots[task], pass_list[round + task], k0, count,
                               first_pass && near.count > 0);
                team.sync();
                if (member == 0)
                    for (int r = 0; r < in_round; ++r) {
                        const batch_arrays &sl = slots[r];
                        for (int g = 0; g < count; ++g)
                            minus_one[k0 + g] += sl.cos_sum[g];
                        if (first_pass)
                            for (int c = 0; c < sl.raw_count; ++c)
                                kernels.line(sl.raw[c], near.h, near.x, near.count, near.value,
                                             false);
                    }
                for (int r = 0; r < in_round; ++r) {
                    const batch_arrays &sl = slots[r];
                    const sorted_terms spread{sl.count,   sl.pos_x,   sl.pos_y,    sl.coef_re,
                                              sl.coef_im, sl.damping, count,       sl.in_pass,
                                              sl.first,   sl.block_mask};
                    spread_part(table, ax, ay, spread, count, stride, part, grids.data());
                }
                team.sync();
            }

            // Deconvolve the modes the terms filled (the rest are 0),
            // transform.
            if (first_pass)
                while (team.take(deconvolution_tasks(ay), task))
                    deconvolution(ay, task, factor.data());
            team.sync();
            const std::int64_t modes = ay.nodes, centre_mode = modes / 2;
            while (team.take(count, task)) {
                double *array = grids.data() + 2 * task * stride;
                for (std::int64_t k = 0; k < modes; ++k) {
                    const std::int64_t mode = k - centre_mode;
                    const std::int64_t cell = mode < 0 ? mode + ay.fine : mode;
                    array[2 * cell] *= factor.data()[k];
                    array[2 * cell + 1] *= factor.data()[k];
                }
            }
            team.sync();
            while (team.take(count, task)) {
                if (!plan.execute_row(grids.data() + 2 * task * stride, 0))
                    failed.store(true);
            }
            team.sync();
            if (failed.load())
                return;

            // The read-back: each point interpolates every component of the
            // pass, with its deconvolution and its share of each.
            while (team.take(point_tasks, task)) {
                const std::int64_t j0 = task * point_block,
                                   j1 = std::min<std::int64_t>(n_points, j0 + point_block);
                alignas(64) double value[padded_taps];
                for (std::int64_t p = j0; p < j1; ++p) {
                    std::int64_t first;
                    interpolation_taps(table, ay, place[p], first, value);
                    double share[chebyshev_damping::max_rank];
                    if (rank == 1) {
                        share[0] = 1.0;
                    } else {
                        double previous = 1.0, current = node_u[p];
                        for (int k = 0; k < k0 + count; ++k) {
                            if (k >= k0)
                                share[k - k0] = node_scale[p] * previous;
                            const double next = 2.0 * node_u[p] * current - previous;
                            previous = current;
                            current = next;
                        }
                    }
                    double total = fast_part[p];
                    for (int g = 0; g < count; ++g) {
                        const double *array = grids.data() + 2 * g * stride;
                        double real = 0.0, imaginary = 0.0;
                        const std::int64_t before_wrap =
                            std::min<std::int64_t>(taps, ay.fine - first);
                        for (std::int64_t q = 0; q < before_wrap; ++q) {
                            real += value[q] * array[2 * (first + q)];
                            imaginary += value[q] * array[2 * (first + q) + 1];
                        }
                        for (std::int64_t q = before_wrap; q < taps; ++q) {
                            real += value[q] * array[2 * (first + q - ay.fine)];
                            imaginary += value[q] * array[2 * (first + q - ay.fine) + 1];
                        }
                        const double turned = real * turn_cos[p] - imaginary * turn_sin[p];
                        const double mode = turned * phi_inverse[p];
                        total += share[g] * (mode - minus_one[k0 + g]);
                    }
                    fast_part[p] = total;
                }
            }
            team.sync();
        }
        // Each point's prefix and fast sums together.
        while (team.take(point_tasks, task)) {
            const std::int64_t p0 = task * point_block,
                               p1 = std::min<std::int64_t>(n_points, p0 + point_block);
            for (std::int64_t p = p0; p < p1; ++p)
                sum[order[p]] += fast_part[p];
        }
        team.sync();
        if (member == 0) {
            near.put_back(sum);
            for (std::int64_t k = 0; k < origins; ++k)
                sum[origin_at[k]] = origin_value[k];
        }
    };
    thread_team::run(threads, work);
    if (failed.load())
        return path::direct;
    for (int j = 0; j < n_points; ++j) {
        const double total = out[j] + sum[j];
        out[j] = total + total;
    }
    if (seams.ran)
        *seams.ran = {rank, group, passes, batches_done, ay.fine, near.count};
    return path::fast;
}

} // namespace fast
} // namespace quorval
