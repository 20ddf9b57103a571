// The fast twins against the seeded kernels: agreement within
// 1e-11 * 2 * (|out0| + sum |term|) (times the grid factor) on regular
// shapes, and the direct kernel's exact bits wherever they fall back.
#include "fast/fast_sum.h"
#include "fast/spreading.h"
#include "direct/kernels.h"
#include "literal.h"
#include "points.h"
#include "quorval.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorval::fast::path;

constexpr double agreement = 1e-11;

using quorval::draw_mode;

// sum_i |term_ij| at every point, from the literal evaluation of the series.
std::vector<double> line_magnitudes(std::uint32_t seed, const std::vector<double> &h,
                                    const std::vector<double> &t, int n_terms,
                                    draw_mode mode = draw_mode::bits15)
{
    std::vector<double> literal(t.size(), 0.0), total(t.size(), 0.0);
    const int n = static_cast<int>(t.size());
    if (mode == draw_mode::full) {
        quorval_test::literal_line_full(seed, h.data(), t.data(), n_terms, n, literal.data(),
                                        total.data());
        return total;
    }
    quorval::SplitMix64 draws(seed);
    quorval_test::literal_line(draws, h.data(), t.data(), n_terms, n, literal.data(),
                               total.data());
    return total;
}

std::vector<double> grid_magnitudes(std::uint32_t seed, const std::vector<double> &h,
                                    const std::vector<double> &x, const std::vector<double> &y,
                                    int n_terms, draw_mode mode = draw_mode::bits15)
{
    std::vector<double> literal(h.size(), 0.0), total(h.size(), 0.0);
    const int n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size());
    if (mode == draw_mode::full) {
        quorval_test::literal_grid_full(seed, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                        literal.data(), total.data());
        return total;
    }
    quorval::SplitMix64 draws(seed);
    quorval_test::literal_grid(draws, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                               literal.data(), total.data());
    return total;
}

// Exponents from h_low to h_high across the nodes (constant when equal).
std::vector<double> exponents(std::size_t n, double h_low, double h_high)
{
    std::vector<double> h(n, h_low);
    for (std::size_t j = 1; j < n; ++j)
        h[j] = h_low + (h_high - h_low) * static_cast<double>(j) / static_cast<double>(n - 1);
    return h;
}

// Non-zero content on entry, except at every fifth node, where the bound
// rests on the terms alone.
std::vector<double> initial_content(std::size_t n)
{
    std::vector<double> out(n);
    for (std::size_t j = 0; j < n; ++j)
        out[j] = j % 5 == 3 ? 0.0 : 0.25 * std::sin(1.0 + 0.7 * static_cast<double>(j));
    return out;
}

quorval::fast::options forced()
{
    quorval::fast::options o;
    o.force_fast = true;
    return o;
}

struct line_case {
    int n;
    double start, step;
    double h_low, h_high;
    int n_terms;
    std::uint32_t seed;
};

std::string line_name(const line_case &c)
{
    return "n=" + std::to_string(c.n) + " N=" + std::to_string(c.n_terms) + " h=[" +
           std::to_string(c.h_low) + "," + std::to_string(c.h_high) + "] t0=" +
           std::to_string(c.start) + " step=" + std::to_string(c.step);
}

class FastLine : public ::testing::TestWithParam<line_case> {};

// The fast twin against the seeded kernel of the same draw mode.
void expect_line_agrees(const line_case &c, draw_mode mode)
{
    const std::vector<double> t = spaced(c.n, c.start, c.step);
    const std::vector<double> h = exponents(c.n, c.h_low, c.h_high);
    const std::vector<double> out0 = initial_content(c.n);
    std::vector<double> fast = out0, direct = out0;
    const int seed = static_cast<int>(c.seed);
    const int draws = mode == draw_mode::full ? QUORVAL_DRAWS_FULL : QUORVAL_DRAWS_15;
    EXPECT_EQ(quorval::fast_line({c.seed, mode}, h.data(), t.data(), c.n_terms, c.n, fast.data(),
                                 forced()),
              path::fast);
    ASSERT_EQ(core_1d_seeded_draws(h.data(), t.data(), &c.n_terms, &c.n, direct.data(), &seed,
                                   &draws),
              QUORVAL_ADDED);
    const std::vector<double> magnitude = line_magnitudes(c.seed, h, t, c.n_terms, mode);
    double worst = 0.0;
    for (int j = 0; j < c.n; ++j) {
        const double scale = 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        worst = std::max(worst, std::fabs(fast[j] - direct[j]) / scale);
        ASSERT_LE(std::fabs(fast[j] - direct[j]), agreement * scale)
            << line_name(c) << " j=" << j << " mode " << static_cast<int>(mode);
    }
    ::testing::Test::RecordProperty("worst_relative", testing::PrintToString(worst));
}

TEST_P(FastLine, AgreesWithSeededKernel)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_line_agrees(GetParam(), draw_mode::bits15);
}

// The full mode's first arrival times reach far below the 15-bit law's
// floor; they are all in the direct prefix.
TEST_P(FastLine, AgreesWithSeededKernelInFullMode)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_line_agrees(GetParam(), draw_mode::full);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FastLine,
    ::testing::Values(line_case{1, 0.7, 0.0, 0.5, 0.5, 200, 11},
                      line_case{2, -1.0, 0.5, 0.2, 0.8, 500, 12},
                      line_case{3, 0.0, 0.1, 0.0, 1.5, 300, 13},
                      line_case{63, 0.25, 0.01, 0.3, 0.3, 65, 14},
                      line_case{64, 0.0, 1.0 / 64, 0.0, 1.5, 2000, 15},
                      line_case{257, -3.7, 0.01, 0.3, 0.3, 20000, 16},
                      line_case{100, 2.0, -0.02, 0.2, 0.8, 100000, 17},
                      line_case{1000, -0.5, 0.001, 0.7, 0.7, 4000, 18},
                      line_case{16, 0.1, 0.05, 0.7, 0.7, 1000000, 19},
                      line_case{8, 1.0, -0.1, 0.0, 1.5, 1000000, 20},
                      // t[32] lands next to, not on, the origin
                      line_case{40, -0.3, 0.1, 0.1, 0.9, 50000, 21},
                      // 12 components, a multiple of 4, each in an array
                      // of its own with no spare one beside them
                      line_case{200, 0.0, 1.0 / 199, 0.05, 0.95, 796, 22}),
    [](const ::testing::TestParamInfo<line_case> &param) {
        return "case" + std::to_string(param.index);
    });

struct grid_case {
    int n_x, n_y;
    double x0, dx, y0, dy;
    double h_low, h_high;
    int n_terms;
    std::uint32_t seed;
};

class FastGrid : public ::testing::TestWithParam<grid_case> {};

void expect_grid_agrees(const grid_case &c, draw_mode mode)
{
    const std::vector<double> x = spaced(c.n_x, c.x0, c.dx), y = spaced(c.n_y, c.y0, c.dy);
    const std::size_t nodes = static_cast<std::size_t>(c.n_x) * c.n_y;
    const std::vector<double> h = exponents(nodes, c.h_low, c.h_high);
    const std::vector<double> out0 = initial_content(nodes);
    std::vector<double> fast = out0, direct = out0;
    const int seed = static_cast<int>(c.seed);
    const int draws = mode == draw_mode::full ? QUORVAL_DRAWS_FULL : QUORVAL_DRAWS_15;
    EXPECT_EQ(quorval::fast_grid({c.seed, mode}, h.data(), x.data(), y.data(), c.n_terms, c.n_x,
                                 c.n_y, fast.data(), forced()),
              path::fast);
    ASSERT_EQ(core_2d_seeded_draws(h.data(), x.data(), y.data(), &c.n_terms, &c.n_x, &c.n_y,
                                   direct.data(), &seed, &draws),
              QUORVAL_ADDED);
    const std::vector<double> magnitude = grid_magnitudes(c.seed, h, x, y, c.n_terms, mode);
    double worst = 0.0;
    for (std::size_t j = 0; j < nodes; ++j) {
        const double factor = 2.0 * std::pow(quorval::pi, (h[j] + 1.0) * 0.5);
        const double scale = factor * 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        worst = std::max(worst, std::fabs(fast[j] - direct[j]) / scale);
        ASSERT_LE(std::fabs(fast[j] - direct[j]), agreement * scale)
            << c.n_x << "x" << c.n_y << " N=" << c.n_terms << " j=" << j << " mode "
            << static_cast<int>(mode);
    }
    ::testing::Test::RecordProperty("worst_relative", testing::PrintToString(worst));
}

TEST_P(FastGrid, AgreesWithSeededKernel)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_grid_agrees(GetParam(), draw_mode::bits15);
}

TEST_P(FastGrid, AgreesWithSeededKernelInFullMode)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_grid_agrees(GetParam(), draw_mode::full);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FastGrid,
    ::testing::Values(grid_case{1, 40, 0.3, 0.0, -1.0, 0.05, 0.4, 0.4, 3000, 31},
                      grid_case{37, 1, -0.5, 0.03, 0.2, 0.0, 0.0, 1.5, 3000, 32},
                      grid_case{1, 1, 0.5, 0.0, -0.5, 0.0, 0.6, 0.6, 500, 33},
                      grid_case{2, 3, 0.0, 0.5, 0.0, 0.25, 0.2, 0.8, 800, 34},
                      grid_case{16, 17, 1.0, -0.1, -0.8, 0.1, 0.3, 0.3, 20000, 35},
                      grid_case{32, 31, 0.0, 1.0 / 32, 0.0, 1.0 / 31, 0.0, 1.5, 5000, 36},
                      grid_case{4, 5, -0.2, 0.1, 0.3, -0.05, 0.5, 0.5, 1000000, 37},
                      grid_case{3, 4, 0.0, 0.2, 0.0, 0.2, 0.0, 1.5, 300000, 38},
                      // node (3, 10) lands next to, not on, the origin
                      grid_case{7, 21, -0.3, 0.1, -1.0, 0.1, 0.5, 0.5, 20000, 39},
                      // a single row or column pads its components by one: ranges of
                      // h whose ranks are odd and even, so the padded one is reached
                      grid_case{37, 1, -0.5, 0.03, 0.2, 0.0, 0.45, 0.55, 3000, 40},
                      grid_case{37, 1, -0.5, 0.03, 0.2, 0.0, 0.2, 0.8, 3000, 41},
                      grid_case{41, 1, 0.1, 0.02, 0.0, 0.0, 0.3, 0.9, 5000, 42},
                      grid_case{1, 44, 0.3, 0.0, -1.0, 0.05, 0.2, 0.8, 3000, 43}),
    [](const ::testing::TestParamInfo<grid_case> &param) {
        return "case" + std::to_string(param.index);
    });

using quorval_test::damping_bound;
using quorval_test::same_bits;

// Irregular points take the sum at scattered points: within the bound of
// the direct kernel, forced or through the exported twin.
TEST(FastFallback, IrregularPointsAgreeWithDirect)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n = 300, n_terms = 20000, seed = 5;
    std::vector<double> t = spaced(n, -1.0, 0.01), h = exponents(n, 0.3, 0.3);
    t[150] += 1e-9; // off the line by far more than the tolerance
    const std::vector<double> out0 = initial_content(n);
    std::vector<double> forced_out = out0, exported = out0, direct = out0;
    EXPECT_EQ(quorval::fast_line(seed, h.data(), t.data(), n_terms, n, forced_out.data(), forced()),
              path::fast);
    core_1d_fast(h.data(), t.data(), &n_terms, &n, exported.data(), &seed);
    core_1d_seeded(h.data(), t.data(), &n_terms, &n, direct.data(), &seed);
    EXPECT_FALSE(same_bits(exported, direct));
    const std::vector<double> magnitude = line_magnitudes(seed, h, t, n_terms);
    for (int j = 0; j < n; ++j) {
        const double scale = agreement * 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        ASSERT_LE(std::fabs(forced_out[j] - direct[j]), scale) << j;
        ASSERT_LE(std::fabs(exported[j] - direct[j]), scale) << j;
    }
}

TEST(FastFallback, IrregularGridAxisGivesDirectBits)
{
    const int n_x = 20, n_y = 30, n_terms = 5000, seed = 6;
    std::vector<double> x = spaced(n_x, 0.0, 0.05), y = spaced(n_y, 0.0, 0.05);
    y[29] *= 1.001;
    const std::vector<double> h = exponents(n_x * n_y, 0.2, 0.8);
    std::vector<double> fast = initial_content(n_x * n_y), direct = fast;
    core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, fast.data(), &seed);
    core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, direct.data(), &seed);
    EXPECT_TRUE(same_bits(fast, direct));
}

struct refused_case {
    const char *what;
    std::vector<double> t, h;
    int n_terms;
};

TEST(FastFallback, RefusedInputsGiveDirectBits)
{
    const std::vector<double> line = spaced(50, 0.0, 0.02);
    std::vector<double> nan_h(50, 0.4);
    nan_h[7] = std::nan("");
    std::vector<double> infinite_t = line;
    infinite_t[3] = INFINITY;
    const std::vector<refused_case> cases = {
        {"few terms", line, std::vector<double>(50, 0.4), quorval::fast::direct_prefix_terms},
        {"one term", line, std::vector<double>(50, 0.4), 1},
        {"no terms", line, std::vector<double>(50, 0.4), 0},
        {"NaN exponent", line, nan_h, 5000},
        {"infinite point", infinite_t, std::vector<double>(50, 0.4), 5000},
        {"repeated point", std::vector<double>(50, 0.3), std::vector<double>(50, 0.4), 5000},
        {"exponent range too wide", line, exponents(50, -20.0, 20.0), 5000},
    };
    for (const refused_case &c : cases) {
        const int n = static_cast<int>(c.t.size()), seed = 9;
        std::vector<double> fast = initial_content(n), direct = fast;
        EXPECT_EQ(quorval::fast_line(seed, c.h.data(), c.t.data(), c.n_terms, n, fast.data(),
                                     forced()),
                  path::direct)
            << c.what;
        core_1d_seeded(c.h.data(), c.t.data(), &c.n_terms, &n, direct.data(), &seed);
        EXPECT_TRUE(same_bits(fast, direct)) << c.what;
    }
}

// An allocator that fails from its `fail_at`-th allocation on.
struct failing_allocator {
    static int calls;
    static int fail_at;
    static void *allocate(std::size_t bytes)
    {
        return calls++ >= fail_at ? nullptr : quorval::fast::default_allocator().allocate(bytes);
    }
    static void release(void *memory) { quorval::fast::default_allocator().release(memory); }
};
int failing_allocator::calls = 0;
int failing_allocator::fail_at = 0;

TEST(FastFallback, AllocationFailureGivesDirectBits)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const quorval::fast::allocator failing{failing_allocator::allocate,
                                           failing_allocator::release};
    quorval::fast::options o = forced();
    o.memory = &failing;
    const int n = 128, n_terms = 3000;
    const std::uint32_t seed = 21;
    const std::vector<double> t = spaced(n, 0.0, 0.01), h = exponents(n, 0.2, 0.8);
    std::vector<double> direct = initial_content(n);
    const int seed_int = static_cast<int>(seed);
    core_1d_seeded(h.data(), t.data(), &n_terms, &n, direct.data(), &seed_int);
    // Every allocation in turn fails; with none failing the fast path runs.
    for (int fail_at = 0;; ++fail_at) {
        failing_allocator::calls = 0;
        failing_allocator::fail_at = fail_at;
        std::vector<double> out = initial_content(n);
        const path ran = quorval::fast_line(seed, h.data(), t.data(), n_terms, n, out.data(), o);
        if (ran == path::fast) {
            EXPECT_GT(fail_at, 0);
            break;
        }
        EXPECT_TRUE(same_bits(out, direct)) << "failing allocation " << fail_at;
        ASSERT_LT(fail_at, 20);
    }

    const int n_x = 9, n_y = 12;
    const std::vector<double> x = spaced(n_x, 0.0, 0.1), y = spaced(n_y, 0.0, 0.1);
    const std::vector<double> hg = exponents(n_x * n_y, 0.3, 0.3);
    std::vector<double> grid_direct = initial_content(n_x * n_y);
    core_2d_seeded(hg.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, grid_direct.data(),
                   &seed_int);
    for (int fail_at = 0; fail_at < 3; ++fail_at) {
        failing_allocator::calls = 0;
        failing_allocator::fail_at = fail_at;
        std::vector<double> out = initial_content(n_x * n_y);
        EXPECT_EQ(quorval::fast_grid(seed, hg.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                     out.data(), o),
                  path::direct);
        EXPECT_TRUE(same_bits(out, grid_direct)) << "failing allocation " << fail_at;
    }
}

// The rows of a grid store the columns its terms can reach, from a bound on
// the last arrival time. A term beyond them (here: rows sized for a tenth
// and a half of the terms' reach) sends the call to the direct kernel,
// whatever the team.
TEST(FastFallback, TermBeyondTheStoredColumnsGivesDirectBits)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n_x = 130, n_y = 128, n_terms = 5000;
    const std::uint32_t seed = 23;
    const double step = 1.0 / 128;
    const std::vector<double> x = spaced(n_x, 0.0, step), y = spaced(n_y, 0.0, step);
    const std::vector<double> h = exponents(n_x * n_y, 0.2, 0.8);
    std::vector<double> direct = initial_content(n_x * n_y);
    const int seed_int = static_cast<int>(seed);
    core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, direct.data(), &seed_int);
    const double reach = quorval::fast::position_bound(n_terms, step);
    for (const double sized_for : {0.1 * reach, 0.5 * reach})
        for (int threads : {1, 3}) {
            quorval::fast::options o = forced();
            o.y_reach = sized_for;
            o.threads = threads;
            std::vector<double> out = initial_content(n_x * n_y);
            EXPECT_EQ(quorval::fast_grid(seed, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                         out.data(), o),
                      path::direct)
                << sized_for << " on " << threads;
            EXPECT_TRUE(same_bits(out, direct)) << sized_for << " on " << threads;
        }
}

// The exported twins on a shape where the fast sum pays off on its own.
// The default allocator takes small blocks from the C runtime and maps
// those from 2 MiB on itself: on either side of that size every block is
// aligned, whole (its first and last bytes written and read back) and
// released the way it was taken (AddressSanitizer's build checks the
// release), and sizes no system can give come back null.
TEST(WorkingMemory, BlocksOnEitherSideOfTheMappedSizeAreAlignedAndWhole)
{
    const quorval::allocator &memory = quorval::default_allocator();
    constexpr std::size_t mib = std::size_t(1) << 20;
    for (const std::size_t bytes : {std::size_t(16), std::size_t(4095), 2 * mib - 1, 2 * mib,
                                    2 * mib + 1, 9 * mib + 17}) {
        auto *block = static_cast<unsigned char *>(memory.allocate(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % quorval::memory_alignment, 0u);
        block[0] = 0x5A;
        block[bytes - 1] = 0xA5;
        EXPECT_EQ(block[0], 0x5A);
        EXPECT_EQ(block[bytes - 1], 0xA5);
        memory.release(block);
    }
    EXPECT_EQ(memory.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(memory.allocate(std::size_t(1) << 50), nullptr);
}

TEST(FastExports, LineAndGridAgreeAtUsefulSizes)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n = 1000, n_terms = 20000, seed = 77;
    const std::vector<double> t = spaced(n, 0.0, 0.001), h = exponents(n, 0.2, 0.8);
    std::vector<double> probe = initial_content(n);
    EXPECT_EQ(quorval::fast_line(seed, h.data(), t.data(), n_terms, n, probe.data()), path::fast);
    std::vector<double> fast = initial_content(n), direct = fast;
    core_1d_fast(h.data(), t.data(), &n_terms, &n, fast.data(), &seed);
    core_1d_seeded(h.data(), t.data(), &n_terms, &n, direct.data(), &seed);
    EXPECT_TRUE(same_bits(fast, probe));
    const std::vector<double> magnitude = line_magnitudes(seed, h, t, n_terms);
    for (int j = 0; j < n; ++j)
        ASSERT_LE(std::fabs(fast[j] - direct[j]),
                  agreement * 2.0 * (std::fabs(initial_content(n)[j]) + magnitude[j]));

    const int n_x = 48, n_y = 48, grid_terms = 3 * n_x * n_y;
    const std::vector<double> x = spaced(n_x, 0.0, 1.0 / n_x), y = spaced(n_y, 0.0, 1.0 / n_y);
    const std::vector<double> hg(n_x * n_y, 0.5);
    std::vector<double> grid_probe(n_x * n_y, 0.0), grid_fast(n_x * n_y, 0.0),
        grid_direct(n_x * n_y, 0.0);
    EXPECT_EQ(quorval::fast_grid(seed, hg.data(), x.data(), y.data(), grid_terms, n_x, n_y,
                                 grid_probe.data()),
              path::fast);
    core_2d_fast(hg.data(), x.data(), y.data(), &grid_terms, &n_x, &n_y, grid_fast.data(), &seed);
    core_2d_seeded(hg.data(), x.data(), y.data(), &grid_terms, &n_x, &n_y, grid_direct.data(),
                   &seed);
    EXPECT_TRUE(same_bits(grid_fast, grid_probe));
    const std::vector<double> grid_magnitude = grid_magnitudes(seed, hg, x, y, grid_terms);
    for (int j = 0; j < n_x * n_y; ++j)
        ASSERT_LE(std::fabs(grid_fast[j] - grid_direct[j]),
                  agreement * 2.0 * std::pow(quorval::pi, 0.75) * 2.0 * grid_magnitude[j]);
}

// Concurrent calls plan their FFTs under one lock and share nothing else:
// each gives the bits of the same call made alone.
TEST(FastThreads, ConcurrentCallsMatchCallsMadeAlone)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    constexpr int threads = 6;
    const int n = 512, line_terms = 20000, n_x = 40, n_y = 40, grid_terms = 4800;
    const std::vector<double> t = spaced(n, -1.0, 1.0 / n), h = exponents(n, 0.2, 0.8);
    const std::vector<double> x = spaced(n_x, 0.0, 0.025), y = spaced(n_y, -0.5, 0.025);
    const std::vector<double> hg = exponents(n_x * n_y, 0.3, 0.3);
    auto run = [&](int seed, std::vector<double> &line, std::vector<double> &grid) {
        line.assign(n, 0.0);
        grid.assign(n_x * n_y, 0.0);
        core_1d_fast(h.data(), t.data(), &line_terms, &n, line.data(), &seed);
        core_2d_fast(hg.data(), x.data(), y.data(), &grid_terms, &n_x, &n_y, grid.data(), &seed);
    };
    std::vector<std::vector<double>> alone_line(threads), alone_grid(threads);
    for (int k = 0; k < threads; ++k)
        run(100 + k, alone_line[k], alone_grid[k]);
    std::vector<std::vector<double>> line(threads), grid(threads);
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k)
        workers.emplace_back([&, k] { run(100 + k, line[k], grid[k]); });
    for (std::thread &w : workers)
        w.join();
    for (int k = 0; k < threads; ++k) {
        EXPECT_TRUE(same_bits(line[k], alone_line[k])) << "thread " << k;
        EXPECT_TRUE(same_bits(grid[k], alone_grid[k])) << "thread " << k;
    }
}



// ------------------------------------------------------------ grouping ----

// |fast - direct| over the scale of the bound, worst over the nodes, against
// one evaluation of the seeded kernel and of sum |term|.
class reference_sums {
public:
    reference_sums(std::uint32_t seed, const std::vector<double> &h, const std::vector<double> &x,
                   const std::vector<double> &y, int n_terms, bool line)
        : direct_(h.size(), 0.0), scale_(h.size())
    {
        const int n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size());
        const int seed_int = static_cast<int>(seed);
        if (line) {
            core_1d_seeded(h.data(), y.data(), &n_terms, &n_y, direct_.data(), &seed_int);
            const std::vector<double> magnitude = line_magnitudes(seed, h, y, n_terms);
            for (std::size_t j = 0; j < h.size(); ++j)
                scale_[j] = 2.0 * magnitude[j];
        } else {
            core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, direct_.data(),
                           &seed_int);
            const std::vector<double> magnitude = grid_magnitudes(seed, h, x, y, n_terms);
            for (std::size_t j = 0; j < h.size(); ++j)
                scale_[j] = 2.0 * std::pow(quorval::pi, (h[j] + 1.0) * 0.5) * 2.0 * magnitude[j];
        }
    }
    double worst(const std::vector<double> &fast) const
    {
        double worst = 0.0;
        for (std::size_t j = 0; j < fast.size(); ++j)
            worst = std::max(worst, std::fabs(fast[j] - direct_[j]) / scale_[j]);
        return worst;
    }

private:
    std::vector<double> direct_, scale_;
};

struct grouping_case {
    const char *what;
    int n_x, n_y; // n_x = 0: a line of n_y points
    double h_low, h_high;
    int n_terms;
};

// The low-rank components share the oversampled grids of one pass when they
// fit the budget, and take several passes when they do not. A budget for g
// components gives passes of g and a last pass of what is left; every
// grouping must give the same sums.
class FastGrouping : public ::testing::TestWithParam<grouping_case> {};

TEST_P(FastGrouping, EveryGroupingAgreesWithSeededKernel)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const grouping_case c = GetParam();
    const bool line = c.n_x == 0;
    const std::uint32_t seed = 41;
    const std::vector<double> x = spaced(line ? 1 : c.n_x, 0.1, 0.9 / c.n_y);
    const std::vector<double> y = spaced(c.n_y, -0.2, 1.0 / c.n_y);
    const std::vector<double> h = exponents(x.size() * y.size(), c.h_low, c.h_high);
    auto run = [&](std::size_t budget, quorval::fast::options::shape &ran) {
        quorval::fast::options o = forced();
        o.group_budget_bytes = budget;
        o.ran = &ran;
        std::vector<double> out(h.size(), 0.0);
        const path taken =
            line ? quorval::fast_line(seed, h.data(), y.data(), c.n_terms, c.n_y, out.data(), o)
                 : quorval::fast_grid(seed, h.data(), x.data(), y.data(), c.n_terms, c.n_x,
                                      c.n_y, out.data(), o);
        EXPECT_EQ(taken, path::fast) << c.what;
        return out;
    };
    quorval::fast::options::shape whole;
    run(0, whole);
    const int rank = whole.rank;
    ASSERT_EQ(whole.group, line ? rank : std::min(rank, quorval::fast::most_components_per_pass))
        << c.what << ": the default budget holds every component (on a grid up to the most a pass)";
    if (c.h_low != c.h_high) {
        ASSERT_GE(rank, 5) << c.what << ": too few components to group unevenly";
    }
    const reference_sums reference(seed, h, x, y, c.n_terms, line);
    const std::size_t one = quorval::fast::component_grid_bytes(
        line ? 1 : c.n_x, c.n_y, quorval::fast::position_bound(c.n_terms, y[1] - y[0]));
    for (int group : {1, 2, 3, rank - 1, rank}) {
        if (group < 1 || group > rank)
            continue;
        quorval::fast::options::shape ran;
        const std::vector<double> fast = run(group * one + one / 2, ran);
        // Where the passes cost more the centre of the low rank moves, and
        // with it the rank.
        EXPECT_EQ(ran.group, std::min(group, ran.rank)) << c.what;
        if (c.h_low != c.h_high && group == 1) {
            // The later passes skip the batches whose terms need none of
            // their components (the last ones, near the top of log Gamma).
            EXPECT_GT(ran.batches, 1) << c.what;
            EXPECT_LT(ran.batches_spread, ran.rank * ran.batches) << c.what;
        }
        EXPECT_LE(reference.worst(fast), agreement) << c.what << ", " << group << " of " << rank
                                    << " components per pass";
        // Only the last case's terms leave most of the half's columns alone.
        const bool low = c.n_x == 130;
        if (!line) {
            EXPECT_EQ(ran.live_columns < ran.half_columns, low)
                << c.what << ": " << ran.live_columns << " of " << ran.half_columns;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, FastGrouping,
    ::testing::Values(grouping_case{"line, varying h", 0, 200, 0.1, 0.9, 30000},
                      grouping_case{"line, constant h", 0, 200, 0.4, 0.4, 30000},
                      grouping_case{"grid, varying h", 24, 20, 0.1, 0.9, 30000},
                      grouping_case{"grid, constant h", 24, 20, 0.4, 0.4, 30000},
                      // terms within a tenth of the grid's frequencies: the
                      // passes touch the first columns of the half only,
                      // grown batch by batch, in every pass's layout
                      grouping_case{"grid, varying h, low frequencies", 130, 128, 0.1, 0.9, 4600}),
    [](const ::testing::TestParamInfo<grouping_case> &param) {
        return "case" + std::to_string(param.index);
    });

// ----------------------------------------------- shapes users run ----

// 2 sum_i Gamma_i^-e: no term exceeds 2 Gamma_i^-e in size, so this bounds
// sum |term| at a point with damping exponent e, for a fraction of the cost
// of the literal evaluation.

// A node depends only on its own inputs and the draws, so the seeded kernel
// called on one row of the grid gives that row's exact values.
TEST(FastAtUserShapes, DemoFieldRowsMatchSeededRows)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n = 256, seed = 1;
    const double spacing = 1.0 / (n - 1);
    const std::vector<double> x = spaced(n, 0.0, spacing), y = x;
    std::vector<double> h(static_cast<std::size_t>(n) * n);
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
            h[static_cast<std::size_t>(k) * n + l] = 0.2 + 0.6 * k / (n - 1.0);
    // The tool's default head with the remainder (1/delta^2) and without it
    // (pi/delta^2).
    for (double per_cell : {1.0, quorval::pi}) {
        const int n_terms = static_cast<int>(std::ceil(per_cell / (spacing * spacing)));
        std::vector<double> field(h.size(), 0.0);
        core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n, &n, field.data(), &seed);
        for (int k : {0, 37, 128, 201, 255}) {
            const int one = 1;
            const double *row_h = h.data() + static_cast<std::size_t>(k) * n;
            std::vector<double> row(n, 0.0);
            core_2d_seeded(row_h, &x[k], y.data(), &n_terms, &one, &n, row.data(), &seed);
            const double factor = 2.0 * std::pow(quorval::pi, (row_h[0] + 1.0) * 0.5);
            const double bound =
                agreement * factor * 2.0 * damping_bound(seed, n_terms, (row_h[0] + 1.0) * 0.5);
            for (int l = 0; l < n; ++l)
                ASSERT_NEAR(field[static_cast<std::size_t>(k) * n + l], row[l], bound)
                    << n_terms << " terms, row " << k << ", column " << l;
        }
    }
}

TEST(FastAtUserShapes, LongLineMatchesSeededPoints)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n = 100000, seed = 1, n_terms = 3000;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1));
    const std::vector<double> h = exponents(n, 0.2, 0.8);
    std::vector<double> path_values(n, 0.0);
    core_1d_fast(h.data(), t.data(), &n_terms, &n, path_values.data(), &seed);
    // A few hundred points spread over the whole line, ends included.
    std::vector<double> sample_t, sample_h;
    std::vector<int> index;
    for (int j = 0; j < n; j += 331) {
        index.push_back(j);
        sample_t.push_back(t[j]);
        sample_h.push_back(h[j]);
    }
    index.push_back(n - 1);
    sample_t.push_back(t[n - 1]);
    sample_h.push_back(h[n - 1]);
    const int count = static_cast<int>(index.size());
    std::vector<double> exact(count, 0.0);
    core_1d_seeded(sample_h.data(), sample_t.data(), &n_terms, &count, exact.data(), &seed);
    for (int i = 0; i < count; ++i) {
        const double bound = agreement * 2.0 * damping_bound(seed, n_terms, sample_h[i] + 0.5);
        ASSERT_NEAR(path_values[index[i]], exact[i], bound) << "point " << index[i];
    }
}

// ----------------------------------------------- the domain of the bound ----

struct domain_case {
    const char *what;
    int n_x; // 0: a line of n points
    int n;
    double start, end;
    int n_terms;
    double h;
    path expected;
};

// Far from the origin every phase is large, and so is its rounding in the
// direct kernel, which the fast sum cannot reproduce; where that rounding
// would break the bound the twins run the direct kernel, whose bits they then
// give. Coordinates of any finite size are safe.
class FastDomain : public ::testing::TestWithParam<domain_case> {};

TEST_P(FastDomain, FastWithinBoundOrDirectBits)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const domain_case c = GetParam();
    const bool line = c.n_x == 0;
    const std::uint32_t seed = 1;
    const std::vector<double> y = spaced(c.n, c.start, (c.end - c.start) / (c.n - 1));
    const std::vector<double> x = line ? std::vector<double>{0.0} : spaced(c.n_x, 0.0, 1.0 / c.n_x);
    const std::vector<double> h(x.size() * y.size(), c.h);
    std::vector<double> fast(h.size(), 0.0);
    const path taken =
        line ? quorval::fast_line(seed, h.data(), y.data(), c.n_terms, c.n, fast.data(), forced())
             : quorval::fast_grid(seed, h.data(), x.data(), y.data(), c.n_terms, c.n_x, c.n,
                                  fast.data(), forced());
    ASSERT_EQ(taken, c.expected) << c.what;
    if (taken == path::fast) {
        EXPECT_LE(reference_sums(seed, h, x, y, c.n_terms, line).worst(fast), agreement) << c.what;
        return;
    }
    std::vector<double> direct(h.size(), 0.0);
    const int seed_int = static_cast<int>(seed), n_x = static_cast<int>(x.size());
    if (line)
        core_1d_seeded(h.data(), y.data(), &c.n_terms, &c.n, direct.data(), &seed_int);
    else
        core_2d_seeded(h.data(), x.data(), y.data(), &c.n_terms, &n_x, &c.n, direct.data(),
                       &seed_int);
    EXPECT_TRUE(same_bits(fast, direct)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Extents, FastDomain,
    ::testing::Values(
        domain_case{"line near the origin", 0, 1000, 0.0, 100.0, 10000, 0.5, path::fast},
        domain_case{"line away from the origin", 0, 1000, 1e5, 1e5 + 1.0, 100000, 0.5,
                    path::direct},
        domain_case{"line over 1e8", 0, 1000, 0.0, 1e8, 20000, 0.5, path::direct},
        domain_case{"line over 1e14", 0, 64, 0.0, 1e14, 100000, 0.5, path::direct},
        domain_case{"line over 1e16", 0, 64, 0.0, 1e16, 100000, 0.5, path::direct},
        domain_case{"line over 1e300", 0, 64, -1e300, 1e300, 5000, 0.5, path::direct},
        domain_case{"grid near the origin", 24, 20, -1.0, 1.0, 20000, 0.4, path::fast},
        domain_case{"grid over 1e18", 64, 64, 0.0, 1e18, 20000, 0.5, path::direct}),
    [](const ::testing::TestParamInfo<domain_case> &param) {
        return "case" + std::to_string(param.index);
    });

// With N = c / spacing terms on n points over [0, L], the phases' rounding
// over the bound grows as sqrt(c * n * L) (h below 1/2), so the fast sum
// holds up to c * n * L of about 10^8 at h = 0.2: the documented rule of
// thumb, on either side of it; and the grids at the tool's heads, c / spacing^2.
// Only the path is checked (the values are the extents test's business), so
// the long sums stay cheap.
struct head_case {
    int n_x; // 0: a line of n points
    int n;
    double extent;
    double per_spacing; // c: the tool's head (4 or 1) or its series alone (100 or pi)
    path expected;
};

class FastDomainAtDefaultHeads : public ::testing::TestWithParam<head_case> {};

TEST_P(FastDomainAtDefaultHeads, PathFollowsPointsTimesExtent)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const head_case c = GetParam();
    const double spacing = c.extent / (c.n - 1);
    const bool line = c.n_x == 0;
    const int n_terms =
        static_cast<int>(std::ceil(c.per_spacing / (line ? spacing : spacing * spacing)));
    const std::vector<double> y = spaced(c.n, 0.0, spacing);
    const std::vector<double> x = line ? std::vector<double>{0.0} : spaced(c.n_x, 0.0, spacing);
    const std::vector<double> h(x.size() * y.size(), 0.2);
    std::vector<double> out(h.size(), 0.0);
    const path taken =
        line ? quorval::fast_line(3, h.data(), y.data(), n_terms, c.n, out.data(), forced())
             : quorval::fast_grid(3, h.data(), x.data(), y.data(), n_terms, c.n_x, c.n,
                                  out.data(), forced());
    EXPECT_EQ(taken, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ToolHeads, FastDomainAtDefaultHeads,
    ::testing::Values(head_case{0, 100000, 100.0, 4, path::fast},
                      head_case{0, 100000, 500.0, 4, path::direct},
                      head_case{0, 10000, 50.0, 100, path::fast},
                      head_case{0, 10000, 200.0, 100, path::direct},
                      head_case{512, 512, 10.0, 1, path::fast},
                      head_case{512, 512, 10.0, 3.141592653589793, path::fast},
                      head_case{512, 512, 50.0, 1, path::fast},
                      head_case{256, 256, 4.0, 3.141592653589793, path::fast}),
    [](const ::testing::TestParamInfo<head_case> &param) {
        return "case" + std::to_string(param.index);
    });

// The reduction keeps every finite angle within [-pi, pi], which is all the
// placement of a term on the fine grid relies on.
TEST(FastAngles, EveryFiniteAngleReducesIntoOneTurn)
{
    for (const double v : {0.0, 3.141592653589793, -3.141592653589793, 1e9, -8.4e8, 1.0e17,
                           -1e18, 6.02e23, 1e300, -1.7976931348623157e308, 4.9e-324}) {
        const double r = quorval::fast::reduce_angle(v);
        EXPECT_LE(std::fabs(r), 3.1415926535897936) << v;
    }
}

// Points crowded at the origin are summed directly alongside the fast sum,
// however many there are.
TEST(FastNearOrigin, ManyNodesNearTheOriginKeepTheFastSum)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const std::uint32_t seed = 8;
    const int n_terms = 5000;
    const double first_arrival = std::exp(
        quorval::fast::replay_arrivals(seed, quorval::fast::direct_prefix_terms - 1,
                                       quorval::fast::direct_prefix_terms).log_first);
    // Hundreds of points of the line and of nodes of the grid are summed
    // directly, the others by the fast sum.
    const std::vector<double> t = spaced(1000, 0.0, 2e-7), line_h = exponents(1000, 0.2, 0.8);
    const double line_threshold = quorval::fast::near_origin_threshold<quorval::line_series>(
        t.back(), n_terms, line_h.data(), 1000, first_arrival);
    int line_near = 0;
    for (std::size_t j = 1; j < t.size(); ++j)
        line_near += quorval::fast::near_origin_node<quorval::line_series>(
            t[j], line_h[j] + 0.5, first_arrival, n_terms, line_threshold);
    EXPECT_GT(line_near, 100);
    EXPECT_LT(line_near, 900);
    std::vector<double> line_out(t.size(), 0.0);
    ASSERT_EQ(quorval::fast_line(seed, line_h.data(), t.data(), n_terms, 1000, line_out.data(),
                                 forced()),
              path::fast);
    EXPECT_LE(reference_sums(seed, line_h, {0.0}, t, n_terms, true).worst(line_out), agreement);

    const std::vector<double> x = spaced(40, 0.0, 1e-4), y = spaced(40, -1e-3, 1e-4);
    const std::vector<double> grid_h = exponents(1600, 0.3, 0.7);
    const double grid_threshold = quorval::fast::near_origin_threshold<quorval::grid_series>(
        x.back() + std::max(std::fabs(y.front()), std::fabs(y.back())), n_terms, grid_h.data(),
        1600, first_arrival);
    int grid_near = 0;
    for (int k = 0; k < 40; ++k)
        for (int l = 0; l < 40; ++l)
            grid_near += quorval::fast::near_origin_node<quorval::grid_series>(
                std::fabs(x[k]) + std::fabs(y[l]), (grid_h[k * 40 + l] + 1.0) * 0.5,
                first_arrival, n_terms, grid_threshold);
    EXPECT_GT(grid_near, 200);
    EXPECT_LT(grid_near, 1500);
    std::vector<double> grid_out(grid_h.size(), 0.0);
    ASSERT_EQ(quorval::fast_grid(seed, grid_h.data(), x.data(), y.data(), n_terms, 40, 40,
                                 grid_out.data(), forced()),
              path::fast);
    EXPECT_LE(reference_sums(seed, grid_h, x, y, n_terms, false).worst(grid_out), agreement);
}

// A point next to the origin on a line that reaches far from it (found by
// the fuzzer): the fast sum forms its phases from the centre's, about 3000
// radians, whose rounding outweighed the point's own tiny terms.
TEST(FastNearOrigin, PointNextToOriginOfAFarReachingLine)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const std::uint32_t seed = 1325411334;
    const int n = 104, n_terms = 65;
    const std::vector<double> t = spaced(n, 2.7384196342643611e-4, 1.0), h(n, -0.4);
    std::vector<double> out(n, 0.0);
    ASSERT_EQ(quorval::fast_line(seed, h.data(), t.data(), n_terms, n, out.data(), forced()),
              path::fast);
    EXPECT_LE(reference_sums(seed, h, {0.0}, t, n_terms, true).worst(out), agreement);
}

// With a single fast term, whose arrival time can exceed N itself (found by
// the fuzzer): a node next to the origin is still summed directly.
TEST(FastNearOrigin, NodeNextToOriginWithOneFastTerm)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const std::uint32_t seed = 1680650;
    const int n_terms = 65;
    const std::vector<double> x = spaced(17, -2.0535250264571461e-06, 1.0);
    const std::vector<double> h = exponents(17, -0.32549019607843138, -0.39067817376435587);
    std::vector<double> out(17, 0.0);
    ASSERT_EQ(quorval::fast_grid(seed, h.data(), x.data(), std::vector<double>{0.0}.data(),
                                 n_terms, 17, 1, out.data(), forced()),
              path::fast);
    EXPECT_LE(reference_sums(seed, h, x, {0.0}, n_terms, false).worst(out), agreement);
}

// Where every term lands within one cell of the fine grid (all phases small)
// the kernel's errors add up coherently, and the nodes nearest the origin,
// whose terms are small, take the direct sum further out.
TEST(FastNearOrigin, TermsWithinOneCellStayWithinBound)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const std::vector<double> t = spaced(200, 0.0, 5.6234132519034907e-05);
    double worst = 0.0;
    for (const double h_value : {-0.4, 0.3, 0.9})
        for (const int n_terms : {100, 400}) {
            const std::vector<double> h(t.size(), h_value);
            for (std::uint32_t seed = 0; seed < 8; ++seed) {
                std::vector<double> out(t.size(), 0.0);
                ASSERT_EQ(quorval::fast_line(seed, h.data(), t.data(), n_terms, 200, out.data(),
                                             forced()),
                          path::fast);
                const double off = reference_sums(seed, h, {0.0}, t, n_terms, true).worst(out);
                EXPECT_LE(off, agreement)
                    << "h " << h_value << ", " << n_terms << " terms, seed " << seed;
                worst = std::max(worst, off);
            }
        }
    RecordProperty("worst_relative", testing::PrintToString(worst));
}

// The nodes next to the origin at the shapes of the benchmarks and the
// tool: one spacing from the origin their terms are as large as elsewhere
// after the first few, so the fast sum keeps them, within the bound.
struct corner_case {
    int n_x; // 0: a line of n points
    int n;
    int n_terms;
    double h_low, h_high;
};

class FastNextToOrigin : public ::testing::TestWithParam<corner_case> {};

TEST_P(FastNextToOrigin, FirstNodesWithinBound)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const corner_case c = GetParam();
    const std::uint32_t seed = 1;
    const bool line = c.n_x == 0;
    const std::vector<double> y = spaced(c.n, 0.0, 1.0 / (c.n - 1));
    const std::vector<double> x = line ? std::vector<double>{0.0} : spaced(c.n_x, 0.0, 1.0 / (c.n_x - 1));
    std::vector<double> h(x.size() * y.size());
    for (std::size_t k = 0; k < x.size(); ++k)
        for (std::size_t l = 0; l < y.size(); ++l)
            h[k * y.size() + l] = c.h_low + (c.h_high - c.h_low) * static_cast<double>(l) / (c.n - 1.0);
    std::vector<double> out(h.size(), 0.0);
    ASSERT_EQ(line ? quorval::fast_line(seed, h.data(), y.data(), c.n_terms, c.n, out.data())
                   : quorval::fast_grid(seed, h.data(), x.data(), y.data(), c.n_terms, c.n_x, c.n,
                                        out.data()),
              path::fast);
    // The first 8 nodes of the first 3 rows against the seeded kernel there.
    const int rows = line ? 1 : 3, columns = 8;
    const std::vector<double> corner_x(x.begin(), x.begin() + rows);
    const std::vector<double> corner_y(y.begin(), y.begin() + columns);
    std::vector<double> corner_h, corner_out;
    for (int k = 0; k < rows; ++k)
        for (int l = 0; l < columns; ++l) {
            corner_h.push_back(h[static_cast<std::size_t>(k) * c.n + l]);
            corner_out.push_back(out[static_cast<std::size_t>(k) * c.n + l]);
        }
    EXPECT_LE(reference_sums(seed, corner_h, corner_x, corner_y, c.n_terms, line).worst(corner_out),
              agreement);
}

INSTANTIATE_TEST_SUITE_P(
    BenchmarkShapes, FastNextToOrigin,
    ::testing::Values(corner_case{0, 16384, 1638400, 0.5, 0.5},
                      corner_case{0, 16384, 1638400, 0.2, 0.8},
                      corner_case{0, 16384, 4 * 16383, 0.5, 0.5},
                      corner_case{0, 100000, 4 * 99999, 0.2, 0.8},
                      corner_case{512, 512, 3 * 512 * 512, 0.5, 0.5},
                      corner_case{512, 512, 511 * 511, 0.2, 0.8}),
    [](const ::testing::TestParamInfo<corner_case> &param) {
        return "case" + std::to_string(param.index);
    });

} // namespace

TEST(FastDeconvolution, FactorsMatchTheKernelsTransform)
{
    // 1 / phihat against the kernel's transform by composite Gauss-Legendre
    // in long double (50 panels of 8 nodes): axes from 2 nodes to the
    // 16 384-point line's and beyond, odd and even; every mode of the small
    // ones, and of the large ones those at both ends and at the centre (many
    // rotations from an exact value either way) and every 61st.
    static const long double node[4] = {0.1834346424956498L, 0.5255324099163290L,
                                        0.7966664774136267L, 0.9602898564975363L};
    static const long double weight[4] = {0.3626837833783620L, 0.3137066458778873L,
                                          0.2223810344533745L, 0.1012285362903763L};
    const long double beta = quorval::fast::beta, half_width = quorval::fast::half_width;
    const auto phi = [&](long double z) {
        return std::exp(beta * (std::sqrt(std::max(0.0L, 1.0L - z * z)) - 1.0L));
    };
    for (std::int64_t nodes : {2, 3, 17, 1000, 16384, 100001}) {
        const quorval::fast::fine_axis axis = quorval::fast::make_axis(nodes);
        std::vector<double> factor(static_cast<std::size_t>(nodes));
        quorval::fast::deconvolution(axis, factor.data());
        double worst = 0.0;
        const std::int64_t centre = nodes / 2;
        for (std::int64_t k = 0; k < nodes; ++k) {
            const bool checked = nodes <= 1000 || k < 40 || k >= nodes - 40 ||
                                 std::abs(k - centre) < 40 || k % 61 == 0;
            if (!checked)
                continue;
            const long double kappa = 2.0L * 3.141592653589793238462643383279502884L *
                                      static_cast<long double>(k - centre) / axis.fine;
            constexpr int panels = 50;
            long double integral = 0.0L;
            for (int p = 0; p < panels; ++p) {
                const long double mid = -1.0L + (2.0L * p + 1.0L) / panels, radius = 1.0L / panels;
                for (int i = 0; i < 4; ++i)
                    for (const long double z : {mid - radius * node[i], mid + radius * node[i]})
                        integral += radius * weight[i] * phi(z) * std::cos(kappa * half_width * z);
            }
            const long double expected = 1.0L / (half_width * integral);
            worst = std::max(worst, static_cast<double>(std::fabs(factor[k] - expected) / expected));
        }
        EXPECT_LT(worst, 1e-13) << nodes << " nodes";
        std::printf("%lld nodes: worst relative error of the factors %.2e\n",
                    static_cast<long long>(nodes), worst);
    }
}
