// The simulated variance against the closed form of the process, over fixed
// seeds. The line series has Var X(t) = (2/h) Gamma(1-2h) cos(pi h) |t|^(2h)
// (2 pi |t| at h = 1/2); the grid series has
// Var X(x) = 4 pi Gamma(1-h) / (4^h h Gamma(1+h)) |x|^(2h). Truncating after
// N terms removes about (2/h) N^(-2h) on the line and 4 pi R^(-2h) / h on the
// grid, R = sqrt(N / pi), valid for |x| R >> 1.
#include "quorval.h"
#include "remainder_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using reference::pi;

// The untruncated variance less what the terms beyond N would add.
double line_variance(double h, double t, int n_terms)
{
    return reference::line_variogram(h, t) - (2 / h) * std::pow(n_terms, -2 * h);
}

double grid_variance(double h, double distance, int n_terms)
{
    const double radius = std::sqrt(n_terms / pi);
    return reference::grid_variogram(h, distance) - 4 * pi * std::pow(radius, -2 * h) / h;
}

// Sample second and fourth moments over replicates (the mean is 0).
struct moments {
    std::vector<double> second, fourth;
    int count = 0;
    explicit moments(std::size_t n) : second(n), fourth(n) {}
    void add(const std::vector<double> &values)
    {
        for (std::size_t j = 0; j < values.size(); ++j) {
            const double square = values[j] * values[j];
            second[j] += square;
            fourth[j] += square * square;
        }
        ++count;
    }
    double variance(std::size_t j) const { return second[j] / count; }
    // The standard error of the variance estimate; finite only with a
    // finite fourth moment (h < 3/4 on the line, h < 1/2 on the grid).
    double standard_error(std::size_t j) const
    {
        const double v = variance(j);
        return std::sqrt((fourth[j] / count - v * v) / count);
    }
};

struct variance_case {
    double h;
    int n_terms;
    int replicates;
};

class LineVariance : public ::testing::TestWithParam<variance_case> {};

TEST_P(LineVariance, MatchesTheClosedForm)
{
    const variance_case c = GetParam();
    const std::vector<double> t = {0.1, 0.5, 1.0, -2.0};
    const std::vector<double> h(t.size(), c.h);
    const int n_points = static_cast<int>(t.size());
    moments m(t.size());
    for (int seed = 1; seed <= c.replicates; ++seed) {
        std::vector<double> out(t.size(), 0.0);
        core_1d_seeded(h.data(), t.data(), &c.n_terms, &n_points, out.data(), &seed);
        m.add(out);
    }
    for (std::size_t j = 0; j < t.size(); ++j) {
        const double expected = line_variance(c.h, t[j], c.n_terms);
        const double z = (m.variance(j) - expected) / m.standard_error(j);
        std::printf("line h=%.2f t=%+.2f: variance %.5f, expected %.5f, z = %+.2f\n", c.h, t[j],
                    m.variance(j), expected, z);
        EXPECT_LT(std::fabs(z), 4.0) << "t=" << t[j];
    }
}

INSTANTIATE_TEST_SUITE_P(Exponents, LineVariance,
                         ::testing::Values(variance_case{0.3, 2000, 4000},
                                           variance_case{0.5, 2000, 4000},
                                           variance_case{0.65, 1000, 4000}),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

class GridVariance : public ::testing::TestWithParam<variance_case> {};

TEST_P(GridVariance, MatchesTheClosedForm)
{
    const variance_case c = GetParam();
    // Nodes at distances 0.5, 1 and 2 from the origin, along different
    // directions: the field is isotropic.
    const std::vector<double> x = {0.5, 0.0, -1.2}, y = {0.0, 1.0, 1.6};
    const int n_x = 3, n_y = 3;
    const std::vector<double> h(9, c.h);
    moments m(9);
    for (int seed = 1; seed <= c.replicates; ++seed) {
        std::vector<double> out(9, 0.0);
        core_2d_seeded(h.data(), x.data(), y.data(), &c.n_terms, &n_x, &n_y, out.data(), &seed);
        m.add(out);
    }
    // The diagonal nodes (k, k) sit at (x[k], y[k]).
    for (int k = 0; k < 3; ++k) {
        const std::size_t j = static_cast<std::size_t>(k * n_y + k);
        const double distance = std::hypot(x[k], y[k]);
        const double expected = grid_variance(c.h, distance, c.n_terms);
        const double z = (m.variance(j) - expected) / m.standard_error(j);
        std::printf("grid h=%.2f |x|=%.2f: variance %.5f, expected %.5f, z = %+.2f\n", c.h,
                    distance, m.variance(j), expected, z);
        EXPECT_LT(std::fabs(z), 4.0) << "|x|=" << distance;
    }
}

INSTANTIATE_TEST_SUITE_P(Exponents, GridVariance,
                         ::testing::Values(variance_case{0.2, 3000, 4000},
                                           variance_case{0.4, 3000, 4000}),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

// The law is not Gaussian. X is a sum over the points of a unit-rate Poisson
// process, so its fourth cumulant is 16 times the integral of a term's
// fourth power over the intensity: averaged over the phase,
//   k4 = 96 (|t|/2)^(4h+1) I4,  I4 = int_0^inf sin^4 u u^(-4h-2) du
//      = 2^(4h-1) (2 - 2^(4h)) Gamma(-1-4h) sin(2 pi h),
// finite for h < 3/4. The excess kurtosis k4 / Var^2 grows linearly with
// |t|, so increments are close to Gaussian only at small lags. Truncation
// removes high frequencies, which lower the variance but leave k4 almost
// whole (its integrand lives at low frequencies).
double line_fourth_cumulant(double h, double t)
{
    const double i4 = std::pow(2.0, 4 * h - 1) * (2 - std::pow(2.0, 4 * h)) *
                      std::tgamma(-1 - 4 * h) * std::sin(2 * pi * h);
    return 96 * std::pow(std::fabs(t) / 2, 4 * h + 1) * i4;
}

TEST(LineLaw, ExcessKurtosisMatchesThePoissonCumulants)
{
    const double h = 0.3;
    const int n_terms = 1000, batches = 20, per_batch = 1500;
    const std::vector<double> t = {0.25, 1.0, -2.0};
    const std::vector<double> hs(t.size(), h);
    const int n_points = static_cast<int>(t.size());
    // Batch means give the estimate's spread without assuming a light tail.
    std::vector<std::vector<double>> kurtosis(t.size());
    for (int batch = 0; batch < batches; ++batch) {
        moments m(t.size());
        for (int r = 0; r < per_batch; ++r) {
            const int seed = 1 + batch * per_batch + r;
            std::vector<double> out(t.size(), 0.0);
            core_1d_seeded(hs.data(), t.data(), &n_terms, &n_points, out.data(), &seed);
            m.add(out);
        }
        for (std::size_t j = 0; j < t.size(); ++j) {
            const double v = m.variance(j);
            kurtosis[j].push_back(m.fourth[j] / m.count / (v * v) - 3);
        }
    }
    for (std::size_t j = 0; j < t.size(); ++j) {
        double mean = 0.0, spread = 0.0;
        for (double k : kurtosis[j])
            mean += k / batches;
        for (double k : kurtosis[j])
            spread += (k - mean) * (k - mean);
        const double standard_error = std::sqrt(spread / (batches - 1) / batches);
        const double variance = line_variance(h, t[j], n_terms);
        const double expected = line_fourth_cumulant(h, t[j]) / (variance * variance);
        const double z = (mean - expected) / standard_error;
        std::printf("line h=%.2f t=%+.2f: excess kurtosis %.4f +- %.4f, expected %.4f, z = %+.2f\n",
                    h, t[j], mean, standard_error, expected, z);
        EXPECT_LT(std::fabs(z), 4.0) << "t=" << t[j];
        // A Gaussian's excess kurtosis is 0: from |t| = 1 on the estimate is
        // many standard errors away from it.
        if (std::fabs(t[j]) >= 1.0) {
            EXPECT_GT(mean, 4 * standard_error) << "t=" << t[j];
        }
    }
}

} // namespace
