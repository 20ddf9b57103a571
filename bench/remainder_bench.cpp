// The remainder against the fast twin's head in the same run, at the series'
// own default term counts (pi / delta^2 on the grid, 100 / delta on the
// line): the counter `vs_head` is the remainder's time over the head's, the
// goal at most 0.5 on a 512 x 512 grid with varying h. scattered_line times
// the line's remainder at uniform random points against evenly spaced ones;
// line_ramp_vs_constant the complete line at the default head with h over
// [0.2, 0.8] against h = 0.3.
#include "points.h"
#include "quorval.h"
#include "seconds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

// h from 0.2 to 0.8 along the first axis, or 0.5 everywhere.
std::vector<double> exponents(int rows, int columns, bool varying)
{
    std::vector<double> h(static_cast<std::size_t>(rows) * columns, 0.5);
    if (varying)
        for (int k = 0; k < rows; ++k)
            for (int l = 0; l < columns; ++l)
                h[static_cast<std::size_t>(k) * columns + l] = 0.2 + 0.6 * k / (rows - 1.0);
    return h;
}

// Times the remainder over the iterations, the head once before them.
template <class Head, class Remainder>
void against_head(benchmark::State &state, Head head, Remainder remainder, int n_terms,
                  bool varying)
{
    const double head_seconds = seconds(head);
    double total = 0.0;
    for (auto _ : state)
        total += seconds(remainder);
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["N"] = n_terms;
    state.counters["head_s"] = head_seconds;
    state.counters["vs_head"] = mean / head_seconds;
    state.SetLabel(varying ? "h in [0.2,0.8]" : "h = 0.5");
}

void grid(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const std::vector<double> x = spanning(n, 1.0), h = exponents(n, n, varying);
    const int n_terms = static_cast<int>(pi * (n - 1) * (n - 1)), seed = 3;
    std::vector<double> out(h.size());
    int status = 0;
    against_head(
        state,
        [&] { core_2d_fast(h.data(), x.data(), x.data(), &n_terms, &n, &n, out.data(), &seed); },
        [&] {
            status = core_2d_remainder(h.data(), x.data(), x.data(), &n_terms, &n, &n, out.data(),
                                       &seed);
            benchmark::DoNotOptimize(out.data());
        },
        n_terms, varying);
    if (status != 0)
        state.SkipWithError("the remainder did not apply");
}

void line(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const std::vector<double> t = spanning(n, 1.0), h = exponents(n, 1, varying);
    const int n_terms = 100 * (n - 1), seed = 3;
    std::vector<double> out(n);
    int status = 0;
    against_head(
        state, [&] { core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed); },
        [&] {
            status = core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
            benchmark::DoNotOptimize(out.data());
        },
        n_terms, varying);
    if (status != 0)
        state.SkipWithError("the remainder did not apply");
}

// The complete field at the tool's default with the remainder (a head of
// 1 / delta^2 terms plus the remainder) against the series alone at its
// default (pi / delta^2): `vs_series` at most 1 means no slower than before.
void complete_grid(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const std::vector<double> x = spanning(n, 1.0), h = exponents(n, n, varying);
    const int series_terms = static_cast<int>(pi * (n - 1) * (n - 1));
    const int head_terms = (n - 1) * (n - 1), seed = 3;
    std::vector<double> out(h.size());
    const double series_seconds = seconds([&] {
        core_2d_fast(h.data(), x.data(), x.data(), &series_terms, &n, &n, out.data(), &seed);
    });
    double total = 0.0;
    for (auto _ : state)
        total += seconds([&] {
            core_2d_fast(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
            core_2d_remainder(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
            benchmark::DoNotOptimize(out.data());
        });
    state.counters["series_s"] = series_seconds;
    state.counters["vs_series"] = total / static_cast<double>(state.iterations()) / series_seconds;
    state.SetLabel(varying ? "h in [0.2,0.8]" : "h = 0.5");
}

// The complete field (as complete_grid) on n^2 nodes with varying h on a
// team of `threads`; `vs_1_thread` is the one-thread time of the same run
// over this one.
void complete_grid_threads(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    const std::vector<double> x = spanning(n, 1.0), h = exponents(n, n, true);
    const int head_terms = (n - 1) * (n - 1), seed = 3;
    std::vector<double> out(h.size());
    static double one_thread = 0.0;
    quorval_set_threads(&threads);
    const auto field = [&] {
        core_2d_fast(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
        core_2d_remainder(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
        benchmark::DoNotOptimize(out.data());
    };
    field(); // faults in the memory the timed calls reuse
    double total = 0.0;
    for (auto _ : state)
        total += seconds(field);
    const int one = 1;
    quorval_set_threads(&one);
    const double mean = total / static_cast<double>(state.iterations());
    if (threads == 1)
        one_thread = mean;
    if (one_thread > 0.0)
        state.counters["vs_1_thread"] = one_thread / mean;
    state.SetLabel("h in [0.2,0.8]");
}

// What the host itself gives to `calls` one-thread complete fields run at
// once on as many threads of the process (no team, nothing shared but the
// inputs): `throughput_vs_1` is calls times one call's time alone over the
// time until all are done, the most a team of that size could gain on the
// same work, since each call's memory and caches then compete with the
// others' as a team's members do.
void complete_grid_concurrent(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), calls = static_cast<int>(state.range(1));
    const std::vector<double> x = spanning(n, 1.0), h = exponents(n, n, true);
    const int head_terms = (n - 1) * (n - 1), seed = 3;
    std::vector<std::vector<double>> outs(calls, std::vector<double>(h.size()));
    const auto field = [&](std::vector<double> &out) {
        core_2d_fast(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
        core_2d_remainder(h.data(), x.data(), x.data(), &head_terms, &n, &n, out.data(), &seed);
    };
    field(outs[0]);
    const double alone = seconds([&] { field(outs[0]); });
    double total = 0.0;
    for (auto _ : state)
        total += seconds([&] {
            std::vector<std::thread> running;
            for (int c = 0; c < calls; ++c)
                running.emplace_back([&, c] { field(outs[c]); });
            for (std::thread &call : running)
                call.join();
        });
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["alone_s"] = alone;
    state.counters["throughput_vs_1"] = calls * alone / mean;
    state.SetLabel("h in [0.2,0.8]");
}

// The draw modes against each other in the same run: the seeded kernel at
// one point (the draws and the arrival times are all its work) and the
// line's remainder on a short lattice after a long head (the replay of
// Gamma_N is). `vs_15` is the full mode's time over the 15-bit law's.
void draw_modes(benchmark::State &state)
{
    const bool replay = state.range(0) == 1;
    int n_terms = replay ? 1 << 22 : 1 << 20, n_points = replay ? 64 : 1, seed = 3;
    const std::vector<double> t = replay ? spanning(n_points, 1.0) : std::vector<double>{0.3};
    const std::vector<double> h(n_points, 0.5);
    auto run = [&](int draws) {
        std::vector<double> out(n_points, 0.0);
        return seconds([&] {
            if (replay)
                core_1d_remainder_draws(h.data(), t.data(), &n_terms, &n_points, out.data(),
                                        &seed, &draws);
            else
                core_1d_seeded_draws(h.data(), t.data(), &n_terms, &n_points, out.data(), &seed,
                                     &draws);
        });
    };
    double fifteen = 0.0, full = 0.0;
    for (auto _ : state) {
        fifteen += run(QUORVAL_DRAWS_15);
        full += run(QUORVAL_DRAWS_FULL);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ns_per_term_15"] = 1e9 * fifteen / iterations / n_terms;
    state.counters["ns_per_term_full"] = 1e9 * full / iterations / n_terms;
    state.counters["vs_15"] = full / fifteen;
    state.SetLabel(replay ? "remainder, Gamma_N replayed" : "seeded kernel, one point");
}

// The line's remainder at n uniform random points on [0, 1] against the
// same n evenly spaced, both at 4 terms a point, alternating within each
// iteration: `vs_even` is the scattered points' time over the evenly
// spaced line's, the goal at most about 3.
void scattered_line(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const std::vector<double> even = spanning(n, 1.0);
    std::vector<double> scattered(static_cast<std::size_t>(n));
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double &v : scattered)
        v = unit(random);
    // h along t from 0.2 to 0.8 (or 0.3 everywhere), the same law at both.
    auto ramp = [&](const std::vector<double> &t) {
        std::vector<double> h(t.size(), 0.3);
        if (varying)
            for (std::size_t j = 0; j < t.size(); ++j)
                h[j] = 0.2 + 0.6 * t[j];
        return h;
    };
    const std::vector<double> h_even = ramp(even), h_scattered = ramp(scattered);
    const int n_terms = 4 * n, seed = 3, one = 1;
    quorval_set_threads(&one);
    std::vector<double> out(static_cast<std::size_t>(n));
    int status = 0;
    auto call = [&](const std::vector<double> &t, const std::vector<double> &h) {
        return seconds([&] {
            status |= core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
            benchmark::DoNotOptimize(out.data());
        });
    };
    call(even, h_even); // faults in the memory the timed calls reuse
    call(scattered, h_scattered);
    double even_total = 0.0, scattered_total = 0.0;
    for (auto _ : state) {
        even_total += call(even, h_even);
        scattered_total += call(scattered, h_scattered);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["even_ms"] = 1e3 * even_total / iterations;
    state.counters["scattered_ms"] = 1e3 * scattered_total / iterations;
    state.counters["vs_even"] = scattered_total / even_total;
    state.SetLabel(varying ? "h in [0.2,0.8]" : "h = 0.3");
    if (status != 0)
        state.SkipWithError("the remainder did not apply");
}

// The complete line (head and remainder at quorval_default_terms) with h
// from 0.2 to 0.8 against h = 0.3, alternately in one run: `vs_constant`
// is the ramp's time over the constant line's, the goal at most 2.5.
void line_ramp_vs_constant(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), line = 1, with_remainder = 1, seed = 3;
    const std::vector<double> t = spanning(n, 1.0);
    const int n_terms = quorval_default_terms(&line, t.data(), &n, nullptr, nullptr,
                                              &with_remainder);
    std::vector<double> ramp(n), constant(n, 0.3), out(n);
    for (int j = 0; j < n; ++j)
        ramp[j] = 0.2 + 0.6 * j / (n - 1.0);
    int status = 0;
    double head_total[2] = {}, remainder_total[2] = {};
    const auto run = [&](const std::vector<double> &h, int which) {
        head_total[which] += seconds([&] {
            core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
        });
        remainder_total[which] += seconds([&] {
            status |= core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
        });
        benchmark::DoNotOptimize(out.data());
    };
    for (auto _ : state) {
        run(constant, 0);
        run(ramp, 1);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["N"] = n_terms;
    state.counters["constant_ms"] = 1e3 * (head_total[0] + remainder_total[0]) / iterations;
    state.counters["ramp_head_ms"] = 1e3 * head_total[1] / iterations;
    state.counters["ramp_remainder_ms"] = 1e3 * remainder_total[1] / iterations;
    state.counters["vs_constant"] =
        (head_total[1] + remainder_total[1]) / (head_total[0] + remainder_total[0]);
    if (status != 0)
        state.SkipWithError("the remainder did not apply");
}

BENCHMARK(line_ramp_vs_constant)
    ->Arg(4096)
    ->Arg(65536)
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(draw_modes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(complete_grid_threads)
    ->ArgsProduct({{1024}, {1, 8, 15}})
    ->ArgNames({"side", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(complete_grid_concurrent)
    ->ArgsProduct({{1024}, {8, 15}})
    ->ArgNames({"side", "calls"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(complete_grid)->ArgsProduct({{256, 512}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grid)->ArgsProduct({{64, 256, 512}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(line)->ArgsProduct({{1024, 65536}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scattered_line)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->ArgNames({"n", "varying"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
