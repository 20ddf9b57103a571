// The remainder at scattered points beyond the dense path: the covariance
// the engine draws against the closed form pair by pair, its draws against
// the closed form by lag, repeats, and the calls through the export.
#include "quorval.h"
#include "remainder/covariance.h"
#include "remainder/remainder.h"
#include "remainder/scattered.h"
#include "remainder_reference.h"
#include "variogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using quorval::remainder::line_scattered;
using quorval::remainder::scattered_model_covariance;

std::vector<double> uniform(int n, double from, double to, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(from, to);
    std::vector<double> t(n);
    for (double &v : t)
        v = unit(random);
    return t;
}

// Points clustered at two scales: clumps of `per_clump` points spread over
// 1e-3 around uniform centres, each point a pair with a partner 1e-7 away.
std::vector<double> two_scales(int clumps, int per_clump, double from, double to, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(from, to), spread(-5e-4, 5e-4), close(0.0, 1e-7);
    std::vector<double> t;
    for (int c = 0; c < clumps; ++c) {
        const double centre = unit(random);
        for (int k = 0; k < per_clump / 2; ++k) {
            const double v = centre + spread(random);
            t.push_back(v);
            t.push_back(v + close(random));
        }
    }
    return t;
}

// Pairs at lags from neighbours to the span: each of `starts` points in
// sorted order with its 1st, 2nd, 4th, ... successor.
void pairs_by_order(const std::vector<double> &t, int starts, std::vector<int> &first,
                    std::vector<int> &second)
{
    const int n = static_cast<int>(t.size());
    std::vector<int> order(n);
    for (int j = 0; j < n; ++j)
        order[j] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return t[a] < t[b]; });
    for (int s = 0; s < starts; ++s) {
        const int i = static_cast<int>((static_cast<long long>(s) * 7919) % n);
        for (int step = 1; i + step < n; step *= 2) {
            first.push_back(order[i]);
            second.push_back(order[i + step]);
        }
    }
}

struct model_case {
    const char *what;
    std::vector<double> t;
    double h, cutoff;
    double covariance_tolerance; // of sqrt(Var R(t) Var R(u))
    double variogram_tolerance;  // of E(R(t) - R(u))^2
};

// The covariance the engine draws (the lattice's bins through the same
// interpolation, the clusters' tables, the bottom band's nodes), pair by
// pair, against the closed form 2 (D(t) + D(u) - D(t - u)) evaluated by
// independent quadrature (reference::line_structure).
TEST(ScatteredCovariance, ModelMatchesTheClosedFormPairByPair)
{
    const std::vector<model_case> cases = {
        {"uniform, 4 terms a point", uniform(3000, 0.0, 1.0, 1), 0.3, 12000.0, 3e-4, 2e-4},
        {"uniform, h = 0.7", uniform(3000, 0.0, 1.0, 2), 0.7, 12000.0, 3e-4, 2e-4},
        {"uniform off the origin", uniform(2500, 2.0, 3.0, 3), 0.4, 10000.0, 3e-4, 2e-4},
        {"two scales", two_scales(40, 60, 0.0, 1.0, 4), 0.3, 9600.0, 3e-4, 2e-4},
        {"whole process", uniform(3000, 0.0, 1.0, 5), 0.3, 0.0, 2e-3, 1e-3},
        {"whole process across the origin, h = 0.8", uniform(3000, -0.5, 0.5, 6), 0.8, 0.0, 2e-3,
         2e-3},
        // The pad's images, which decay like 1 / (g s), are what is left.
        {"short head", uniform(2000, 0.0, 1.0, 7), 0.5, 30.0, 2e-2, 5e-3},
        // The default head at these points: sqrt(8 pi / spacing) terms,
        // about 275 for 3000 points on [0, 1] and 225 for 2000.
        {"default head", uniform(3000, 0.0, 1.0, 8), 0.3, 275.0, 3e-3, 3e-3},
        {"default head, h = 0.7", uniform(3000, 0.0, 1.0, 9), 0.7, 275.0, 3e-3, 3e-3},
        {"default head, 2000 points", uniform(2000, 0.0, 1.0, 10), 0.5, 225.0, 3e-3, 3e-3},
        {"default head across the origin, h = 0.8", uniform(3000, -0.5, 0.5, 11), 0.8, 275.0,
         3e-3, 3e-3},
    };
    for (const model_case &c : cases) {
        std::vector<int> first, second;
        pairs_by_order(c.t, 8, first, second);
        const std::size_t pairs = first.size();
        // The variances of both points of every pair, after the pairs.
        for (std::size_t k = 0; k < pairs; ++k) {
            first.push_back(first[k]);
            second.push_back(first[k]);
            first.push_back(second[k]);
            second.push_back(second[k]);
        }
        std::vector<double> model(first.size());
        ASSERT_EQ(scattered_model_covariance(c.t.data(), static_cast<int>(c.t.size()), c.cutoff,
                                             c.h, first.data(), second.data(),
                                             static_cast<int>(first.size()), model.data()),
                  0)
            << c.what;
        const double s = 2.0 * c.h;
        auto structure = [&](double tau) { return reference::line_structure(tau, s, c.cutoff); };
        for (std::size_t k = 0; k < pairs; ++k) {
            const double x = c.t[first[k]], y = c.t[second[k]];
            const double dx = structure(x), dy = structure(y), dxy = structure(x - y);
            const double exact = 2.0 * (dx + dy - dxy);
            EXPECT_LT(std::fabs(model[k] - exact), c.covariance_tolerance * 4.0 * std::sqrt(dx * dy))
                << c.what << ": t = " << x << ", u = " << y;
            const double variogram = model[pairs + 2 * k] + model[pairs + 2 * k + 1] - 2.0 * model[k];
            EXPECT_LT(std::fabs(variogram - 4.0 * dxy), c.variogram_tolerance * 4.0 * dxy)
                << c.what << ": lag " << y - x;
        }
    }
}

// The engine's tables of the high band against its covariance computed
// directly at each x, for one exponent and across a range of h_t + h_u.
TEST(ScatteredCovariance, TablesMatchTheDirectHighBand)
{
    const double xs[] = {1e-6, 1e-3, 0.05, 0.3, 1.0, 2.7, 6.0, 11.0, 15.9};
    const struct {
        double s_min, s_max;
        double tolerance;
    } ranges[] = {{0.2, 0.2, 1e-9}, {1.4, 1.4, 1e-9}, {3.0, 3.0, 1e-9}, {0.4, 1.6, 3e-6},
                  {0.05, 0.5, 1e-7}};
    for (const auto &r : ranges)
        for (int i = 0; i <= 4; ++i) {
            const double s = r.s_min + (r.s_max - r.s_min) * i / 4.0;
            const double variance = quorval::remainder::scattered_high_covariance(0.0, s);
            for (double x : xs) {
                const double direct = quorval::remainder::scattered_high_covariance(x, s);
                const double table =
                    quorval::remainder::scattered_tabulated_covariance(x, r.s_min, r.s_max, s);
                EXPECT_LT(std::fabs(table - direct), r.tolerance * variance)
                    << "s = " << s << " over [" << r.s_min << ", " << r.s_max << "], x = " << x;
            }
        }
    // The neglected correlation between clusters: below 2e-5 of the
    // variance beyond the reach, for every exponent.
    for (double s : {0.1, 0.6, 1.2, 1.9, 3.5})
        EXPECT_LT(std::fabs(quorval::remainder::scattered_high_covariance(
                      quorval::remainder::scattered_split::reach, s)),
                  2e-5 * quorval::remainder::scattered_high_covariance(0.0, s))
            << "s = " << s;
}

struct draws_case {
    const char *what;
    std::vector<double> t;
    double h_low, h_high; // h along t, from the lowest point to the highest
    double cutoff;
    int replicates;
};

// Draws against the closed form at h_t + h_u, pairs binned by lag (factors
// of 4 from 1e-7): per bin, the mean over its pairs of (R(t) - R(u))^2 over
// its expectation, and of R(t) R(u) over its expectation's scale
// sqrt(Var R(t) Var R(u)), each over the replicates with its standard error.
TEST(ScatteredDraws, CovarianceMatchesTheClosedFormByLag)
{
    const std::vector<draws_case> cases = {
        {"3000 uniform points", uniform(3000, 0.0, 1.0, 11), 0.3, 0.3, 12000.0, 400},
        {"5000 uniform points off the origin, h = 0.7", uniform(5000, 1.0, 2.0, 12), 0.7, 0.7,
         20000.0, 200},
        {"two scales", two_scales(40, 60, 0.0, 1.0, 13), 0.4, 0.4, 9600.0, 400},
        {"whole process, 2000 points", uniform(2000, 0.0, 1.0, 14), 0.25, 0.25, 0.0, 300},
        {"h from 0.2 to 0.8", uniform(3000, 0.0, 1.0, 15), 0.2, 0.8, 12000.0, 200},
    };
    quorval::remainder::tail_nodes nodes;
    for (const draws_case &c : cases) {
        const int n = static_cast<int>(c.t.size());
        const double lowest = *std::min_element(c.t.begin(), c.t.end());
        const double highest = *std::max_element(c.t.begin(), c.t.end());
        std::vector<double> h(n);
        for (int j = 0; j < n; ++j)
            h[j] = c.h_low + (c.h_high - c.h_low) * (c.t[j] - lowest) / (highest - lowest);
        std::vector<int> first, second;
        pairs_by_order(c.t, 200, first, second);
        const std::size_t pairs = first.size();
        auto covariance = [&](int a, int b) {
            const double s = h[a] + h[b];
            return line_covariance(
                [&](double tau) {
                    return quorval::remainder::line_structure(tau, s, c.cutoff, nodes);
                },
                c.t[a], c.t[b]);
        };
        constexpr int bins = 14;
        std::vector<int> bin(pairs), count(bins, 0);
        std::vector<double> expected(pairs), expected_increment(pairs), scale(pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            const double lag = std::fabs(c.t[first[k]] - c.t[second[k]]);
            bin[k] = std::clamp(static_cast<int>(std::floor(std::log(lag / 1e-7) / std::log(4.0))),
                                0, bins - 1);
            ++count[bin[k]];
            const double vf = covariance(first[k], first[k]), vs = covariance(second[k], second[k]);
            expected[k] = covariance(first[k], second[k]);
            expected_increment[k] = vf + vs - 2.0 * expected[k];
            scale[k] = std::sqrt(vf * vs);
        }
        std::vector<double> increment_sum(bins), increment_squares(bins), product_sum(bins),
            product_squares(bins);
        std::vector<double> r(n);
        for (int seed = 1; seed <= c.replicates; ++seed) {
            std::fill(r.begin(), r.end(), 0.0);
            ASSERT_EQ(line_scattered(static_cast<std::uint32_t>(seed), h.data(), c.t.data(), n,
                                     c.cutoff, r.data()),
                      0)
                << c.what;
            std::vector<double> increment(bins, 0.0), product(bins, 0.0);
            for (std::size_t k = 0; k < pairs; ++k) {
                const double a = r[first[k]], b = r[second[k]];
                increment[bin[k]] += ((a - b) * (a - b) / expected_increment[k] - 1.0) / count[bin[k]];
                product[bin[k]] += (a * b - expected[k]) / scale[k] / count[bin[k]];
            }
            for (int i = 0; i < bins; ++i) {
                increment_sum[i] += increment[i];
                increment_squares[i] += increment[i] * increment[i];
                product_sum[i] += product[i];
                product_squares[i] += product[i] * product[i];
            }
        }
        const double m = c.replicates;
        for (int i = 0; i < bins; ++i) {
            if (count[i] < 4)
                continue;
            const double mean = increment_sum[i] / m;
            const double error = std::sqrt((increment_squares[i] / m - mean * mean) / m);
            EXPECT_LT(std::fabs(mean), 4.0 * error)
                << c.what << ": lags near " << 1e-7 * std::pow(4.0, i) << ", increments " << mean;
            const double product_mean = product_sum[i] / m;
            const double product_error =
                std::sqrt((product_squares[i] / m - product_mean * product_mean) / m);
            EXPECT_LT(std::fabs(product_mean), 4.0 * product_error)
                << c.what << ": lags near " << 1e-7 * std::pow(4.0, i) << ", products "
                << product_mean;
        }
    }
}

// The foot chosen from the gaps keeps the clusters small and the lattice
// near its measured size: about 7.4 nodes a point for uniform points at
// the default head, where the foot is the cut-off (59 for the whole
// process), clusters of some 70 points at most; two scales put whole clumps
// in one cluster (three clumps that lie close, 172 points) or split them,
// never more than the limit.
TEST(ScatteredLayout, TheFootKeepsClustersSmall)
{
    const struct {
        const char *what;
        std::vector<double> t;
        double cutoff;
        int largest;
        double nodes_per_point;
    } cases[] = {
        {"uniform, default head", uniform(20000, 0.0, 1.0, 41), 80000.0, 80, 9.0},
        // The bins' pad is 4 spans without a head.
        {"uniform, whole process", uniform(20000, 0.0, 1.0, 42), 0.0, 80, 70.0},
        {"two scales", two_scales(100, 60, 0.0, 1.0, 43), 24000.0, 200, 40.0},
    };
    for (const auto &c : cases) {
        quorval::remainder::scattered_layout layout;
        const int n = static_cast<int>(c.t.size());
        ASSERT_EQ(quorval::remainder::scattered_plan(c.t.data(), n, c.cutoff, 0.3, layout), 0)
            << c.what;
        EXPECT_GE(layout.foot, c.cutoff) << c.what << ": the taper starts above the cut-off";
        EXPECT_LE(layout.largest_cluster, c.largest) << c.what;
        EXPECT_LE(layout.fft_size, c.nodes_per_point * n) << c.what;
    }
}

// Points at one position with one exponent get one value, in any order;
// a point at the origin gets 0; one position with two exponents gets two
// values.
TEST(ScatteredDraws, RepeatedPointsGetTheSameValue)
{
    std::vector<double> t = uniform(1500, -1.0, 1.0, 21);
    const std::vector<double> base = t;
    for (int k = 0; k < 600; ++k)
        t.push_back(base[(k * 37) % base.size()]);
    t.push_back(0.0);
    t.push_back(0.0);
    std::shuffle(t.begin(), t.end(), std::mt19937_64(22));
    const int n = static_cast<int>(t.size());
    for (const bool varying : {false, true}) {
        std::vector<double> h(n, 0.4);
        if (varying)
            for (int j = 0; j < n; ++j)
                h[j] = 0.3 + 0.2 * t[j] * t[j];
        std::vector<double> r(n, 0.0);
        ASSERT_EQ(line_scattered(5, h.data(), t.data(), n, 8000.0, r.data()), 0);
        for (int a = 0; a < n; ++a) {
            if (t[a] == 0.0) {
                EXPECT_EQ(r[a], 0.0) << "the origin";
            }
            for (int b = a + 1; b < n; ++b) {
                if (t[a] == t[b] && h[a] == h[b]) {
                    ASSERT_EQ(r[a], r[b]) << "t = " << t[a];
                }
            }
        }
    }
    // Two exponents at each position: distinct values, the same for repeats.
    std::vector<double> pair_t, pair_h;
    for (int j = 0; j < 1100; ++j) {
        pair_t.insert(pair_t.end(), {base[j], base[j], base[j]});
        pair_h.insert(pair_h.end(), {0.3, 0.6, 0.3});
    }
    std::vector<double> r(pair_t.size(), 0.0);
    ASSERT_EQ(line_scattered(6, pair_h.data(), pair_t.data(), static_cast<int>(pair_t.size()),
                             8000.0, r.data()),
              0);
    for (std::size_t j = 0; j < pair_t.size(); j += 3) {
        EXPECT_NE(r[j], r[j + 1]);
        EXPECT_EQ(r[j], r[j + 2]);
    }
}

// The draw does not depend on the order the points come in: sorted
// (which skips the sort), reversed and shuffled give each point the same
// bits, with repeats, both zeros and negative positions among them, and
// ties of t broken by h.
TEST(ScatteredDraws, TheOrderOfThePointsDoesNotMatter)
{
    std::vector<double> t = uniform(3000, -1.0, 1.0, 23);
    for (int k = 0; k < 300; ++k)
        t.push_back(t[(k * 53) % 3000]);
    t.insert(t.end(), {0.0, -0.0, 0.0});
    const int n = static_cast<int>(t.size());
    std::vector<std::pair<double, double>> points(n);
    for (int j = 0; j < n; ++j)
        points[j] = {t[j], j % 7 == 0 ? 0.5 : 0.3 + 0.1 * t[j] * t[j]};
    std::sort(points.begin(), points.end());
    std::vector<double> h(n);
    for (int j = 0; j < n; ++j) {
        t[j] = points[j].first;
        h[j] = points[j].second;
    }
    std::vector<double> sorted_values(n, 0.0);
    ASSERT_EQ(line_scattered(8, h.data(), t.data(), n, 12000.0, sorted_values.data()), 0);
    std::vector<int> order(n);
    for (int j = 0; j < n; ++j)
        order[j] = n - 1 - j;
    for (const bool shuffled : {false, true}) {
        if (shuffled)
            std::shuffle(order.begin(), order.end(), std::mt19937_64(24));
        std::vector<double> t_in(n), h_in(n), values(n, 0.0);
        for (int j = 0; j < n; ++j) {
            t_in[j] = t[order[j]];
            h_in[j] = h[order[j]];
        }
        ASSERT_EQ(line_scattered(8, h_in.data(), t_in.data(), n, 12000.0, values.data()), 0);
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(values[j], sorted_values[order[j]])
                << (shuffled ? "shuffled" : "reversed") << ", t = " << t_in[j];
    }
}

// Through the export: more than the dense path's points, unevenly spaced,
// are added (the same bits per seed, added into out); a cluster beyond the
// limit, or exponents too wide for the interpolation, leave out untouched.
TEST(ScatteredContract, TheExportAddsOrRefusesWithOutUntouched)
{
    std::vector<double> t = uniform(2000, 0.0, 1.0, 31);
    const std::vector<double> h(t.size(), 0.35);
    int n = static_cast<int>(t.size()), terms = 8000, seed = 3;
    std::vector<double> first(t.size(), 0.0), second(t.size(), 1.0);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &terms, &n, first.data(), &seed), QUORVAL_ADDED);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &terms, &n, second.data(), &seed), QUORVAL_ADDED);
    for (std::size_t j = 0; j < t.size(); ++j)
        ASSERT_EQ(second[j], 1.0 + first[j]);

    struct refusal {
        const char *what;
        std::vector<double> t, h;
        int n_terms;
        int status;
    };
    std::vector<double> clump(1100);
    for (int j = 0; j < 1100; ++j)
        clump[j] = 0.5 + 1e-12 * j;
    clump.push_back(1.0);
    std::vector<double> wide(2000);
    for (int j = 0; j < 2000; ++j)
        wide[j] = 0.01 + 0.98 * j / 1999.0;
    const std::vector<refusal> refusals = {
        {"1100 points within 1e-9", clump, std::vector<double>(clump.size(), 0.3), 4000,
         QUORVAL_NOT_APPLICABLE},
        {"h from 0.01 to 0.99", t, wide, 8000, QUORVAL_EXPONENT_RANGE},
        {"h within 1e-3 of 1", t, std::vector<double>(t.size(), 1.0005), 8000,
         QUORVAL_EXPONENT_RANGE},
    };
    for (const refusal &r : refusals) {
        int count = static_cast<int>(r.t.size()), n_terms = r.n_terms;
        std::vector<double> out(r.t.size(), -7.5);
        EXPECT_EQ(core_1d_remainder(r.h.data(), r.t.data(), &n_terms, &count, out.data(), &seed),
                  r.status)
            << r.what;
        for (double v : out)
            ASSERT_EQ(v, -7.5) << r.what;
    }
}

} // namespace
