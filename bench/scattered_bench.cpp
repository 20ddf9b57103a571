// The line at scattered points against an evenly spaced line of the same n,
// at the default head of the complete process (4 / delta terms): n uniform
// random points on [0, 1], one thread. Each iteration runs the scattered
// call and the evenly spaced one in turn, so that both see the same machine;
// the counters are their times and `vs_even`, the scattered time over the
// evenly spaced one. The head also reports `vs_direct`, its time over the
// direct kernel's, which is measured on the first `direct_points` points
// and scaled by n / direct_points (the direct sum is linear in the points;
// on all of them it would take minutes to hours).
#include "quorval.h"
#include "seconds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr int direct_points = 512;

std::vector<double> random_points(int n)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> t(n);
    for (double &v : t)
        v = unit(random);
    return t;
}

std::vector<double> even_points(int n)
{
    std::vector<double> t(n);
    for (int i = 0; i < n; ++i)
        t[i] = static_cast<double>(i) / (n - 1);
    return t;
}

// h = 0.5, or a ramp from 0.2 to 0.8 along t.
std::vector<double> exponents(const std::vector<double> &t, bool varying)
{
    std::vector<double> h(t.size(), 0.5);
    if (varying)
        for (std::size_t j = 0; j < t.size(); ++j)
            h[j] = 0.2 + 0.6 * t[j];
    return h;
}

struct line {
    std::vector<double> t, h, out;
    int n = 0, n_terms = 0;
    line(std::vector<double> points, bool varying)
        : t(std::move(points)), h(exponents(t, varying)), out(t.size()),
          n(static_cast<int>(t.size()))
    {
        const int dimension = 1, remainder = 1;
        n_terms = quorval_default_terms(&dimension, t.data(), &n, nullptr, &n, &remainder);
    }
    void head()
    {
        const int seed = 7, draws = QUORVAL_DRAWS_FULL;
        std::fill(out.begin(), out.end(), 0.0);
        core_1d_fast_draws(h.data(), t.data(), &n_terms, &n, out.data(), &seed, &draws);
        benchmark::DoNotOptimize(out.data());
    }
    int complete()
    {
        const int seed = 7, draws = QUORVAL_DRAWS_FULL;
        head();
        const int status =
            core_1d_remainder_draws(h.data(), t.data(), &n_terms, &n, out.data(), &seed, &draws);
        benchmark::DoNotOptimize(out.data());
        return status;
    }
    void direct_share()
    {
        const int seed = 7, draws = QUORVAL_DRAWS_FULL, points = std::min(n, direct_points);
        std::vector<double> part(static_cast<std::size_t>(points), 0.0);
        core_1d_seeded_draws(h.data(), t.data(), &n_terms, &points, part.data(), &seed, &draws);
        benchmark::DoNotOptimize(part.data());
    }
};

void head(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const int threads = 1;
    quorval_set_threads(&threads);
    line scattered(random_points(n), varying), even(even_points(n), varying);
    double at_scattered = 0.0, at_even = 0.0, direct = 0.0;
    for (auto _ : state) {
        at_scattered += seconds([&] { scattered.head(); });
        at_even += seconds([&] { even.head(); });
        direct += seconds([&] { scattered.direct_share(); }) * n / std::min(n, direct_points);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["N"] = scattered.n_terms;
    state.counters["scattered_s"] = at_scattered / runs;
    state.counters["even_s"] = at_even / runs;
    state.counters["direct_s"] = direct / runs;
    state.counters["vs_even"] = at_scattered / at_even;
    state.counters["vs_direct"] = at_scattered / direct;
    state.SetLabel(varying ? "h in [0.2,0.8]" : "h = 0.5");
}

void complete(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool varying = state.range(1) != 0;
    const int threads = 1;
    quorval_set_threads(&threads);
    line scattered(random_points(n), varying), even(even_points(n), varying);
    double at_scattered = 0.0, at_even = 0.0;
    int status = 0;
    for (auto _ : state) {
        at_scattered += seconds([&] { status |= scattered.complete(); });
        at_even += seconds([&] { status |= even.complete(); });
    }
    if (status != QUORVAL_ADDED)
        state.SkipWithError("the remainder was not added");
    const double runs = static_cast<double>(state.iterations());
    state.counters["N"] = scattered.n_terms;
    state.counters["scattered_s"] = at_scattered / runs;
    state.counters["even_s"] = at_even / runs;
    state.counters["vs_even"] = at_scattered / at_even;
    state.SetLabel(varying ? "h in [0.2,0.8]" : "h = 0.5");
}

} // namespace

BENCHMARK(head)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(complete)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
