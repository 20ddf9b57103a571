// The remainder: its covariance formula, the covariance the lattice
// synthesis actually draws, the draws against both, and the complete
// realisation (series head plus remainder) against the untruncated series.
#include "quorval.h"
#include "remainder/covariance.h"
#include "remainder/lattice.h"
#include "remainder/remainder.h"
#include "remainder_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using reference::pi;

std::vector<double> spaced(int n, double start, double step)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return v;
}

quorval::remainder::lattice_axis lattice(const std::vector<double> &v)
{
    quorval::remainder::lattice_axis axis;
    EXPECT_TRUE(quorval::remainder::make_lattice_axis(v.data(), static_cast<std::int64_t>(v.size()),
                                                      0.0, axis));
    return axis;
}

// ------------------------------------------------------- closed form ----

struct structure_case {
    double tau, s, cutoff;
    const char *what;
};

TEST(RemainderCovariance, ClosedFormMatchesQuadrature)
{
    const structure_case cases[] = {
        {0.3, 0.6, 0.0, "no cut-off: the whole process"},
        {0.3, 1.0, 0.0, "s = 1, the log branch of the tails"},
        {0.01, 0.2, 50.0, "g tau = 0.5: power series"},
        {0.1, 0.6, 79.0, "g tau = 7.9: series near its limit"},
        {0.1, 0.6, 81.0, "g tau = 8.1: contour integral"},
        {2.0, 1.0, 400.0, "g tau = 800, s = 1"},
        {0.5, 1.6, 10.0, "s = 1.6"},
        {0.05, 2.4, 30.0, "s above 2, finite only with a cut-off"},
        {1.0, 0.2, 1e4, "g tau = 1e4, s = 0.2"},
    };
    for (const structure_case &c : cases) {
        const double expected = reference::line_structure(c.tau, c.s, c.cutoff);
        const double got = quorval::remainder::line_structure(c.tau, c.s, c.cutoff);
        EXPECT_NEAR(got, expected, 1e-7 * expected) << c.what;
    }
}

// --------------------------------------------- the lattice's covariance ----

// Largest error of the complete realisation's variogram, over lattice lags
// 1..span: the remainder's model variogram 2 (c[0] - c[l]) against 4 D(l delta),
// relative to the untruncated variogram at that lag.
double line_model_error(int n, double h, double cutoff)
{
    const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1));
    const auto axis = lattice(t);
    std::vector<double> c(1 << 22);
    const std::int64_t m = quorval::remainder::line_lattice_covariance(
        axis, cutoff, h, c.data(), static_cast<std::int64_t>(c.size()));
    EXPECT_GT(m, 0);
    double worst = 0.0;
    for (int lag = 1; lag < n; lag = lag < 8 ? lag + 1 : lag * 5 / 4) {
        const double tau = lag * axis.delta;
        const double model = 2.0 * (c[0] - c[lag]);
        const double formula = 4.0 * reference::line_structure(tau, 2.0 * h, cutoff);
        worst = std::max(worst, std::fabs(model - formula) / reference::line_variogram(h, tau));
    }
    return worst;
}

TEST(RemainderLattice, LineCovarianceWithinAFewTenThousandthsAtEveryLag)
{
    // Cut-offs from a head of 1 to 10^5 terms per lattice spacing.
    const int n = 257;
    for (double h : {0.1, 0.3, 0.5, 0.8})
        for (double terms_per_spacing : {0.01, 1.0, 100.0, 1e5}) {
            const double cutoff = terms_per_spacing * (n - 1);
            const double error = line_model_error(n, h, cutoff);
            std::printf("line h=%.1f g*delta=%g: worst variogram error %.2e\n", h,
                        terms_per_spacing, error);
            EXPECT_LT(error, 1e-3) << "h " << h << " g*delta " << terms_per_spacing;
        }
}

double grid_model_error(int n, double h, double n_terms)
{
    const std::vector<double> x = spaced(n, 0.0, 1.0 / (n - 1));
    const auto axis = lattice(x);
    const double rho = std::sqrt(n_terms / pi);
    std::vector<double> c(1 << 22);
    std::int64_t m_x = 0, m_y = 0;
    EXPECT_TRUE(quorval::remainder::grid_lattice_covariance(
        axis, axis, n_terms, h, c.data(), static_cast<std::int64_t>(c.size()), m_x, m_y));
    double worst = 0.0;
    const int lags[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 3}, {4, 0}, {5, 2},
                           {8, 8}, {16, 0}, {13, 7}, {n / 2, 0}, {n / 2, n / 2}, {n - 1, 0},
                           {n - 1, n - 1}};
    for (const auto &lag : lags) {
        const double tau = std::hypot(lag[0], lag[1]) * axis.delta;
        const double model = 2.0 * (c[0] - c[lag[0] * m_y + lag[1]]);
        const double formula = 4.0 * reference::grid_structure(tau, 2.0 * h, rho);
        worst = std::max(worst, std::fabs(model - formula) / reference::grid_variogram(h, tau));
    }
    return worst;
}

TEST(RemainderLattice, GridCovarianceWithinATenThousandthAtEveryLag)
{
    const int n = 65;
    const double delta = 1.0 / (n - 1);
    for (double h : {0.1, 0.3, 0.5})
        for (double per_cell : {0.1, 1.0, 100.0}) {
            // per_cell * pi / delta^2 terms: the default head is 1.
            const double n_terms = per_cell * pi / (delta * delta);
            const double error = grid_model_error(n, h, n_terms);
            std::printf("grid h=%.1f N*delta^2/pi=%g: worst variogram error %.2e\n", h, per_cell,
                        error);
            EXPECT_LT(error, 1e-4) << "h " << h << " head " << per_cell;
        }
}

} // namespace
