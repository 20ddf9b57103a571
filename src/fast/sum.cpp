// The fast sum's driver. fast_sum::run takes the low-rank components in
// passes of as many as fit the memory budget. Each pass clears the grids'
// live columns, then runs in rounds: the members draw a fixed number of
// batches of terms, clear the columns those terms reach beyond the live
// ones, and spread them. Then the grids are transformed in their layout
// (half rows, a line's arrays of their own, or complex rows) and the pass's
// components read back into the nodes. The first pass spreads every batch,
// later ones only those whose terms have components in them.
//
// Batch b always holds the same terms, drawn from a generator that jumps to
// its first draw and the arrival time a replay found for it, sorted by
// where they land. Each member spreads only into its own part of the grids,
// every batch in order, so that every cell receives its terms in the same
// order whatever the number of members. The FFT's rows and column blocks,
// the read-back and the per-node tables are split by node or by row, each
// computed by one member in full. So the bits never depend on the thread
// count.
#include "fast/fast_sum.h"

#include "fast/damping.h"
#include "fast/fold.h"
#include "fast/spreading.h"
#include "shared/fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace quorval {
namespace fast {

bool fast_summation_available() { return fft_available; }

namespace {

// A budget for the oversampled grids of one pass over the terms: groups of
// components share a pass when they fit, otherwise one component per pass.
// Each pass places every term again (its kernel polynomials, about as much
// as spreading two components), so fewer, larger passes gain, on large
// fields most.
constexpr std::size_t default_group_budget_bytes = std::size_t(128) << 20;
// Batches a round draws per thread (fewer rounds, fewer waits for the
// slowest member), within a budget for their memory.
constexpr int slots_per_thread = 8;
constexpr std::size_t slot_budget_bytes = std::size_t(64) << 20;
// Every batch is kept across the passes when that takes at most the larger
// of this and one pass's grids.
constexpr std::size_t keep_budget_bytes = std::size_t(64) << 20;
// With many batches (strided_batches_default, 2^21 terms) they are summed
// every batch_stride-th in turn (0, 16, 32, ..., then 1, 17, ...), the same
// order whatever the team, so that the batches of one round spread over the
// whole range of arrival times: their terms then cover the whole grid, not
// the ring of frequencies that consecutive arrival times reach, and the
// members' parts of it are wide, so that fewer terms reach two parts and
// are placed twice, which lets a large team gain more over one thread.
// With fewer, consecutive batches reuse each other's cache lines (on one
// thread the strided order is slower), and a team of one draws each where
// the last one stopped instead of replaying the arrival times.
constexpr std::int64_t batch_stride = 16;
// Nodes per task of the per-node steps (weights, read-back).
constexpr std::int64_t node_block = 4096;
// Nodes whose shares of the components the read-back forms side by side.
constexpr int gather_lanes = 8;
// Cells per unit of the split axis by which members' parts are balanced:
// a power of two (a term's unit is then a shift), at least 4, and at most
// 4096 units.
constexpr int least_unit_shift = 2;
constexpr std::int64_t most_units = 4096;
// The share of a term's spreading that its placement takes (the kernel's
// polynomials on both axes), paid by every part it reaches; the rest goes
// with its rows.
constexpr double placement_share = 0.45;
static_assert(batch_terms % term_chunk == 0, "batches hold whole chunks");

// Rough costs in nanoseconds on one current x86-64 core (AVX2), from the
// benchmarks: a fixed set-up, a term drawn and placed per pass, a term per
// component, a spread cell per component, an FFT cell per log2 of the size,
// a node gathered.
constexpr double set_up_cost = 2e5, per_term_cost = 250.0, per_component_term = 10.0,
                 per_cell = 0.7, per_fft_cell = 1.0, per_node = 3.0;

double term_component_cost(const fine_axis &ax, const fine_axis &ay)
{
    return per_component_term + static_cast<double>(ax.taps) * ay.taps * per_cell;
}

// Cells a component's transform and clearing take: half of them on half rows.
double transformed_cells(const fine_axis &ax, const fine_axis &ay)
{
    const double cells = static_cast<double>(ax.fine) * static_cast<double>(ay.fine);
    return half_rows(ax, ay) ? 0.5 * cells : cells;
}

double component_cost(const fine_axis &ax, const fine_axis &ay)
{
    const double cells = transformed_cells(ax, ay);
    return cells * std::log2(cells + 1.0) * per_fft_cell +
           static_cast<double>(ax.nodes) * static_cast<double>(ay.nodes) * per_node;
}

// What the centre of the low rank weighs, in nanoseconds on one core (see
// chebyshev_damping::costs), the fast terms taken as one per unit of Gamma
// over the range: a term drawn and placed (about two components' taps) per
// pass; a spread tap, dearer on a grid, whose footprints of eight
// components stream through L2, than on a single row, whose footprint stays
// in L1; a component's transform per cell and log2 of the size, its
// clearing and packing per cell and its read-back per node. The figures
// are fitted to the benchmarks of a long line and a large grid.
chebyshev_damping::costs component_costs(const fast_problem &p, const arrival_range &r,
                                         int components_per_pass)
{
    const fine_axis ax = make_axis(p.n_x), ay = make_axis(p.n_y);
    const double terms = std::max(1.0, std::exp(r.log_last) - std::exp(r.log_first));
    const double taps = static_cast<double>(ax.taps) * ay.taps;
    const double cells = transformed_cells(ax, ay);
    const bool rows = ax.taps > 1 && ay.taps > 1;
    const double tap_cost = rows ? 0.45 : 0.15;
    return {terms * (100.0 + 2.0 * taps * tap_cost), terms * taps * tap_cost,
            cells * (std::log2(cells + 1.0) * 0.25 + 2.0) +
                2.0 * static_cast<double>(ax.nodes) * static_cast<double>(ay.nodes),
            components_per_pass, rows};
}

// The range of the nodes' damping exponents.
struct exponent_range {
    double low, high;
};
exponent_range damping_exponent_range(const fast_problem &problem)
{
    constexpr int block = 64;
    double e[block];
    problem.shape.damping_exponents(problem.h, 1, e);
    exponent_range range{e[0], e[0]};
    const std::int64_t nodes = problem.n_x * problem.n_y;
    for (std::int64_t j0 = 1; j0 < nodes; j0 += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, nodes - j0));
        problem.shape.damping_exponents(problem.h + j0, n, e);
        for (int i = 0; i < n; ++i) {
            range.low = std::min(range.low, e[i]);
            range.high = std::max(range.high, e[i]);
        }
    }
    return range;
}

fast_problem with_arrival_range(fast_problem problem, const series_key &key, int n_terms)
{
    // Constant h needs no low rank, so no range of log Gamma either.
    if (!all_equal(problem.h, problem.n_x * problem.n_y))
        problem.arrivals = replay_arrivals(key, problem.prefix_terms, n_terms);
    return problem;
}

} // namespace

prepared_sum::prepared_sum(const series_key &key, int n_terms, const fast_problem &problem,
                           const options &settings)
    : memory_(settings.memory ? *settings.memory : default_allocator()),
      problem_(with_arrival_range(problem, key, n_terms)), n_terms_(n_terms),
      force_fast_(settings.force_fast), ran_(settings.ran),
      sum_(problem_, memory_,
           settings.group_budget_bytes ? settings.group_budget_bytes : default_group_budget_bytes,
           settings.group_budget_bytes || problem_.n_x == 1 || problem_.n_y == 1
               ? chebyshev_damping::max_rank
               : most_components_per_pass,
           settings.strided_from_batches),
      work_(memory_)
{
}

bool prepared_sum::worth_it() const
{
    return sum_.applies() && (force_fast_ || sum_.beats_direct(n_terms_));
}

double *prepared_sum::ready(int threads, std::int64_t near_nodes)
{
    if (!worth_it())
        return nullptr;
    const std::int64_t nodes = problem_.n_x * problem_.n_y;
    if (!work_.allocate(8 * static_cast<std::size_t>(nodes)) ||
        !sum_.prepare(threads, n_terms_, near_nodes))
        return nullptr;
    if (ran_)
        *ran_ = {sum_.rank(), sum_.group()};
    return work_.data();
}

// ----------------------------------------------------------- fast sum ----

namespace {

// One batch of terms, laid out in spreading order (see term_batch).
struct slot {
    int count = 0;
    double *pos_x, *pos_y, *coef_re, *coef_im, *cos_phase, *log_arrival, *damping;
    // With several components, the slot's terms' share of each pass
    // component's "-1" sum.
    double *cos_sum;
    // The pass's components each term has (the rest of its damping is 0).
    std::uint8_t *in_pass;
    std::int32_t *first;
    std::uint64_t *block_mask; // see sorted_terms
    // The batch's chunks as drawn, kept in the first pass for the nodes
    // near the origin (see near_origin), which take them in order.
    raw_chunk *raw;
    int raw_count = 0;
    int components = 0; // the pass's, whose damping the slot holds
    // On half rows, the stored y cell after the last one its terms reach.
    std::int64_t y_end = 0;

    sorted_terms terms() const
    {
        return {count,  pos_x,      pos_y, coef_re, coef_im, damping,
                components, in_pass, first, block_mask};
    }
};

} // namespace

struct fast_sum::impl {
    fast_problem problem;
    fine_axis ax, ay;
    // The columns of the half the rows store: at least those any term
    // reaches (from problem.y_reach; all of them off half rows).
    std::int64_t live_limit;
    fine_axis sy; // the y axis as spread and stored (stored_axis)
    std::int64_t nodes = 0, cells = 0;
    int group = 1;
    chebyshev_damping damping;
    kernel_table table;
    buffer grids, weights, factor_x, factor_y, slot_table, slot_memory, draw_memory, histograms,
        arrivals, starts, pass_batches, row_scratch;
    fft_plan plan;      // a pass of `group` components
    fft_plan last_plan; // the last pass, when fewer are left for it
    real_half_plan half_plan, last_half_plan; // the same for half rows

    // Set by prepare().
    std::int64_t n_terms = 0, batches = 0, units = 0, unit_cells = 1;
    int unit_shift = 0, region_shift = 0; // log2 of unit_cells; see fast::region_shift
    std::int64_t stride = 1; // see batch_stride
    std::int64_t strided_from = strided_batches_default;
    int slot_count = 0, threads = 1;
    bool kept = false;               // every batch stays drawn across the passes
    std::int64_t near_count = 0;     // nodes summed directly near the origin
    // A team of one sets each batch's arrival time as it draws the one
    // before (batches are then drawn in order).
    bool arrivals_follow = false;
    slot *slots = nullptr;

    // Shared by the members while they run: the "-1" sums of every
    // component, all summed in the first pass.
    double minus_one[chebyshev_damping::max_rank];
    std::atomic<bool> failed{false};

    // The positions in the batch order of the batches the pass spreads,
    // and how many (set by pass_order).
    std::int64_t pass_count = 0;
    std::int64_t batches_spread = 0; // over the passes so far
    std::int64_t live_reached = 0;   // see fast_sum::live_columns

    impl(const fast_problem &p, const allocator &m, const chebyshev_damping &d)
        : problem(p), ax(make_axis(p.n_x)), ay(make_axis(p.n_y)),
          live_limit(live_columns_within(ax, ay, p.y_reach)),
          sy(stored_axis(ax, ay, live_limit)),
          nodes(p.n_x * p.n_y),
          cells(ax.fine * ay.fine), damping(d), grids(m), weights(m), factor_x(m), factor_y(m),
          slot_table(m), slot_memory(m), draw_memory(m), histograms(m), arrivals(m),
          starts(m), pass_batches(m), row_scratch(m)
    {
    }

    std::size_t weight_bytes(int rank) const
    {
        return rank > 1 ? 8 * static_cast<std::size_t>(nodes) : 0;
    }
    std::int64_t split_fine() const { return split_by_rows(ax) ? ax.fine : ay.fine; }
    std::size_t pass_grid_bytes() const
    {
        return 16 * static_cast<std::size_t>(ax.fine * row_pitch(ax, sy, group));
    }
    static std::size_t rounded(std::size_t bytes) { return (bytes + 63) / 64 * 64; }
    std::size_t raw_bytes() const
    {
        return near_count > 0 ? rounded(sizeof(raw_chunk) * (batch_terms / term_chunk)) : 0;
    }
    std::size_t slot_bytes() const
    {
        return 6 * rounded(8 * batch_terms) + rounded(8 * batch_terms * std::size_t(group)) +
               rounded(8 * std::size_t(group)) + rounded(batch_terms) + rounded(4 * batch_terms) +
               rounded(8 * (batch_terms / mask_block)) + raw_bytes();
    }
    // A member's scratch area for the half rows' last transforms (none
    // without half rows), a whole number of 64 bytes.
    std::size_t scratch_row_bytes() const
    {
        return half_rows(ax, ay) ? rounded(real_half_plan::scratch_bytes(ay.fine, group)) : 0;
    }
    double *scratch_row(int member) const
    {
        return row_scratch.data() + member * (scratch_row_bytes() / 8);
    }
    // Memory that does not depend on the number of batches held.
    std::size_t member_bytes() const
    {
        return static_cast<std::size_t>(threads) *
               (term_batch::bytes() + 12 * static_cast<std::size_t>(units) + 8 +
                scratch_row_bytes());
    }

    bool allocate(int rank, int team, std::int64_t terms, std::int64_t near_nodes)
    {
        n_terms = terms;
        threads = team;
        batches = blocks_of(terms - problem.prefix_terms, batch_terms);
        stride = batches >= strided_from ? batch_stride : 1;
        unit_shift = least_unit_shift;
        while ((std::int64_t(most_units) << unit_shift) < split_fine())
            ++unit_shift;
        unit_cells = std::int64_t(1) << unit_shift;
        units = blocks_of(split_fine(), unit_cells);
        region_shift = fast::region_shift(split_by_rows(ax) ? ax : ay);
        near_count = near_nodes;
        // Every batch stays drawn across the passes when that fits beside
        // the grids; otherwise each round draws a few per thread again in
        // every pass. (Batches that keep their chunks for the nodes near the
        // origin are too large to keep.)
        const std::size_t one = slot_bytes();
        const std::size_t keep_budget = std::max(keep_budget_bytes, pass_grid_bytes());
        kept = rank > group && near_count == 0 &&
               one * static_cast<std::size_t>(batches) <= keep_budget;
        // A team of one with several components draws and spreads one batch
        // at a time: its damping weights (8 bytes a term per component) are
        // then still in the L2 cache when it is spread, not stored to and
        // loaded from the L3 cache. With one component the grid of a short
        // line stays cached across a round's batches instead, which one
        // batch a round would lose.
        const bool alone_with_several = threads == 1 && group > 1;
        const std::int64_t wanted_slots =
            alone_with_several ? 1 : slots_per_thread * std::int64_t(threads);
        slot_count = static_cast<int>(
            kept ? batches
                 : std::clamp<std::int64_t>(
                       std::min<std::int64_t>(wanted_slots,
                                              static_cast<std::int64_t>(slot_budget_bytes / one)),
                       1, std::max<std::int64_t>(batches, 1)));
        if (!grids.allocate(pass_grid_bytes()))
            return false;
        if (!slot_table.allocate(sizeof(slot) * static_cast<std::size_t>(slot_count)) ||
            !slot_memory.allocate(one * static_cast<std::size_t>(slot_count)) ||
            !draw_memory.allocate(term_batch::bytes() * static_cast<std::size_t>(threads)) ||
            !histograms.allocate(12 * static_cast<std::size_t>(units * threads) +
                                 8 * static_cast<std::size_t>(threads)) ||
            !arrivals.allocate(8 * static_cast<std::size_t>(std::max<std::int64_t>(batches, 1))) ||
            !starts.allocate(8 * static_cast<std::size_t>(std::max<std::int64_t>(batches, 1))) ||
            !pass_batches.allocate(8 * static_cast<std::size_t>(std::max<std::int64_t>(batches, 1))) ||
            !factor_x.allocate(8 * static_cast<std::size_t>(problem.n_x)) ||
            !factor_y.allocate(8 * static_cast<std::size_t>(problem.n_y)) ||
            (half_rows(ax, ay) &&
             !row_scratch.allocate(scratch_row_bytes() * static_cast<std::size_t>(threads))) ||
            (rank > 1 && !weights.allocate(8 * static_cast<std::size_t>(nodes))))
            return false;
        for (std::int64_t b = 0; b < batches; ++b)
            batch_starts()[b] = problem.prefix_terms + b * batch_terms;
        // Lay out the slots: every field on a 64-byte boundary.
        slots = reinterpret_cast<slot *>(slot_table.data());
        auto *place = reinterpret_cast<unsigned char *>(slot_memory.data());
        auto take = [&](std::size_t bytes) {
            unsigned char *at = place;
            place += rounded(bytes);
            return at;
        };
        for (int t = 0; t < slot_count; ++t) {
            slot &sl = *new (&slots[t]) slot;
            sl.pos_x = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.pos_y = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.coef_re = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.coef_im = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.cos_phase = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.log_arrival = reinterpret_cast<double *>(take(8 * batch_terms));
            sl.damping = reinterpret_cast<double *>(take(8 * batch_terms * std::size_t(group)));
            sl.cos_sum = reinterpret_cast<double *>(take(8 * std::size_t(group)));
            sl.in_pass = take(batch_terms);
            sl.first = reinterpret_cast<std::int32_t *>(take(4 * batch_terms));
            sl.block_mask = reinterpret_cast<std::uint64_t *>(take(8 * (batch_terms / mask_block)));
            sl.raw = reinterpret_cast<raw_chunk *>(take(raw_bytes()));
        }
        return true;
    }

    // The member's running sums of all members' histograms (units + 1).
    std::int64_t *running_sum(int member) const
    {
        return reinterpret_cast<std::int64_t *>(histograms.data()) + member * (units + 1);
    }
    std::int32_t *histogram(int member) const
    {
        return reinterpret_cast<std::int32_t *>(running_sum(threads)) + member * units;
    }

    // Per node: the scale of its share of every component.
    void fill_weights(std::int64_t begin, std::int64_t end)
    {
        double *weight = weights.data();
        double e[gather_lanes];
        for (std::int64_t j0 = begin; j0 < end; j0 += gather_lanes) {
            const int n = static_cast<int>(std::min<std::int64_t>(gather_lanes, end - j0));
            problem.shape.damping_exponents(problem.h + j0, n, e);
            for (int i = 0; i < n; ++i)
                weight[j0 + i] = damping.node_scale(e[i]);
        }
    }

    // The shares of components [k0, k0 + count) of nodes [j0, j0 + n),
    // n <= gather_lanes: each node's scale times the Chebyshev polynomials
    // at its exponent, by their recurrence (within a few units of rounding
    // per degree on [-1, 1]), the nodes side by side (one node's recurrence
    // is a chain of dependent operations).
    void node_weights(std::int64_t j0, int n, int k0, int count,
                      double (*share)[gather_lanes]) const
    {
        if (damping.rank() == 1) {
            std::fill(share[0], share[0] + n, 1.0);
            return;
        }
        double e[gather_lanes], u[gather_lanes], scale[gather_lanes], previous[gather_lanes],
            current[gather_lanes];
        problem.shape.damping_exponents(problem.h + j0, n, e);
        for (int i = 0; i < n; ++i) {
            u[i] = damping.node_position(e[i]);
            scale[i] = weights.data()[j0 + i];
            previous[i] = 1.0; // T_0
            current[i] = u[i]; // T_1
        }
        for (int k = 0; k < k0 + count; ++k) {
            if (k >= k0)
                for (int i = 0; i < n; ++i)
                    share[k - k0][i] = scale[i] * previous[i];
            for (int i = 0; i < n; ++i) {
                const double next = 2.0 * u[i] * current[i] - previous[i];
                previous[i] = current[i];
                current[i] = next;
            }
        }
    }

    // The arrival time at the first term of every batch: a replay of the
    // increments alone, exactly as drawing them advances it. The members
    // make the increments' logarithms into the slots' memory (free until
    // the first round), as many windows of them as it holds, while member 0
    // subtracts them in order (replay_on_team); the arrival times are set
    // after the next sync.
    void replay_batch_arrivals(thread_team &team, int member, const term_stream &terms)
    {
        if (batches == 0)
            return;
        const bool follow = team.members() == 1 && stride == 1;
        if (member == 0)
            arrivals_follow = follow; // read by produce() after the next sync
        if (follow) {
            // One member draws the batches in order, each continuing where
            // the last stopped (see produce): only the first is replayed.
            term_cursor cursor = terms.at(0, 0.0);
            for (int c = 0; c < problem.prefix_terms / term_chunk; ++c)
                skip_terms(cursor.draws, terms.key().mode, cursor.arrival, term_chunk);
            arrivals.data()[0] = cursor.arrival;
            return;
        }
        // Two windows of whole batches of logarithms in the slots' memory.
        const std::int64_t room = static_cast<std::int64_t>(
            slot_bytes() * static_cast<std::size_t>(slot_count) / (16 * replay_batch));
        replay_on_team(team, member, terms.key(), batch_starts(), batches, arrivals.data(),
                       slot_memory.data(), std::max<std::int64_t>(room, 1) * replay_batch);
    }

    // The term each batch starts at.
    std::int64_t *batch_starts() const { return reinterpret_cast<std::int64_t *>(starts.data()); }

    // The batch summed at `position` of the order (see batch_stride): the
    // residue classes modulo the stride in turn, each in increasing order.
    std::int64_t batch_at(std::int64_t position) const
    {
        if (stride == 1)
            return position;
        const std::int64_t per_class = batches / stride, longer = batches % stride;
        const std::int64_t in_longer = longer * (per_class + 1);
        const std::int64_t residue = position < in_longer
                                         ? position / (per_class + 1)
                                         : longer + (position - in_longer) / per_class;
        const std::int64_t index = position < in_longer ? position % (per_class + 1)
                                                        : (position - in_longer) % per_class;
        return index * stride + residue;
    }

    // The damping of the slot's terms for components [k0, k0 + count),
    // term by term (the spreading takes a term's values together): each
    // term's exp(-m delta), all through the vector exp, then their weights,
    // a few terms at a time from the last back, so that they overwrite only
    // exponentials already read.
    void set_damping(slot &sl, int k0, int count) const
    {
        const double middle = damping.middle(), log_centre = damping.log_centre();
        double *d = sl.damping;
        for (int n = 0; n < sl.count; ++n)
            d[n] = -middle * (sl.log_arrival[n] - log_centre);
        active_kernels().exp_lanes(d, d, sl.count);
        sl.components = count;
        if (damping.rank() == 1) {
            std::fill(sl.in_pass, sl.in_pass + sl.count, std::uint8_t(1));
            return;
        }
        // The lanes' shares of the "-1" sums, added lane by lane in a fixed
        // order, so that the bits do not depend on which member drew the slot.
        constexpr int lanes = chebyshev_damping::lanes;
        double lane_sum[chebyshev_damping::max_rank * lanes];
        std::fill(lane_sum, lane_sum + count * lanes, 0.0);
        for (int n0 = (sl.count - 1) / lanes * lanes; n0 >= 0; n0 -= lanes)
            damping.weights(sl.log_arrival + n0, d + n0, std::min(lanes, sl.count - n0), k0,
                            count, d + n0 * count, sl.in_pass + n0, sl.cos_phase + n0, lane_sum);
        for (int g = 0; g < count; ++g) {
            double z = 0.0;
            for (int i = 0; i < lanes; ++i)
                z += lane_sum[g * lanes + i];
            sl.cos_sum[g] = z;
        }
    }

    // The components the terms of batch b need at most: those at either end
    // of its arrival times (the terms lie between the arrival before its
    // first term and the next batch's), widened as the range of the call is
    // for the rounding of the logarithms.
    int batch_components(std::int64_t b) const
    {
        constexpr double margin = 1e-9;
        const double before = arrivals.data()[b];
        const double low =
            before > 0.0 ? std::log(before) - margin : problem.arrivals.log_first;
        const double high = b + 1 < batches ? std::log(arrivals.data()[b + 1]) + margin
                                            : problem.arrivals.log_last;
        return std::max(damping.components_at(low), damping.components_at(high));
    }

    // The batches, in their order, that have terms with components in the
    // pass from k0 on: every batch in the first pass, and later only those
    // whose terms lie far enough from the centre (the earliest ones).
    void pass_order(int k0)
    {
        std::int64_t *position = reinterpret_cast<std::int64_t *>(pass_batches.data());
        pass_count = 0;
        for (std::int64_t p = 0; p < batches; ++p)
            if (k0 == 0 || batch_components(batch_at(p)) > k0)
                position[pass_count++] = p;
        batches_spread = (k0 == 0 ? 0 : batches_spread) + pass_count;
    }
    std::int64_t pass_position(std::int64_t i) const
    {
        return reinterpret_cast<const std::int64_t *>(pass_batches.data())[i];
    }
    // The slot of the round's t-th batch: kept batches stay in the slot of
    // their position.
    slot &round_slot(std::int64_t round, int t) const
    {
        return slots[kept ? pass_position(round + t) : t];
    }

    // Draws batch b into slot `sl` through the member's `batch`, in
    // spreading order, and counts its terms into the member's histogram of
    // the split axis. With `keep_raw` (the first pass, when there are nodes
    // near the origin) the slot keeps the chunks as drawn.
    void produce(const term_stream &terms, slot &sl, std::int64_t b, term_batch &batch,
                 std::int32_t *counts, bool keep_raw) const
    {
        term_cursor cursor =
            terms.at(problem.prefix_terms + b * batch_terms, arrivals.data()[b]);
        batch.count = 0;
        sl.raw_count = 0;
        const bool two_axes = ax.taps > 1 && ay.taps > 1;
        fast_terms chunk;
        raw_chunk raw;
        while (batch.count < batch_terms) {
            if (!terms.next(cursor, raw, chunk))
                break;
            if (keep_raw)
                sl.raw[sl.raw_count++] = raw;
            // Batches start on chunk boundaries and hold whole chunks.
            batch.append(chunk, 0, two_axes);
        }
        if (arrivals_follow && b + 1 < batches)
            arrivals.data()[b + 1] = cursor.arrival;
        batch.sort(two_axes);
        sl.count = batch.count;
        const bool rows = split_by_rows(ax);
        const fine_axis &split = rows ? ax : ay;
        std::fill(sl.block_mask, sl.block_mask + batch_terms / mask_block, 0);
        // Off half rows every column is live whatever the terms reach.
        sl.y_end = two_axes ? half_row_end(ay, batch.top_y) : 0;
        for (int n = 0; n < batch.count; ++n) {
            const int i = batch.order[n];
            sl.pos_x[n] = batch.pos_x[i];
            sl.pos_y[n] = batch.pos_y[i];
            sl.coef_re[n] = batch.coef_re[i];
            sl.coef_im[n] = batch.coef_im[i];
            sl.cos_phase[n] = batch.cos_phase[i];
            sl.log_arrival[n] = batch.log_arrival[i];
        }
        first_cells(split, rows ? sl.pos_x : sl.pos_y, batch.count, sl.first);
        for (int n = 0; n < batch.count; ++n) {
            const std::int64_t first = sl.first[n];
            sl.block_mask[n / mask_block] |= footprint_mask(split, region_shift, first);
            ++counts[first >> unit_shift];
        }
    }

    // Splits the split axis into `parts` parts of about equal cost, from the
    // `members` histograms of the round (terms by the unit of their first
    // cell): a part pays the placement of every term that reaches it and the
    // rows of those whose footprint's centre lies in it. The smallest
    // capacity that covers the axis in `parts` parts is found by bisection.
    // Every member computes the same parts.
    void balance_parts(int members, int member, int parts, std::int64_t *bounds) const
    {
        const std::int64_t fine = split_fine();
        bounds[0] = 0;
        bounds[parts] = fine;
        if (parts == 1)
            return;
        std::int64_t *sum = running_sum(member);
        sum[0] = 0;
        for (std::int64_t u = 0; u < units; ++u) {
            std::int64_t w = 0;
            for (int m = 0; m < members; ++m)
                w += histogram(m)[u];
            sum[u + 1] = sum[u] + w;
        }
        const int split_taps = split_by_rows(ax) ? ax.taps : ay.taps;
        // Terms whose first cell lies in units [a, b), the axis periodic.
        auto terms_in = [&](std::int64_t a, std::int64_t b) {
            if (b <= 0)
                return sum[units + b] - sum[units + a];
            if (a < 0)
                return sum[units] - sum[units + a] + sum[b];
            return sum[b] - sum[a];
        };
        const std::int64_t reach_units = blocks_of(split_taps - 1, unit_cells);
        const std::int64_t centre_units = (split_taps / 2) / unit_cells;
        auto cost = [&](std::int64_t a, std::int64_t b) {
            return placement_share * static_cast<double>(terms_in(a - reach_units, b)) +
                   (1.0 - placement_share) *
                       static_cast<double>(terms_in(a - centre_units, b - centre_units));
        };
        // The parts of capacity `capacity`, greedily from unit 0; true when
        // `parts` of them cover the axis.
        std::int64_t cut[most_members + 1];
        auto fits = [&](double capacity) {
            std::int64_t a = 0;
            for (int p = 1; p < parts; ++p) {
                std::int64_t b = a;
                while (b < units && cost(a, b + 1) <= capacity)
                    ++b;
                cut[p] = b;
                a = b;
            }
            return cost(a, units) <= capacity;
        };
        double low = 0.0, high = cost(0, units);
        for (int step = 0; step < 40 && high - low > 0.5; ++step) {
            const double middle = 0.5 * (low + high);
            if (fits(middle))
                high = middle;
            else
                low = middle;
        }
        fits(high);
        for (int p = 1; p < parts; ++p)
            bounds[p] = std::min(fine, cut[p] * unit_cells);
    }

    // Adds the terms of the round's slots [0, in_round), in order, into the
    // "-1" sums of the pass's components [k0, k0 + count): with one
    // component term by term, with several each slot's share of each
    // (summed as its damping was set).
    void sum_minus_one(int k0, int count, std::int64_t round, int in_round)
    {
        if (damping.rank() == 1) {
            double z = minus_one[0];
            for (int t = 0; t < in_round; ++t) {
                const slot &sl = round_slot(round, t);
                for (int n = 0; n < sl.count; ++n)
                    z += sl.damping[n] * sl.cos_phase[n];
            }
            minus_one[0] = z;
            return;
        }
        for (int t = 0; t < in_round; ++t) {
            const slot &sl = round_slot(round, t);
            for (int g = 0; g < count; ++g)
                minus_one[k0 + g] += sl.cos_sum[g];
        }
    }

    // Re[w_jk (F_k(j) - Z_k)] into nodes [begin, end) for the pass's
    // components [k0, k0 + count), F_k from the transformed grids (cells of
    // interleaved components; a line's separate arrays: gather_arrays).
    void gather(int k0, int count, std::int64_t pitch, std::int64_t begin, std::int64_t end,
                double *sum) const
    {
        if (separate_arrays(ax, count))
            return gather_arrays(k0, count, begin, end, sum);
        const double *grid = grids.data();
        gather_rows<false>(k0, count, begin, end, sum, 2 * count,
                           [&](std::int64_t kx) { return grid + 2 * fine_row(kx) * pitch; });
    }

    // gather on the node rows of half rows' group `task`, from the member's
    // scratch area, where execute_row_group has just left them (still in the
    // cache; and the grids' rows are never written back, so that the cells
    // beyond the live columns stay untouched).
    void gather_group(const real_half_plan &rows, int k0, int count, std::int64_t task,
                      const double *scratch, double *sum) const
    {
        constexpr int group_rows = real_half_plan::rows_per_group;
        const std::int64_t kx0 = task * group_rows;
        const std::int64_t kx1 = std::min(problem.n_x, kx0 + group_rows);
        gather_rows<true>(k0, count, kx0 * problem.n_y, kx1 * problem.n_y, sum,
                          rows.group_step(), [&](std::int64_t kx) {
                              return rows.group_row(scratch, static_cast<int>(kx - kx0));
                          });
    }

    // gather on a grid's rows, row kx's mode my of component g at
    // row_of(kx)[my * step + 2 g] (half rows: reals, from a row group) or,
    // on complex rows, [my * step + 2 g - g % 2]; instantiated for each
    // layout (a choice made per value inside the loop slows the read-back
    // of every node).
    template <bool Half, class RowOf>
    void gather_rows(int k0, int count, std::int64_t begin, std::int64_t end, double *sum,
                     std::int64_t step, RowOf row_of) const
    {
        const double *fx = factor_x.data();
        const double *fy = factor_y.data();
        double share[chebyshev_damping::max_rank][gather_lanes];
        for (std::int64_t j0 = begin; j0 < end; j0 += gather_lanes) {
            const int n = static_cast<int>(std::min<std::int64_t>(gather_lanes, end - j0));
            node_weights(j0, n, k0, count, share);
            for (int i = 0; i < n; ++i) {
                const std::int64_t j = j0 + i;
                const std::int64_t kx = j / problem.n_y, ly = j % problem.n_y;
                std::int64_t my = ly - problem.n_y / 2;
                if (my < 0)
                    my += ay.fine;
                const double *row = row_of(kx) + my * step;
                for (int g = 0; g < count; ++g) {
                    // Half rows: twice the real part, so the exact halving
                    // undoes the fold's doubling. Complex rows: components
                    // 2p and 2p + 1 were transformed together
                    // (pack_real_pairs), the real and imaginary parts of 2p.
                    const double value = Half ? 0.5 * row[2 * g] : row[2 * g - g % 2];
                    const double mode = value * fx[kx] * fy[ly];
                    sum[j] += share[g][i] * (mode - minus_one[k0 + g]);
                }
            }
        }
    }

    // The doubles from the start of every row that hold the live columns
    // (none before any term is drawn; the whole row with all of them).
    std::int64_t live_doubles(std::int64_t live, std::int64_t pitch, int count) const
    {
        if (live == 0)
            return 0;
        return live > ay.fine / 2 ? 2 * pitch : 2 * (sy.origin + live) * count;
    }

    // The fine row whose transform holds node row kx.
    std::int64_t fine_row(std::int64_t kx) const
    {
        const std::int64_t mx = kx - problem.n_x / 2;
        return mx < 0 ? mx + ax.fine : mx;
    }

    // gather on a line whose components have arrays of their own: component
    // by component across a block of points, whose cells lie side by side
    // in each array (the same operations, each point's components in order).
    void gather_arrays(int k0, int count, std::int64_t begin, std::int64_t end,
                       double *sum) const
    {
        const double fx = factor_x.data()[0];
        const double *fy = factor_y.data();
        const std::int64_t apart = array_stride(ay);
        double share[chebyshev_damping::max_rank][gather_lanes];
        std::int64_t cell[gather_lanes];
        for (std::int64_t j0 = begin; j0 < end; j0 += gather_lanes) {
            const int n = static_cast<int>(std::min<std::int64_t>(gather_lanes, end - j0));
            node_weights(j0, n, k0, count, share);
            for (int i = 0; i < n; ++i) {
                std::int64_t my = j0 + i - problem.n_y / 2;
                cell[i] = my < 0 ? my + ay.fine : my;
            }
            for (int g = 0; g < count; ++g) {
                // Components 2p and 2p + 1 were transformed together
                // (pack_real_pair_arrays): the real and imaginary parts of 2p.
                const double *array = grids.data() + 2 * (g - g % 2) * apart + g % 2;
                const double z = minus_one[k0 + g];
                for (int i = 0; i < n; ++i) {
                    const double mode = array[2 * cell[i]] * fx * fy[j0 + i];
                    sum[j0 + i] += share[g][i] * (mode - z);
                }
            }
        }
    }

    // The column blocks whose output the read-back takes: those holding the
    // y modes -n_y/2 ... n_y - n_y/2 - 1, wrapped: [0, low) and [high, all).
    std::int64_t needed_low_blocks(const fft_plan &p) const
    {
        if (p.column_tasks() == 0)
            return 0;
        return p.column_block(problem.n_y - problem.n_y / 2 - 1) + 1;
    }
    std::int64_t needed_high_start(const fft_plan &p) const
    {
        if (p.column_tasks() == 0 || problem.n_y / 2 == 0)
            return p.column_tasks();
        return std::max(p.column_block(ay.fine - problem.n_y / 2), needed_low_blocks(p));
    }

    // ------------------------------------------------------ the stages ----
    // fast_sum::run is these stages in turn, each run by every member of the
    // team and, unless it says otherwise, ending in a sync.

    // What one member holds through a run: its team, its own batch being
    // drawn and histogram, and the split of the grids into parts. One part
    // per member, of about equal cost (balance_parts), taken as they come.
    // More, smaller parts would balance better when a member is slowed down
    // (by other work on the machine), but the terms of one round fill a disc
    // or ring of only part of the fine grid, so narrower parts make more
    // terms reach two of them and be placed twice, for more processor time
    // and no shorter run.
    static constexpr int parts_per_member = 1;
    struct member_run {
        thread_team &team;
        int member;
        term_batch batch;
        std::int32_t *counts;
        int parts;
        std::int64_t bounds[parts_per_member * most_members + 1];
        // The columns of the half the passes clear, grown as the first pass
        // draws terms reaching further (live_columns); the same for every
        // member, and in the end for every team (the largest reach of all).
        std::int64_t live = 0;

        member_run(const impl &s, thread_team &t, int m)
            : team(t), member(m), counts(s.histogram(m)),
              parts(static_cast<int>(std::min<std::int64_t>(
                  t.members() == 1 ? 1 : parts_per_member * t.members(),
                  std::max<std::int64_t>(s.units, 1))))
        {
            batch.attach(s.draw_memory.data() + m * (term_batch::bytes() / 8));
        }
    };

    // One pass over the terms: components [k0, k0 + count) in the grids'
    // layout for them (the last pass may hold fewer components).
    struct pass {
        int k0, count;
        std::int64_t pitch;
        bool first;
        // The rounds draw their batches: always in the first pass, in later
        // ones unless every batch was kept.
        bool draws;
        const fft_plan &plan;
        const real_half_plan &half_plan;
    };

    // A round of a pass: `batches` of the pass's batches from position
    // `first` of its order, in slots of their own.
    struct batch_round {
        std::int64_t first;
        int batches;
    };

    // Before the passes over the `rank` components (fast_sum::rank, which
    // may hold one more than the damping's): the arrival time of every
    // batch, the per-node weights and the axes' deconvolution factors, which
    // the read-back needs.
    void set_up_run(member_run &m, int rank, const term_stream &terms)
    {
        if (m.member == 0) {
            failed.store(false);
            std::fill(minus_one, minus_one + rank, 0.0);
        }
        replay_batch_arrivals(m.team, m.member, terms);
        const std::int64_t weight_tasks = rank > 1 ? blocks_of(nodes, node_block) : 0;
        const std::int64_t factor_tasks_x = deconvolution_tasks(ax);
        const std::int64_t tasks = weight_tasks + factor_tasks_x + deconvolution_tasks(ay);
        std::int64_t task;
        while (m.team.take(tasks, task)) {
            if (task < weight_tasks)
                fill_weights(task * node_block, std::min(nodes, (task + 1) * node_block));
            else if (task < weight_tasks + factor_tasks_x)
                deconvolution(ax, task - weight_tasks, factor_x.data());
            else
                deconvolution(ay, task - weight_tasks - factor_tasks_x, factor_y.data());
        }
        m.team.sync();
    }

    // The pass of `count` components from k0. Member 0 lists the batches
    // it spreads (pass_order), which every member reads after the next sync
    // (clear_live_columns'); nothing else is written, and there is no sync.
    pass start_pass(const member_run &m, int k0, int count)
    {
        if (m.member == 0)
            pass_order(k0);
        const bool first = k0 == 0;
        return {k0,
                count,
                row_pitch(ax, sy, count),
                first,
                first || !kept,
                count == group ? plan : last_plan,
                count == group ? half_plan : last_half_plan};
    }

    // Clears the grids' live columns, row by row, in the pass's layout.
    void clear_live_columns(member_run &m, const pass &p)
    {
        clear_columns(m, p, 0, m.live);
    }

    // Clears, row by row, the doubles that hold columns [from, to) of the
    // half: with the margin before column 0 from 0, and the whole row where
    // `to` takes the half whole (off half rows, always).
    void clear_columns(member_run &m, const pass &p, std::int64_t from, std::int64_t to)
    {
        const std::int64_t begin = live_doubles(from, p.pitch, p.count);
        const std::int64_t end = live_doubles(to, p.pitch, p.count);
        std::int64_t task;
        while (m.team.take(end > begin ? ax.fine : 0, task)) {
            double *row = grids.data() + 2 * task * p.pitch;
            std::fill(row + begin, row + end, 0.0);
        }
        m.team.sync();
    }

    // Draws the round's batches (kept ones only in the first pass), each in
    // spreading order and counted into its member's histogram, and sets
    // their damping for the pass's components.
    void draw_round(member_run &m, const pass &p, const batch_round &r, const term_stream &terms)
    {
        if (p.draws)
            std::fill(m.counts, m.counts + units, 0);
        const bool keep_raw = p.first && near_count > 0;
        std::int64_t task;
        while (m.team.take(r.batches, task)) {
            slot &sl = round_slot(r.first, static_cast<int>(task));
            if (p.draws)
                produce(terms, sl, batch_at(pass_position(r.first + task)), m.batch, m.counts,
                        keep_raw);
            set_damping(sl, p.k0, p.count);
        }
        m.team.sync();
    }

    // Clears the columns the round's terms reach beyond those live so far.
    // False on every member, with no sync, for a term beyond the columns
    // the rows store (which the bound on the arrival times all but rules
    // out): the caller then takes the direct kernel.
    bool clear_reached_columns(member_run &m, const pass &p, const batch_round &r)
    {
        std::int64_t y_end = 0;
        for (int t = 0; t < r.batches; ++t)
            y_end = std::max(y_end, round_slot(r.first, t).y_end);
        const std::int64_t reach = std::max(m.live, fast::live_columns(ax, ay, y_end));
        if (reach > live_limit) {
            if (m.member == 0)
                failed.store(true);
            return false;
        }
        if (reach > m.live) {
            clear_columns(m, p, m.live, reach);
            m.live = reach;
        }
        return true;
    }

    // Spreads the round: every member splits the grids the same way and
    // writes the parts it takes. Beside them, one task adds the round's terms
    // to the "-1" sums of the pass's components, in the order of the terms,
    // and in the first pass the nodes near the origin take the round's
    // chunks directly, in the order drawn, a block of nodes a task.
    void spread_round(member_run &m, const pass &p, const batch_round &r, const term_stream &terms)
    {
        balance_parts(m.team.members(), m.member, m.parts, m.bounds);
        const std::int64_t near_block = terms.near_block();
        constexpr std::int64_t chains = 1; // the "-1" sums
        const std::int64_t near_tasks = p.first ? blocks_of(near_count, near_block) : 0;
        std::int64_t task;
        while (m.team.take(chains + near_tasks + m.parts, task)) {
            if (task < chains) {
                sum_minus_one(p.k0, p.count, r.first, r.batches);
            } else if (task < chains + near_tasks) {
                const std::int64_t begin = (task - chains) * near_block;
                const std::int64_t end = std::min(near_count, begin + near_block);
                for (int t = 0; t < r.batches; ++t) {
                    const slot &sl = round_slot(r.first, t);
                    for (int c = 0; c < sl.raw_count; ++c)
                        terms.near_terms(sl.raw[c], begin, end);
                }
            } else {
                const std::int64_t part = task - chains - near_tasks;
                for (int t = 0; t < r.batches; ++t)
                    spread_part(table, ax, sy, round_slot(r.first, t).terms(), p.count, p.pitch,
                                {m.bounds[part], m.bounds[part + 1]}, grids.data());
            }
        }
        m.team.sync();
    }

    // Transforms the pass's grids, in the layout they were spread in. A
    // step that fails sets `failed`, which read_back reports.
    void transform(member_run &m, const pass &p)
    {
        if (half_rows(ax, ay))
            transform_half_rows(m, p);
        else if (separate_arrays(ax, p.count))
            transform_arrays(m, p);
        else
            transform_complex_rows(m, p);
    }

    // Half rows: folded into the Hermitian half, then transformed down
    // every column block of its live columns. The last step, along the
    // rows, runs in the read-back (read_back_row_groups).
    void transform_half_rows(member_run &m, const pass &p)
    {
        std::int64_t task;
        while (m.team.take(ax.fine / 2 + 1, task))
            fold_half_rows(grids.data(), ax.fine, ay.fine, p.count, p.pitch, sy.origin, sy.fine,
                           task, m.live);
        m.team.sync();
        double *cell_0 = grids.data() + 2 * sy.origin * p.count;
        while (m.team.take(p.half_plan.column_tasks(m.live), task))
            if (!p.half_plan.execute_column_block(cell_0, task))
                failed.store(true);
        m.team.sync();
    }

    // A line's components in arrays of their own: each pair packed and at
    // once transformed, while its array is in the cache.
    void transform_arrays(member_run &m, const pass &p)
    {
        std::int64_t task;
        while (m.team.take(p.plan.row_tasks(), task)) {
            if (task < p.count / 2)
                pack_real_pair_arrays(grids.data(), ay.fine, array_stride(ay),
                                      static_cast<int>(task));
            if (!p.plan.execute_row(grids.data(), task))
                failed.store(true);
        }
        m.team.sync();
    }

    // Complex rows: pairs of components packed into one transform each,
    // then every row (a row of zeros transforms to zeros, but their signs
    // could differ from a whole plan's), then the column blocks the
    // read-back takes.
    void transform_complex_rows(member_run &m, const pass &p)
    {
        std::int64_t task;
        if (p.count > 1) {
            while (m.team.take(ax.fine / 2 + 1, task))
                pack_real_pairs(grids.data(), ax.fine, ay.fine, p.count, p.pitch, task);
            m.team.sync();
        }
        while (m.team.take(p.plan.row_tasks(), task))
            if (!p.plan.execute_row(grids.data(), task))
                failed.store(true);
        m.team.sync();
        const std::int64_t low = needed_low_blocks(p.plan), high = needed_high_start(p.plan);
        while (m.team.take(low + (p.plan.column_tasks() - high), task))
            if (!p.plan.execute_column_block(grids.data(), task < low ? task : high + task - low))
                failed.store(true);
        m.team.sync();
    }

    // Reads the pass's components back into the nodes (gather). False on
    // every member when a transform failed part way; `sum` is then
    // incomplete.
    bool read_back(member_run &m, const pass &p, double *sum)
    {
        const bool half = half_rows(ax, ay);
        if (half)
            read_back_row_groups(m, p, sum);
        if (failed.load())
            return false;
        if (m.member == 0)
            live_reached = half ? m.live : 0;
        if (!half) {
            std::int64_t task;
            while (m.team.take(blocks_of(nodes, node_block), task))
                gather(p.k0, p.count, p.pitch, task * node_block,
                       std::min(nodes, (task + 1) * node_block), sum);
            m.team.sync();
        }
        return true;
    }

    // Half rows: the transform's last step, along the rows a group at a
    // time in node order, each group read back into the nodes at once from
    // the member's scratch area.
    void read_back_row_groups(member_run &m, const pass &p, double *sum)
    {
        constexpr int group_rows = real_half_plan::rows_per_group;
        const double *cell_0 = grids.data() + 2 * sy.origin * p.count;
        double *scratch = scratch_row(m.member);
        std::int64_t task;
        while (m.team.take(blocks_of(problem.n_x, group_rows), task)) {
            std::int64_t rows[group_rows];
            for (int r = 0; r < group_rows; ++r) {
                const std::int64_t kx = task * group_rows + r;
                rows[r] = kx < problem.n_x ? fine_row(kx) : -1;
            }
            if (!p.half_plan.execute_row_group(cell_0, rows, scratch, m.live))
                failed.store(true);
            else
                gather_group(p.half_plan, p.k0, p.count, task, scratch, sum);
        }
        m.team.sync();
    }
};

fast_sum::fast_sum(const fast_problem &problem, const allocator &memory,
                   std::size_t group_budget_bytes, int most_per_pass,
                   std::int64_t strided_from_batches)
{
    const exponent_range exponents = damping_exponent_range(problem);
    const arrival_range &r = problem.arrivals;
    const std::size_t grid_bytes = component_grid_bytes(problem.n_x, problem.n_y, problem.y_reach);
    const int per_pass = static_cast<int>(std::clamp<std::size_t>(
        group_budget_bytes / grid_bytes, 1, static_cast<std::size_t>(most_per_pass)));
    const chebyshev_damping damping(r.log_first, r.log_last, exponents.low, exponents.high,
                                    component_costs(problem, r, per_pass));
    const int rank = damping.rank();
    if (rank == 0)
        return;
    // impl holds 64-byte aligned tables, beyond what malloc promises.
    static_assert(alignof(impl) <= memory_alignment, "impl fits the allocator's alignment");
    void *place = default_allocator().allocate(sizeof(impl));
    if (!place)
        return;
    impl_ = new (place) impl(problem, memory, damping);
    // A row's components lie side by side in each cell; strides of a
    // multiple of 4 of them (64 bytes) from 8 on make FFTW's transforms
    // several times slower, so such a count takes one more, which no term
    // spreads into. A column's components have arrays of their own
    // (separate_arrays).
    const bool interleaved_row = problem.n_y == 1 && problem.n_x > 1;
    rank_ = interleaved_row && rank >= 8 && rank % 4 == 0 && rank < chebyshev_damping::max_rank
                ? rank + 1
                : rank;
    if (strided_from_batches > 0)
        impl_->strided_from = strided_from_batches;
    impl_->group = std::min(rank_, per_pass);
}

fast_sum::~fast_sum()
{
    if (impl_) {
        impl_->~impl();
        default_allocator().release(impl_);
    }
}

int fast_sum::group() const { return impl_->group; }

int fast_sum::slots() const { return impl_->slot_count; }

std::int64_t fast_sum::batches() const { return impl_->batches; }

std::int64_t fast_sum::batches_spread() const { return impl_->batches_spread; }
std::int64_t fast_sum::live_columns() const { return impl_->live_reached; }
std::int64_t fast_sum::half_columns() const
{
    return half_rows(impl_->ax, impl_->ay) ? impl_->ay.fine / 2 + 1 : 0;
}

std::size_t fast_sum::working_bytes() const
{
    const impl &s = *impl_;
    return s.pass_grid_bytes() + s.weight_bytes(rank_) + s.member_bytes() +
           s.slot_bytes() * static_cast<std::size_t>(std::max(s.slot_count, 1)) +
           8 * static_cast<std::size_t>(s.problem.n_x + s.problem.n_y + s.batches);
}

bool fast_sum::prepare(int threads, std::int64_t n_terms, std::int64_t near_nodes)
{
    impl &s = *impl_;
    const int last = rank_ % s.group;
    auto plan_pass = [&](fft_plan &plan, real_half_plan &half, int count) {
        if (half_rows(s.ax, s.ay))
            return half.create(s.ax.fine, s.ay.fine, count,
                               s.grids.data() + 2 * s.sy.origin * count,
                               row_pitch(s.ax, s.sy, count), s.scratch_row(0));
        return separate_arrays(s.ax, count)
                   ? plan.create_arrays(s.ay.fine, count, s.grids.data(), array_stride(s.ay))
                   : plan.create(s.ax.fine, s.ay.fine, count, s.grids.data(),
                                 row_pitch(s.ax, s.ay, count), true);
    };
    if (!s.allocate(rank_, threads, n_terms, near_nodes) ||
        !plan_pass(s.plan, s.half_plan, s.group) ||
        (last > 0 && rank_ > s.group && !plan_pass(s.last_plan, s.last_half_plan, last)))
        return false;
    fit_kernel(s.table);
    return true;
}

double fast_sum::cost(std::int64_t n_terms) const
{
    const impl &s = *impl_;
    const double terms = static_cast<double>(n_terms);
    return set_up_cost + s.damping.mean_passes() * terms * per_term_cost +
           s.damping.mean_components() * terms * term_component_cost(s.ax, s.ay) +
           rank_ * component_cost(s.ax, s.ay);
}

bool fast_sum::beats_direct(std::int64_t n_terms) const
{
    // The direct kernel's cost a node and term (fast_shape); the fast sum
    // also pays the direct prefix.
    const impl &s = *impl_;
    const shape_facts &shape = s.problem.shape;
    const double direct_node_term = rank_ > 1 ? shape.direct_cost_varying : shape.direct_cost;
    const double terms = static_cast<double>(n_terms);
    const double nodes = static_cast<double>(s.nodes);
    const double fast = s.problem.prefix_terms * nodes * direct_node_term + cost(n_terms);
    return fast < terms * nodes * direct_node_term;
}

bool fast_sum::run(thread_team &team, int member, const term_stream &terms, double *sum)
{
    impl &s = *impl_;
    impl::member_run m(s, team, member);
    s.set_up_run(m, rank_, terms);
    for (int k0 = 0; k0 < rank_; k0 += s.group) {
        const impl::pass pass = s.start_pass(m, k0, std::min(rank_, k0 + s.group) - k0);
        s.clear_live_columns(m, pass);
        for (std::int64_t first = 0; first < s.pass_count; first += s.slot_count) {
            const impl::batch_round round{
                first,
                static_cast<int>(std::min<std::int64_t>(s.slot_count, s.pass_count - first))};
            s.draw_round(m, pass, round, terms);
            if (!s.clear_reached_columns(m, pass, round))
                return false;
            s.spread_round(m, pass, round, terms);
        }
        s.transform(m, pass);
        if (!s.read_back(m, pass, sum))
            return false;
    }
    return true;
}

} // namespace fast
} // namespace quorval
