// Speed of the point loops against the literal evaluation of the series, in
// one run. Every benchmark reports the time per element (point-term or node-term);
// at the end a table gives each path's speed-up over the literal loop at the
// same shape, and the kernels' cost against the floor of SLEEF calls they
// cannot avoid.
#include "direct/kernels.h"
#include "literal.h"
#include "sleef_floor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::int64_t work_per_iteration = std::int64_t{1} << 22; // element-terms
constexpr const char *time_per_element = "time_per_element";

int terms_for(std::int64_t elements)
{
    const std::int64_t n = work_per_iteration / elements;
    return static_cast<int>(n < 32 ? 32 : n);
}

struct line_case {
    std::vector<double> h, t, out;
    explicit line_case(std::int64_t n, bool varying_h) : h(n), t(n), out(n, 0.0)
    {
        for (std::int64_t j = 0; j < n; ++j) {
            // Irregular points in [-1, 1]: no structure the kernel could use.
            t[j] = std::sin(1.7 * static_cast<double>(j) + 0.3);
            h[j] = varying_h ? 0.2 + 0.6 * static_cast<double>(j) / static_cast<double>(n) : 0.5;
        }
    }
};

struct grid_case {
    std::vector<double> h, x, y, out;
    grid_case(std::int64_t side, bool varying_h)
        : h(side * side), x(side), y(side), out(side * side, 0.0)
    {
        for (std::int64_t k = 0; k < side; ++k) {
            x[k] = static_cast<double>(k) / static_cast<double>(side);
            y[k] = -static_cast<double>(k) / static_cast<double>(side);
        }
        for (std::int64_t j = 0; j < side * side; ++j)
            h[j] = varying_h ? 0.2 + 0.6 * static_cast<double>(j) / static_cast<double>(side * side)
                             : 0.5;
    }
};

// Seconds per element-term: the console shows it with its SI prefix and unit
// ("6.02ns"), and the table at the end reads it back in nanoseconds.
void set_counters(benchmark::State &state, std::int64_t elements, int n_terms)
{
    const double per_iteration = static_cast<double>(elements) * n_terms;
    state.counters[time_per_element] = benchmark::Counter(
        per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void line_kernel(benchmark::State &state, const quorval::kernel_set *set, bool varying_h)
{
    const std::int64_t n = state.range(0);
    line_case c(n, varying_h);
    const int n_terms = terms_for(n);
    for (auto _ : state) {
        quorval::SplitMix64 draws(42);
        if (set)
            quorval::simulate_line(*set, draws, c.h.data(), c.t.data(), n_terms,
                                   static_cast<int>(n), c.out.data());
        else
            quorval_test::literal_line(draws, c.h.data(), c.t.data(), n_terms,
                                       static_cast<int>(n), c.out.data());
        benchmark::DoNotOptimize(c.out.data());
    }
    set_counters(state, n, n_terms);
}

void grid_kernel(benchmark::State &state, const quorval::kernel_set *set, bool varying_h)
{
    const std::int64_t side = state.range(0);
    grid_case c(side, varying_h);
    const int n_terms = terms_for(side * side);
    for (auto _ : state) {
        quorval::SplitMix64 draws(42);
        if (set)
            quorval::simulate_grid(*set, draws, c.h.data(), c.x.data(), c.y.data(), n_terms,
                                   static_cast<int>(side), static_cast<int>(side), c.out.data());
        else
            quorval_test::literal_grid(draws, c.h.data(), c.x.data(), c.y.data(), n_terms,
                                       static_cast<int>(side), static_cast<int>(side),
                                       c.out.data());
        benchmark::DoNotOptimize(c.out.data());
    }
    set_counters(state, side * side, n_terms);
}

// The SLEEF calls a kernel cannot avoid, in the same count: sincos per
// point-term, plus exp when h varies. The grid avoids per-node
// trigonometry, so its floor is the exp alone (nothing with constant h).
void floor_calls(benchmark::State &state, bool with_sincos, bool with_exp, bool fma = false)
{
    const std::int64_t n = state.range(0);
    const int n_terms = terms_for(n);
    std::vector<double> args(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j)
        args[j] = std::sin(1.7 * static_cast<double>(j) + 0.3) * 1000.0;
    for (auto _ : state) {
        double sink = 0.0;
        for (int i = 0; i < n_terms; ++i)
            sink += fma ? quorval_bench::fma_family_pass(args.data(), n, with_sincos, with_exp)
                        : quorval_bench::floor_pass(args.data(), n, with_sincos, with_exp);
        benchmark::DoNotOptimize(sink);
    }
    set_counters(state, n, n_terms);
}

const std::vector<std::int64_t> line_sizes = {64, 1024, 16384, 262144, 4194304};
const std::vector<std::int64_t> grid_sides = {8, 32, 128, 512, 2048};

// What the deterministic non-FMA family costs against the FMA family.
void register_family()
{
    if (!quorval_bench::fma_available())
        return;
    for (bool fma : {false, true}) {
        const std::string family = fma ? "finz" : "cinz";
        benchmark::RegisterBenchmark(("family/sincos/" + family).c_str(),
                                     [fma](benchmark::State &s) { floor_calls(s, true, false, fma); })
            ->Arg(4096);
        benchmark::RegisterBenchmark(("family/exp/" + family).c_str(),
                                     [fma](benchmark::State &s) { floor_calls(s, false, true, fma); })
            ->Arg(4096);
    }
}

void register_all()
{
    register_family();
    std::vector<const quorval::kernel_set *> paths = {nullptr};
    for (int i = 0; i < quorval::kernel_set_count; ++i)
        if (quorval::kernel_sets_best_first[i]->cpu_supports())
            paths.push_back(quorval::kernel_sets_best_first[i]);
    for (bool varying : {true, false}) {
        const std::string hname = varying ? "varying_h" : "constant_h";
        for (const quorval::kernel_set *set : paths) {
            const std::string path = set ? set->name : "literal";
            auto *line = benchmark::RegisterBenchmark(
                ("line/" + hname + "/" + path).c_str(),
                [set, varying](benchmark::State &s) { line_kernel(s, set, varying); });
            auto *grid = benchmark::RegisterBenchmark(
                ("grid/" + hname + "/" + path).c_str(),
                [set, varying](benchmark::State &s) { grid_kernel(s, set, varying); });
            for (std::int64_t n : line_sizes)
                line->Arg(n);
            for (std::int64_t side : grid_sides)
                grid->Arg(side);
            line->Unit(benchmark::kMillisecond);
            grid->Unit(benchmark::kMillisecond);
        }
        if (quorval_bench::floor_available()) {
            auto *line_floor = benchmark::RegisterBenchmark(
                ("line/" + hname + "/floor").c_str(),
                [varying](benchmark::State &s) { floor_calls(s, true, varying); });
            for (std::int64_t n : line_sizes)
                line_floor->Arg(n);
            line_floor->Unit(benchmark::kMillisecond);
            if (varying) {
                auto *grid_floor = benchmark::RegisterBenchmark(
                    ("grid/" + hname + "/floor").c_str(),
                    [](benchmark::State &s) { floor_calls(s, false, true); });
                for (std::int64_t side : grid_sides)
                    grid_floor->Arg(side * side);
                grid_floor->Unit(benchmark::kMillisecond);
            }
        }
    }
}

// Benchmark names end in their size: "line/varying_h/avx2/4096". Rows sort
// by everything before the size, then by the size as a number.
struct by_shape_then_size {
    static std::pair<std::string, long> split(const std::string &name)
    {
        const auto last = name.rfind('/');
        return {name.substr(0, last), std::stol(name.substr(last + 1))};
    }
    bool operator()(const std::string &a, const std::string &b) const
    {
        return split(a) < split(b);
    }
};

// Collects ns per element by name and prints the ratio tables at the end.
// A ratio whose baseline did not run (filtered out, or no SLEEF floor) shows
// as "-", never as a number.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    explicit ratio_reporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find(time_per_element);
            if (it != run.counters.end())
                ns_[run.benchmark_name()] = it->second.value * 1e9;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %10s %10s %10s\n", "benchmark", "ns/elem", "vs literal",
                    "vs floor");
        for (const auto &[name, ns] : ns_) {
            if (name.rfind("family/", 0) == 0 && name.find("/cinz/") != std::string::npos) {
                auto fma = ns_.find(with_path(name, "finz"));
                if (fma != ns_.end())
                    std::printf("%-34s %10.3f %9.2fx of the FMA family\n", name.c_str(), ns,
                                ns / fma->second);
                continue;
            }
            if (name.find("/literal/") != std::string::npos ||
                name.find("/floor/") != std::string::npos || name.rfind("family/", 0) == 0)
                continue;
            std::printf("%-34s %10.3f %10s %10s\n", name.c_str(), ns,
                        ratio_text(with_path(name, "literal"), ns, "%.1fx").c_str(),
                        ratio_text(floor_name(name), ns, "%.2fx").c_str());
        }
    }

private:
    // "line/varying_h/avx2/4096" -> "line/varying_h/<other>/4096"
    static std::string with_path(const std::string &name, const std::string &other)
    {
        const auto first = name.find('/', name.find('/') + 1);
        const auto last = name.rfind('/');
        return name.substr(0, first + 1) + other + name.substr(last);
    }

    // The literal loop's speed-up is its time over ours; the floor's ratio is
    // ours over its time.
    std::string ratio_text(const std::string &baseline, double ns, const char *format) const
    {
        auto it = ns_.find(baseline);
        if (it == ns_.end())
            return "-";
        const bool literal = baseline.find("/literal/") != std::string::npos;
        char text[32];
        std::snprintf(text, sizeof text, format, literal ? it->second / ns : ns / it->second);
        return text;
    }

    static std::string floor_name(const std::string &name)
    {
        std::string floor = with_path(name, "floor");
        if (name.rfind("grid/", 0) != 0)
            return floor;
        // The grid floor is indexed by node count.
        const long side = by_shape_then_size::split(name).second;
        return floor.substr(0, floor.rfind('/') + 1) + std::to_string(side * side);
    }

    std::map<std::string, double, by_shape_then_size> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    // A reporter handed to the library does not follow --benchmark_color: no
    // colour codes unless standard output is a terminal.
    ratio_reporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
