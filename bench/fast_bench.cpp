// The fast twins against the direct SIMD kernels (core_*_seeded) in one run.
//
// The direct kernels cost exactly N times the number of points (every term
// is the same work at every point), so at these sizes they are timed on a
// reduced term count N_direct and scaled by N / N_direct; the counter
// `speedup` is that scaled direct time over the fast time.
#include "fast_sum.h"
#include "quorval.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Direct node-terms per timing of the baseline: enough for a stable figure.
constexpr double direct_work = 3e8;

std::vector<double> spaced(int n, double start, double step)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return v;
}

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

template <class Call>
double seconds(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the fast run is measured against.
struct direct_baseline {
    int n_terms, direct_terms;
    double direct_seconds;
    bool varying, fast_ran;
};

// Times the fast twin over the benchmark's iterations and reports it against
// the direct kernel's scaled time.
template <class Call>
void time_fast(benchmark::State &state, Call fast_call, const direct_baseline &base,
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
    state.SetLabel(std::string(base.varying ? "h in [0.2,0.8]" : "h = 0.5") +
                   (base.fast_ran ? "" : " (ran direct!)") + "; direct timed at N=" +
                   std::to_string(base.direct_terms) + ", scaled linearly");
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
    time_fast(state, [&] { core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed); },
              {n_terms, direct_terms, direct, varying, fast_ran}, out);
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
    time_fast(
        state,
        [&] { core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed); },
        {n_terms, direct_terms, direct, varying, fast_ran}, out);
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

BENCHMARK_MAIN();
