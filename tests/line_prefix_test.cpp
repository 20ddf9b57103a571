// The first chunk of terms on a regular line, turned from point to point,
// against the same terms evaluated in long double at each point's own
// coordinate.
#include "fast/fast_sum.h"
#include "shared/draws.h"
#include "direct/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using quorval::line_terms;

constexpr double ulp_half = 1.1102230246251565e-16; // 2^-53

struct prefix_case {
    const char *what;
    int n;
    double start, step;
    double h_low, h_high;
    int jitter_ulps; // points moved off the line by up to this many ulps of the extent
    std::uint32_t seed;
};

line_terms first_chunk(std::uint32_t seed)
{
    quorval::SplitMix64 draws(seed);
    double arrival = 0.0;
    line_terms terms;
    quorval::draw_line_terms(draws, arrival, quorval::term_chunk, terms);
    return terms;
}

std::vector<double> points(const prefix_case &c)
{
    std::vector<double> t(c.n);
    double extent = 0.0;
    for (int j = 0; j < c.n; ++j) {
        t[j] = c.start + c.step * j;
        extent = std::max(extent, std::fabs(t[j]));
    }
    const double ulp = std::nextafter(extent, 2.0 * extent + 1.0) - extent;
    for (int j = 1; j + 1 < c.n && c.jitter_ulps > 0; ++j)
        t[j] += ((j * 7) % (2 * c.jitter_ulps + 1) - c.jitter_ulps) * ulp;
    return t;
}

std::vector<double> exponents(const prefix_case &c)
{
    std::vector<double> h(c.n, c.h_low);
    for (int j = 1; j < c.n; ++j)
        h[j] = c.h_low + (c.h_high - c.h_low) * j / (c.n - 1.0);
    return h;
}

class LinePrefix : public ::testing::TestWithParam<prefix_case> {};

// Each point within a few dozen ulps of its terms' sizes, plus the rounding
// of its phases (the direct kernel rounds t * frequency too), also where
// the line crosses the origin, where it ends at the origin exactly (every
// term 0 there), far from it, and off the fitted line by a few ulps.
TEST_P(LinePrefix, AgreesWithTermsAtEachPoint)
{
    const prefix_case c = GetParam();
    const line_terms terms = first_chunk(c.seed);
    const std::vector<double> t = points(c), h = exponents(c);
    std::vector<double> out(c.n, 0.0);
    quorval::fast::add_line_prefix(quorval::active_kernels(), terms, h.data(), t.data(), c.step, 0,
                                   c.n, out.data());
    double worst = 0.0;
    for (int j = 0; j < c.n; ++j) {
        long double sum = 0.0L, sizes = 0.0L, phase_rounding = 0.0L, direct_rounding = 0.0L;
        for (int i = 0; i < terms.count; ++i) {
            const long double a = static_cast<long double>(t[j]) * terms.signed_arrival[i];
            const long double half_sine = std::sin(a / 2.0L);
            const long double damping =
                std::exp(-(0.5L + h[j]) * static_cast<long double>(terms.log_arrival[i]));
            const long double term = (-2.0L * half_sine * half_sine * terms.cos_phase[i] +
                                      std::sin(a) * terms.sin_phase[i]) *
                                     damping;
            sum += term;
            sizes += std::fabs(term);
            phase_rounding += (std::fabs(t[j]) + 32.0L * std::fabs(c.step)) *
                              std::fabs(terms.signed_arrival[i]) * damping;
            // Terms the direct kernel takes (near the origin, small phases)
            // carry its rounding of cos a, a few ulps of the damping.
            if (std::fabs(t[j]) < 48.0 * std::fabs(c.step) || std::fabs(a) < 0.02L)
                direct_rounding += damping;
        }
        const double error = std::fabs(out[j] - static_cast<double>(sum));
        const double tolerance = ulp_half * static_cast<double>(64.0L * sizes + 4.0L * phase_rounding +
                                                                16.0L * direct_rounding);
        ASSERT_LE(error, tolerance) << c.what << " j=" << j << " t=" << t[j];
        if (t[j] == 0.0) {
            EXPECT_EQ(out[j], 0.0) << c.what;
        }
        if (sizes > 0.0L)
            worst = std::max(worst, error / (ulp_half * static_cast<double>(sizes + phase_rounding +
                                                                            direct_rounding)));
    }
    RecordProperty("worst_in_half_ulps", testing::PrintToString(worst));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LinePrefix,
    ::testing::Values(
        prefix_case{"benchmark line", 16384, 0.0, 1.0 / 16383, 0.3, 0.3, 0, 1u},
        prefix_case{"benchmark ramp", 16384, 0.0, 1.0 / 16383, 0.2, 0.8, 0, 2u},
        prefix_case{"across the origin", 40, -0.3, 0.1, 0.1, 0.9, 0, 3u},
        prefix_case{"through the origin exactly", 17, -2.0, 0.25, 0.5, 0.5, 0, 4u},
        prefix_case{"far from the origin", 1000, 1000.0, 1e-3, 0.0, 1.0, 0, 5u},
        prefix_case{"off the line by ulps", 3000, -1.5, 1e-3, 0.4, 0.4, 4, 6u},
        prefix_case{"backwards", 1000, 1.0, -1.0 / 999, -0.4, 1.4, 2, 7u},
        prefix_case{"short", 5, 0.5, 0.5, 0.7, 0.7, 0, 8u}));

// Near the origin, where the direct kernel's rounding of cos a near 1 is
// what a term's tiny size is measured against, the prefix gives the direct
// kernel's own bits, and so it does for a term of tiny arrival time.
TEST(LinePrefix, NearTheOriginTheDirectKernelsBits)
{
    const auto &kernels = quorval::active_kernels();
    line_terms terms = first_chunk(10u);
    // A line through the origin whose points all lie within its groups'
    // reach of it, and a term whose phase stays below 1e-3 on the whole line.
    const prefix_case c{"through the origin", 40, -0.3, 0.015, 0.3, 0.9, 0, 10u};
    const std::vector<double> t = points(c), h = exponents(c);
    std::vector<double> prefix(c.n, 0.0), direct(c.n, 0.0);
    quorval::fast::add_line_prefix(kernels, terms, h.data(), t.data(), c.step, 0, c.n, prefix.data());
    kernels.line(terms, h.data(), t.data(), c.n, direct.data(), false);
    for (int j = 0; j < c.n; ++j)
        ASSERT_EQ(prefix[j], direct[j]) << "j=" << j;

    line_terms tiny{};
    tiny.count = 1;
    tiny.signed_arrival[0] = -1e-4;
    tiny.log_arrival[0] = std::log(1e-4);
    tiny.cos_phase[0] = 0.6;
    tiny.sin_phase[0] = 0.8;
    const prefix_case far{"far from the origin", 200, 2.0, 1e-3, 0.2, 0.8, 0, 11u};
    const std::vector<double> t_far = points(far), h_far = exponents(far);
    std::vector<double> one(far.n, 0.0), alone(far.n, 0.0);
    quorval::fast::add_line_prefix(kernels, tiny, h_far.data(), t_far.data(), far.step, 0, far.n,
                                   one.data());
    kernels.line(tiny, h_far.data(), t_far.data(), far.n, alone.data(), false);
    for (int j = 0; j < far.n; ++j)
        ASSERT_EQ(one[j], alone[j]) << "j=" << j;
}

// A point's value does not depend on where its band starts: bands split the
// line among threads, and the bits must not follow the thread count.
TEST(LinePrefix, BandsGiveTheWholeLinesBits)
{
    const prefix_case c{"bands", 1000, -0.25, 1e-3, 0.2, 0.8, 1, 9u};
    const line_terms terms = first_chunk(c.seed);
    const std::vector<double> t = points(c), h = exponents(c);
    const auto &kernels = quorval::active_kernels();
    std::vector<double> whole(c.n, 0.0);
    quorval::fast::add_line_prefix(kernels, terms, h.data(), t.data(), c.step, 0, c.n, whole.data());
    for (const int cut : {1, 15, 16, 17, 250, 255, 999}) {
        std::vector<double> parts(c.n, 0.0);
        quorval::fast::add_line_prefix(kernels, terms, h.data(), t.data(), c.step, 0, cut,
                                       parts.data());
        quorval::fast::add_line_prefix(kernels, terms, h.data(), t.data(), c.step, cut, c.n,
                                       parts.data());
        for (int j = 0; j < c.n; ++j)
            ASSERT_EQ(parts[j], whole[j]) << "cut " << cut << " j=" << j;
    }
}

} // namespace
