// The line twin at scattered points against the seeded kernel: agreement
// within 1e-11 * 2 * (|out0| + sum |term|) for points sorted or not, with
// repeats, clustered or uniform random, h constant or along a ramp, in both
// draw modes, and for every way the seams cut the work; the same bits on any
// thread count.
#include "fast/fast_sum.h"
#include "direct/kernels.h"
#include "literal.h"
#include "quorval.h"
#include "same_bits.h"
#include "fast/scattered_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using quorval::draw_mode;
using quorval::fast::path;
using quorval::fast::scattered_seams;

constexpr double agreement = 1e-11;

enum class layout { sorted_random, unsorted_random, repeats, clustered, through_origin };

const char *name_of(layout l)
{
    switch (l) {
    case layout::sorted_random: return "sorted random";
    case layout::unsorted_random: return "unsorted random";
    case layout::repeats: return "repeats";
    case layout::clustered: return "clustered";
    case layout::through_origin: return "through the origin";
    }
    return "?";
}

// n points over [start, start + span] in the layout, from a fixed seed.
std::vector<double> points(layout l, int n, double start, double span, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> t(n);
    for (double &v : t)
        v = start + span * unit(random);
    switch (l) {
    case layout::sorted_random:
        std::sort(t.begin(), t.end());
        break;
    case layout::unsorted_random:
        break;
    case layout::repeats:
        // Every third point repeats an earlier one, some several times.
        for (int j = 3; j < n; j += 3)
            t[j] = t[(j * 7) % j];
        break;
    case layout::clustered: {
        // Five tight clusters (width span / 1000) and a sparse rest.
        for (int j = 0; j < n; ++j)
            if (j % 4 != 0)
                t[j] = start + span * (0.1 + 0.2 * (j % 5)) + span * 1e-3 * unit(random);
        break;
    }
    case layout::through_origin:
        // Points on both sides of 0, three of them exactly at 0, some next
        // to it.
        for (double &v : t)
            v -= start + 0.5 * span;
        t[1] = t[n / 2] = t[n - 2] = 0.0;
        t[3] = 1e-9;
        t[4] = -3e-6;
        break;
    }
    return t;
}

std::vector<double> exponents(const std::vector<double> &t, double h_low, double h_high)
{
    // A ramp in t: h varies with the point's place, whatever the order.
    const auto range = std::minmax_element(t.begin(), t.end());
    const double low = *range.first, width = *range.second - *range.first;
    std::vector<double> h(t.size());
    for (std::size_t j = 0; j < t.size(); ++j)
        h[j] = width > 0.0 ? h_low + (h_high - h_low) * (t[j] - low) / width : h_low;
    return h;
}

std::vector<double> initial_content(std::size_t n)
{
    std::vector<double> out(n);
    for (std::size_t j = 0; j < n; ++j)
        out[j] = j % 5 == 3 ? 0.0 : 0.25 * std::sin(1.0 + 0.7 * static_cast<double>(j));
    return out;
}

std::vector<double> magnitudes(std::uint32_t seed, const std::vector<double> &h,
                               const std::vector<double> &t, int n_terms, draw_mode mode)
{
    std::vector<double> literal(t.size(), 0.0), total(t.size(), 0.0);
    const int n = static_cast<int>(t.size());
    if (mode == draw_mode::full) {
        quorval_test::literal_line_full(seed, h.data(), t.data(), n_terms, n, literal.data(),
                                        total.data());
    } else {
        quorval::SplitMix64 draws(seed);
        quorval_test::literal_line(draws, h.data(), t.data(), n_terms, n, literal.data(),
                                   total.data());
    }
    return total;
}

struct scattered_case {
    layout where;
    int n;
    double start, span;
    double h_low, h_high;
    int n_terms;
    scattered_seams seams;
    int threads;
};

std::string describe(const scattered_case &c)
{
    return std::string(name_of(c.where)) + " n=" + std::to_string(c.n) +
           " N=" + std::to_string(c.n_terms) + " h=[" + std::to_string(c.h_low) + "," +
           std::to_string(c.h_high) + "] batch=" + std::to_string(c.seams.batch) +
           " per pass=" + std::to_string(c.seams.most_per_pass) +
           " block=" + std::to_string(c.seams.point_block) +
           " threads=" + std::to_string(c.threads);
}

struct run_result {
    std::vector<double> out;
    path taken;
    scattered_seams::shape shape;
};

run_result run_fast(const scattered_case &c, std::uint32_t seed, draw_mode mode,
                    const std::vector<double> &h, const std::vector<double> &t, int threads,
                    bool from_zeros = false)
{
    quorval::fast::options o;
    o.force_fast = true;
    o.threads = threads;
    run_result r{from_zeros ? std::vector<double>(t.size(), 0.0) : initial_content(t.size()),
                 path::direct, {}};
    scattered_seams seams = c.seams;
    seams.ran = &r.shape;
    r.taken = quorval::fast::scattered_line({seed, mode}, h.data(), t.data(), c.n_terms,
                                            static_cast<int>(t.size()), r.out.data(), o, seams);
    return r;
}

class ScatteredLine : public ::testing::TestWithParam<scattered_case> {};

void expect_agrees(const scattered_case &c, draw_mode mode)
{
    const std::uint32_t seed = 20270105u + static_cast<unsigned>(c.n);
    const std::vector<double> t = points(c.where, c.n, c.start, c.span, 7u + c.n);
    const std::vector<double> h = exponents(t, c.h_low, c.h_high);
    const run_result fast = run_fast(c, seed, mode, h, t, c.threads);
    ASSERT_EQ(fast.taken, path::fast) << describe(c);

    std::vector<double> direct = initial_content(t.size());
    const int seed_int = static_cast<int>(seed), n = c.n;
    const int draws = mode == draw_mode::full ? QUORVAL_DRAWS_FULL : QUORVAL_DRAWS_15;
    ASSERT_EQ(core_1d_seeded_draws(h.data(), t.data(), &c.n_terms, &n, direct.data(), &seed_int,
                                   &draws),
              QUORVAL_ADDED);
    const std::vector<double> magnitude = magnitudes(seed, h, t, c.n_terms, mode);
    const std::vector<double> out0 = initial_content(t.size());
    double worst = 0.0;
    for (int j = 0; j < c.n; ++j) {
        const double scale = 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        worst = std::max(worst, std::fabs(fast.out[j] - direct[j]) / scale);
        ASSERT_LE(std::fabs(fast.out[j] - direct[j]), agreement * scale)
            << describe(c) << " j=" << j << " t=" << t[j];
        if (t[j] == 0.0) {
            ASSERT_EQ(fast.out[j], direct[j]) << "the origin keeps out0 exactly";
        }
    }
    // Repeated points get the same value.
    const run_result zeros = run_fast(c, seed, mode, h, t, c.threads, true);
    for (int j = 0; j < c.n; ++j)
        for (int k = j + 1; k < c.n; ++k)
            if (t[j] == t[k] && h[j] == h[k]) {
                ASSERT_EQ(zeros.out[j], zeros.out[k]) << describe(c) << " j=" << j << " k=" << k;
            }
    ::testing::Test::RecordProperty("worst_relative", testing::PrintToString(worst));
}

TEST_P(ScatteredLine, AgreesWithSeededKernel)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_agrees(GetParam(), draw_mode::bits15);
}

TEST_P(ScatteredLine, AgreesWithSeededKernelInFullMode)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    expect_agrees(GetParam(), draw_mode::full);
}

scattered_seams cut(int batch, int per_pass, std::int64_t block)
{
    scattered_seams s;
    s.batch = batch;
    s.most_per_pass = per_pass;
    s.point_block = block;
    return s;
}

// Small sizes with seams that cut the work into several batches (one
// partial), passes (one shorter) and point blocks; the default sizes too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScatteredLine,
    ::testing::Values(
        scattered_case{layout::sorted_random, 300, 0.0, 1.0, 0.5, 0.5, 1200, {}, 1},
        scattered_case{layout::unsorted_random, 300, 0.0, 1.0, 0.3, 0.3, 1200, cut(64, 0, 37), 1},
        scattered_case{layout::repeats, 257, 2.0, 3.0, 0.7, 0.7, 1000, cut(96, 0, 50), 2},
        scattered_case{layout::clustered, 400, 0.0, 1.0, 0.5, 0.5, 1600, cut(4096, 0, 4096), 1},
        scattered_case{layout::through_origin, 333, 0.0, 2.0, 0.4, 0.4, 700, cut(64, 0, 64), 3},
        // h along a ramp: the low rank, in one pass and in passes of 3 and
        // of 1 (the last one shorter).
        scattered_case{layout::unsorted_random, 300, 0.0, 1.0, 0.2, 0.8, 1200, {}, 1},
        scattered_case{layout::sorted_random, 300, 0.0, 1.0, 0.2, 0.8, 1200,
                       cut(64, 3, 40), 2},
        scattered_case{layout::clustered, 250, -1.0, 2.0, 0.2, 0.8, 900, cut(128, 1, 33), 1},
        scattered_case{layout::repeats, 300, 0.0, 1.0, 0.3, 0.9, 1200, cut(64, 0, 64), 1},
        scattered_case{layout::through_origin, 300, 0.0, 1.0, 0.2, 0.8, 1200,
                       cut(64, 2, 29), 4},
        // Far from the origin, and wide on both sides of it: large phases,
        // within the rounding domain.
        scattered_case{layout::unsorted_random, 500, 100.0, 1.0, 0.5, 0.5, 2000, cut(256, 0, 0), 1},
        scattered_case{layout::through_origin, 2000, 0.0, 60.0, 0.2, 0.8, 8000, {}, 2},
        // Longer: more terms and cells than one batch and block hold.
        scattered_case{layout::unsorted_random, 3000, 0.0, 1.0, 0.5, 0.5, 12000, {}, 1},
        scattered_case{layout::unsorted_random, 2000, 0.0, 1.0, 0.2, 0.8, 8000, {}, 2}));

// Every value is computed by one member, the same way whatever the team:
// the same bits on 1, 2, 3 and 5 threads.
TEST(ScatteredLineThreads, SameBitsOnAnyThreadCount)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    for (const double h_high : {0.5, 0.8}) {
        const scattered_case c{layout::unsorted_random, 1500, 0.0, 1.0, 0.2, h_high, 6000,
                               cut(256, 0, 100), 1};
        const std::vector<double> t = points(c.where, c.n, c.start, c.span, 99u);
        const std::vector<double> h = exponents(t, h_high == 0.5 ? 0.5 : 0.2, h_high);
        const run_result alone = run_fast(c, 5u, draw_mode::full, h, t, 1);
        ASSERT_EQ(alone.taken, path::fast);
        for (const int threads : {2, 3, 5}) {
            const run_result team = run_fast(c, 5u, draw_mode::full, h, t, threads);
            ASSERT_EQ(team.taken, path::fast);
            EXPECT_TRUE(quorval_test::same_bits(alone.out, team.out)) << threads << " threads";
        }
    }
}

// The seams reach what they promise: several batches, passes and the near
// points.
TEST(ScatteredLineSeams, ReachEveryCut)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const scattered_case c{layout::through_origin, 300, 0.0, 1.0, 0.2, 0.8, 1200,
                           cut(64, 2, 29), 1};
    const std::vector<double> t = points(c.where, c.n, c.start, c.span, 7u + c.n);
    const std::vector<double> h = exponents(t, c.h_low, c.h_high);
    const run_result r = run_fast(c, 3u, draw_mode::bits15, h, t, 1);
    ASSERT_EQ(r.taken, path::fast);
    EXPECT_GT(r.shape.rank, 2);
    EXPECT_LE(r.shape.group, 2);
    EXPECT_GE(r.shape.passes, 2);
    EXPECT_GT(r.shape.batches, r.shape.passes);
    EXPECT_GT(r.shape.near, 0);
}

// Where it does not apply, out is left alone and the caller runs the
// direct kernel; through core_1d_fast the result is then the seeded bits.
TEST(ScatteredLineDomain, DeclinesAndLeavesOutAlone)
{
    const std::vector<double> t = {0.3, 0.1, std::nan(""), 0.7};
    const std::vector<double> h(t.size(), 0.5);
    std::vector<double> out(t.size(), 1.5);
    quorval::fast::options o;
    o.force_fast = true;
    EXPECT_EQ(quorval::fast::scattered_line(1u, h.data(), t.data(), 500, 4, out.data(), o),
              path::direct);
    EXPECT_EQ(out, std::vector<double>(t.size(), 1.5));
    // Too few terms beyond the direct prefix.
    const std::vector<double> fine = {0.3, 0.1, 0.2, 0.7};
    EXPECT_EQ(quorval::fast::scattered_line(1u, h.data(), fine.data(), quorval::term_chunk, 4,
                                            out.data(), o),
              path::direct);
    // A span so short that the grid's step leaves double range.
    const std::vector<double> subnormal = {1e-310, 3e-310, 2e-310, 0.0};
    EXPECT_EQ(quorval::fast::scattered_line(1u, h.data(), subnormal.data(), 500, 4, out.data(), o),
              path::direct);
    // Every point the same.
    const std::vector<double> same(4, 0.25);
    EXPECT_EQ(quorval::fast::scattered_line(1u, h.data(), same.data(), 500, 4, out.data(), o),
              path::direct);
    EXPECT_EQ(out, std::vector<double>(t.size(), 1.5));
}

// The exported twin takes the scattered path by itself where it pays: its
// values agree with the seeded kernel within the bound.
TEST(ScatteredLineExport, FastTwinAgreesAtScatteredPoints)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    const int n = 4000, n_terms = 16000, seed = 11;
    const std::vector<double> t = points(layout::unsorted_random, n, 0.0, 1.0, 3u);
    const std::vector<double> h(n, 0.5);
    std::vector<double> fast(n, 0.0), direct(n, 0.0);
    const int draws = QUORVAL_DRAWS_FULL;
    ASSERT_EQ(core_1d_fast_draws(h.data(), t.data(), &n_terms, &n, fast.data(), &seed, &draws),
              QUORVAL_ADDED);
    ASSERT_EQ(core_1d_seeded_draws(h.data(), t.data(), &n_terms, &n, direct.data(), &seed, &draws),
              QUORVAL_ADDED);
    EXPECT_FALSE(quorval_test::same_bits(fast, direct)) << "the fast sum ran";
    const std::vector<double> magnitude = magnitudes(seed, h, t, n_terms, draw_mode::full);
    for (int j = 0; j < n; ++j)
        ASSERT_LE(std::fabs(fast[j] - direct[j]), agreement * 2.0 * magnitude[j]) << j;
}

} // namespace
