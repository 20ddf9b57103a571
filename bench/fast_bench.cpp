// The fast twins against the direct SIMD kernels (core_*_seeded) in one run.
//
// The direct kernels cost exactly N times the number of points (every term
// is the same work at every point), so at these sizes they are timed on a
// reduced term count N_direct and scaled by N / N_direct; the counter
// `speedup` is that scaled direct time over the fast time, `ns_per_term` the
// fast time over N.
//
// `spread_floor` times the spreading alone at the same shapes, the floor
// under the fast sum's cost per term, and `grid_throughput` the fast grid's
// time per node from 64^2 to 2048^2 against 512^2.
#include "fast/fast_sum.h"
#include "points.h"
#include "quorval.h"
#include "seconds.h"
#include "fast/spreading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Direct node-terms per timing of the baseline: enough for a stable figure.
constexpr double direct_work = 3e8;

std::vector<double> exponents(std::size_t n, bool varying)
{
    std::vector<double> h(n, 0.5);
    if (varying)
        for (std::size_t j = 0; j < n; ++j)
            h[j] = 0.2 + 0.6 * static_cast<double>(j) / static_cast<double>(n - 1);
    return h;
}

int reduced_terms(int n_terms, double nodes)
{
    const int reduced = static_cast<int>(direct_work / nodes) / 32 * 32;
    return std::clamp(reduced, 64, n_terms);
}

// What the fast run is measured against.
struct direct_baseline {
    int n_terms, direct_terms;
    double direct_seconds;
    bool varying, fast_ran;
};

// The full fast calls' nanoseconds per term with h constant, by (dimensions,
// side), kept for spread_floor's `vs_floor` (registered after them).
std::map<std::pair<int, int>, double> constant_h_ns_per_term;

// Times the fast twin over the benchmark's iterations and reports it against
// the direct kernel's scaled time; returns its nanoseconds per term.
template <class Call>
double time_fast(benchmark::State &state, Call fast_call, const direct_baseline &base,
                 std::vector<double> &out)
{
    double fast_total = 0.0;
    for (auto _ : state) {
        fast_total += seconds(fast_call);
        benchmark::DoNotOptimize(out.data());
    }
    const double fast = fast_total / static_cast<double>(state.iterations());
    state.counters["N"] = base.n_terms;
    state.counters["direct_s"] = base.direct_seconds;
    state.counters["speedup"] = base.direct_seconds / fast;
    const double ns_per_term = 1e9 * fast / base.n_terms;
    state.counters["ns_per_term"] = ns_per_term;
    state.SetLabel(std::string(base.varying ? "h in [0.2,0.8]" : "h = 0.5") +
                   (base.fast_ran ? "" : " (ran direct!)") + "; direct timed at N=" +
                   std::to_string(base.direct_terms) + ", scaled linearly");
    return ns_per_term;
}

void line(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const int n_terms = 100 * n, seed = 1;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / n), h = exponents(n, varying);
    std::vector<double> out(n, 0.0);

    const int direct_terms = reduced_terms(n_terms, n);
    const double direct = seconds([&] {
        core_1d_seeded(h.data(), t.data(), &direct_terms, &n, out.data(), &seed);
    }) * n_terms / direct_terms;

    std::fill(out.begin(), out.end(), 0.0);
    const bool fast_ran = quorval::fast_line(seed, h.data(), t.data(), n_terms, n, out.data()) ==
                          quorval::fast::path::fast;
    const double ns_per_term =
        time_fast(state, [&] { core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed); },
                  {n_terms, direct_terms, direct, varying, fast_ran}, out);
    if (!varying)
        constant_h_ns_per_term[{1, n}] = ns_per_term;
}

void grid(benchmark::State &state)
{
    const int n_x = static_cast<int>(state.range(0)), n_y = n_x;
    const bool varying = state.range(1) != 0;
    const int nodes = n_x * n_y, n_terms = 3 * nodes, seed = 1;
    const std::vector<double> x = spaced(n_x, 0.0, 1.0 / n_x), y = spaced(n_y, 0.0, 1.0 / n_y);
    const std::vector<double> h = exponents(nodes, varying);
    std::vector<double> out(nodes, 0.0);

    const int direct_terms = reduced_terms(n_terms, nodes);
    const double direct = seconds([&] {
        core_2d_seeded(h.data(), x.data(), y.data(), &direct_terms, &n_x, &n_y, out.data(), &seed);
    }) * n_terms / direct_terms;

    std::fill(out.begin(), out.end(), 0.0);
    const bool fast_ran = quorval::fast_grid(seed, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                             out.data()) == quorval::fast::path::fast;
    const double ns_per_term = time_fast(
        state,
        [&] { core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed); },
        {n_terms, direct_terms, direct, varying, fast_ran}, out);
    if (!varying)
        constant_h_ns_per_term[{2, n_x}] = ns_per_term;
}

// One fast grid call on a thread count of its own (quorval_set_threads),
// against the same call on one thread in the same run: the first of the
// benchmark's runs is the one-thread one, the counter `vs_1_thread` that time
// over this one.
void grid_threads(benchmark::State &state)
{
    const int n_x = static_cast<int>(state.range(0)), n_y = n_x;
    const int threads = static_cast<int>(state.range(1));
    const int nodes = n_x * n_y, n_terms = 3 * nodes, seed = 1;
    const std::vector<double> x = spaced(n_x, 0.0, 1.0 / n_x), y = spaced(n_y, 0.0, 1.0 / n_y);
    const std::vector<double> h = exponents(nodes, true);
    std::vector<double> out(nodes, 0.0);
    static double one_thread = 0.0;
    static int one_thread_side = 0;

    quorval_set_threads(&threads);
    double total = 0.0;
    for (auto _ : state) {
        total += seconds([&] {
            core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed);
        });
        benchmark::DoNotOptimize(out.data());
    }
    const int one = 1;
    quorval_set_threads(&one);
    const double mean = total / static_cast<double>(state.iterations());
    if (threads == 1) {
        one_thread = mean;
        one_thread_side = n_x;
    }
    state.counters["N"] = n_terms;
    state.counters["threads"] = threads;
    if (one_thread_side == n_x && one_thread > 0.0)
        state.counters["vs_1_thread"] = one_thread / mean;
    state.SetLabel("h in [0.2,0.8]");
}

// ------------------------------------------------ the spreading's floor ----

namespace fast = quorval::fast;

// A shape of spread_floor: the line (dims 1) or the grid (dims 2) of `side`
// nodes a side, with the term count of `line` and `grid` above (N = 100 n or
// 3 n^2, nodes 1/n apart) or the library's default head for nodes spanning
// [0, 1] (N = 4 / delta or 1 / delta^2, delta = 1 / (n - 1)).
struct floor_shape {
    int dims, side;
    bool default_head;

    double step() const { return default_head ? 1.0 / (side - 1) : 1.0 / side; }
    int terms() const
    {
        if (dims == 1)
            return default_head ? 4 * (side - 1) : 100 * side;
        return default_head ? (side - 1) * (side - 1) : 3 * side * side;
    }
    std::string label() const
    {
        const std::string head = default_head ? "default head" : dims == 1 ? "N = 100 n" : "N = 3 n^2";
        return (dims == 1 ? "line, " : "grid, ") + head + ", h constant";
    }
};

// The next `count` terms of the call's own draws as the fast sum sees them.
// The positions are the call's, not uniform: on the grid they fill a disc of
// radius delta * sqrt(N / pi) (about 1 radian at N = 3 n^2, 0.56 at the
// default head), a small share of the fine grid, so a sorted batch crowds
// into few tiles and reuses their cells; uniform positions would scatter it
// over all of them and time another use of the caches. (On the line they
// reach delta * N: at N = 100 n they wrap 16 times round and come out nearly
// uniform, at the default head they span 4 radians.) The
// weights are e^{-i theta}, without the centre phase's rotation: spreading
// costs the same whatever the values.
void draw_chunk(const floor_shape &shape, quorval::SplitMix64 &draws, double &arrival, int count,
                fast::fast_terms &chunk)
{
    const double step = shape.step();
    chunk.count = count;
    if (shape.dims == 1) {
        quorval::line_terms t;
        quorval::draw_line_terms(draws, arrival, count, t);
        for (int i = 0; i < count; ++i) {
            chunk.pos_x[i] = 0.0;
            chunk.pos_y[i] = fast::reduce_angle(step * t.signed_arrival[i]);
            chunk.log_arrival[i] = t.log_arrival[i];
            chunk.cos_phase[i] = t.cos_phase[i];
            chunk.coef_re[i] = t.cos_phase[i];
            chunk.coef_im[i] = -t.sin_phase[i];
        }
        return;
    }
    quorval::grid_terms t;
    quorval::draw_grid_terms(draws, arrival, count, t);
    for (int i = 0; i < count; ++i) {
        chunk.pos_x[i] = fast::reduce_angle((t.dir_cos[i] * step) * t.radius[i]);
        chunk.pos_y[i] = fast::reduce_angle((t.dir_sin[i] * step) * t.radius[i]);
        chunk.log_arrival[i] = t.log_arrival[i];
        chunk.cos_phase[i] = t.cos_phase[i];
        chunk.coef_re[i] = t.cos_phase[i];
        chunk.coef_im[i] = -t.sin_phase[i];
    }
}

// All N terms of a call (seed 1), drawn once, in batches of batch_terms
// sorted by bin with term_batch, each with its first cells and block masks
// on the split axis: what spread_part takes, for one component of damping 1.
// Batch b's fields start at b * batch_terms.
class spread_batches {
public:
    spread_batches(const floor_shape &shape, const fast::fine_axis &ax, const fast::fine_axis &ay)
        : rows_(fast::split_by_rows(ax)), split_(rows_ ? ax : ay), two_axes_(ax.taps > 1 && ay.taps > 1)
    {
        const int n_terms = shape.terms();
        const std::size_t room =
            static_cast<std::size_t>(fast::blocks_of(n_terms, fast::batch_terms)) * fast::batch_terms;
        for (std::vector<double> *field : {&pos_x_, &pos_y_, &coef_re_, &coef_im_})
            field->resize(room);
        first_.resize(room);
        mask_.resize(room / fast::mask_block);
        ones_.assign(fast::batch_terms, 1.0);
        in_pass_.assign(fast::batch_terms, 1);
        std::vector<double> memory(fast::term_batch::bytes() / sizeof(double));
        fast::term_batch batch;
        batch.attach(memory.data());
        quorval::SplitMix64 draws(1);
        double arrival = 0.0;
        fast::fast_terms chunk;
        for (int term = 0; term < n_terms;) {
            batch.count = 0;
            while (batch.count < fast::batch_terms && term < n_terms) {
                const int count = std::min(quorval::term_chunk, n_terms - term);
                draw_chunk(shape, draws, arrival, count, chunk);
                batch.append(chunk, 0, two_axes_);
                term += count;
            }
            batch.sort(two_axes_);
            store(batch);
        }
    }

    int batches() const { return static_cast<int>(counts_.size()); }
    fast::sorted_terms batch(int b) const
    {
        const std::size_t at = static_cast<std::size_t>(b) * fast::batch_terms;
        return {counts_[b],           pos_x_.data() + at, pos_y_.data() + at,
                coef_re_.data() + at, coef_im_.data() + at, ones_.data(),
                1,                    in_pass_.data(),    first_.data() + at,
                mask_.data() + at / fast::mask_block};
    }

private:
    // Appends the batch in spreading order, as the driver lays out a slot.
    void store(const fast::term_batch &batch)
    {
        const std::size_t at = counts_.size() * std::size_t(fast::batch_terms);
        for (int n = 0; n < batch.count; ++n) {
            const int i = batch.order[n];
            pos_x_[at + n] = batch.pos_x[i];
            pos_y_[at + n] = batch.pos_y[i];
            coef_re_[at + n] = batch.coef_re[i];
            coef_im_[at + n] = batch.coef_im[i];
        }
        const double *split_positions = (rows_ ? pos_x_.data() : pos_y_.data()) + at;
        fast::first_cells(split_, split_positions, batch.count, first_.data() + at);
        for (int n = 0; n < batch.count; ++n)
            mask_[(at + n) / fast::mask_block] |=
                fast::footprint_mask(split_, fast::region_shift(split_), first_[at + n]);
        counts_.push_back(batch.count);
    }

    bool rows_;
    fast::fine_axis split_;
    bool two_axes_;
    std::vector<double> pos_x_, pos_y_, coef_re_, coef_im_, ones_;
    std::vector<std::uint8_t> in_pass_;
    std::vector<std::int32_t> first_;
    std::vector<std::uint64_t> mask_;
    std::vector<int> counts_;
};

// Spreading alone: every term of a call onto one zeroed fine grid (cleared
// outside the timing), batch after batch, by one part covering the whole
// split axis, as a one-thread call with h constant spreads them; the draws,
// the sort, the FFT and the read-back are left out. `ns_per_term` is the
// time over N, `vs_floor` the full call's (line or grid above, h = 0.5, same
// run) over it: what the rest of the call costs on top of the spreading.
void spread_floor(benchmark::State &state)
{
    const floor_shape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                            state.range(2) != 0};
    const fast::fine_axis ax = fast::make_axis(shape.dims == 2 ? shape.side : 1);
    const fast::fine_axis ay = fast::stored_axis(ax, fast::make_axis(shape.side));
    fast::kernel_table table;
    fast::fit_kernel(table);
    const spread_batches terms(shape, ax, ay);
    const std::int64_t pitch = fast::row_pitch(ax, ay, 1);
    const std::size_t grid_doubles = 2 * static_cast<std::size_t>(ax.fine * pitch);
    quorval::buffer grid(quorval::default_allocator(), sizeof(double) * grid_doubles);
    if (!grid.ok()) {
        state.SkipWithError("no memory for the fine grid");
        return;
    }
    quorval::advise_huge_pages(grid.data(), sizeof(double) * grid_doubles);
    const fast::grid_part whole{0, fast::split_by_rows(ax) ? ax.fine : ay.fine};

    double total = 0.0;
    for (auto _ : state) {
        std::fill(grid.data(), grid.data() + grid_doubles, 0.0);
        const double elapsed = seconds([&] {
            for (int b = 0; b < terms.batches(); ++b)
                fast::spread_part(table, ax, ay, terms.batch(b), 1, pitch, whole, grid.data());
        });
        benchmark::DoNotOptimize(grid.data());
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    const double ns_per_term = 1e9 * total / static_cast<double>(state.iterations()) / shape.terms();
    state.counters["N"] = shape.terms();
    state.counters["ns_per_term"] = ns_per_term;
    const auto full = constant_h_ns_per_term.find({shape.dims, shape.side});
    if (!shape.default_head && full != constant_h_ns_per_term.end())
        state.counters["vs_floor"] = full->second / ns_per_term;
    state.SetLabel(shape.label());
}

// ------------------------------------------------ flat throughput ----

// The side whose time per node the others are compared with.
constexpr int middle_side = 512;

// The fast grid on n^2 nodes spanning [0, 1]^2 at the library's default head,
// N = 1 / delta^2 = (n - 1)^2, one thread. `ns_per_node` is the time over
// n^2, `vs_middle` that over 512^2's in the same run (registered first), h
// constant and varying apart; `rank` and `per_pass` are the low-rank
// components and how many share a pass. core_2d_fast is fast_grid with the
// default options; timing fast_grid itself tells which path every call took.
void grid_throughput(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const int nodes = n * n, n_terms = (n - 1) * (n - 1);
    const std::uint32_t seed = 1;
    const std::vector<double> x = spaced(n, 0.0, 1.0 / (n - 1)), h = exponents(nodes, varying);
    std::vector<double> out(nodes, 0.0);
    static double middle_ns_per_node[2] = {0.0, 0.0}; // h constant, varying

    bool fast_ran = true;
    quorval::fast::options::shape shape;
    quorval::fast::options settings;
    settings.ran = &shape;
    auto call = [&] {
        const quorval::fast::path ran = quorval::fast_grid(seed, h.data(), x.data(), x.data(),
                                                           n_terms, n, n, out.data(), settings);
        fast_ran = fast_ran && ran == quorval::fast::path::fast;
    };
    // The first call of a shape also faults in memory the process has not
    // touched yet (the C runtime maps large blocks afresh): reported apart,
    // so that the timed calls show the throughput of repeated calls.
    const double first_call = seconds(call);
    double total = 0.0;
    for (auto _ : state) {
        total += seconds(call);
        benchmark::DoNotOptimize(out.data());
    }
    const double ns_per_node = 1e9 * total / static_cast<double>(state.iterations()) / nodes;
    if (n == middle_side)
        middle_ns_per_node[varying] = ns_per_node;
    state.counters["N"] = n_terms;
    state.counters["first_call_ns_per_node"] = 1e9 * first_call / nodes;
    state.counters["rank"] = shape.rank;
    state.counters["per_pass"] = shape.group;
    state.counters["ns_per_node"] = ns_per_node;
    if (middle_ns_per_node[varying] > 0.0)
        state.counters["vs_middle"] = ns_per_node / middle_ns_per_node[varying];
    state.SetLabel(std::string(varying ? "h in [0.2,0.8]" : "h = 0.5") +
                   (fast_ran ? "" : " (ran direct!)"));
}

} // namespace

BENCHMARK(grid_threads)
    ->ArgsProduct({{1024}, {1, 2, 4, 8, 15}})
    ->ArgNames({"side", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(line)
    ->ArgsProduct({{1000, 4096, 16384}, {0, 1}})
    ->ArgNames({"n", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(grid)
    ->ArgsProduct({{128, 256, 512}, {0, 1}})
    ->ArgNames({"side", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// After line and grid, whose times per term give vs_floor.
BENCHMARK(spread_floor)
    ->ArgsProduct({{1}, {1000, 4096, 16384}, {0}})
    ->Args({1, 16384, 1})
    ->ArgsProduct({{2}, {128, 256, 512}, {0}})
    ->Args({2, 512, 1})
    ->ArgNames({"dims", "side", "default_head"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// 512^2 first: the others' vs_middle needs it. A mean of five calls there,
// since with h varying a single call (about 0.5 s) would be all that the
// automatic count takes, and one call can be 30 % off under load. Two calls
// each from 1024^2 up (2048^2 with h varying takes about 14 s a call).
BENCHMARK(grid_throughput)
    ->ArgsProduct({{middle_side}, {0, 1}})
    ->ArgNames({"side", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(grid_throughput)
    ->ArgsProduct({{64, 128, 256}, {0, 1}})
    ->ArgNames({"side", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(grid_throughput)
    ->ArgsProduct({{1024, 2048}, {0, 1}})
    ->ArgNames({"side", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();
