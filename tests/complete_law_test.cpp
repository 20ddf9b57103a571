// The complete realisation (fast twin plus remainder) in the full draw mode
// against the untruncated closed forms at h near 1, where the 15-bit law
// falls short.
//
// Near h = 1 a term's mean square grows like Gamma^(1-2h) (line) or
// Gamma^-h (grid) at small Gamma, so X(t)^2 has a tail of index about
// 1 / (2h - 1) from the first arrival alone: at h = 0.95 the sample mean of
// X(1)^2 over 20 000 seeds reads 0.69 of its expectation, and no sample of
// seeds shows that part of the law (a quarter of the first term's mean
// square at h = 0.95 comes from Gamma_1 < 1e-6). So each seed's squares
// are taken less those of its own first k terms (the k-term seeded series
// of the same seed and mode), whose mean is added back from the Poisson
// law by quadrature: E[X^2] = E[X^2 - S_k^2] + E[S_k^2], and X^2 - S_k^2 =
// R^2 + 2 S_k R keeps no heavy tail. That the first arrivals do follow the
// Poisson law, far below what seeds can show, is the full mode's own
// construction (draws_test: the binades of V, scripted bit by bit); here
// their counts are checked where seeds can reach.
#include "mean_estimate.h"
#include "points.h"
#include "quorval.h"
#include "remainder/lattice.h"
#include "remainder_reference.h"
#include "shared/draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using reference::pi;

constexpr int full = QUORVAL_DRAWS_FULL;

// One statistic against its closed form: the sample part plus the first
// terms' mean, within `tolerance` of the closed form and 4 standard errors.
void expect_statistic(const std::string &what, const mean_estimate &sampled, double first_terms,
                      double closed_form, double tolerance)
{
    const double relative = (sampled.mean() + first_terms) / closed_form - 1.0;
    const double z = relative * closed_form / sampled.error();
    std::printf("%-34s %+.4f (+- %.4f, first terms %.2f of it)\n", what.c_str(), relative,
                sampled.error() / closed_form, first_terms / closed_form);
    EXPECT_LT(std::fabs(relative), tolerance) << what;
    EXPECT_LT(std::fabs(z), 4.0) << what;
}

// One seed's complete path (the fast twin plus the remainder, full mode)
// into x, and its first `first` terms alone into s.
bool complete_line(const std::vector<double> &h, const std::vector<double> &t, int n_terms,
                   int first, int seed, std::vector<double> &x, std::vector<double> &s)
{
    int n = static_cast<int>(t.size());
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(s.begin(), s.end(), 0.0);
    return core_1d_fast_draws(h.data(), t.data(), &n_terms, &n, x.data(), &seed, &full) ==
               QUORVAL_ADDED &&
           core_1d_remainder_draws(h.data(), t.data(), &n_terms, &n, x.data(), &seed, &full) ==
               QUORVAL_ADDED &&
           core_1d_seeded_draws(h.data(), t.data(), &first, &n, s.data(), &seed, &full) ==
               QUORVAL_ADDED;
}

struct line_case {
    double h;
    double span; // points over [0, span]
    int seeds;
};

std::string line_name(const line_case &c)
{
    return "line h=" + std::to_string(c.h).substr(0, 4) + " on [0, " +
           std::to_string(static_cast<int>(c.span)) + "]";
}

class CompleteLineFullMode : public ::testing::TestWithParam<line_case> {};

// The lag-delta variogram over the path, and Var X at the far end, with the
// tool's default head (quorval_default_terms).
TEST_P(CompleteLineFullMode, HasTheUntruncatedVariance)
{
    const line_case c = GetParam();
    int n = 65;
    const std::vector<double> t = spanning(n, c.span), h(n, c.h);
    const int line = 1, none = 0, with_remainder = 1;
    int n_terms = quorval_default_terms(&line, t.data(), &n, nullptr, &none, &with_remainder);
    int first = std::min(4, n_terms);
    std::vector<double> x(n), s(n);
    mean_estimate lag, end;
    for (int seed = 1; seed <= c.seeds; ++seed) {
        ASSERT_TRUE(complete_line(h, t, n_terms, first, seed, x, s));
        double sum = 0.0;
        for (int j = 0; j + 1 < n; ++j) {
            const double dx = x[j + 1] - x[j], ds = s[j + 1] - s[j];
            sum += dx * dx - ds * ds;
        }
        lag.add(sum / (n - 1));
        end.add(x[n - 1] * x[n - 1] - s[n - 1] * s[n - 1]);
    }
    const double delta = t[1];
    expect_statistic(line_name(c) + ", lag delta", lag,
                     reference::line_first_terms(c.h, delta, first),
                     reference::line_variogram(c.h, delta), 0.02);
    expect_statistic(line_name(c) + ", far end", end,
                     reference::line_first_terms(c.h, c.span, first),
                     reference::line_variogram(c.h, c.span), 0.03);
}

INSTANTIATE_TEST_SUITE_P(NearOne, CompleteLineFullMode,
                         ::testing::Values(line_case{0.85, 1.0, 8000}, line_case{0.9, 1.0, 8000},
                                           line_case{0.95, 1.0, 8000},
                                           line_case{0.9, 100.0, 8000}),
                         [](const ::testing::TestParamInfo<line_case> &param) {
                             return "case" + std::to_string(param.index);
                         });

struct grid_case {
    double h;
    int seeds;
};

class CompleteGridFullMode : public ::testing::TestWithParam<grid_case> {};

// The lag-delta variogram along both axes, and Var X at |x| = 1 and at the
// far corner, on [0, 1]^2 with the tool's default head
// (quorval_default_terms). The increments are stationary, so the variogram at lag 1 along
// either axis (every pair of nodes across the span) and at the diagonal lags
// (1, 1) and (1, -1) is that variance too, on more nodes than the one at
// the end.
TEST_P(CompleteGridFullMode, HasTheUntruncatedVariance)
{
    const grid_case c = GetParam();
    int n = 17;
    const std::vector<double> x = spanning(n, 1.0), h(n * n, c.h);
    const int grid = 2, with_remainder = 1;
    int n_terms = quorval_default_terms(&grid, x.data(), &n, x.data(), &n, &with_remainder);
    int first = 4;
    std::vector<double> f(n * n), s(n * n);
    mean_estimate lag, end, corner;
    const auto at = [n](int k, int l) { return k * n + l; };
    for (int seed = 1; seed <= c.seeds; ++seed) {
        std::fill(f.begin(), f.end(), 0.0);
        std::fill(s.begin(), s.end(), 0.0);
        ASSERT_EQ(core_2d_fast_draws(h.data(), x.data(), x.data(), &n_terms, &n, &n, f.data(),
                                     &seed, &full),
                  QUORVAL_ADDED);
        ASSERT_EQ(core_2d_remainder_draws(h.data(), x.data(), x.data(), &n_terms, &n, &n,
                                          f.data(), &seed, &full),
                  QUORVAL_ADDED);
        ASSERT_EQ(core_2d_seeded_draws(h.data(), x.data(), x.data(), &first, &n, &n, s.data(),
                                       &seed, &full),
                  QUORVAL_ADDED);
        double sum = 0.0;
        for (int k = 0; k + 1 < n; ++k)
            for (int l = 0; l < n; ++l) {
                const int a = at(k, l), b = at(k + 1, l), c_ = at(l, k), d = at(l, k + 1);
                const double fx = f[b] - f[a], sx = s[b] - s[a];
                const double fy = f[d] - f[c_], sy = s[d] - s[c_];
                sum += fx * fx - sx * sx + fy * fy - sy * sy;
            }
        lag.add(sum / (2.0 * (n - 1) * n));
        // X less its first terms, squared, over a pair of nodes.
        const auto pair = [&](int a, int b) {
            const double df = f[b] - f[a], ds = s[b] - s[a];
            return df * df - ds * ds;
        };
        double across = 0.0;
        for (int l = 0; l < n; ++l)
            across += pair(at(0, l), at(n - 1, l)) + pair(at(l, 0), at(l, n - 1));
        end.add(across / (2 * n));
        corner.add(0.5 * (pair(at(0, 0), at(n - 1, n - 1)) + pair(at(0, n - 1), at(n - 1, 0))));
    }
    const std::string name = "grid h=" + std::to_string(c.h).substr(0, 3);
    const double delta = x[1], diagonal = std::sqrt(2.0);
    expect_statistic(name + ", lag delta", lag, reference::grid_first_terms(c.h, delta, first),
                     reference::grid_variogram(c.h, delta), 0.02);
    expect_statistic(name + ", lag 1 (|x| = 1)", end, reference::grid_first_terms(c.h, 1.0, first),
                     reference::grid_variogram(c.h, 1.0), 0.03);
    expect_statistic(name + ", lag (1, 1) (corner)", corner,
                     reference::grid_first_terms(c.h, diagonal, first),
                     reference::grid_variogram(c.h, diagonal), 0.03);
}

INSTANTIATE_TEST_SUITE_P(NearOne, CompleteGridFullMode,
                         ::testing::Values(grid_case{0.7, 6000}, grid_case{0.8, 6000},
                                           grid_case{0.9, 6000}),
                         [](const ::testing::TestParamInfo<grid_case> &param) {
                             return "case" + std::to_string(param.index);
                         });

// The first term's mean square by the quadrature above against its closed
// form, int (1 - cos tau w) w^(s-1) e^-w dw = Gamma(s) (1 - Re (1 + i
// tau)^-s), s = -2h: the reference the tests above add back.
TEST(CompleteLawReference, FirstTermQuadratureMatchesItsClosedForm)
{
    for (double h : {0.3, 0.85, 0.95})
        for (double tau : {1.0 / 64, 1.0, 100.0}) {
            const double s = -2.0 * h;
            const double modulus = std::pow(1.0 + tau * tau, -0.5 * s);
            const double closed = 4.0 * std::tgamma(s) * (1.0 - modulus * std::cos(-s * std::atan(tau)));
            EXPECT_NEAR(reference::line_first_terms(h, tau, 1), closed, 1e-8 * closed)
                << "h " << h << " tau " << tau;
        }
}

// Where seeds can show it, the full mode's first arrival times follow the
// Poisson law: P(Gamma_1 < e) = 1 - e^-e down to e = 1e-5, and P(Gamma_2 <
// e) = 1 - (1 + e) e^-e, on 10^6 seeds, where the 15-bit law has none
// below its floor of 1.53e-5 (about 15 expected).
TEST(CompleteLawArrivals, FirstArrivalsFollowThePoissonLawWhereSeedsReach)
{
    constexpr int seeds = 1000000;
    const double levels[] = {1e-1, 1e-2, 1e-3, 1e-4, 1e-5};
    int first_below[5] = {}, second_below[5] = {}, fifteen_below_floor = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        const quorval::series_key key(static_cast<std::uint32_t>(seed), quorval::draw_mode::full);
        double gamma1 = 0.0;
        const double gamma2 = quorval::replay_arrival(key, 2, 0, &gamma1);
        for (int k = 0; k < 5; ++k) {
            first_below[k] += gamma1 < levels[k];
            second_below[k] += gamma2 < levels[k];
        }
        fifteen_below_floor +=
            quorval::replay_arrival(static_cast<std::uint32_t>(seed), 1) < 1.5e-5;
    }
    for (int k = 0; k < 5; ++k) {
        const double e = levels[k];
        const double first_expected = seeds * -std::expm1(-e);
        const double second_expected = seeds * (-std::expm1(-e) - e * std::exp(-e));
        EXPECT_LT(std::fabs(first_below[k] - first_expected), 4.0 * std::sqrt(first_expected) + 1.0)
            << "Gamma_1 < " << e;
        EXPECT_LT(std::fabs(second_below[k] - second_expected),
                  4.0 * std::sqrt(second_expected) + 1.0)
            << "Gamma_2 < " << e;
    }
    EXPECT_EQ(fifteen_below_floor, 0);
}

// The remainder in the full mode is the lattice's for the Gamma_N of the
// full mode's own draws (the grid's stream on the grid), bit for bit.
TEST(CompleteLawRemainder, FullModeTakesGammaNFromItsOwnDraws)
{
    int n = 200, n_terms = 4 * 199, seed = 17;
    const std::vector<double> t = spanning(n, 1.0), h(n, 0.9);
    quorval::remainder::lattice_axis axis;
    ASSERT_TRUE(quorval::remainder::make_lattice_axis(t.data(), n, 0.0, axis));
    std::vector<double> got(n, 0.0), expected(n, 0.0);
    ASSERT_EQ(core_1d_remainder_draws(h.data(), t.data(), &n_terms, &n, got.data(), &seed, &full),
              QUORVAL_ADDED);
    const double cutoff = quorval::replay_arrival({17, quorval::draw_mode::full}, n_terms);
    ASSERT_EQ(quorval::remainder::line_on_lattice(17, h.data(), t.data(), n, axis, cutoff,
                                                  expected.data()),
              0);
    EXPECT_EQ(got, expected);

    int side = 24, grid_terms = 3 * 23 * 23;
    const std::vector<double> x = spanning(side, 1.0), grid_h(side * side, 0.8);
    quorval::remainder::lattice_axis axis_x;
    ASSERT_TRUE(quorval::remainder::make_lattice_axis(x.data(), side, 0.0, axis_x));
    std::vector<double> field(side * side, 0.0), expected_field(side * side, 0.0);
    ASSERT_EQ(core_2d_remainder_draws(grid_h.data(), x.data(), x.data(), &grid_terms, &side, &side,
                                      field.data(), &seed, &full),
              QUORVAL_ADDED);
    const double grid_cutoff =
        quorval::replay_arrival(quorval::series_key(17, quorval::draw_mode::full).for_series<quorval::grid_series>(), grid_terms);
    ASSERT_EQ(quorval::remainder::grid_on_lattice(17, grid_h.data(), side, side, axis_x, axis_x,
                                                  grid_cutoff, expected_field.data()),
              0);
    EXPECT_EQ(field, expected_field);
    EXPECT_NE(grid_cutoff, quorval::replay_arrival({17, quorval::draw_mode::full}, grid_terms));
}

// The complete process at scattered points (the fast head at scattered
// points plus the remainder's scattered engine, at the default head) with h
// along a ramp: in windows of t, the neighbours' mean square increments
// follow the closed form at the window's own h. The points are uniform
// random and given unsorted; each pair's closed form takes the mean of its
// two points' h, which at lags of a few 1e-4 moves it by far less than the
// tolerance. Each seed's squares are taken less those of its first terms,
// as above, so the estimate keeps no heavy tail.
TEST(CompleteScattered, LocalExponentFollowsTheRamp)
{
    int n = 2000;
    std::vector<double> t(n);
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double &v : t)
        v = unit(random);
    std::vector<double> h(n);
    for (int j = 0; j < n; ++j)
        h[j] = 0.2 + 0.6 * t[j];
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return t[a] < t[b]; });

    const int line = 1, none = 0, with_remainder = 1;
    int n_terms = quorval_default_terms(&line, t.data(), &n, nullptr, &none, &with_remainder);
    int first = 4;
    struct window {
        double centre;
        std::vector<std::pair<int, int>> pairs;
        double closed_form = 0.0, first_terms = 0.0;
        mean_estimate sampled;
    };
    std::vector<window> windows(3);
    windows[0].centre = 0.15;
    windows[1].centre = 0.5;
    windows[2].centre = 0.85;
    for (window &w : windows) {
        for (int k = 0; k + 1 < n; ++k) {
            const int a = order[k], b = order[k + 1];
            if (std::fabs(t[a] - w.centre) < 0.02 && std::fabs(t[b] - w.centre) < 0.02 &&
                t[b] > t[a]) {
                w.pairs.push_back({a, b});
                const double lag = t[b] - t[a], mid = 0.5 * (h[a] + h[b]);
                w.closed_form += reference::line_variogram(mid, lag);
                w.first_terms += reference::line_first_terms(mid, lag, first);
            }
        }
        ASSERT_GT(w.pairs.size(), 50u);
    }
    std::vector<double> x(n), s(n);
    for (int seed = 1; seed <= 600; ++seed) {
        ASSERT_TRUE(complete_line(h, t, n_terms, first, seed, x, s));
        for (window &w : windows) {
            double sum = 0.0;
            for (const auto &[a, b] : w.pairs) {
                const double dx = x[b] - x[a], ds = s[b] - s[a];
                sum += dx * dx - ds * ds;
            }
            w.sampled.add(sum);
        }
    }
    for (const window &w : windows)
        expect_statistic("scattered ramp, window at t = " + std::to_string(w.centre).substr(0, 4),
                         w.sampled, w.first_terms, w.closed_form, 0.04);
}

} // namespace
