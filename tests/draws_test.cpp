// The generator, the mapping of draws to unit values, and how the kernels
// consume draws: scripted through the draw-source seam.
#include "shared/draws.h"
#include "direct/kernels.h"
#include "scripted_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using quorval::increment_draw;
using quorval::unit_draw;
using quorval_test::ScriptedDraws;

// Pins one seed twice, first as raw 64-bit words and then as the 15-bit draws cut from them, so a
// change to the mixing and a change to the shift show up separately.
TEST(SplitMix64, PublishedKnownAnswer)
{
    // Seed 1234567: the published first outputs of SplitMix64.
    const std::uint64_t expected[] = {6457827717110365317u, 3203168211198807973u,
                                      9817491932198370423u, 4593380528125082431u,
                                      16408922859458223821u};
    quorval::SplitMix64 raw(1234567);
    for (std::uint64_t value : expected)
        EXPECT_EQ(raw.next_u64(), value);

    // A draw is its word shifted right by 49 bits: 6457827717110365317 / 2^49 is 11471.4, which
    // gives 11471.
    const int draws[] = {11471, 5689, 17439, 8159, 29148}; // top 15 bits of the above
    // A second generator is needed because the first has already moved five words along its
    // stream.
    quorval::SplitMix64 generator(1234567);
    for (int q : draws)
        EXPECT_EQ(generator.next(), q);
}

// Both ends of the range are legal draws, and the unit mapping relies on draw_max being the
// largest. The assertions are fatal so that a broken range stops at its first bad draw instead of
// reporting up to 100000 of them.
TEST(SplitMix64, DrawsStayInFifteenBits)
{
    quorval::SplitMix64 generator(0xFFFFFFFFu);
    for (int i = 0; i < 100000; ++i) {
        const int q = generator.next();
        ASSERT_GE(q, 0);
        ASSERT_LE(q, quorval::draw_max);
    }
}

TEST(SplitMix64, ConsecutiveSeedsStartApart)
{
    // A 15-bit LCG moves its first draw by a near-constant step per seed;
    // these streams must not share their first term.
    int close = 0;
    for (std::uint32_t seed = 1; seed < 1000; ++seed) {
        quorval::SplitMix64 a(seed), b(seed + 1);
        // Independent draws differ by less than 64 with probability about 127 / 32768, so the 999
        // pairs should give about 4 such cases. The limit of 10 leaves room for chance yet fails
        // at once if neighbouring seeds move together.
        close += std::abs(a.next() - b.next()) < 64;
    }
    EXPECT_LT(close, 10);
}

// The comparisons are exact on purpose: a quotient that differs only in its last bits would change
// the terms that a given seed produces.
TEST(UnitDraw, MappingAtTheEdges)
{
    struct row {
        int q;
        double expected;
    };
    const row rows[] = {
        {0, 0.0},
        {32767, 1.0},
        // the quotient is single precision, then widened
        {1, static_cast<double>(1.0f / 32767.0f)},
        {16383, static_cast<double>(16383.0f / 32767.0f)},
    };
    for (const row &r : rows)
        EXPECT_EQ(unit_draw(r.q), r.expected) << "q=" << r.q;
    // 1/32767 has no exact binary form, so its single and double quotients differ. This catches a
    // mapping that divides in double, which the end values 0 and 1 could not reveal.
    EXPECT_NE(unit_draw(1), 1.0 / 32767.0) << "the quotient must not be formed in double";
}

// The divisor 32767 is odd, so no draw lands on one half: 16383 maps to about 0.499985 and 16384
// to about 0.500015. A sign chosen by comparison with 0.5 therefore has no tie to settle.
TEST(UnitDraw, SignSplitsTheDrawsInHalves)
{
    EXPECT_LT(unit_draw(16383), 0.5);
    EXPECT_GT(unit_draw(16384), 0.5);
    int below = 0;
    for (int q = 0; q <= quorval::draw_max; ++q)
        below += unit_draw(q) < 0.5;
    // Draws 0 to 16383 make 16384 values below one half, which leaves the same number above it, so
    // the two signs are equally likely.
    EXPECT_EQ(below, 16384);
}

// Draws 0 and 32767 map to exactly 0 and 1, so both ends of the circle are reachable and coincide.
// The angles are compared exactly, but the sine and cosine need a tolerance because two_pi is
// itself rounded.
TEST(UnitDraw, EndsOfTheCircleAreTheSameDirection)
{
    const double start = unit_draw(0) * quorval::two_pi;
    const double end = unit_draw(quorval::draw_max) * quorval::two_pi;
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(end, quorval::two_pi);
    EXPECT_NEAR(std::cos(start), std::cos(end), 1e-15);
    EXPECT_NEAR(std::sin(start), std::sin(end), 1e-15);
}

// The increment is -log of the mended value, so that value has to stay above 0, and the first
// increment must not be 0 either. Moving an end draw by half a step does both: q=0 gives
// log(65534), about 11.09, and a first q=32767 gives about 1.5e-5.
TEST(IncrementDraw, MendedEndsKeepTheArrivalFinite)
{
    struct row {
        int q;
        // Gamma before this draw is added; it decides whether q=32767 is mended.
        double arrival;
        double expected;
        const char *why;
    };
    const row rows[] = {
        {0, 0.0, static_cast<double>(0.5f / 32767.0f), "q=0 would give an infinite increment"},
        {0, 5.0, static_cast<double>(0.5f / 32767.0f), "q=0 is mended at any arrival"},
        {32767, 0.0, static_cast<double>(32766.5f / 32767.0f),
         "q=32767 first would leave the arrival at 0"},
        {32767, 1e-9, 1.0, "a zero increment is fine once the arrival is positive"},
        {12345, 0.0, static_cast<double>(12345.0f / 32767.0f), "other draws keep the mapping"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(increment_draw(r.q, r.arrival), r.expected) << r.why;
        EXPECT_GT(increment_draw(r.q, r.arrival), 0.0);
        EXPECT_TRUE(std::isfinite(-std::log(increment_draw(r.q, r.arrival))));
    }
}

// Runs one scripted line term and returns the per-term values.
static quorval::line_terms one_line_term(std::initializer_list<int> script)
{
    ScriptedDraws draws(script);
    // The running arrival is passed by reference and starts at 0, so the scripted term is treated
    // as the first of a series, where the mend for q=32767 applies.
    double arrival = 0.0;
    quorval::line_terms terms;
    quorval::draw_line_terms(draws, arrival, 1, terms);
    return terms;
}

TEST(TermDraws, LineTakesPhaseThenSignThenIncrement)
{
    // q1 = 8192: theta = pi/2 (about); q2 = 16384: s = +1; q3 = 16384.
    const quorval::line_terms a = one_line_term({8192, 16384, 16384});
    // The increment draw 16384 is just above one half, so the arrival is close to log 2, about
    // 0.693. The sign draw is 16384 as well, which makes the signed arrival positive.
    const double arrival = -std::log(unit_draw(16384));
    EXPECT_NEAR(a.signed_arrival[0], arrival, 1e-15);
    EXPECT_NEAR(a.cos_phase[0], std::cos(unit_draw(8192) * quorval::two_pi), 1e-15);
    // 8192 / 32767 is slightly more than a quarter, so theta misses pi/2 by about 5e-5. The sine
    // is then short of 1 by about 1e-9, hence the looser tolerance here than for the values
    // recomputed from the mapping.
    EXPECT_NEAR(a.sin_phase[0], 1.0, 1e-8);

    // The same three values in another order mean something else.
    const quorval::line_terms b = one_line_term({16384, 8192, 16384});
    EXPECT_LT(b.signed_arrival[0], 0.0) << "second draw below one half gives s = -1";
    EXPECT_NEAR(b.cos_phase[0], -1.0, 1e-8) << "first draw 16384 gives theta = pi";
}

// A grid term has no sign draw, as its direction covers the whole circle. Using 8192 for the
// direction and 16384 for the phase gives a sine of 1 and a cosine of -1, so swapping the two
// would fail.
TEST(TermDraws, GridTakesDirectionThenPhaseThenIncrement)
{
    ScriptedDraws draws({8192, 16384, 100});
    double arrival = 0.0;
    quorval::grid_terms terms;
    quorval::draw_grid_terms(draws, arrival, 1, terms);
    EXPECT_NEAR(terms.dir_sin[0], 1.0, 1e-8);
    EXPECT_NEAR(terms.cos_phase[0], -1.0, 1e-8);
    // Draw 100 maps to about 0.00305, so the arrival is about 5.79 and the radius sqrt(5.79 / pi)
    // is about 1.36.
    const double expected_arrival = -std::log(unit_draw(100));
    EXPECT_NEAR(arrival, expected_arrival, 1e-15 * expected_arrival);
    EXPECT_NEAR(terms.radius[0], std::sqrt(expected_arrival / quorval::pi), 1e-15);
}

TEST(TermDraws, ZeroIncrementLeavesThePositiveArrivalUnchanged)
{
    // Both terms share phase and sign draws, and only the increments differ. The second increment
    // draw maps to exactly 1, whose logarithm is 0, so the two signed arrivals must be equal to
    // the last bit.
    ScriptedDraws draws({1, 20000, 100, 1, 20000, quorval::draw_max});
    double arrival = 0.0;
    quorval::line_terms terms;
    quorval::draw_line_terms(draws, arrival, 2, terms);
    EXPECT_GT(terms.signed_arrival[0], 0.0);
    EXPECT_EQ(terms.signed_arrival[1], terms.signed_arrival[0]);
}

// One row drives both kernels: n_points belongs to the line, n_x and n_y to the grid, and draws is
// the count expected from each of them.
struct consumption_case {
    int n_terms, n_points, n_x, n_y;
    std::size_t draws;
};

class DrawConsumption : public ::testing::TestWithParam<consumption_case> {};

TEST_P(DrawConsumption, ThreeDrawsPerTermWhateverThePoints)
{
    const consumption_case c = GetParam();
    // The first 32 values serve as h and coordinates, and the output starts at 32. Comparing the
    // whole buffer afterwards also catches a write into the inputs.
    std::vector<double> buffer(64, 1.5);
    const std::vector<double> before = buffer;
    ScriptedDraws line_draws({100, 20000, 300});
    quorval::simulate_line(quorval::active_kernels(), line_draws, buffer.data(), buffer.data(),
                           c.n_terms, c.n_points, buffer.data() + 32);
    // The source is asked for more draws than the script lists, so this checks the number taken
    // and not the script's length: 7 terms must take 21.
    EXPECT_EQ(line_draws.taken(), c.draws);
    ScriptedDraws grid_draws({100, 20000, 300});
    quorval::simulate_grid(quorval::active_kernels(), grid_draws, buffer.data(), buffer.data(),
                           buffer.data(), c.n_terms, c.n_x, c.n_y, buffer.data() + 32);
    EXPECT_EQ(grid_draws.taken(), c.draws);
    // Both calls write to the same buffer, so it can be expected unchanged only when the line and
    // the grid are both empty.
    if (c.n_points <= 0 && (c.n_x <= 0 || c.n_y <= 0)) {
        EXPECT_EQ(buffer, before) << "nothing to update, nothing written";
    }
}

// Zero or negative term counts take no draws, while empty or negative point counts still take
// three per term. The position in the stream thus depends on the terms alone.
INSTANTIATE_TEST_SUITE_P(Counts, DrawConsumption,
                         ::testing::Values(consumption_case{0, 4, 2, 2, 0},
                                           consumption_case{-5, 4, 2, 2, 0},
                                           consumption_case{7, 0, 0, 3, 21},
                                           consumption_case{7, -1, 3, -2, 21},
                                           consumption_case{70, 0, 0, 0, 210},
                                           consumption_case{33, 3, 1, 3, 99}),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

TEST(TermDraws, ScriptedEndDrawsKeepEveryValueFinite)
{
    // Increment draws of 0 everywhere, and 32767 on the first term: without
    // the mend the first would make Gamma infinite, the second 0/0.
    const double h[9] = {0.2, 0.5, 1.4, 0.2, 0.5, 1.4, 0.2, 0.5, 1.4}, t[3] = {-1.0, 0.5, 2.0};
    // With 0 as the increment draw, Gamma grows by about 11.09 a term, to about 444 after 40. With
    // draw_max, the first term gives about 1.5e-5 and the other 39 add nothing, so all of them
    // share that tiny arrival.
    for (const std::vector<int> &script :
         {std::vector<int>{9, 20000, 0}, std::vector<int>{9, 20000, quorval::draw_max}}) {
        std::vector<double> line(3, 0.0), grid(9, 0.0);
        ScriptedDraws line_draws(script), grid_draws(script);
        quorval::simulate_line(quorval::active_kernels(), line_draws, h, t, 40, 3, line.data());
        quorval::simulate_grid(quorval::active_kernels(), grid_draws, h, t, t, 40, 3, 3,
                               grid.data());
        for (double v : line)
            EXPECT_TRUE(std::isfinite(v)) << "increment draw " << script[2];
        for (double v : grid)
            EXPECT_TRUE(std::isfinite(v)) << "increment draw " << script[2];
    }
}

TEST(ReplayedArrival, MatchesTheKernelsOwnBitForBit)
{
    // Totals on both sides of the kernels' chunks and of the replay's
    // batches; the mark at the first term, inside and at the last.
    for (std::uint32_t seed : {1u, 7u, 123456u, 0xFFFFFFFFu})
        for (std::int64_t total : {0, 1, 31, 32, 33, 255, 256, 257, 4099}) {
            quorval::SplitMix64 draws(seed);
            // Gamma carries over from chunk to chunk. Resetting it inside the loop would restart
            // the sum at each chunk.
            double arrival = 0.0;
            std::vector<double> after; // Gamma after each term
            for (std::int64_t first = 0; first < total; first += quorval::term_chunk) {
                const int count = static_cast<int>(
                    std::min<std::int64_t>(quorval::term_chunk, total - first));
                quorval::line_terms terms;
                quorval::draw_line_terms(draws, arrival, count, terms);
                for (int i = 0; i < count; ++i)
                    after.push_back(std::fabs(terms.signed_arrival[i]));
            }
            // Equality to the last bit requires the replay to add the same rounded increments in
            // the same order as the kernels. With no terms the arrival is 0.
            EXPECT_EQ(quorval::replay_arrival(seed, total), total > 0 ? after.back() : 0.0)
                << "seed " << seed << ", " << total << " terms";
            // For a total of 0 the three marks are 0, 0 and -1, all out of range and skipped; for
            // a total of 1 they all name the first term.
            for (std::int64_t mark : {std::int64_t{0}, total / 2, total - 1}) {
                if (mark < 0 || mark >= total)
                    continue;
                // No arrival is negative, so a mark that the replay fails to write cannot pass by
                // accident.
                double at_mark = -1.0;
                quorval::replay_arrival(seed, total, mark, &at_mark);
                EXPECT_EQ(at_mark, after[static_cast<std::size_t>(mark)])
                    << "seed " << seed << ", " << total << " terms, mark " << mark;
            }
        }
}

// ------------------------------------------------------- the full mode ----

namespace {

// 64-bit words for full_resolution_uniform from a list, counted.
struct scripted_words {
    std::vector<std::uint64_t> words;
    std::size_t taken = 0;
    // Past the end of the list this returns zeros without advancing the count, so taken exceeds
    // the list's length only through skip.
    std::uint64_t next_u64() { return taken < words.size() ? words[taken++] : 0; }
    void skip(std::uint64_t count) { taken += static_cast<std::size_t>(count); }
};

} // namespace

// With z leading zeros before the first set bit, V is 2^-(z+1) (1 + m / 2^52), where m is the 52
// bits after that set bit. The results are powers of two or exact sums of them, so they are
// compared exactly.
TEST(FullResolutionUniform, ScriptedWordsGiveTheirBinadeAndMantissa)
{
    constexpr std::uint64_t top = std::uint64_t{1} << 63, all = ~std::uint64_t{0};
    struct scripted_case {
        std::vector<std::uint64_t> words;
        double expected;
        int used;
    };
    // In the last row the fourteen listed words and the zero read past the list make 15 * 64 = 960
    // zero bits, hence 2^-961. In the row with three zero words and a 1, 192 + 63 = 255 zeros give
    // 2^-256.
    const scripted_case cases[] = {
        {{top}, 0.5, 1},
        {{top | top >> 1}, 0.75, 1},
        {{all}, 1.0 - 0x1.0p-53, 1},                         // the largest V
        {{top >> 11 | 1}, 0x1.0p-12 * (1.0 + 0x1.0p-52), 1}, // 52 bits left: one word
        // 12 leading zeros leave 51 bits: the last mantissa bit is the
        // next word's first.
        {{top >> 12, top}, 0x1.0p-13 * (1.0 + 0x1.0p-52), 2},
        {{top >> 12, top >> 1}, 0x1.0p-13, 2},
        {{1, all}, 0x1.0p-64 * (2.0 - 0x1.0p-52), 2},         // all 52 from the next word
        {{0, top}, 0x1.0p-65, 2},                             // a zero word is 64 zeros
        {{0, 0, 0, 1, 0}, 0x1.0p-256, 5},
        {std::vector<std::uint64_t>(14, 0), 0x1.0p-961, 15}, // ran out of exponent words
    };
    for (const scripted_case &c : cases) {
        scripted_words words{c.words};
        int used = 0;
        EXPECT_EQ(quorval::full_resolution_uniform(words, used), c.expected)
            << "first word " << std::hex << c.words[0] << ", " << c.words.size() << " words";
        // The count reported by the function is checked rather than the list's own, which stops at
        // the end of the list and would show 14 instead of 15 in the last row.
        EXPECT_EQ(used, c.used) << "first word " << std::hex << c.words[0];
    }
    // A term takes two phase words, then V's, and skips to its 32nd.
    scripted_words term{{top, 0, 0, top}};
    const quorval::full_term d = quorval::draw_full_term(term);
    EXPECT_EQ(d.u1, 0.5);
    EXPECT_EQ(d.u2, 0.0);
    EXPECT_EQ(d.v, 0x1.0p-65);
    // V takes a varying number of words, here two, so the skip is what makes the next term start
    // at a place that doesn't depend on this term's values.
    EXPECT_EQ(term.taken, std::size_t{quorval::full_words_per_term});
}

// V's binades against their probabilities 2^-k over 2^22 draws, V's small
// values included, and -log1p(-V) against the exponential law's moments.
TEST(FullResolutionUniform, BinadesAndIncrementsFollowTheirLaws)
{
    // With 2^22 draws, the last binade tested, 2^-17, still expects 32 of them, enough for a
    // five-sigma test to mean something.
    constexpr int draws = 1 << 22, binades = 18;
    quorval::SplitMix64 generator = quorval::term_generator({77, quorval::draw_mode::full}, 0);
    std::vector<int> count(binades + 1, 0);
    double mean = 0.0, second = 0.0;
    int below_fifteen_bit_floor = 0;
    for (int i = 0; i < draws; ++i) {
        const quorval::full_term d = quorval::draw_full_term(generator);
        // ilogb is -1 for V in [0.5, 1), so slot k counts V in [2^-k, 2^(1-k)). The last slot
        // collects everything smaller as well, which is why the check below stops before it.
        count[std::min(binades, -std::ilogb(d.v))]++;
        const double rest = 1.0 - d.v;
        const double e = -quorval::log1p_minus(d.v, rest, std::log(rest));
        mean += e / draws;
        second += e * e / draws;
        // This is the smallest positive increment that 15-bit draws can give, about 1.53e-5. Some
        // 4194304 * 1.53e-5 = 64 draws should fall below it, which shows that the full mode
        // reaches values the coarse draws cannot.
        below_fifteen_bit_floor += e < 0.5 / 32767.0;
    }
    for (int k = 1; k < binades; ++k) {
        const double expected = std::ldexp(static_cast<double>(draws), -k);
        EXPECT_LT(std::fabs(count[k] - expected), 5.0 * std::sqrt(expected)) << "binade 2^-" << k;
    }
    EXPECT_NEAR(mean, 1.0, 5.0 / std::sqrt(draws));
    // For the exponential law E^2 has mean 2 and variance 24 - 4 = 20, which sets the width of
    // this five-sigma band.
    EXPECT_NEAR(second, 2.0, 5.0 * std::sqrt(20.0 / draws));
    // P(E < 1.53e-5 / 2) = 1 - exp(-1.53e-5 / 2): about 64 of them.
    EXPECT_GT(below_fifteen_bit_floor, 30);
}

// log1p(-V) from a logarithm of the rounded 1 - V, against log1p in long
// double, across every binade V reaches in practice and at the ends.
TEST(FullResolutionUniform, Log1pFromTheRoundedRestIsWithinAFewUlps)
{
    std::mt19937_64 random(5);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
        const int binade = 1 + static_cast<int>(random() % 80);
        // The top 52 random bits fill the mantissa, so V is spread over [2^-binade, 2^(1-binade)).
        // Drawing the binade uniformly gives tiny values as much weight as large ones, which V's
        // own law would not.
        const double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(random() >> 12), -52),
                                    -binade);
        // For V below 2^-54 this rounds to exactly 1 and its logarithm is 0, so log1p_minus has to
        // recover the result from V itself.
        const double rest = 1.0 - v;
        const double got = quorval::log1p_minus(v, rest, std::log(rest));
        const long double exact = std::log1p(-static_cast<long double>(v));
        // The unit is the gap from the rounded exact value to its neighbour nearer zero, so the
        // error is relative to the result's own size even when that is about 2^-80.
        const double ulp = std::fabs(std::nextafter(static_cast<double>(exact), 0.0) -
                                     static_cast<double>(exact));
        worst = std::max(worst, static_cast<double>(std::fabs(got - exact)) / ulp);
    }
    std::printf("log1p(-V): worst %.2f ulp\n", worst);
    EXPECT_LT(worst, 4.0);
    // Here the logarithm passed in holds nothing of V, and the answer must be -V exactly, since
    // V^2 / 2 is far below its last bit.
    EXPECT_EQ(quorval::log1p_minus(0x1.0p-961, 1.0, 0.0), -0x1.0p-961);
}

// The replay gives the full mode's arrival times bit for bit, and a grid's
// stream is not a line's.
TEST(ReplayedArrival, FullModeMatchesTheKernelsOwnBitForBit)
{
    for (bool on_grid : {false, true})
        for (std::uint32_t seed : {1u, 0xFFFFFFFFu})
            for (std::int64_t total : {1, 33, 257, 4099}) {
                const quorval::series_key line(seed, quorval::draw_mode::full);
                const quorval::series_key grid = line.for_series<quorval::grid_series>();
                // Each key is tested in turn against the other, so the inequality below is checked
                // from both sides.
                const quorval::series_key &key = on_grid ? grid : line;
                const quorval::series_key &other = on_grid ? line : grid;
                quorval::SplitMix64 draws = quorval::term_generator(key, 0);
                double arrival = 0.0;
                std::vector<double> after;
                for (std::int64_t first = 0; first < total; first += quorval::term_chunk) {
                    const int count = static_cast<int>(
                        std::min<std::int64_t>(quorval::term_chunk, total - first));
                    quorval::line_terms terms;
                    // The line routine serves for the grid's key too, because only the arrivals
                    // are compared and these must follow from the key's stream alone.
                    quorval::draw_line_terms(draws, key.mode, arrival, count, terms);
                    for (int i = 0; i < count; ++i)
                        after.push_back(std::fabs(terms.signed_arrival[i]));
                }
                EXPECT_EQ(quorval::replay_arrival(key, total), after.back())
                    << "seed " << seed << ", " << total << " terms";
                double at_mark = -1.0;
                const std::int64_t mark = total / 2;
                quorval::replay_arrival(key, total, mark, &at_mark);
                EXPECT_EQ(at_mark, after[static_cast<std::size_t>(mark)]);
                EXPECT_NE(after.back(), quorval::replay_arrival(other, total));
                // A bare seed selects the 15-bit draws tested earlier, so the full mode must not
                // reproduce their arrival.
                EXPECT_NE(after.back(), quorval::replay_arrival(seed, total));
            }
}
