// The fast terms' damping made low rank in the exponent: every term's
// truncated Chebyshev expansion, summed as the read-back sums it, against
// Gamma^-e itself in long double, with the polynomials from their closed
// form cos(k acos u) rather than the recurrence the library runs.
#include "fast/damping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using quorval::fast::chebyshev_damping;

struct damping_case {
    const char *what;
    double first_arrival, last_arrival; // Gamma at the first and last fast term
    double e_min, e_max;
    int per_pass;      // components a pass holds
    bool whole_passes; // the grid's rows: a pass writes all its components
};

// The shapes' ranges: a 16 384-point line and a 512^2 grid at the default
// heads with h over [0.2, 0.8], the widest the tests run (h over [0, 1.5],
// 10^6 terms), a narrow range of h, and a single fast term.
const damping_case damping_cases[] = {
    {"line 16 384, ramp", 33.0, 65532.0, 0.7, 1.3, chebyshev_damping::max_rank, false},
    {"grid 512^2, ramp", 33.0, 261121.0, 0.6, 0.9, 8, true},
    {"grid 1024^2, passes of 2", 33.0, 1046529.0, 0.6, 0.9, 2, true},
    {"line, h over [0, 1.5]", 33.0, 1e6, 0.5, 2.0, chebyshev_damping::max_rank, false},
    {"grid, h over [0.49, 0.51]", 33.0, 3e5, 0.745, 0.755, 8, true},
    {"one fast term", 40.0, 40.0, 0.6, 0.9, 8, true},
};

class ChebyshevDamping : public ::testing::TestWithParam<damping_case> {};

// Each term keeps only the components its own log Gamma needs; summed over
// every pass (the weights of a pass computed from its first component) they
// stay within 1e-12 of the term's damping at every exponent of the range,
// the ends (where the truncation peaks) included.
TEST_P(ChebyshevDamping, TruncatedTermsMatchTheirDamping)
{
    const damping_case c = GetParam();
    const double log_first = std::log(c.first_arrival), log_last = std::log(c.last_arrival);
    const chebyshev_damping damping(log_first, log_last, c.e_min, c.e_max,
                                    {1e6, 1e5, 1e5, c.per_pass, c.whole_passes});
    const int rank = damping.rank();
    ASSERT_GE(rank, 2) << c.what;
    ASSERT_LE(rank, chebyshev_damping::max_rank) << c.what;
    const int per_pass = std::min(c.per_pass, rank);

    constexpr int arrivals = 997, exponents = 41;
    double worst = 0.0;
    int most = 0;
    for (int a = 0; a < arrivals; ++a) {
        const double log_arrival =
            log_first + (log_last - log_first) * a / static_cast<double>(arrivals - 1);
        const int components = damping.components_at(log_arrival);
        EXPECT_GE(components, 1);
        EXPECT_LE(components, rank);
        most = std::max(most, components);
        const double middle = damping.middle();
        const double scale = std::exp(-middle * (log_arrival - damping.log_centre()));
        std::vector<double> weight(rank, 0.0);
        int kept = 0;
        for (int k0 = 0; k0 < rank; k0 += per_pass) {
            const int count = std::min(per_pass, rank - k0);
            std::uint8_t in_pass = 0;
            std::vector<double> lanes(chebyshev_damping::lanes * count);
            damping.weights(&log_arrival, &scale, 1, k0, count, lanes.data(), &in_pass);
            for (int g = 0; g < count; ++g)
                weight[k0 + g] = lanes[g * chebyshev_damping::lanes];
            kept += in_pass;
        }
        EXPECT_EQ(kept, components) << c.what << " at log Gamma " << log_arrival;
        for (int k = components; k < rank; ++k)
            EXPECT_EQ(weight[k], 0.0) << c.what << ": a component beyond the term's own";
        for (int s = 0; s < exponents; ++s) {
            const double e = c.e_min + (c.e_max - c.e_min) * s / (exponents - 1.0);
            const long double u = damping.node_position(e);
            long double sum = 0.0L;
            for (int k = 0; k < rank; ++k)
                sum += weight[k] * std::cos(k * std::acos(std::clamp(u, -1.0L, 1.0L)));
            sum *= damping.node_scale(e);
            const long double exact = std::exp(-static_cast<long double>(e) * log_arrival);
            worst = std::max(worst, static_cast<double>(std::fabs(sum / exact - 1.0L)));
        }
    }
    EXPECT_EQ(std::max(most, 2), rank)
        << c.what << ": the rank is what the range's worst term needs, at least 2";
    EXPECT_LE(worst, 1e-12) << c.what << " (rank " << rank << ", centre "
                            << damping.log_centre() << ")";
    RecordProperty("worst_relative", testing::PrintToString(worst));
}

INSTANTIATE_TEST_SUITE_P(Ranges, ChebyshevDamping, ::testing::ValuesIn(damping_cases),
                         [](const ::testing::TestParamInfo<damping_case> &param) {
                             return "case" + std::to_string(param.index);
                         });

// Terms taken side by side (their seeds at the highest component among
// them) agree with each taken alone to rounding.
TEST(ChebyshevDamping, TermsSideBySideAgreeWithTermsAlone)
{
    const chebyshev_damping damping(std::log(33.0), std::log(65532.0), 0.7, 1.3,
                                    {1e6, 1e5, 1e5, chebyshev_damping::max_rank, false});
    const int rank = damping.rank();
    // Over the whole range, out of order.
    double log_arrival[chebyshev_damping::lanes], scale[chebyshev_damping::lanes];
    for (int i = 0; i < chebyshev_damping::lanes; ++i)
        log_arrival[i] = 3.5 + 7.5 * ((7 * i) % chebyshev_damping::lanes) /
                                   (chebyshev_damping::lanes - 1.0);
    for (int i = 0; i < chebyshev_damping::lanes; ++i)
        scale[i] = std::exp(-damping.middle() * (log_arrival[i] - damping.log_centre()));
    std::vector<double> together(chebyshev_damping::lanes * rank);
    std::uint8_t in_pass[chebyshev_damping::lanes];
    damping.weights(log_arrival, scale, chebyshev_damping::lanes, 0, rank, together.data(),
                    in_pass);
    for (int i = 0; i < chebyshev_damping::lanes; ++i) {
        std::vector<double> alone(chebyshev_damping::lanes * rank);
        std::uint8_t own = 0;
        damping.weights(log_arrival + i, scale + i, 1, 0, rank, alone.data(), &own);
        EXPECT_EQ(own, in_pass[i]);
        for (int k = 0; k < rank; ++k) {
            const double expected = alone[k * chebyshev_damping::lanes];
            EXPECT_NEAR(together[k * chebyshev_damping::lanes + i], expected,
                        1e-15 * std::fabs(alone[0]))
                << "term " << i << ", component " << k;
            // Lanes beyond the one term hold no weight.
            EXPECT_EQ(alone[k * chebyshev_damping::lanes + 1], 0.0);
        }
    }
}

} // namespace
