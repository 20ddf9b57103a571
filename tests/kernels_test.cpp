// Both kernels against an independent long-double evaluation of the series,
// and the edge cases of the definition, through the exported functions.
#include "quorval.h"

#include "shared/draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using ld = long double;
// The L suffix matters: without it the literal would be rounded to double before it ever reached
// the long double constant.
const ld pi_ld = 3.141592653589793238462643383279502884L;

// The draws of one term, as the definition maps them, in long double.
struct term_values {
    ld u1, u2, arrival;
};

// Replays the draw stream one term at a time. The generator and the running arrival are both
// state, so one object serves one pass over the terms, taken in order from the first.
struct reference_draws {
    quorval::SplitMix64 generator;
    double arrival = 0.0; // kept in double, as the library keeps it
    explicit reference_draws(std::uint32_t seed) : generator(seed) {}

    term_values next()
    {
        // Each initializer is finished before the next one starts, so the three draws are taken in
        // the order q1, q2, q3. Passing the calls as arguments of one function would leave that
        // order open.
        const int q1 = generator.next(), q2 = generator.next(), q3 = generator.next();
        float u3 = static_cast<float>(q3) / 32767.0f;
        // A zero draw would make the logarithm infinite, so it counts as half a step: u3 =
        // 0.5/32767, an increment of about 11.09. A top draw gives u3 = 1 and an increment of 0,
        // which matters only while the arrival is still 0, because the term divides by a power of
        // it; there u3 is moved half a step below 1.
        if (q3 == 0)
            u3 = 0.5f / 32767.0f;
        else if (q3 == 32767 && arrival == 0.0)
            u3 = 32766.5f / 32767.0f;
        // The logarithm is rounded to double before the subtraction, so the sum is rounded at each
        // step just as a double accumulator would be. Keeping it in long double would shift later
        // arrivals, and with them the phases being compared.
        arrival = arrival - static_cast<double>(std::log(static_cast<ld>(u3)));
        return {static_cast<float>(q1) / 32767.0f, static_cast<float>(q2) / 32767.0f, arrival};
    }
};

// out0 and the per-point sums in long double; returns 2 (out0 + S) and the
// scale 2 (|out0| + sum |term|) the rounding is measured against.
void reference_line(const std::vector<double> &h, const std::vector<double> &t, int n_terms,
                    std::uint32_t seed, std::vector<double> &out, std::vector<double> &scale)
{
    const std::size_t n = t.size();
    // The incoming content of out is the starting value of the sum, so it takes part in the final
    // doubling.
    std::vector<ld> sum(out.begin(), out.end()), abs_sum(n);
    for (std::size_t j = 0; j < n; ++j)
        abs_sum[j] = std::fabs(static_cast<ld>(out[j]));
    reference_draws draws(seed);
    for (int i = 0; i < n_terms; ++i) {
        const term_values v = draws.next();
        const ld theta = v.u1 * 2 * pi_ld;
        // The second draw is used only as a sign here. No draw lands on 0.5, since 32767 is odd:
        // 16383 gives 0.49998 and the sign -1, 16384 gives 0.50002 and the sign +1.
        const ld s = v.u2 < 0.5L ? -1 : 1;
        for (std::size_t j = 0; j < n; ++j) {
            const ld a = t[j] * v.arrival * s;
            // This is cos(a - theta) - cos(theta) expanded, which is exactly 0 when a is 0. For
            // small a the subtraction cos(a) - 1 cancels leading digits; the extra precision of
            // long double absorbs that loss.
            const ld term = ((std::cos(a) - 1) * std::cos(theta) + std::sin(a) * std::sin(theta)) /
                            std::pow(v.arrival, static_cast<ld>(h[j]) + 0.5L);
            sum[j] += term;
            abs_sum[j] += std::fabs(term);
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        // Without terms the value is handed back as it came, not doubled.
        out[j] = n_terms > 0 ? static_cast<double>(2 * sum[j]) : out[j];
        scale[j] = static_cast<double>(2 * abs_sum[j]);
    }
}

// Works like reference_line, with out as both the starting value and the result, but the second
// draw becomes a second angle and each node has its own closing factor.
void reference_grid(const std::vector<double> &h, const std::vector<double> &x,
                    const std::vector<double> &y, int n_terms, std::uint32_t seed,
                    std::vector<double> &out, std::vector<double> &scale)
{
    const std::size_t nx = x.size(), ny = y.size();
    std::vector<ld> sum(out.begin(), out.end()), abs_sum(out.size());
    for (std::size_t j = 0; j < out.size(); ++j)
        abs_sum[j] = std::fabs(static_cast<ld>(out[j]));
    reference_draws draws(seed);
    for (int i = 0; i < n_terms; ++i) {
        const term_values v = draws.next();
        const ld theta1 = v.u1 * 2 * pi_ld, theta2 = v.u2 * 2 * pi_ld;
        const ld r = std::sqrt(v.arrival / pi_ld);
        for (std::size_t k = 0; k < nx; ++k)
            for (std::size_t l = 0; l < ny; ++l) {
                // Row-major order: y runs fastest. With ny = 5, node (k=2, l=1) is element 11.
                const std::size_t j = k * ny + l;
                const ld phi = (std::cos(theta1) * x[k] + std::sin(theta1) * y[l]) * r;
                const ld term =
                    ((std::cos(phi) - 1) * std::cos(theta2) + std::sin(theta2) * std::sin(phi)) /
                    std::pow(v.arrival, (static_cast<ld>(h[j]) + 1) / 2);
                sum[j] += term;
                abs_sum[j] += std::fabs(term);
            }
    }
    for (std::size_t j = 0; j < out.size(); ++j) {
        // The factor depends on the node's h, so it can't be taken out of the loop; h = 0.35 gives
        // 2 pi^0.675, about 4.33. It multiplies the finished sum once, and so scales the value out
        // held on entry as well.
        const ld factor = 2 * std::pow(pi_ld, (static_cast<ld>(h[j]) + 1) / 2);
        out[j] = n_terms > 0 ? static_cast<double>(factor * sum[j]) : out[j];
        scale[j] = static_cast<double>(factor * abs_sum[j]);
    }
}

struct reference_case {
    const char *what;
    bool grid;
    int n_terms;
    int n_points; // line points, or n_x
    int n_y;
    bool varying_h;
    bool nonzero_out;
    std::uint32_t seed;
};

// Evenly spaced values with both ends included: spread(3, -2.0, 1.5) is -2, -0.25, 1.5. A single
// value takes `from`, since the formula would divide 0 by 0.
std::vector<double> spread(int n, double from, double to)
{
    std::vector<double> v(n);
    for (int j = 0; j < n; ++j)
        v[j] = n == 1 ? from : from + (to - from) * j / (n - 1);
    return v;
}

class ReferenceTable : public ::testing::TestWithParam<reference_case> {};

// The worst deviation seen, relative to each point's scale, over the table.
double worst_relative_deviation = 0.0;

// Runs the long double evaluation and the exported kernel on identical inputs, then compares
// element by element.
TEST_P(ReferenceTable, MatchesLongDoubleEvaluation)
{
    const reference_case c = GetParam();
    const int seed = static_cast<int>(c.seed);
    const int nodes = c.grid ? c.n_points * c.n_y : c.n_points;
    std::vector<double> h = c.varying_h ? spread(nodes, 0.1, 0.9) : std::vector<double>(nodes, 0.35);
    std::vector<double> out(nodes, 0.0);
    if (c.nonzero_out)
        out = spread(nodes, -1.5, 2.0);
    // Both sides update their array in place, so the copy has to be made before either of them
    // runs.
    std::vector<double> expected = out, scale(nodes);
    if (c.grid) {
        const std::vector<double> x = spread(c.n_points, -2.0, 1.5), y = spread(c.n_y, -1.0, 3.0);
        reference_grid(h, x, y, c.n_terms, c.seed, expected, scale);
        core_2d_seeded(h.data(), x.data(), y.data(), &c.n_terms, &c.n_points, &c.n_y, out.data(),
                       &seed);
    } else {
        const std::vector<double> t = spread(c.n_points, -3.0, 3.0);
        reference_line(h, t, c.n_terms, c.seed, expected, scale);
        core_1d_seeded(h.data(), t.data(), &c.n_terms, &c.n_points, out.data(), &seed);
    }
    for (int j = 0; j < nodes; ++j) {
        const double deviation = std::fabs(out[j] - expected[j]);
        // The limit is relative to the summed sizes of the terms, not to the result, which can be
        // tiny after cancellation: a scale of 50 allows 5e-12. Where the scale is 0 the kernel
        // must return exactly 0. That happens in the one-term line row, whose middle point is t =
        // 0 with out starting at 0.
        ASSERT_LE(deviation, 1e-13 * scale[j]) << c.what << ", element " << j;
        // Skips points of scale 0, where the ratio would be 0/0.
        if (scale[j] > 0)
            worst_relative_deviation = std::max(worst_relative_deviation, deviation / scale[j]);
    }
}

// Tests are named by position, case0 to case7, so inserting a row in the middle renames those
// after it. The text in `what` shows up only in failure messages.
INSTANTIATE_TEST_SUITE_P(
    Kernels, ReferenceTable,
    ::testing::Values(
        reference_case{"line, one term", false, 1, 9, 0, true, false, 11},
        reference_case{"line, few terms, out0", false, 5, 13, 0, true, true, 12},
        reference_case{"line, two chunks", false, 40, 21, 0, false, true, 13},
        reference_case{"line, many terms", false, 300, 7, 0, true, false, 14},
        reference_case{"grid, one term", true, 1, 3, 5, true, false, 21},
        reference_case{"grid, few terms, out0", true, 5, 4, 7, true, true, 22},
        reference_case{"grid, two chunks", true, 40, 5, 3, false, true, 23},
        reference_case{"grid, long row", true, 70, 2, 67, true, true, 24}),
    [](const auto &param) { return "case" + std::to_string(param.index); });

// Prints the worst deviation, for the record.
class DeviationReport : public ::testing::Environment {
public:
    // Runs after the last test, so the figure covers just the rows that ran in this process and
    // stays 0 if none did.
    void TearDown() override
    {
        std::printf("reference table: worst |kernel - long double| / scale = %.3g\n",
                    worst_relative_deviation);
    }
};
// GoogleTest takes ownership of the environment and deletes it. Initializing this variable is what
// registers it, before main starts the tests.
const auto *const deviation_report = ::testing::AddGlobalTestEnvironment(new DeviationReport);

// ------------------------------------------------------------ edge cases ----

TEST(EdgeCases, NoTermsLeaveOutUntouched)
{
    const double nan_payload = std::nan("0x5");
    const std::vector<double> initial = {1.0, -2.5, nan_payload, 0.0, 1e300};
    const double h[5] = {0.5, 0.5, 0.5, 0.5, 0.5}, t[5] = {1, 2, 3, 4, 5};
    const int points = 5, nx = 1, ny = 5, seed = 3;
    // The last value is the smallest int, written as a subtraction because 2147483648 doesn't fit
    // in an int.
    for (int n_terms : {0, -1, -2147483647 - 1}) {
        std::vector<double> line = initial, grid = initial;
        core_1d_seeded(h, t, &n_terms, &points, line.data(), &seed);
        core_2d_seeded(h, t, t, &n_terms, &nx, &ny, grid.data(), &seed);
        // Compares bytes because a NaN never equals itself, and because == would miss a changed
        // payload or a zero that changed sign.
        EXPECT_EQ(std::memcmp(line.data(), initial.data(), sizeof(double) * 5), 0) << n_terms;
        EXPECT_EQ(std::memcmp(grid.data(), initial.data(), sizeof(double) * 5), 0) << n_terms;
    }
}

TEST(EdgeCases, OutOnEntryIsCarriedAndDoubled)
{
    const std::vector<double> h(6, 0.4), t = spread(6, 0.1, 2.0), out0 = spread(6, -3.0, 3.0);
    const int n_terms = 50, points = 6, seed = 99;
    std::vector<double> from_zero(6, 0.0), from_out0 = out0;
    // The same seed gives both calls the same terms, so the two results differ only by what out
    // held on entry.
    core_1d_seeded(h.data(), t.data(), &n_terms, &points, from_zero.data(), &seed);
    core_1d_seeded(h.data(), t.data(), &n_terms, &points, from_out0.data(), &seed);
    for (int j = 0; j < 6; ++j) // 2 (out0 + S) = 2 out0 + 2 S, up to rounding
        EXPECT_NEAR(from_out0[j], 2 * out0[j] + from_zero[j], 1e-13 * (8 + std::fabs(from_zero[j])));
}

TEST(EdgeCases, PointAtZeroAndNodeAtOriginOnlyScaleOut0)
{
    const double h[3] = {0.1, 0.5, 1.2};
    const double t[3] = {0.0, 0.0, 0.0};
    const int n_terms = 77, points = 3, nx = 1, ny = 3, seed = 5;
    double line[3] = {1.25, -0.5, 3.0};
    core_1d_seeded(h, t, &n_terms, &points, line, &seed);
    // Exact equality is fair: each term is 0 at t = 0, and doubling a double loses nothing.
    EXPECT_EQ(line[0], 2.5);
    EXPECT_EQ(line[1], -1.0);
    EXPECT_EQ(line[2], 6.0);

    double grid[3] = {1.0, 1.0, 1.0};
    core_2d_seeded(h, t, t, &n_terms, &nx, &ny, grid, &seed);
    for (int j = 0; j < 3; ++j) {
        const double factor = 2 * std::pow(3.141592653589793, (h[j] + 1) * 0.5);
        // The power of pi is rounded, so unlike the line this allows a relative error of just
        // under two machine epsilons.
        EXPECT_NEAR(grid[j], factor, 4e-16 * factor) << j;
    }
}

TEST(EdgeCases, GridFactorIsTwoPiAtOneAndTwoRootPiAtZero)
{
    // A node at the origin with out0 = 1 ends as its own factor; 33 terms
    // cross a chunk boundary, so a factor applied twice would show.
    struct row {
        double h, factor;
    };
    // The exponent of pi is (h + 1)/2, which is 1 for h = 1 and 1/2 for h = 0. At h = 1 a factor
    // applied twice would give about 39.5 instead of 6.28.
    const row rows[] = {{1.0, 2 * 3.141592653589793}, {0.0, 2 * std::sqrt(3.141592653589793)}};
    for (int n_terms : {1, 33, 64}) {
        for (const row &r : rows) {
            const double origin = 0.0;
            const int one = 1, seed = 17;
            double out = 1.0;
            core_2d_seeded(&r.h, &origin, &origin, &n_terms, &one, &one, &out, &seed);
            EXPECT_NEAR(out, r.factor, 4e-16 * r.factor) << "h=" << r.h << " N=" << n_terms;
        }
    }
}

TEST(EdgeCases, EachNodeGetsItsOwnFactorOnce)
{
    // Nodes at the origin, each with its own h, on a grid wider than a block
    // and than a column tile, with a term count that crosses chunks.
    const int nx = 3, ny = 70, n_terms = 33, seed = 8;
    // The 210 exponents are all different. Neighbours are about 0.008 apart, which changes the
    // factor by roughly 0.5 percent, so a node that took its neighbour's factor would miss the
    // tolerance by far.
    std::vector<double> x(nx, 0.0), y(ny, 0.0), h = spread(nx * ny, -0.3, 1.4), out(nx * ny, 1.0);
    core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &nx, &ny, out.data(), &seed);
    for (int j = 0; j < nx * ny; ++j) {
        const double factor = 2 * std::pow(3.141592653589793, (h[j] + 1) * 0.5);
        ASSERT_NEAR(out[j], factor, 4e-16 * factor) << j;
    }
}

} // namespace
