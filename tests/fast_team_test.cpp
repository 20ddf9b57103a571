// The threads of one fast call (quorval_set_threads, or the test seam
// options::threads): a line and grids, constant and varying h, with nodes
// near and at the origin, the components in one pass or grouped through the
// working-memory budget, must give the same bits on 1, 2, 3 and 7 threads
// as on the calling thread alone; so must calls made concurrently, each with
// threads of its own. The ThreadSanitizer build runs these (label threads).
#include "shared/draws.h"
#include "fast/fast_sum.h"
#include "fast/fold.h"
#include "shared/fft.h"
#include "points.h"
#include "quorval.h"
#include "same_bits.h"
#include "fast/spreading.h"
#include "shared/threads.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if QUORVAL_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using quorval::fast::path;
using quorval_test::same_bits;

struct team_case {
    const char *what;
    int n_x, n_y; // n_x = 0: a line of n_y points
    bool varying;
    int n_terms;
    int group; // components per pass forced through the budget; 0: the default
    int strided_from = 0; // batches from which they are strided; 0: the default
    double y_step = 0.0;  // 0: the default
};

class FastTeam : public ::testing::TestWithParam<team_case> {};

struct problem {
    std::vector<double> x, y, h;
    bool line;
};

problem make_problem(const team_case &c)
{
    problem p;
    p.line = c.n_x == 0;
    // Through the origin (exactly 0 at the middle node): the node there
    // and those next to it are summed directly.
    const double x_step = 2e-3, y_step = c.y_step > 0.0 ? c.y_step : p.line ? 2e-4 : 1.5e-3;
    p.x = p.line ? std::vector<double>{0.0} : spaced(c.n_x, -(x_step * (c.n_x / 2)), x_step);
    p.y = spaced(c.n_y, -(y_step * (c.n_y / 2)), y_step);
    p.h.assign(p.x.size() * p.y.size(), 0.45);
    if (c.varying)
        for (std::size_t j = 0; j < p.h.size(); ++j)
            p.h[j] = 0.2 + 0.6 * static_cast<double>(j) / static_cast<double>(p.h.size() - 1);
    return p;
}

std::vector<double> run(const team_case &c, const problem &p, int threads, path *taken = nullptr,
                        quorval::draw_mode mode = quorval::draw_mode::bits15)
{
    quorval::fast::options o;
    o.force_fast = true;
    o.threads = threads;
    o.strided_from_batches = c.strided_from;
    if (c.group > 0)
        o.group_budget_bytes =
            c.group * quorval::fast::component_grid_bytes(
                          p.line ? 1 : c.n_x, c.n_y,
                          quorval::fast::position_bound(c.n_terms, p.y[1] - p.y[0]));
    std::vector<double> out(p.h.size());
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = 0.125 * static_cast<double>(j % 5); // accumulation is part of the result
    const quorval::series_key seed(2026, mode);
    const path ran = p.line ? quorval::fast_line(seed, p.h.data(), p.y.data(), c.n_terms, c.n_y,
                                                 out.data(), o)
                            : quorval::fast_grid(seed, p.h.data(), p.x.data(), p.y.data(),
                                                 c.n_terms, c.n_x, c.n_y, out.data(), o);
    if (taken)
        *taken = ran;
    return out;
}

TEST_P(FastTeam, SameBitsOnEveryThreadCount)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const team_case c = GetParam();
    const problem p = make_problem(c);
    path taken = path::direct;
    const std::vector<double> alone = run(c, p, 1, &taken);
    ASSERT_EQ(taken, path::fast) << c.what;
    // The process-wide setting (1 by default) gives the same.
    EXPECT_TRUE(same_bits(run(c, p, 0), alone)) << c.what;
    for (int threads : {2, 3, 7, 8, 15})
        EXPECT_TRUE(same_bits(run(c, p, threads), alone)) << c.what << " on " << threads;
}

// The full mode's terms take their batches' arrival times from its own
// replay on the team: strided batches on a line and a grid.
TEST(FastTeamFullMode, SameBitsOnEveryThreadCount)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const team_case cases[] = {
        {"line, varying h, strided batches", 0, 3000, true, 200000, 0, 4},
        {"grid, varying h, strided batches", 40, 50, true, 150000, 0, 4},
        {"grid, constant h", 130, 140, false, 3000, 0}};
    for (const team_case &c : cases) {
        const problem p = make_problem(c);
        path taken = path::direct;
        const std::vector<double> alone = run(c, p, 1, &taken, quorval::draw_mode::full);
        ASSERT_EQ(taken, path::fast) << c.what;
        EXPECT_FALSE(same_bits(run(c, p, 1), alone)) << c.what;
        for (int threads : {3, 8})
            EXPECT_TRUE(same_bits(run(c, p, threads, nullptr, quorval::draw_mode::full), alone))
                << c.what << " on " << threads;
    }
}

// Grids from 256 fine cells a side have their FFT in two steps; smaller ones
// one plan of the whole transform; a single row one 1-D transform.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FastTeam,
    ::testing::Values(team_case{"line, constant h", 0, 3000, false, 4000, 0},
                      team_case{"line, varying h", 0, 3000, true, 4000, 0},
                      team_case{"line, varying h, one component a pass", 0, 3000, true, 4000, 1},
                      team_case{"grid, constant h", 130, 140, false, 3000, 0},
                      team_case{"grid, varying h", 130, 140, true, 3000, 0},
                      team_case{"grid, varying h, two components a pass", 130, 140, true, 3000, 2},
                      team_case{"grid, varying h, one component a pass", 130, 140, true, 3000, 1},
                      team_case{"small grid, varying h", 40, 50, true, 3000, 0},
                      team_case{"grid of one row, varying h", 1, 700, true, 3000, 0},
                      // Batches summed in their strided order from 4 on.
                      team_case{"line, varying h, strided batches", 0, 3000, true, 200000, 0, 4},
                      team_case{"grid, varying h, strided batches", 40, 50, true, 150000, 0, 4},
                      // The grids above keep a few columns of the half; these
                      // terms reach all of them.
                      team_case{"grid, varying h, every column", 40, 50, true, 150000, 2, 4, 0.05}),
    [](const ::testing::TestParamInfo<team_case> &param) {
        std::string name;
        for (const char *c = param.param.what; *c; ++c)
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
                name += *c;
        return name;
    });

// Members skip the blocks of terms whose footprints miss their part, by a
// mask of the split axis' regions. Every cell of every footprint must lie in
// a region of its mask, also where the axis is not a multiple of the
// regions and a footprint wraps through the short last region into region
// 0 (a 300^2 grid on 8 threads lost the terms there: a part began within
// that region); and so every part a footprint reaches sees it.
TEST(FastTeamParts, EveryFootprintCellLiesInItsMasksRegions)
{
    for (const std::int64_t nodes : {std::int64_t(14), std::int64_t(100), std::int64_t(300),
                                     std::int64_t(450), std::int64_t(1024)}) {
        const quorval::fast::fine_axis a = quorval::fast::make_axis(nodes);
        const int shift = quorval::fast::region_shift(a);
        for (std::int64_t first = 0; first < a.fine; ++first) {
            const std::uint64_t mask = quorval::fast::footprint_mask(a, shift, first);
            for (int q = 0; q < a.taps; ++q) {
                const std::int64_t cell = (first + q) % a.fine;
                ASSERT_TRUE(mask >> (cell >> shift) & 1u)
                    << a.fine << " cells, footprint from " << first << ", cell " << cell;
            }
        }
        if (a.fine > 1000)
            continue;
        // Parts from every cell on, of every length that ends at the axis's end
        // or at a region's edge.
        for (std::int64_t begin = 0; begin < a.fine; ++begin)
            for (const std::int64_t end : {a.fine, std::min(a.fine, begin + 1),
                                           std::min(a.fine, (begin >> shift << shift) + (1 << shift))}) {
                const quorval::fast::grid_part part{begin, end};
                const std::uint64_t wanted = quorval::fast::part_mask(a, part);
                for (std::int64_t first = 0; first < a.fine; ++first) {
                    bool meets = false;
                    for (int q = 0; q < a.taps; ++q) {
                        const std::int64_t cell = (first + q) % a.fine;
                        meets = meets || (cell >= begin && cell < end);
                    }
                    if (meets) {
                        ASSERT_NE(quorval::fast::footprint_mask(a, shift, first) & wanted, 0u)
                            << a.fine << " cells, part [" << begin << ", " << end
                            << "), footprint from " << first;
                    }
                }
            }
    }
}

// The strided order sums the same batches, each once: against the natural
// order the values differ by rounding only (a batch left out or taken twice
// moves them by a few percent).
TEST(FastTeamOrder, StridedOrderSumsEveryBatchOnce)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    // 200 000 terms are 25 batches: 16 residue classes, 9 of them of two.
    for (const team_case &strided : {team_case{"line", 0, 3000, true, 200000, 0, 4},
                                     team_case{"grid", 40, 50, true, 150000, 0, 4}}) {
        team_case natural = strided;
        natural.strided_from = 1 << 30;
        const problem p = make_problem(strided);
        const std::vector<double> a = run(strided, p, 3), b = run(natural, p, 3);
        double scale = 0.0, worst = 0.0;
        for (std::size_t j = 0; j < a.size(); ++j) {
            scale = std::max(scale, std::fabs(b[j]));
            worst = std::max(worst, std::fabs(a[j] - b[j]));
        }
        EXPECT_GT(worst, 0.0) << strided.what << ": the order changed nothing";
        EXPECT_LT(worst, 1e-12 * scale) << strided.what;
    }
}

// Calls made at the same time, each on threads of its own, give the bits of
// the same call made alone.
TEST(FastTeamConcurrent, ConcurrentThreadedCallsMatchCallsMadeAlone)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const team_case c{"grid", 130, 140, true, 2000, 2};
    const problem p = make_problem(c);
    const std::vector<double> alone = run(c, p, 1);
    constexpr int callers = 4;
    std::vector<std::vector<double>> got(callers);
    std::vector<std::thread> workers;
    for (int k = 0; k < callers; ++k)
        workers.emplace_back([&, k] { got[k] = run(c, p, 2 + k); });
    for (std::thread &w : workers)
        w.join();
    for (int k = 0; k < callers; ++k)
        EXPECT_TRUE(same_bits(got[k], alone)) << "caller " << k;
}

// The exported setting: read back as set, 0 or less every online core, and
// the exported twins give the same bits on any count.
TEST(FastTeamExport, SetThreadsChangesNoBits)
{
    const int n_x = 130, n_y = 140, n_terms = 3000, seed = 7;
    const std::vector<double> x = spaced(n_x, 0.0, 1.0 / n_x), y = spaced(n_y, 0.0, 1.0 / n_y);
    std::vector<double> h(n_x * n_y);
    for (std::size_t j = 0; j < h.size(); ++j)
        h[j] = 0.2 + 0.6 * static_cast<double>(j) / static_cast<double>(h.size() - 1);
    auto call = [&] {
        std::vector<double> out(h.size(), 0.0);
        core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed);
        return out;
    };
    EXPECT_EQ(quorval_threads(), 1) << "the default is the calling thread alone";
    const std::vector<double> alone = call();
    for (int threads : {2, 3, 7}) {
        quorval_set_threads(&threads);
#if defined(_WIN32)
        EXPECT_EQ(quorval_threads(), 1);
#else
        EXPECT_EQ(quorval_threads(), threads);
#endif
        EXPECT_TRUE(same_bits(call(), alone)) << threads << " threads";
    }
    for (int every : {0, -3}) {
        quorval_set_threads(&every);
        EXPECT_GE(quorval_threads(), 1);
        EXPECT_TRUE(same_bits(call(), alone)) << "every core";
    }
    const int many = 100000;
    quorval_set_threads(&many);
    EXPECT_EQ(quorval_threads(), quorval::most_members);
    const int one = 1;
    quorval_set_threads(&one);
    EXPECT_EQ(quorval_threads(), 1);
}

#if defined(__linux__)
// 0 means the CPUs of the process's affinity mask (taskset, a cpuset), not
// every online core: checked in a child process, whose mask is its own.
TEST(FastTeamExport, EveryCoreIsTheAffinityMask)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int available = CPU_COUNT(&allowed);
    for (const int wanted : {1, 2, 3}) {
        if (wanted > available)
            break;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &mask);
                    ++taken;
                }
            const int every = 0;
            if (sched_setaffinity(0, sizeof mask, &mask) != 0)
                _exit(100);
            quorval_set_threads(&every);
            _exit(quorval_threads());
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), wanted);
    }
    const int every = 0, one = 1;
    quorval_set_threads(&every);
    EXPECT_EQ(quorval_threads(), std::min(available, quorval::most_members));
    quorval_set_threads(&one);
}
#endif

// Gamma_N's replay makes its logarithms on a team while the caller keeps
// the one chain of additions: the same arrival time, and the same time at
// a mark in the first, a middle and the last window of the team's work.
TEST(FastTeamReplay, ReplayOnATeamGivesTheSameArrival)
{
    const std::int64_t totals[] = {65537, 200001, 1000003};
    const quorval::series_key keys[] = {{3}, {3, quorval::draw_mode::full}};
    for (const quorval::series_key &key : keys)
        for (const std::int64_t total : totals)
            for (const std::int64_t mark : {std::int64_t{5}, total / 2, total - 1}) {
                double alone_mark = 0.0, team_mark = 0.0;
                const double alone = quorval::replay_arrival(key, total, mark, &alone_mark);
                quorval::set_fast_threads(7);
                const double team = quorval::replay_arrival(key, total, mark, &team_mark);
                quorval::set_fast_threads(1);
                EXPECT_EQ(alone, team) << total << " terms";
                EXPECT_EQ(alone_mark, team_mark) << total << " terms, mark " << mark;
            }
}

// The remainder shares its synthesis with the same setting: a grid and a
// line large enough for a team of several, the same bits as alone.
TEST(FastTeamExport, SetThreadsChangesNoRemainderBits)
{
    const int side = 200, n_points = 40000, seed = 11;
    const int grid_terms = (side - 1) * (side - 1), line_terms = 4 * (n_points - 1);
    const std::vector<double> x = spaced(side, 0.0, 1.0 / (side - 1));
    const std::vector<double> t = spaced(n_points, 0.0, 1.0 / (n_points - 1));
    std::vector<double> grid_h(side * side), line_h(n_points);
    for (std::size_t j = 0; j < grid_h.size(); ++j)
        grid_h[j] = 0.2 + 0.6 * static_cast<double>(j / side) / (side - 1);
    for (int j = 0; j < n_points; ++j)
        line_h[j] = 0.2 + 0.6 * j / (n_points - 1.0);
    auto field = [&] {
        std::vector<double> out(grid_h.size(), 0.0);
        EXPECT_EQ(core_2d_remainder(grid_h.data(), x.data(), x.data(), &grid_terms, &side, &side,
                                    out.data(), &seed),
                  0);
        return out;
    };
    auto path = [&] {
        std::vector<double> out(n_points, 0.0);
        EXPECT_EQ(core_1d_remainder(line_h.data(), t.data(), &line_terms, &n_points, out.data(),
                                    &seed),
                  0);
        return out;
    };
    const std::vector<double> field_alone = field(), path_alone = path();
    const int team = 4, one = 1;
    quorval_set_threads(&team);
    EXPECT_TRUE(same_bits(field(), field_alone));
    EXPECT_TRUE(same_bits(path(), path_alone));
    quorval_set_threads(&one);
}

#if QUORVAL_HAVE_FFTW
// The FFT's two steps (rows, then blocks of columns, at any pitch) give
// exactly the bits of FFTW's own plan of the whole 2-D transform, which the
// fast sum ran before it had threads; smaller grids run that plan itself.
TEST(FftSplit, TwoStepsGiveTheBitsOfTheWholePlan)
{
    struct shape {
        int rows, cols, count;
    };
    for (const shape s : {shape{256, 256, 1}, shape{270, 280, 2}, shape{288, 300, 3},
                          shape{512, 384, 1}, shape{294, 256, 8}, shape{2048, 300, 1},
                          shape{343, 2401, 1}, shape{40, 60, 3}, shape{28, 1000, 1}}) {
        const std::int64_t n = static_cast<std::int64_t>(s.rows) * s.cols * s.count;
        std::vector<double> input(2 * n);
        std::uint64_t state = 12345;
        for (double &v : input) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            v = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
        }
        // FFTW's plan of the whole transform, on an array it allocates.
        auto *whole = static_cast<fftw_complex *>(fftw_malloc(16 * static_cast<std::size_t>(n)));
        const int dims[2] = {s.rows, s.cols};
        fftw_plan plan = fftw_plan_many_dft(2, dims, s.count, whole, nullptr, s.count, 1, whole,
                                            nullptr, s.count, 1, FFTW_BACKWARD, FFTW_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        std::copy(input.begin(), input.end(), reinterpret_cast<double *>(whole));
        fftw_execute(plan);
        // Destroyed before the library plans: with its private FFTW, the
        // library frees FFTW's state when its own last plan goes.
        fftw_destroy_plan(plan);
        // The library's, at its own pitch, on every row and column block.
        const bool split = quorval::fft_split(s.rows, s.cols);
        const std::int64_t pitch = split ? std::int64_t(s.cols) * s.count + 8 : 0;
        const std::int64_t stride = split ? pitch : std::int64_t(s.cols) * s.count;
        auto *padded = static_cast<double *>(
            fftw_malloc(16 * static_cast<std::size_t>(stride) * static_cast<std::size_t>(s.rows)));
        for (int r = 0; r < s.rows; ++r)
            std::copy(input.begin() + 2 * r * std::int64_t(s.cols) * s.count,
                      input.begin() + 2 * (r + 1) * std::int64_t(s.cols) * s.count,
                      padded + 2 * r * stride);
        {
            quorval::fft_plan ours;
            ASSERT_TRUE(ours.create(s.rows, s.cols, s.count, padded, pitch));
            EXPECT_EQ(ours.row_tasks(), split ? s.rows : 1);
            for (std::int64_t r = 0; r < ours.row_tasks(); ++r)
                ASSERT_TRUE(ours.execute_row(padded, r));
            for (std::int64_t b = 0; b < ours.column_tasks(); ++b)
                ASSERT_TRUE(ours.execute_column_block(padded, b));
        }
        bool same = true;
        const auto *expected = reinterpret_cast<const double *>(whole);
        for (int r = 0; r < s.rows && same; ++r)
            for (std::int64_t i = 0; i < 2 * std::int64_t(s.cols) * s.count; ++i)
                if (std::memcmp(&padded[2 * r * stride + i],
                                &expected[2 * r * std::int64_t(s.cols) * s.count + i], 8) != 0) {
                    same = false;
                    break;
                }
        EXPECT_TRUE(same) << s.rows << " x " << s.cols << " x " << s.count;
        fftw_free(whole);
        fftw_free(padded);
    }
}
// Two arrays packed into one transform (the fast sum reads only real
// parts): the packed array's real part is the real part of the first
// array's own transform, its imaginary part that of the second's; with an
// odd count the last array is transformed as it is. Checked against each
// array's transform by an unpaired plan, on split and whole grids, odd and
// even sides (cells that are their own mirror), rows of one.
TEST(FftSplit, PairedTransformsGiveEachArraysRealPart)
{
    struct shape {
        int rows, cols, count;
    };
    for (const shape s : {shape{1, 64, 2}, shape{1, 45, 3}, shape{8, 9, 4}, shape{7, 10, 5},
                          shape{256, 256, 2}, shape{257, 270, 3}, shape{300, 288, 6}}) {
        const bool split = quorval::fft_split(s.rows, s.cols);
        const std::int64_t pitch = split ? std::int64_t(s.cols) * s.count + 8 : 0;
        const std::int64_t stride = split ? pitch : std::int64_t(s.cols) * s.count;
        const std::size_t doubles = 2 * static_cast<std::size_t>(stride) * s.rows;
        auto *alone = static_cast<double *>(fftw_malloc(8 * doubles));
        auto *packed = static_cast<double *>(fftw_malloc(8 * doubles));
        std::uint64_t state = 999;
        for (std::size_t i = 0; i < doubles; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            alone[i] = packed[i] = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
        }
        auto transform = [&](double *data, bool paired) {
            quorval::fft_plan plan;
            ASSERT_TRUE(plan.create(s.rows, s.cols, s.count, data, pitch, paired));
            for (std::int64_t r = 0; r < plan.row_tasks(); ++r)
                ASSERT_TRUE(plan.execute_row(data, r));
            for (std::int64_t b = 0; b < plan.column_tasks(); ++b)
                ASSERT_TRUE(plan.execute_column_block(data, b));
        };
        transform(alone, false);
        for (std::int64_t r = 0; r <= s.rows / 2; ++r)
            quorval::fast::pack_real_pairs(packed, s.rows, s.cols, s.count, stride, r);
        transform(packed, true);
        double largest = 0.0, worst = 0.0;
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c)
                for (int g = 0; g < s.count; ++g) {
                    const std::size_t cell = 2 * (r * stride + std::int64_t(c) * s.count);
                    const double expected = alone[cell + 2 * g];
                    const double got = packed[cell + 2 * g - g % 2];
                    largest = std::max(largest, std::abs(expected));
                    worst = std::max(worst, std::abs(got - expected));
                }
        EXPECT_LT(worst, 1e-14 * largest) << s.rows << " x " << s.cols << " x " << s.count;
        fftw_free(alone);
        fftw_free(packed);
    }
}

// Half rows: cells spread anywhere from -origin to the margin beyond
// cols / 2, folded (fold_half_rows) and transformed by real_half_plan, give
// twice the real part of the whole periodic grid's transform, where each
// stored cell lies at its wrapped place. Checked against an unpaired plan of
// the whole grid on odd and even sides, one and several components, rows
// shared out in any order; the fold's own-mirror columns and rows included.
// With live columns, the cells spread stop before them and every cell
// beyond is NaN: neither the fold nor the transform may read it.
TEST(FftSplit, HalfRowsGiveTwiceTheWholeGridsRealPart)
{
    struct shape {
        int rows, cols, count;
        std::int64_t live; // 0: the whole half
    };
    for (const shape s : {shape{28, 28, 1, 0}, shape{29, 31, 2, 0}, shape{30, 45, 3, 0},
                          shape{64, 40, 5, 0}, shape{256, 270, 1, 0}, shape{300, 288, 4, 0},
                          shape{256, 270, 1, 16}, shape{300, 288, 4, 40},
                          shape{301, 290, 3, 136}}) {
        const quorval::fast::fine_axis whole_y = quorval::fast::make_axis(s.cols / 2);
        quorval::fast::fine_axis y = whole_y;
        y.fine = s.cols;
        const quorval::fast::fine_axis half = quorval::fast::half_axis(y);
        const std::int64_t live = s.live > 0 ? s.live : s.cols / 2 + 1;
        const std::int64_t pitch = half.fine * s.count + (half.fine * s.count % 64 == 0 ? 8 : 0);
        const std::size_t doubles = 2 * static_cast<std::size_t>(pitch) * s.rows;
        auto *grid = static_cast<double *>(fftw_malloc(8 * doubles));
        const std::int64_t whole_pitch = std::int64_t(s.cols) * s.count;
        std::vector<double> whole(2 * static_cast<std::size_t>(whole_pitch) * s.rows, 0.0);
        std::fill(grid, grid + doubles, s.live > 0 ? std::nan("") : 0.0);
        std::uint64_t state = 4242;
        // Cells as the spreading fills them: the half and both margins, or
        // the margin before cell 0 and the live columns.
        const std::int64_t top = s.live > 0 ? live - 1 : s.cols / 2 + quorval::fast::taps / 2;
        for (int r = 0; r < s.rows; ++r) {
            if (s.live > 0)
                std::fill_n(grid + 2 * r * pitch, 2 * (half.origin + live) * s.count, 0.0);
            for (std::int64_t c = -(quorval::fast::taps / 2 - 1); c <= top; ++c)
                for (int g = 0; g < s.count; ++g)
                    for (int part = 0; part < 2; ++part) {
                        state = state * 6364136223846793005u + 1442695040888963407u;
                        const double v = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
                        grid[2 * (r * pitch + (half.origin + c) * s.count + g) + part] = v;
                        const std::int64_t wrapped = (c + s.cols) % s.cols;
                        whole[2 * (r * whole_pitch + wrapped * s.count + g) + part] += v;
                    }
        }
        {
            auto *w = reinterpret_cast<fftw_complex *>(whole.data());
            const int dims[2] = {s.rows, s.cols};
            fftw_plan plan = fftw_plan_many_dft(2, dims, s.count, w, nullptr, s.count, 1, w,
                                                nullptr, s.count, 1, FFTW_BACKWARD, FFTW_ESTIMATE);
            ASSERT_NE(plan, nullptr);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
        }
        double *cell_0 = grid + 2 * half.origin * s.count;
        for (std::int64_t r = s.rows / 2; r >= 0; --r)
            quorval::fast::fold_half_rows(grid, s.rows, s.cols, s.count, pitch, half.origin,
                                          half.fine, r, live);
        double largest = 0.0, worst = 0.0;
        {
            auto *scratch = static_cast<double *>(
                fftw_malloc(quorval::real_half_plan::scratch_bytes(s.cols, s.count)));
            quorval::real_half_plan plan;
            ASSERT_TRUE(plan.create(s.rows, s.cols, s.count, cell_0, pitch, scratch));
            if (s.live > 0) {
                ASSERT_LT(plan.column_tasks(live), plan.column_tasks());
            }
            for (std::int64_t b = plan.column_tasks(live) - 1; b >= 0; --b)
                ASSERT_TRUE(plan.execute_column_block(cell_0, b));
            // Rows grouped out of order, the last group short.
            constexpr int group = quorval::real_half_plan::rows_per_group;
            for (int r = 0; r < s.rows; r += group) {
                std::int64_t rows[group];
                for (int i = 0; i < group; ++i)
                    rows[i] = r + i < s.rows ? s.rows - 1 - (r + i) : -1;
                ASSERT_TRUE(plan.execute_row_group(cell_0, rows, scratch, live));
                for (int i = 0; i < group && rows[i] >= 0; ++i) {
                    const double *got = plan.group_row(scratch, i);
                    for (int c = 0; c < s.cols; ++c)
                        for (int g = 0; g < s.count; ++g) {
                            const double expected =
                                2.0 * whole[2 * (rows[i] * whole_pitch + c * s.count + g)];
                            largest = std::max(largest, std::abs(expected));
                            worst = std::max(worst, std::abs(got[c * plan.group_step() + 2 * g] -
                                                             expected));
                        }
                }
            }
            fftw_free(scratch);
        }
        EXPECT_LT(worst, 1e-14 * largest)
            << s.rows << " x " << s.cols << " x " << s.count << ", live " << s.live;
        fftw_free(grid);
    }
}
#endif

} // namespace
