// The complete field against the floor of an exact method, in the same run.
//
// Stein's circulant embedding draws a stationary-increment field on n x n
// nodes exactly from one FFT of a square of side 2 ceil(sqrt(2) (n - 1)),
// rounded up to a 5-smooth size (the embedding must reach the grid's
// diagonal from both sides for its covariance to be non-negative definite).
// However well the rest of such a method were done, that one transform is
// its cost, so it is the floor the complete field is measured against: one
// real-to-complex FFTW transform of that square, planned with FFTW_MEASURE
// before timing, one thread.
//
// Every iteration times the floor and then the complete field at the same
// size, so both see the same state of the machine and the ratio `vs_floor`
// (field over floor) holds even while the host's speed drifts. The field is
// what the quorval tool draws by default: the head at quorval_default_terms
// (core_2d_fast_draws) plus the remainder (core_2d_remainder_draws), full
// draws, on [0, 1]^2, h = 0.3, 0.7 or the ramp from 0.2 to 0.8 along x.
// Its own planning and working memory are part of its time, as they are of
// every call; the floor's plan and arrays are made once and reused.
//
// --head-terms=N (after Google Benchmark's own flags) times the field with
// a head of N terms instead of the default, to compare heads against the
// same floor; the counter N always says which head ran.
#include "quorval.h"
#include "../seconds.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The head of every field; 0 takes quorval_default_terms.
int head_terms_flag = 0;

bool five_smooth(long m)
{
    for (const long p : {2L, 3L, 5L})
        while (m % p == 0)
            m /= p;
    return m == 1;
}

// The side of Stein's embedding for n nodes a side.
long embedding_side(int n)
{
    long side = 2 * static_cast<long>(std::ceil(std::sqrt(2.0) * (n - 1)));
    while (!five_smooth(side))
        ++side;
    return side;
}

// One planned r2c transform of side^2 doubles, out of place.
class FloorTransform {
  public:
    explicit FloorTransform(int n) : side_(embedding_side(n))
    {
        const std::size_t cells = static_cast<std::size_t>(side_) * side_;
        in_ = fftw_alloc_real(cells);
        out_ = fftw_alloc_complex(static_cast<std::size_t>(side_) * (side_ / 2 + 1));
        plan_seconds_ = seconds([&] {
            plan_ = fftw_plan_dft_r2c_2d(static_cast<int>(side_), static_cast<int>(side_), in_,
                                         out_, FFTW_MEASURE);
        });
        // Planning overwrote the input. Any finite values serve; ones
        // without subnormals keep the timing free of slow arithmetic.
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (std::size_t i = 0; i < cells; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            in_[i] = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
        }
    }
    FloorTransform(const FloorTransform &) = delete;
    FloorTransform &operator=(const FloorTransform &) = delete;
    ~FloorTransform()
    {
        if (plan_)
            fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }

    bool planned() const { return plan_ != nullptr && in_ != nullptr && out_ != nullptr; }
    long side() const { return side_; }
    double plan_seconds() const { return plan_seconds_; }
    double run() const
    {
        const double s = seconds([&] { fftw_execute(plan_); });
        benchmark::DoNotOptimize(out_);
        return s;
    }

  private:
    long side_;
    double *in_ = nullptr;
    fftw_complex *out_ = nullptr;
    fftw_plan plan_ = nullptr;
    double plan_seconds_ = 0.0;
};

// Planned once per size for the whole run: FFTW_MEASURE takes seconds.
const FloorTransform &floor_for(int n)
{
    static std::map<int, std::unique_ptr<FloorTransform>> planned;
    auto &slot = planned[n];
    if (!slot)
        slot = std::make_unique<FloorTransform>(n);
    return *slot;
}

enum Exponent { h_03 = 0, h_07 = 1, ramp = 2 };

std::vector<double> exponents(int n, Exponent which)
{
    std::vector<double> h(static_cast<std::size_t>(n) * n);
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
            h[static_cast<std::size_t>(k) * n + l] =
                which == h_03 ? 0.3 : which == h_07 ? 0.7 : 0.2 + 0.6 * k / (n - 1.0);
    return h;
}

const char *label(Exponent which)
{
    return which == h_03 ? "h = 0.3" : which == h_07 ? "h = 0.7" : "h 0.2 to 0.8 along x";
}

void complete_field_vs_floor(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const auto which = static_cast<Exponent>(state.range(1));
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<double>(i) / (n - 1);
    const std::vector<double> h = exponents(n, which);
    const int grid = 2, with_remainder = 1, seed = 3, draws = QUORVAL_DRAWS_FULL, one = 1;
    const int n_terms =
        head_terms_flag > 0
            ? head_terms_flag
            : quorval_default_terms(&grid, x.data(), &n, x.data(), &n, &with_remainder);
    if (n_terms <= 0) {
        state.SkipWithError("no default head for this grid");
        return;
    }
    quorval_set_threads(&one);
    const FloorTransform &floor = floor_for(n);
    if (!floor.planned()) {
        state.SkipWithError("FFTW could not plan the floor's transform");
        return;
    }
    std::vector<double> out(h.size());
    double floor_total = 0.0, head_total = 0.0, remainder_total = 0.0;
    int head_status = QUORVAL_ADDED, status = QUORVAL_ADDED;
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0);
        floor_total += floor.run();
        const double head = seconds([&] {
            head_status = core_2d_fast_draws(h.data(), x.data(), x.data(), &n_terms, &n, &n,
                                             out.data(), &seed, &draws);
        });
        const double remainder = seconds([&] {
            status = core_2d_remainder_draws(h.data(), x.data(), x.data(), &n_terms, &n, &n,
                                             out.data(), &seed, &draws);
        });
        benchmark::DoNotOptimize(out.data());
        if (head_status != QUORVAL_ADDED || status != QUORVAL_ADDED) {
            state.SkipWithError(quorval_status_message(head_status != QUORVAL_ADDED ? head_status
                                                                                    : status));
            return;
        }
        head_total += head;
        remainder_total += remainder;
        state.SetIterationTime(head + remainder);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double field_total = head_total + remainder_total;
    state.counters["N"] = n_terms;
    state.counters["side"] = static_cast<double>(floor.side());
    state.counters["plan_s"] = floor.plan_seconds();
    state.counters["floor_ms"] = 1e3 * floor_total / iterations;
    state.counters["head_ms"] = 1e3 * head_total / iterations;
    state.counters["remainder_ms"] = 1e3 * remainder_total / iterations;
    state.counters["vs_floor"] = field_total / floor_total;
    state.counters["head_vs_floor"] = head_total / floor_total;
    state.SetLabel(label(which));
}

BENCHMARK(complete_field_vs_floor)
    ->ArgsProduct({{1024, 2048}, {h_03, h_07, ramp}})
    ->ArgNames({"n", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string flag = "--head-terms=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        char *end = nullptr;
        const long value = argument.rfind(flag, 0) == 0
                               ? std::strtol(argument.c_str() + flag.size(), &end, 10)
                               : 0;
        if (end == nullptr || *end != '\0' || value < 1 || value > 2147483647L) {
            std::fprintf(stderr, "%s: unknown argument %s (--head-terms=N, N from 1 to "
                                 "2147483647, or Google Benchmark's flags)\n",
                         argv[0], argv[i]);
            return 2;
        }
        head_terms_flag = static_cast<int>(value);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
