// The exported functions: reproducible seeds, the clock seed, the version.
#include "quorval.h"

#include "shared/draws.h"
#include "direct/kernels.h"
#include "points.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

// One h value and one t value per point. The counts are int members because the exported functions
// take their addresses. A change to n_points needs vectors of the same length, and the output
// buffers below are sized with a literal 5.
struct line_inputs {
    std::vector<double> h = {0.2, 0.5, 0.8, 0.35, 0.6}, t = {-1.0, 0.25, 0.5, 2.0, 3.5};
    int n_terms = 45, n_points = 5;
};

// h holds n_x * n_y = 3 * 4 = 12 values, all equal, so these tests do not depend on how h is laid
// out over the grid.
struct grid_inputs {
    std::vector<double> h = std::vector<double>(12, 0.4), x = {0.0, 0.5, 1.0},
                        y = {-1.0, 0.0, 0.3, 2.0};
    int n_terms = 45, n_x = 3, n_y = 4;
};

// The output starts from zeros here and in the clock tests alike, so comparing bits compares what
// the calls produced and not what the buffers held before.
std::vector<double> line_seeded(int seed)
{
    line_inputs in;
    std::vector<double> out(5, 0.0);
    core_1d_seeded(in.h.data(), in.t.data(), &in.n_terms, &in.n_points, out.data(), &seed);
    return out;
}

std::vector<double> grid_seeded(int seed)
{
    grid_inputs in;
    std::vector<double> out(12, 0.0);
    core_2d_seeded(in.h.data(), in.x.data(), in.y.data(), &in.n_terms, &in.n_x, &in.n_y,
                   out.data(), &seed);
    return out;
}

using quorval_test::same_bits;

// Keeps the low 32 bits of the second and reads them as an int. A second of 2^32 + 7 gives seed 7,
// and 2^31 gives the most negative int, which still stands for the same 32 bits.
int seed_of_second(std::time_t second)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(second)));
}

TEST(Seeded, SameSeedSameBitsOtherSeedOtherPath)
{
    EXPECT_TRUE(same_bits(line_seeded(7), line_seeded(7)));
    EXPECT_TRUE(same_bits(grid_seeded(7), grid_seeded(7)));
    // Without these two checks an implementation that ignored its seed would pass.
    EXPECT_FALSE(same_bits(line_seeded(7), line_seeded(8)));
    EXPECT_FALSE(same_bits(grid_seeded(7), grid_seeded(8)));
}

TEST(Seeded, SeedIsReadAsUnsigned32Bits)
{
    // -1 and 0xFFFFFFFF are the same 32 bits.
    quorval::SplitMix64 draws(0xFFFFFFFFu);
    line_inputs in;
    std::vector<double> expected(5, 0.0);
    // The expected path bypasses the exported function and hands the generator straight to the
    // kernels, so the comparison covers the conversion of the int seed too. Both sides must use
    // the active kernels for the bits to agree.
    quorval::simulate_line(quorval::active_kernels(), draws, in.h.data(), in.t.data(), in.n_terms,
                           in.n_points, expected.data());
    EXPECT_TRUE(same_bits(line_seeded(-1), expected));
}

// ---------------------------------------------------------- draw modes ----

// Every _draws export in one shape: the line's or the grid's inputs, on
// evenly spaced points (so the fast twins and the remainder apply), into
// out, returning the status.
enum class export_kind { seeded, fast, remainder };

struct mode_call {
    export_kind kind;
    bool grid;
};

int call_in_mode(const mode_call &c, int seed, int draws, std::vector<double> &out)
{
    const int n = 9, n_terms = 300;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / 8), h(n * n, 0.6);
    out.assign(c.grid ? n * n : n, 0.25);
    if (c.grid) {
        switch (c.kind) {
        case export_kind::seeded:
            return core_2d_seeded_draws(h.data(), t.data(), t.data(), &n_terms, &n, &n,
                                        out.data(), &seed, &draws);
        case export_kind::fast:
            return core_2d_fast_draws(h.data(), t.data(), t.data(), &n_terms, &n, &n, out.data(),
                                      &seed, &draws);
        case export_kind::remainder:
            return core_2d_remainder_draws(h.data(), t.data(), t.data(), &n_terms, &n, &n,
                                           out.data(), &seed, &draws);
        }
    }
    switch (c.kind) {
    case export_kind::seeded:
        return core_1d_seeded_draws(h.data(), t.data(), &n_terms, &n, out.data(), &seed, &draws);
    case export_kind::fast:
        return core_1d_fast_draws(h.data(), t.data(), &n_terms, &n, out.data(), &seed, &draws);
    case export_kind::remainder:
        return core_1d_remainder_draws(h.data(), t.data(), &n_terms, &n, out.data(), &seed,
                                       &draws);
    }
    return -1;
}

// The namesake without _draws, on the same inputs.
std::vector<double> namesake(const mode_call &c, int seed)
{
    const int n = 9, n_terms = 300;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / 8), h(n * n, 0.6);
    std::vector<double> out(c.grid ? n * n : n, 0.25);
    if (c.grid) {
        if (c.kind == export_kind::seeded)
            core_2d_seeded(h.data(), t.data(), t.data(), &n_terms, &n, &n, out.data(), &seed);
        if (c.kind == export_kind::fast)
            core_2d_fast(h.data(), t.data(), t.data(), &n_terms, &n, &n, out.data(), &seed);
        if (c.kind == export_kind::remainder) {
            EXPECT_EQ(core_2d_remainder(h.data(), t.data(), t.data(), &n_terms, &n, &n,
                                        out.data(), &seed),
                      QUORVAL_ADDED);
        }
        return out;
    }
    if (c.kind == export_kind::seeded)
        core_1d_seeded(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
    if (c.kind == export_kind::fast)
        core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
    if (c.kind == export_kind::remainder) {
        EXPECT_EQ(core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed),
                  QUORVAL_ADDED);
    }
    return out;
}

const mode_call every_mode_call[] = {
    {export_kind::seeded, false}, {export_kind::seeded, true},   {export_kind::fast, false},
    {export_kind::fast, true},    {export_kind::remainder, false}, {export_kind::remainder, true}};

TEST(DrawModes, FifteenBitsGiveTheNamesakesBitsAndFullModeOthers)
{
    for (const mode_call &c : every_mode_call) {
        const std::string name = "kind " + std::to_string(static_cast<int>(c.kind)) +
                                 (c.grid ? " grid" : " line");
        std::vector<double> fifteen, full, again;
        ASSERT_EQ(call_in_mode(c, 11, QUORVAL_DRAWS_15, fifteen), QUORVAL_ADDED) << name;
        EXPECT_TRUE(same_bits(fifteen, namesake(c, 11))) << name;
        ASSERT_EQ(call_in_mode(c, 11, QUORVAL_DRAWS_FULL, full), QUORVAL_ADDED) << name;
        ASSERT_EQ(call_in_mode(c, 11, QUORVAL_DRAWS_FULL, again), QUORVAL_ADDED) << name;
        EXPECT_TRUE(same_bits(full, again)) << name;
        EXPECT_FALSE(same_bits(full, fifteen)) << name;
    }
}

TEST(DrawModes, AnUnknownModeIsRefusedWithOutUntouched)
{
    for (const mode_call &c : every_mode_call)
        for (int draws : {1, -1, 14, 16, 53, 64}) {
            std::vector<double> out;
            EXPECT_EQ(call_in_mode(c, 11, draws, out), QUORVAL_UNKNOWN_DRAWS) << draws;
            EXPECT_TRUE(same_bits(out, std::vector<double>(out.size(), 0.25))) << draws;
        }
    EXPECT_NE(std::string(quorval_status_message(QUORVAL_UNKNOWN_DRAWS)), "unknown status");
}

// In the full mode the fast twins follow the seeded kernel of their mode.
TEST(DrawModes, FastTwinsFollowTheSeededKernelOfTheirMode)
{
    for (bool grid : {false, true}) {
        std::vector<double> seeded, fast;
        ASSERT_EQ(call_in_mode({export_kind::seeded, grid}, 5, QUORVAL_DRAWS_FULL, seeded), 0);
        ASSERT_EQ(call_in_mode({export_kind::fast, grid}, 5, QUORVAL_DRAWS_FULL, fast), 0);
        for (std::size_t j = 0; j < seeded.size(); ++j)
            EXPECT_NEAR(fast[j], seeded[j], 1e-9 * (1.0 + std::fabs(seeded[j]))) << j;
    }
}

// Runs `clock_call` and `seeded_call` with the second read around the clock
// call; retries when the second changed during the call.
template <class ClockCall, class SeededCall>
void expect_clock_equals_seeded(ClockCall clock_call, SeededCall seeded_call)
{
    // The attempts are bounded so that a clock which keeps changing ends in a failure and not in
    // an endless loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::vector<double> from_clock = clock_call();
        const std::time_t after = std::time(nullptr);
        // The call reads the clock somewhere between the two reads here. Only when they agree is
        // the second it used known, and with it the seed to compare against.
        if (before != after)
            continue;
        // The seeded call may run after the second has passed, since its result depends on the
        // seed it is given and not on the clock.
        EXPECT_TRUE(same_bits(from_clock, seeded_call(seed_of_second(before))));
        return;
    }
    // Reached only when no attempt compared anything; without this the test would pass having
    // checked nothing.
    FAIL() << "the second changed during every attempt";
}

TEST(Clock, LineEqualsSeededWithThatSecond)
{
    expect_clock_equals_seeded(
        [] {
            line_inputs in;
            std::vector<double> out(5, 0.0);
            core_1d(in.h.data(), in.t.data(), &in.n_terms, &in.n_points, out.data());
            return out;
        },
        line_seeded);
}

TEST(Clock, GridEqualsSeededWithThatSecond)
{
    expect_clock_equals_seeded(
        [] {
            grid_inputs in;
            std::vector<double> out(12, 0.0);
            core_2d(in.h.data(), in.x.data(), in.y.data(), &in.n_terms, &in.n_x, &in.n_y,
                    out.data());
            return out;
        },
        grid_seeded);
}

TEST(Clock, LineAndGridInOneSecondShareTheirDraws)
{
    // Both calls in one second, and both equal to the seeded kernels with the
    // same seed: they drew the same terms.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        line_inputs li;
        grid_inputs gi;
        std::vector<double> line(5, 0.0), grid(12, 0.0), again(5, 0.0);
        core_1d(li.h.data(), li.t.data(), &li.n_terms, &li.n_points, line.data());
        core_2d(gi.h.data(), gi.x.data(), gi.y.data(), &gi.n_terms, &gi.n_x, &gi.n_y, grid.data());
        // Repeats the line call after the grid call: equal bits show that the grid call left no
        // generator state behind for the next call to continue from.
        core_1d(li.h.data(), li.t.data(), &li.n_terms, &li.n_points, again.data());
        // One read after the last call is enough, because all three calls lie between it and the
        // first read.
        if (std::time(nullptr) != before)
            continue;
        const int seed = seed_of_second(before);
        EXPECT_TRUE(same_bits(line, again)) << "two calls in one second";
        EXPECT_TRUE(same_bits(line, line_seeded(seed)));
        EXPECT_TRUE(same_bits(grid, grid_seeded(seed)));
        return;
    }
    FAIL() << "the second changed during every attempt";
}

TEST(Version, NumberAndStringMatchTheHeader)
{
    // The macro is fixed when this test is compiled, while the function answers from the library
    // it runs with, so a header and library that do not belong together differ here.
    EXPECT_EQ(quorval_version_number(), QUORVAL_VERSION_NUMBER);
    const std::string version = quorval_version_string();
    // The closing " (" ends the patch number: without it, a header at patch 1 would also accept a
    // library at patch 10.
    const std::string expected_prefix = std::to_string(QUORVAL_VERSION_MAJOR) + "." +
                                        std::to_string(QUORVAL_VERSION_MINOR) + "." +
                                        std::to_string(QUORVAL_VERSION_PATCH) + " (";
    // rfind with position 0 tries a match at the very start only, so the result is 0 when the
    // string begins with the prefix and npos otherwise.
    EXPECT_EQ(version.rfind(expected_prefix, 0), 0u) << version;
    EXPECT_NE(version.find(quorval::active_kernels().name), std::string::npos) << version;
}

} // namespace

namespace {

struct default_case {
    const char *what;
    int dimension;
    std::vector<double> x, y;
    int remainder;
    int expected;
};

} // namespace

// The one rule the tool and both packages call. The series alone: 100/delta
// on the line and pi/delta^2 on the grid (the finer axis), delta the mean
// spacing, 1 where there is no spacing. The complete process: on the line
// the largest of the law's floor 1 + 0.1930/0.01, the terms whose Gamma_N
// stays above the lattice's lowest frequency 2 pi/(n delta) but once in
// 10^12 runs, and the cheapest head sqrt(2 pi 8 0.5/delta); on the grid the
// cheapest of its cost model above the floors (pinned here: 64724 terms for
// 1024^2, in the range of heads where the floor benchmark found the complete field fastest).
// Rounded up, 0 past INT_MAX.
TEST(DefaultTerms, FollowTheLawAndTheCost)
{
    const std::vector<default_case> cases = {
        // The lattice's floor: 2 pi / 1.25 = 5.0 with its margin.
        {"line, complete, the lattice's floor", 1, {0.0, 0.25, 0.5, 0.75, 1.0}, {}, 1, 30},
        // A span of 11: the law's 20.3 is above sqrt(8 pi) and 2 pi / 11.
        {"line, complete, the law's floor", 1, spaced(11, 0.0, 1.0), {}, 1, 21},
        {"line, series alone", 1, {0.0, 0.25, 0.5, 0.75, 1.0}, {}, 0, 400},
        {"line, unsorted and uneven", 1, {1.0, 0.1, 0.4}, {}, 0, 223},
        // sqrt(16 pi 1023) = 160.3: the cheapest head.
        {"line, 1024 points", 1, spaced(1024, 0.0, 1.0 / 1023.0), {}, 1, 161},
        {"line, 65536 points", 1, spaced(65536, 0.0, 1.0 / 65535.0), {}, 1, 1284},
        {"line, one point", 1, {0.3}, {}, 1, 33},
        {"line, no range", 1, {0.3, 0.3}, {}, 0, 100},
        {"line, a NaN", 1, {0.0, std::nan(""), 1.0}, {}, 1, 21},
        {"line, series alone past the largest count", 1, {0.0, 1e-9}, {}, 0, 0},
        // sqrt(16 pi 1e20) = 4e10 terms.
        {"line, complete past the largest count", 1, {0.0, 1e-20}, {}, 1, 0},
        {"grid, series alone", 2, {0.0, 0.5, 1.0}, {0.0, 0.125, 0.25, 0.375}, 0, 202},
        // A span of 1.5 needs Gamma_N above pi (4 pi / 1.5)^2 = 220.5 to
        // leave the lattice no band.
        {"grid, complete, the lattice's floor", 2, {0.0, 0.5, 1.0}, {0.0, 0.125, 0.25, 0.375}, 1,
         340},
        {"grid, one axis of one node", 2, {0.4}, {0.0, 0.5, 1.0}, 1, 340},
        {"grid, 1024^2", 2, spaced(1024, 0.0, 1.0 / 1023.0),
         spaced(1024, 0.0, 1.0 / 1023.0), 1, 64724},
        {"grid, 256^2", 2, spaced(256, 0.0, 1.0 / 255.0), spaced(256, 0.0, 1.0 / 255.0),
         1, 11380},
        {"grid, no spacing", 2, {0.4}, {0.2}, 0, 4},
        {"a third dimension", 3, {0.0, 1.0}, {0.0, 1.0}, 1, 0},
    };
    for (const default_case &c : cases) {
        const int n_x = static_cast<int>(c.x.size()), n_y = static_cast<int>(c.y.size());
        EXPECT_EQ(quorval_default_terms(&c.dimension, c.x.data(), &n_x, c.y.data(), &n_y,
                                        &c.remainder),
                  c.expected)
            << c.what;
    }
}
