// The remainder against the fast twin's head in the same run, at the series'
// own default term counts (pi / delta^2 on the grid, 100 / delta on the
// line): the counter `vs_head` is the remainder's time over the head's, the
// goal at most 0.5 on a 512 x 512 grid with varying h.
#include "quorval.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

std::vector<double> unit_axis(int n)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<double>(i) / (n - 1);
    return v;
}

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

template <class Call>
double seconds(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    const std::vector<double> x = unit_axis(n), h = exponents(n, n, varying);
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
    const std::vector<double> t = unit_axis(n), h = exponents(n, 1, varying);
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
    const std::vector<double> x = unit_axis(n), h = exponents(n, n, varying);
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

BENCHMARK(complete_grid)->ArgsProduct({{256, 512}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grid)->ArgsProduct({{64, 256, 512}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(line)->ArgsProduct({{1024, 65536}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
