// The remainder: its covariance formula, the covariance the lattice
// synthesis actually draws, the draws against both, and the complete
// realisation (series head plus remainder) against the untruncated series.
#include "mean_estimate.h"
#include "points.h"
#include "quorval.h"
#include "remainder/covariance.h"
#include "remainder/gaussian_stream.h"
#include "remainder/lattice.h"
#include "remainder/remainder.h"
#include "remainder/spectrum.h"
#include "remainder_reference.h"
#include "shared/draws.h"
#include "variogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using reference::pi;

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
        {0.1, 1.3, 399.0, "g tau = 39.9: contour integral"},
        {0.1, 1.3, 401.0, "g tau = 40.1: asymptotic series"},
        {2.0, 1.0, 400.0, "g tau = 800, s = 1"},
        {0.5, 1.6, 10.0, "s = 1.6"},
        {0.05, 2.4, 30.0, "s above 2, finite only with a cut-off"},
        {1.0, 0.2, 1e4, "g tau = 1e4, s = 0.2"},
    };
    for (const structure_case &c : cases) {
        const double expected = reference::line_structure(c.tau, c.s, c.cutoff);
        const double got = quorval::remainder::line_structure(c.tau, c.s, c.cutoff, {});
        EXPECT_NEAR(got, expected, 1e-7 * expected) << c.what;
    }
}

// The terms N1+1..N2 of the seeded series themselves: for any fixed index
// range, E[sum over those terms] = E[int_{Gamma_N1}^{Gamma_N2}] of the same
// integrand (the density of Gamma_i at w is P(N(w) = i - 1)), so the
// covariance of core_*_seeded(N2) - core_*_seeded(N1) over seeds is the mean
// of the formula at Gamma_N1 minus the formula at Gamma_N2.
TEST(RemainderCovariance, FormulaMatchesTheSeriesOwnTermsBeyondN)
{
    const std::vector<double> t = {0.05, 0.3, 0.7}, h = {0.5, 0.35, 0.6};
    const int n = 3, first = 50, last = 4000, replicates = 2000;
    std::vector<mean_estimate> product(n * n);
    std::vector<double> formula(n * n, 0.0);
    const quorval::remainder::tail_nodes nodes;
    auto covariance = [&](int j, int l, double g) {
        const double s = h[j] + h[l];
        return line_covariance(
            [&](double tau) { return quorval::remainder::line_structure(tau, s, g, nodes); },
            t[j], t[l]);
    };
    for (int seed = 1; seed <= replicates; ++seed) {
        std::vector<double> head(n, 0.0), longer(n, 0.0);
        core_1d_seeded(h.data(), t.data(), &first, &n, head.data(), &seed);
        core_1d_seeded(h.data(), t.data(), &last, &n, longer.data(), &seed);
        const auto u = static_cast<std::uint32_t>(seed);
        const double g1 = quorval::replay_arrival(u, first);
        const double g2 = quorval::replay_arrival(u, last);
        for (int j = 0; j < n; ++j)
            for (int l = 0; l <= j; ++l) {
                product[j * n + l].add((longer[j] - head[j]) * (longer[l] - head[l]));
                formula[j * n + l] += (covariance(j, l, g1) - covariance(j, l, g2)) / replicates;
            }
    }
    for (int j = 0; j < n; ++j)
        for (int l = 0; l <= j; ++l) {
            const mean_estimate &p = product[j * n + l];
            EXPECT_LT(std::fabs((p.mean() - formula[j * n + l]) / p.error()), 4.0)
                << "points " << j << ", " << l << " series " << p.mean() << " formula "
                << formula[j * n + l];
        }
}

TEST(RemainderCovariance, GridFormulaMatchesTheSeriesOwnTermsBeyondN)
{
    const std::vector<double> x = {0.05, 0.3}, y = {0.0, 0.2};
    const std::vector<double> h = {0.4, 0.4, 0.4, 0.4};
    const int n_x = 2, n_y = 2, first = 200, last = 5000, replicates = 2000;
    std::vector<mean_estimate> product(16);
    double mean_first = 0.0, mean_last = 0.0;
    for (int seed = 1; seed <= replicates; ++seed) {
        std::vector<double> head(4, 0.0), longer(4, 0.0);
        core_2d_seeded(h.data(), x.data(), y.data(), &first, &n_x, &n_y, head.data(), &seed);
        core_2d_seeded(h.data(), x.data(), y.data(), &last, &n_x, &n_y, longer.data(), &seed);
        const auto u = static_cast<std::uint32_t>(seed);
        mean_first += quorval::replay_arrival(u, first) / replicates;
        mean_last += quorval::replay_arrival(u, last) / replicates;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b <= a; ++b)
                product[a * 4 + b].add((longer[a] - head[a]) * (longer[b] - head[b]));
    }
    // At the mean cut-offs: Gamma_N varies by N^-1/2 of itself, which moves
    // the mean of the formula by O(1/N), below 1 % here.
    auto covariance = [&](int a, int b, double g) {
        const double rho = std::sqrt(g / pi), s = 0.8;
        return grid_covariance(
            [&](double tau) { return reference::grid_structure(tau, s, rho); }, x[a / 2],
            y[a % 2], x[b / 2], y[b % 2]);
    };
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b) {
            const double expected = covariance(a, b, mean_first) - covariance(a, b, mean_last);
            const mean_estimate &p = product[a * 4 + b];
            EXPECT_LT(std::fabs((p.mean() - expected) / p.error()), 4.0)
                << "nodes " << a << ", " << b << " series " << p.mean() << " formula " << expected;
        }
}

// ------------------------------------------------- the folded spectrum ----

// The folded mass of the bin [c -+ bin/2] by brute force in long double:
// every alias c + m period (both signs of c) up to `aliases` of them
// integrated on its own, the rest by the Euler-Maclaurin form of a plain
// power sum, whose terms there are smooth to far below the rounding.
long double reference_folded_mass(double c, double bin, double period, double cutoff, double a)
{
    static const long double node[4] = {0.1834346424956498L, 0.5255324099163290L,
                                        0.7966664774136267L, 0.9602898564975363L};
    static const long double weight[4] = {0.3626837833783620L, 0.3137066458778873L,
                                          0.2223810344533745L, 0.1012285362903763L};
    const long double la = a, half = 0.5L * bin;
    const auto mass = [&](long double lo, long double hi) -> long double {
        lo = std::max(lo, static_cast<long double>(cutoff));
        if (hi <= lo)
            return 0.0L;
        const long double mid = 0.5L * (lo + hi), radius = 0.5L * (hi - lo);
        if (radius > 1e-2L * mid) // no cancellation left to fear
            return (std::pow(lo, 1.0L - la) - std::pow(hi, 1.0L - la)) / (la - 1.0L);
        long double sum = 0.0L;
        for (int i = 0; i < 4; ++i)
            sum += weight[i] * (std::pow(mid - radius * node[i], -la) +
                                std::pow(mid + radius * node[i], -la));
        return radius * sum;
    };
    const int aliases = 2000;
    long double total = 0.0L;
    for (const double side : {c, -c}) {
        for (int m = side > 0.0 ? 0 : 1; m <= aliases; ++m) {
            const long double centre = side + static_cast<long double>(m) * period;
            total += mass(centre - half, centre + half);
        }
        // Beyond: the sum over m > aliases of g(m), g(x) = bin (side + x
        // period)^-a (the bins' own curvature is 1e-17 of it there), by the
        // midpoint form from x = aliases + 1/2: the integral beyond x, plus
        // g'(x) / 24, minus 7 g'''(x) / 5760.
        const long double x = aliases + 0.5L, z = side + x * period;
        const long double power = bin * std::pow(z, -la);
        const long double first = -la * period / z;
        const long double third = -la * (la + 1.0L) * (la + 2.0L) * period * period * period /
                                  (z * z * z);
        total += power * z / (period * (la - 1.0L)) + power * first / 24.0L -
                 7.0L * power * third / 5760.0L;
    }
    return total;
}

TEST(RemainderSpectrum, LineFoldedMassMatchesTheAliasSumsOneByOne)
{
    // Lattice spacing 1 (period 2 pi); M bins; cut-offs below the first
    // alias cell's centre (short heads), in it (the default head) and
    // several cells out (long heads); bins at 0, next to it, around the
    // cut-off's images, across the cell and at its edge.
    using quorval::remainder::line_spectrum;
    const double period = 2.0 * reference::pi;
    struct bins_case {
        int m;
        double cutoff_over_period;
    } cases[] = {{16, 0.3}, {16, 0.64}, {1000, 0.3}, {1000, 0.64}, {1000, 3.7}, {16464, 0.64},
                 {16464, 0.02}, {3000000, 0.64}};
    for (const bins_case &b : cases) {
        line_spectrum spectrum;
        spectrum.bin = period / b.m;
        spectrum.period = period;
        spectrum.cutoff = b.cutoff_over_period * period;
        std::vector<double> centres;
        for (double k : {0.0, 1.0, 2.0, 7.0, 600.0, 0.5 * b.m - 1.0, 0.5 * b.m})
            if (k <= 0.5 * b.m)
                centres.push_back(k * spectrum.bin);
        // Between the far aliases' interpolation nodes.
        for (double share : {0.07, 0.19, 0.31, 0.43})
            centres.push_back(std::floor(share * b.m) * spectrum.bin);
        const double image = std::fmod(spectrum.cutoff, period);
        for (double offset : {-1.0, -0.5, 0.0, 0.5, 1.0})
            for (double at : {image, period - image}) {
                const double k = std::nearbyint(at / spectrum.bin + offset);
                if (k >= 0.0 && k <= 0.5 * b.m)
                    centres.push_back(k * spectrum.bin);
            }
        ASSERT_LE(centres.size(), static_cast<std::size_t>(line_spectrum::block_bins));
        line_spectrum::bin_block block;
        spectrum.aliases_of(centres.data(), static_cast<int>(centres.size()), block);
        for (double a : {1.2, 2.0, 2.6, 4.6}) {
            double mass[line_spectrum::block_bins];
            spectrum.folded_masses(block, a, spectrum.far_aliases(a), mass);
            for (std::size_t i = 0; i < centres.size(); ++i) {
                const long double expected = reference_folded_mass(
                    centres[i], spectrum.bin, period, spectrum.cutoff, a);
                const double error = static_cast<double>(std::fabs(mass[i] - expected) / expected);
                EXPECT_LT(error, 2e-8) << "M " << b.m << ", cutoff " << b.cutoff_over_period
                                       << " periods, bin " << centres[i] / spectrum.bin
                                       << ", a " << a << ": " << mass[i] << " against "
                                       << static_cast<double>(expected);
            }
        }
    }
}

TEST(RemainderBins, GridMassesByRowsKeepTheWholeQuadrantsBits)
{
    // Threads fill a quadrant's masses by blocks of rows from one node
    // table: any blocks, however they fall on the rows the interpolation
    // takes at once or on the vector lanes, give the bits of the whole
    // quadrant at once. Equal periods take the interpolated aliases, very
    // unequal ones the exact folded sums.
    struct quadrant_case {
        const char *what;
        double delta_x, delta_y, radius;
        std::int64_t m_x, m_y;
    } cases[] = {{"equal periods", 1.0 / 63, 1.0 / 63, 60.0, 72, 72},
                 {"unequal periods", 1.0 / 4, 1.0 / 255, 20.0, 8, 270}};
    const double two_pi = 6.283185307179586;
    for (const quadrant_case &c : cases) {
        const quorval::remainder::grid_spectrum spectrum(
            two_pi / (static_cast<double>(c.m_x) * c.delta_x),
            two_pi / (static_cast<double>(c.m_y) * c.delta_y), two_pi / c.delta_x,
            two_pi / c.delta_y, c.radius);
        const std::int64_t q_x = c.m_x / 2 + 1, q_y = c.m_y / 2 + 1, cells = q_x * q_y;
        std::vector<double> log_radius2(static_cast<std::size_t>(cells));
        spectrum.prepare_quadrant(q_y, 0, q_x, log_radius2.data());
        const std::int64_t table = quorval::remainder::grid_spectrum::node_table_size(q_y);
        std::vector<double> workspace(static_cast<std::size_t>(
            quorval::remainder::grid_spectrum::quadrant_workspace(q_y)));
        std::vector<double> scratch(static_cast<std::size_t>(
            quorval::remainder::grid_spectrum::row_scratch_size(q_y)));
        for (double a : {2.4, 3.6}) { // a = 2h + 2
            std::vector<double> whole(static_cast<std::size_t>(cells), -1.0);
            spectrum.fill_quadrant(a, q_x, q_y, log_radius2.data(), whole.data(),
                                   workspace.data());
            std::vector<double> nodes(static_cast<std::size_t>(table));
            spectrum.fill_node_table(a, q_x, q_y, nodes.data());
            std::vector<double> rows(static_cast<std::size_t>(cells), -1.0);
            // Blocks of 1, 2, 3, ... rows, backwards, the last one what is left.
            std::vector<std::int64_t> ends{q_x};
            for (std::int64_t size = 1; ends.back() - size > 0; ++size)
                ends.push_back(ends.back() - size);
            ends.push_back(0);
            for (std::size_t b = 0; b + 1 < ends.size(); ++b)
                spectrum.fill_rows(a, q_x, q_y, log_radius2.data(), nodes.data(), ends[b + 1],
                                   ends[b], rows.data(), scratch.data());
            for (std::int64_t cell = 0; cell < cells; ++cell) {
                ASSERT_TRUE(std::isfinite(whole[cell])) << c.what << ", a " << a << ", cell " << cell;
                ASSERT_EQ(whole[cell], rows[cell]) << c.what << ", a " << a << ", cell " << cell;
            }
        }
    }
}

// --------------------------------------------- the lattice's covariance ----

// Largest error of the complete realisation's variogram, over lattice lags
// 1..span: the lattice part's model variogram 2 (c[0] - c[l]) against
// 4 D(l delta) above the lattice's cut-off, relative to the untruncated
// variogram at that lag.
double line_model_error(int n, double h, double cutoff)
{
    const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1));
    const auto axis = lattice(t);
    std::vector<double> c(1 << 22);
    double lattice_cutoff = 0.0;
    const std::int64_t m = quorval::remainder::line_lattice_covariance(
        axis, cutoff, h, c.data(), static_cast<std::int64_t>(c.size()), lattice_cutoff);
    EXPECT_GT(m, 0);
    double worst = 0.0;
    for (int lag = 1; lag < n; lag = lag < 8 ? lag + 1 : lag * 5 / 4) {
        const double tau = lag * axis.delta;
        const double model = 2.0 * (c[0] - c[lag]);
        const double formula = 4.0 * reference::line_structure(tau, 2.0 * h, lattice_cutoff);
        worst = std::max(worst, std::fabs(model - formula) / reference::line_variogram(h, tau));
    }
    return worst;
}

TEST(RemainderLattice, LineCovarianceWithinAThousandthAtEveryLag)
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

// Both axes span [0, 1]; n_x != n_y gives unequal periods.
double grid_model_error(int n_x, int n_y, double h, double n_terms)
{
    const auto axis_x = lattice(spaced(n_x, 0.0, 1.0 / (n_x - 1)));
    const auto axis_y = lattice(spaced(n_y, 0.0, 1.0 / (n_y - 1)));
    std::vector<double> c(1 << 22);
    std::int64_t m_x = 0, m_y = 0;
    double rho = 0.0;
    EXPECT_TRUE(quorval::remainder::grid_lattice_covariance(
        axis_x, axis_y, n_terms, h, c.data(), static_cast<std::int64_t>(c.size()), m_x, m_y, rho));
    double worst = 0.0;
    const int lags[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 3}, {4, 0}, {5, 2}, {8, 8},
                           {16, 0}, {13, 7}, {n_x / 2, 0}, {0, n_y / 2}, {n_x / 2, n_y / 2},
                           {n_x - 1, 0}, {n_x - 1, n_y - 1}};
    for (const auto &lag : lags) {
        if (lag[0] >= n_x || lag[1] >= n_y)
            continue;
        const double tau = std::hypot(lag[0] * axis_x.delta, lag[1] * axis_y.delta);
        const double model = 2.0 * (c[0] - c[lag[0] * m_y + lag[1]]);
        const double formula = 4.0 * reference::grid_structure(tau, 2.0 * h, rho);
        worst = std::max(worst, std::fabs(model - formula) / reference::grid_variogram(h, tau));
    }
    return worst;
}

TEST(RemainderLattice, GridCovarianceWithinAThousandthAtEveryLag)
{
    const int n = 65;
    const double delta = 1.0 / (n - 1);
    for (double h : {0.1, 0.3, 0.5})
        for (double per_cell : {0.1, 1.0, 100.0}) {
            // per_cell * pi / delta^2 terms: the default head is 1.
            const double n_terms = per_cell * pi / (delta * delta);
            const double error = grid_model_error(n, n, h, n_terms);
            std::printf("grid h=%.1f N*delta^2/pi=%g: worst variogram error %.2e\n", h, per_cell,
                        error);
            EXPECT_LT(error, 1e-3) << "h " << h << " head " << per_cell;
        }
}

// Spacings 2, 1.5 and 50 times apart (a 5 x 256 grid once drew negative
// masses there, and NaN at every node).
TEST(RemainderLattice, UnequalSpacingsKeepTheCovariance)
{
    const int shapes[][2] = {{33, 65}, {65, 44}, {5, 256}};
    for (const auto &shape : shapes)
        for (double h : {0.2, 0.8})
            for (double n_terms : {30.0, 100.0, 3000.0}) {
                const double error = grid_model_error(shape[0], shape[1], h, n_terms);
                // The equal grid's worst, 9e-4 at the smallest head, grows
                // to 1.3e-3 on 65 x 44: still far inside the 1 % promised.
                EXPECT_LT(error, 2e-3)
                    << shape[0] << " x " << shape[1] << " h " << h << " N " << n_terms;
            }
}

// ------------------------------------------------------------ draws ----

int line_remainder(const std::vector<double> &h, const std::vector<double> &t, int n_terms,
                   int seed, std::vector<double> &out)
{
    const int n = static_cast<int>(t.size());
    return core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
}

int grid_remainder(const std::vector<double> &h, const std::vector<double> &x,
                   const std::vector<double> &y, int n_terms, int seed, std::vector<double> &out)
{
    const int n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size());
    return core_2d_remainder(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed);
}

// The line formula at t_j, t_l for the cut-off g.
double line_formula(double h_j, double h_l, double t_j, double t_l, double g)
{
    const double s = h_j + h_l;
    return line_covariance([&](double tau) { return reference::line_structure(tau, s, g); },
                           t_j, t_l);
}

struct line_draws_case {
    const char *what;
    std::vector<double> t, h;
    int n_terms;
};

// The stream's normals against Box-Muller in long double on the same
// uniforms (normal i takes uniforms 2i and 2i + 1), and the same bits
// however the draws are skipped to: from the start, within a block of
// normals already made and past it.
TEST(RemainderDraws, NormalsFollowTheirUniformsWhateverTheSkips)
{
    using quorval::remainder::gaussian_stream;
    constexpr int count = 300;
    constexpr std::uint32_t seed = 11;
    std::uint64_t state = 0;
    {
        std::uint64_t z = (seed ^ gaussian_stream::gaussian_tag) + (std::uint64_t{1} << 32);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        state = z ^ (z >> 31);
    }
    auto uniform = [&state] {
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        return (static_cast<long double>(z >> 11) + 0.5L) * 0x1.0p-53L;
    };
    gaussian_stream whole(seed, 1);
    std::vector<double> re(count), im(count);
    for (int i = 0; i < count; ++i) {
        whole.complex_normal(re[i], im[i]);
        const long double radius = std::sqrt(-std::log(uniform()));
        const long double angle = 2.0L * 3.141592653589793238462643383279502884L * uniform();
        EXPECT_NEAR(re[i], static_cast<double>(radius * std::cos(angle)), 2e-15 * (1.0 + radius));
        EXPECT_NEAR(im[i], static_cast<double>(radius * std::sin(angle)), 2e-15 * (1.0 + radius));
    }
    for (int start : {0, 1, 63, 64, 65, 127, 200}) {
        gaussian_stream skipped(seed, 1);
        skipped.skip(static_cast<std::uint64_t>(start));
        for (int i = start; i < count; ++i) {
            double r, m;
            skipped.complex_normal(r, m);
            ASSERT_EQ(r, re[i]) << "skipped to " << start << ", normal " << i;
            ASSERT_EQ(m, im[i]) << "skipped to " << start << ", normal " << i;
        }
    }
    // Draws and skips in turn: within the block made, then across blocks.
    gaussian_stream mixed(seed, 1);
    int at = 0;
    for (int skip : {5, 50, 3, 100, 0, 70}) {
        for (int i = 0; i < 4; ++i, ++at)
            ASSERT_EQ(mixed.real_normal(), 1.4142135623730951 * re[at]) << "normal " << at;
        mixed.skip(static_cast<std::uint64_t>(skip));
        at += skip;
    }
}

// E[R_j R_l] over seeds against the mean of the formula at each seed's own
// cut-off, for every pair of points.
TEST(RemainderDraws, LineMatchesItsCovariance)
{
    const std::vector<line_draws_case> cases = {
        {"lattice, constant h", spaced(9, 0.0, 0.125), std::vector<double>(9, 0.3), 64},
        {"lattice off the origin, h varying", spaced(6, -0.5, 0.25),
         {0.2, 0.35, 0.5, 0.65, 0.8, 0.3}, 200},
        {"window off the origin's lattice", spaced(8, 0.1, 1.0 / 64.0),
         std::vector<double>(8, 0.3), 2000},
        {"symmetric window, even count, h varying", spaced(8, -0.35, 0.1),
         {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.25}, 300},
        {"corner one spacing from the origin", spaced(6, 0.05, 0.05), std::vector<double>(6, 0.5),
         400},
        {"window far from the origin", spaced(6, 10.0, 0.05), std::vector<double>(6, 0.3), 400},
        {"far window on the origin's lattice", spaced(6, 20.0, 0.05), std::vector<double>(6, 0.7),
         400},
        {"offset window, short head", spaced(6, 0.37, 0.1), std::vector<double>(6, 0.4), 5},
        {"offset window, whole process", spaced(6, 0.37, 0.1), {0.3, 0.3, 0.5, 0.5, 0.7, 0.7}, 0},
        {"offset window, descending", spaced(7, 0.93, -0.11), std::vector<double>(7, 0.2), 100},
        {"dense: irregular points, h varying", {0.013, 0.2, 0.21, 0.5, 0.77, 1.3, -0.4},
         {0.1, 0.3, 0.5, 0.7, 0.9, 0.3, 0.6}, 50},
        {"dense: whole process", {0.1, 0.35, 0.9, -0.2}, {0.3, 0.5, 0.7, 0.4}, 0},
    };
    const int replicates = 2000;
    for (const line_draws_case &c : cases) {
        const std::size_t n = c.t.size();
        std::vector<mean_estimate> product(n * n);
        std::vector<double> formula(n * n, 0.0);
        const int stride = c.n_terms == 0 || c.n_terms >= 100 ? 200 : 10;
        for (int seed = 1; seed <= replicates; ++seed) {
            std::vector<double> r(n, 0.0);
            ASSERT_EQ(line_remainder(c.h, c.t, c.n_terms, seed, r), 0) << c.what;
            const double g = quorval::replay_arrival(static_cast<std::uint32_t>(seed),
                                                               c.n_terms);
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t l = 0; l <= j; ++l) {
                    product[j * n + l].add(r[j] * r[l]);
                    // The cut-off moves little between seeds of a long
                    // head: its formula at every 200th seed stands for its
                    // neighbours. A short head's moves more: every 10th.
                    if (seed % stride == 1 % stride)
                        formula[j * n + l] += line_formula(c.h[j], c.h[l], c.t[j], c.t[l], g) *
                                              stride / replicates;
                }
        }
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l <= j; ++l) {
                const mean_estimate &p = product[j * n + l];
                if (c.t[j] == 0.0 || c.t[l] == 0.0) {
                    EXPECT_EQ(p.mean(), 0.0) << c.what << ": the origin stays at 0";
                    continue;
                }
                const double z = (p.mean() - formula[j * n + l]) / p.error();
                EXPECT_LT(std::fabs(z), 4.0) << c.what << ": points " << j << ", " << l
                                             << " sample " << p.mean() << " formula "
                                             << formula[j * n + l];
            }
    }
}

// The grid's remainder at a few nodes, h varying along x, against the
// formula at the mean cut-off (Gamma_N varies by N^-1/2 between seeds; the
// mean of the formula differs from the formula at the mean by O(1/N)).
struct grid_draws_case {
    const char *what;
    std::vector<double> x, y;
    int n_terms;
};

TEST(RemainderDraws, GridMatchesItsCovariance)
{
    const std::vector<grid_draws_case> cases = {
        {"lattices through the origin", spaced(12, -0.25, 0.0625), spaced(10, 0.0, 0.0625), 804},
        {"window off both lattices", spaced(12, 0.1, 0.0625), spaced(10, 0.03, 0.0625), 804},
        {"symmetric window, even counts", spaced(12, -0.34375, 0.0625),
         spaced(10, -0.28125, 0.0625), 804},
        {"corner one spacing from the origin", spaced(12, 0.0625, 0.0625),
         spaced(10, 0.0625, 0.0625), 804},
        {"window far from the origin", spaced(12, 10.0, 0.0625), spaced(10, 3.01, 0.0625), 2000},
        {"unequal spacings off the lattices", spaced(12, 0.05, 0.04), spaced(10, -0.2, 0.1), 2000},
        {"off the lattices, short head", spaced(12, 0.1, 0.0625), spaced(10, 0.03, 0.0625), 30},
    };
    for (const grid_draws_case &c : cases) {
        const std::vector<double> &x = c.x, &y = c.y;
        std::vector<double> h(x.size() * y.size());
        for (std::size_t k = 0; k < x.size(); ++k)
            for (std::size_t l = 0; l < y.size(); ++l)
                h[k * y.size() + l] = 0.2 + 0.5 * static_cast<double>(k) / (x.size() - 1);
        const int nodes[][2] = {{4, 1}, {5, 0}, {0, 9}, {11, 9}, {7, 3}, {0, 0}};
        const int count = 6, replicates = 800;
        std::vector<mean_estimate> product(count * count);
        std::vector<double> formula(count * count, 0.0);
        for (int seed = 1; seed <= replicates; ++seed) {
            std::vector<double> r(h.size(), 0.0);
            ASSERT_EQ(grid_remainder(h, x, y, c.n_terms, seed, r), 0) << c.what;
            for (int a = 0; a < count; ++a)
                for (int b = 0; b <= a; ++b)
                    product[a * count + b].add(r[nodes[a][0] * y.size() + nodes[a][1]] *
                                               r[nodes[b][0] * y.size() + nodes[b][1]]);
            // Gamma_N varies by N^-1/2 between seeds: the formula at every
            // 200th seed's own cut-off stands for its neighbours, every
            // 40th for a short head's.
            const int stride = c.n_terms >= 100 ? 200 : 40;
            if (seed % stride != 1)
                continue;
            const double rho = std::sqrt(
                quorval::replay_arrival(static_cast<std::uint32_t>(seed), c.n_terms) / pi);
            for (int a = 0; a < count; ++a)
                for (int b = 0; b <= a; ++b) {
                    const double s = h[nodes[a][0] * y.size()] + h[nodes[b][0] * y.size()];
                    formula[a * count + b] +=
                        grid_covariance(
                            [&](double tau) { return reference::grid_structure(tau, s, rho); },
                            x[nodes[a][0]], y[nodes[a][1]], x[nodes[b][0]], y[nodes[b][1]]) *
                        stride / replicates;
                }
        }
        for (int a = 0; a < count; ++a)
            for (int b = 0; b <= a; ++b) {
                const mean_estimate &p = product[a * count + b];
                EXPECT_LT(std::fabs((p.mean() - formula[a * count + b]) / p.error()), 4.0)
                    << c.what << ": nodes " << a << ", " << b << " sample " << p.mean()
                    << " formula " << formula[a * count + b];
            }
    }
}

// ------------------------------------------- the complete realisation ----

void line_complete(const std::vector<double> &h, const std::vector<double> &t, int n_terms,
                   int seed, std::vector<double> &out)
{
    const int n = static_cast<int>(t.size());
    std::fill(out.begin(), out.end(), 0.0);
    if (n_terms > 0)
        core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &n_terms, &n, out.data(), &seed), 0);
}

void grid_complete(const std::vector<double> &h, const std::vector<double> &x,
                   const std::vector<double> &y, int n_terms, int seed, std::vector<double> &out)
{
    const int n_x = static_cast<int>(x.size()), n_y = static_cast<int>(y.size());
    std::fill(out.begin(), out.end(), 0.0);
    if (n_terms > 0)
        core_2d_fast(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(), &seed);
    ASSERT_EQ(core_2d_remainder(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(),
                                &seed),
              0);
}

// The log's name of one lag's estimate: "line h=0.2 N=12800 lag   4".
std::string lag_label(const char *shape, double h, int n_terms, int lag)
{
    char label[64];
    std::snprintf(label, sizeof label, "%s h=%.1f N=%d lag %3d", shape, h, n_terms, lag);
    return label;
}

// Mean squared increments at lags 1, 2, 4, ..., n/2 over the path, one
// estimate per replicate, against the untruncated variogram.
void expect_line_variogram(double h_value, int n_terms, int replicates, double fine_tolerance,
                           int first_seed)
{
    const int n = 129;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1)), h(n, h_value);
    std::vector<double> x(n);
    std::vector<mean_estimate> lag_means(7);
    for (int seed = first_seed; seed < first_seed + replicates; ++seed) {
        line_complete(h, t, n_terms, seed, x);
        for (int e = 0, lag = 1; e < 7; ++e, lag *= 2)
            lag_means[e].add(line_mean_square_increment(x, lag));
    }
    for (int e = 0, lag = 1; e < 7; ++e, lag *= 2)
        expect_closed_form(lag_means[e], reference::line_variogram(h_value, lag * t[1]),
                           lag <= 4 ? fine_tolerance : 0.0,
                           lag_label("line", h_value, n_terms, lag));
}

TEST(RemainderComplete, LineHasTheUntruncatedVariogramAtEveryLag)
{
    // A head of 100 terms per spacing, which alone is 13 % short at lag delta
    // for h = 0.2.
    // The head's law at large scales has heavy tails (its first terms), so
    // its sample variogram wanders more at h = 0.8.
    for (double h : {0.1, 0.2, 0.3, 0.5})
        expect_line_variogram(h, 12800, 200, 0.03, 1);
    expect_line_variogram(0.8, 12800, 200, 0.08, 1);
}

TEST(RemainderComplete, LineWholeProcessWithoutAHead)
{
    for (double h : {0.2, 0.5, 0.8})
        expect_line_variogram(h, 0, 1500, 0.02, 1000);
}

void expect_grid_variogram(double h_value, int n_terms, int replicates, double fine_tolerance)
{
    const int n = 33;
    const std::vector<double> x = spaced(n, 0.0, 1.0 / (n - 1));
    const std::vector<double> h(n * n, h_value);
    std::vector<double> f(n * n);
    std::vector<mean_estimate> lag_means(6);
    for (int seed = 1; seed <= replicates; ++seed) {
        grid_complete(h, x, x, n_terms, seed, f);
        for (int e = 0, lag = 1; e < 6; ++e, lag *= 2)
            lag_means[e].add(grid_mean_square_increment(f, n, lag));
    }
    for (int e = 0, lag = 1; e < 6; ++e, lag *= 2)
        expect_closed_form(lag_means[e], reference::grid_variogram(h_value, lag * x[1]),
                           lag <= 4 ? fine_tolerance : 0.0,
                           lag_label("grid", h_value, n_terms, lag));
}

// The complete process in windows users pick, off the origin: the
// variogram at lags delta, 2 delta, ... up to half the window, and the
// variance at the window's ends or corners, which checks its anchoring at
// the origin, against the untruncated closed forms. The head is the
// tool's default (quorval_default_terms), h = 0.3,
// where the head's law has a finite fourth moment.
struct window_case {
    const char *what;
    double start, end;
    int count;
};

// The log's name of a window's estimate: "[0.5, 1.5] lag 4".
std::string window_label(const char *what, const char *where, double at)
{
    char label[128];
    std::snprintf(label, sizeof label, "%s %s %g", what, where, at);
    return label;
}

TEST(RemainderComplete, LineWindowsOffTheOriginHaveTheUntruncatedLaw)
{
    const double h_value = 0.3;
    const std::vector<window_case> cases = {
        {"[0.5, 1.5]", 0.5, 1.5, 128},
        {"[-1, 1], even count", -1.0, 1.0, 128},
        {"[100, 101]", 100.0, 101.0, 128},
        {"a spacing from the origin", 1.0 / 128.0, 1.0, 128},
        {"[-3.3, -2.1], descending", -2.1, -3.3, 96},
    };
    for (const window_case &c : cases) {
        const int n = c.count;
        const double step = (c.end - c.start) / (n - 1);
        const std::vector<double> t = spaced(n, c.start, step), h(n, h_value);
        const int line = 1, none = 0, with_remainder = 1;
        const int n_terms =
            quorval_default_terms(&line, t.data(), &n, nullptr, &none, &with_remainder);
        std::vector<double> x(n);
        std::vector<mean_estimate> lags(7), ends(2);
        for (int seed = 1; seed <= 600; ++seed) {
            line_complete(h, t, n_terms, seed, x);
            for (int e = 0, lag = 1; e < 7 && 2 * lag <= n; ++e, lag *= 2)
                lags[e].add(line_mean_square_increment(x, lag));
            ends[0].add(x[0] * x[0]);
            ends[1].add(x[n - 1] * x[n - 1]);
        }
        for (int e = 0, lag = 1; e < 7 && 2 * lag <= n; ++e, lag *= 2)
            expect_closed_form(lags[e], reference::line_variogram(h_value, lag * step),
                               lag <= 4 ? 0.03 : 0.0, window_label(c.what, "lag", lag));
        for (int e = 0; e < 2; ++e) {
            const double at = e == 0 ? t[0] : t[n - 1];
            expect_closed_form(ends[e], reference::line_variogram(h_value, at), 0.0,
                               window_label(c.what, "Var X at", at));
        }
    }
}

TEST(RemainderComplete, GridWindowsOffTheOriginHaveTheUntruncatedLaw)
{
    const double h_value = 0.3;
    const std::vector<window_case> cases = {
        {"[-1, 1]^2, even count", -1.0, 1.0, 32},
        {"[0.1, 1.1]^2", 0.1, 1.1, 32},
        {"[10, 11]^2", 10.0, 11.0, 32},
        {"a spacing from the origin", 1.0 / 32.0, 1.0, 32},
    };
    for (const window_case &c : cases) {
        const int n = c.count;
        const double step = (c.end - c.start) / (n - 1);
        const std::vector<double> x = spaced(n, c.start, step), h(n * n, h_value);
        const int grid = 2, with_remainder = 1;
        const int n_terms =
            quorval_default_terms(&grid, x.data(), &n, x.data(), &n, &with_remainder);
        std::vector<double> f(n * n);
        std::vector<mean_estimate> lags(5), corners(4);
        const int corner[4] = {0, n - 1, (n - 1) * n, n * n - 1};
        // The corners' variances carry the head's heavy tails at large
        // scales: 1500 seeds hold them to about 3 %.
        const int replicates = 1500;
        for (int seed = 1; seed <= replicates; ++seed) {
            grid_complete(h, x, x, n_terms, seed, f);
            for (int e = 0, lag = 1; e < 5; ++e, lag *= 2)
                lags[e].add(grid_mean_square_increment(f, n, lag));
            for (int q = 0; q < 4; ++q)
                corners[q].add(f[corner[q]] * f[corner[q]]);
        }
        for (int e = 0, lag = 1; e < 5; ++e, lag *= 2)
            expect_closed_form(lags[e], reference::grid_variogram(h_value, lag * step),
                               lag <= 4 ? 0.03 : 0.0, window_label(c.what, "lag", lag));
        for (int q = 0; q < 4; ++q) {
            const double r = std::hypot(x[corner[q] / n], x[corner[q] % n]);
            expect_closed_form(corners[q], reference::grid_variogram(h_value, r), 0.0,
                               window_label(c.what, "Var X at radius", r));
        }
    }
}

TEST(RemainderComplete, GridWholeProcessWithoutAHead)
{
    for (double h : {0.3, 0.7})
        expect_grid_variogram(h, 0, 200, 0.03);
}

TEST(RemainderComplete, GridHasTheUntruncatedVariogramAtEveryLag)
{
    // The default head, pi / delta^2 terms, alone has 11 % of the lag-delta
    // variance at h = 0.3.
    for (double h : {0.1, 0.3, 0.5})
        expect_grid_variogram(h, 3217, 100, 0.03);
}

// ------------------------------------------------------ local exponent ----

// Second-order quadratic variations at lags 1 and 2 over a window, summed
// over replicates: h = log2(V2 / V1) / 2 for a locally self-similar path.
struct quadratic_variations {
    double at_one = 0.0, at_two = 0.0;
    void add(double before2, double before1, double centre, double after1, double after2)
    {
        const double one = after1 - 2.0 * centre + before1;
        const double two = after2 - 2.0 * centre + before2;
        at_one += one * one;
        at_two += two * two;
    }
    double exponent() const { return 0.5 * std::log2(at_two / at_one); }
};

TEST(RemainderLocalExponent, LineRampReadsItsOwnExponent)
{
    // A head of 4 terms per point: the remainder carries the fine scales.
    const int n = 1024, window = 128, replicates = 300;
    const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1));
    std::vector<double> h(n);
    for (int j = 0; j < n; ++j)
        h[j] = 0.2 + 0.6 * j / (n - 1.0);
    std::vector<quadratic_variations> windows(n / window);
    std::vector<double> x(n);
    for (int seed = 1; seed <= replicates; ++seed) {
        line_complete(h, t, 4 * n, seed, x);
        for (int j = 2; j + 2 < n; ++j)
            windows[j / window].add(x[j - 2], x[j - 1], x[j], x[j + 1], x[j + 2]);
    }
    for (std::size_t w = 0; w < windows.size(); ++w) {
        // The window's exponents span 0.075; its centre is their mean.
        const double true_h = 0.5 * (h[w * window] + h[w * window + window - 1]);
        EXPECT_NEAR(windows[w].exponent(), true_h, 0.03) << "window at " << w * window;
    }
}

TEST(RemainderLocalExponent, GridRampReadsItsOwnExponentAlongBothAxes)
{
    // h from 0.2 to 0.8 along x, constant along y; the default head.
    const int n = 64, band = 8, replicates = 40;
    const std::vector<double> x = spaced(n, 0.0, 1.0 / (n - 1));
    std::vector<double> h(n * n);
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
            h[k * n + l] = 0.2 + 0.6 * k / (n - 1.0);
    std::vector<quadratic_variations> along_x(n / band), along_y(n / band);
    std::vector<double> f(n * n);
    for (int seed = 1; seed <= replicates; ++seed) {
        grid_complete(h, x, x, static_cast<int>(pi * (n - 1) * (n - 1)), seed, f);
        for (int k = 2; k + 2 < n; ++k)
            for (int l = 0; l < n; ++l) {
                along_x[k / band].add(f[(k - 2) * n + l], f[(k - 1) * n + l], f[k * n + l],
                                      f[(k + 1) * n + l], f[(k + 2) * n + l]);
            }
        for (int k = 0; k < n; ++k)
            for (int l = 2; l + 2 < n; ++l)
                along_y[k / band].add(f[k * n + l - 2], f[k * n + l - 1], f[k * n + l],
                                      f[k * n + l + 1], f[k * n + l + 2]);
    }
    // A band's exponents span 0.08; the estimate reads their mean, over the
    // rows that have both neighbours along x.
    auto mean_h = [&](int first, int last) { return 0.2 + 0.3 * (first + last) / (n - 1.0); };
    for (int b = 0; b < n / band; ++b) {
        const int first = b * band, last = first + band - 1;
        EXPECT_NEAR(along_x[b].exponent(), mean_h(std::max(first, 2), std::min(last, n - 3)), 0.03)
            << "rows from " << first;
        EXPECT_NEAR(along_y[b].exponent(), mean_h(first, last), 0.03) << "rows from " << first;
    }
}

// ----------------------------------------------------------- contract ----

// The table budgets and team sizes a lattice's work is shared by: the
// tables off and on, one thread and teams of an odd and an even size.
struct work_split {
    std::size_t budget;
    int threads;
};
const work_split work_splits[] = {{0, 1},
                                  {0, 3},
                                  {quorval::remainder::lattice_table_budget, 2},
                                  {quorval::remainder::lattice_table_budget, 7}};

TEST(RemainderContract, TablesAndThreadsLeaveTheLinesBits)
{
    // With h varying the components' amplitudes are tabulated once while
    // they fit the budget, and recomputed per FFT beyond it; teams share the
    // bins and the points by ranges. Neither may change a bit. Lattices with
    // an odd and an even rank, a head and none, constant h, and one long
    // enough for several ranges of bins and of points.
    struct table_case {
        const char *what;
        int n;
        double low, high;
        int n_terms;
        double start = 0.0;
    } cases[] = {{"ramp 0.2 to 0.8, default head", 3000, 0.2, 0.8, 4 * 2999},
                 {"ramp 0.4 to 0.6, long head", 777, 0.4, 0.6, 100000},
                 {"ramp 0.1 to 0.9, no head", 500, 0.1, 0.9, 0},
                 {"constant h", 5000, 0.3, 0.3, 4 * 4999},
                 {"ramp 0.2 to 0.8, 10 000 points", 10000, 0.2, 0.8, 4 * 9999},
                 {"ramp off the origin, drawn jointly", 9000, 0.2, 0.8, 4 * 8999, -0.4999},
                 {"ramp far from the origin", 9000, 0.2, 0.8, 4 * 8999, 50.3}};
    for (const table_case &c : cases) {
        const std::vector<double> t = spaced(c.n, c.start, 1.0 / (c.n - 1));
        const std::vector<double> h = spaced(c.n, c.low, (c.high - c.low) / (c.n - 1));
        const quorval::remainder::lattice_axis axis = lattice(t);
        const double cutoff = quorval::replay_arrival(5, c.n_terms);
        std::vector<double> alone(c.n, 0.0);
        ASSERT_EQ(quorval::remainder::line_on_lattice(5, h.data(), t.data(), c.n, axis, cutoff,
                                                      alone.data(),
                                                      quorval::remainder::lattice_table_budget, 1),
                  0) << c.what;
        for (const work_split &way : work_splits) {
            std::vector<double> shared(c.n, 0.0);
            ASSERT_EQ(quorval::remainder::line_on_lattice(5, h.data(), t.data(), c.n, axis,
                                                          cutoff, shared.data(), way.budget,
                                                          way.threads),
                      0) << c.what;
            for (int j = 0; j < c.n; ++j)
                ASSERT_EQ(alone[j], shared[j]) << c.what << ", budget " << way.budget << ", "
                                               << way.threads << " threads, point " << j;
        }
    }
}

TEST(RemainderContract, TablesAndThreadsLeaveTheGridsBits)
{
    // Within the budget the grid draws its white noise once for all FFTs
    // and fills every component's amplitudes before the first; beyond it
    // each FFT draws its own and fills its pair's. Teams share every phase
    // by rows. Neither may change a bit: a ramp along x, one along both
    // axes with unequal spacings and no head, constant h, and a grid whose
    // FFT is large enough to run by rows and column blocks.
    struct table_case {
        const char *what;
        int n_x, n_y;
        double low, high;
        int n_terms;
        double start_x = 0.0, start_y = 0.0;
    } cases[] = {{"ramp along x, default head", 48, 48, 0.2, 0.8, 3 * 47 * 47},
                 {"ramp along both, 20 x 33, no head", 20, 33, 0.3, 0.7, 0},
                 {"constant h", 24, 24, 0.5, 0.5, 1000},
                 {"ramp along both, split FFT", 240, 240, 0.2, 0.8, 239 * 239},
                 {"off the origin, drawn jointly, split FFT", 240, 240, 0.2, 0.8, 239 * 239,
                  -0.5001, 0.013},
                 {"far from the origin", 64, 48, 0.2, 0.8, 3 * 63 * 63, 20.01, -7.0}};
    for (const table_case &c : cases) {
        const std::vector<double> x = spaced(c.n_x, c.start_x, 1.0 / (c.n_x - 1));
        const std::vector<double> y = spaced(c.n_y, c.start_y, 1.0 / (c.n_y - 1));
        std::vector<double> h(static_cast<std::size_t>(c.n_x) * c.n_y);
        for (int k = 0; k < c.n_x; ++k)
            for (int l = 0; l < c.n_y; ++l)
                h[static_cast<std::size_t>(k) * c.n_y + l] =
                    c.low + (c.high - c.low) * (k + l) / (c.n_x + c.n_y - 2.0);
        const double cutoff = quorval::replay_arrival(9, c.n_terms);
        std::vector<double> alone(h.size(), 0.0);
        ASSERT_EQ(quorval::remainder::grid_on_lattice(9, h.data(), c.n_x, c.n_y, lattice(x),
                                                      lattice(y), cutoff, alone.data(),
                                                      quorval::remainder::lattice_table_budget, 1),
                  0) << c.what;
        for (const work_split &way : work_splits) {
            std::vector<double> shared(h.size(), 0.0);
            ASSERT_EQ(quorval::remainder::grid_on_lattice(9, h.data(), c.n_x, c.n_y, lattice(x),
                                                          lattice(y), cutoff, shared.data(),
                                                          way.budget, way.threads),
                      0) << c.what;
            for (std::size_t j = 0; j < h.size(); ++j)
                ASSERT_EQ(alone[j], shared[j]) << c.what << ", budget " << way.budget << ", "
                                               << way.threads << " threads, node " << j;
        }
    }
}

TEST(RemainderContract, GridTakesTheFewestComponentsTheCheckAllows)
{
    // The grid's interpolation in h tries ranks upward from the
    // exponentials' own, each checked on the amplitudes before any FFT,
    // and takes the pole's guarded rank unchecked only where none below it
    // holds. A ramp over [0.2, 0.8] holds with 10 (the check reads 4e-7
    // there, 1.5e-6 with 9), three fewer than the pole's bound; a narrower
    // range needs fewer, a wider one more, constant h one. A ramp along x
    // on a 48-square grid at the default head.
    struct rank_case {
        double low, high;
        int fewest, most;
    } cases[] = {{0.5, 0.5, 1, 1}, {0.45, 0.55, 2, 6}, {0.2, 0.8, 9, 11}, {0.05, 0.95, 12, 40}};
    const int side = 48;
    const std::vector<double> x = spaced(side, 0.0, 1.0 / (side - 1));
    const double cutoff = quorval::replay_arrival(9, 3 * 47 * 47);
    int previous = 0;
    for (const rank_case &c : cases) {
        std::vector<double> h(static_cast<std::size_t>(side) * side), out(h.size(), 0.0);
        for (int k = 0; k < side; ++k)
            for (int l = 0; l < side; ++l)
                h[static_cast<std::size_t>(k) * side + l] =
                    c.low + (c.high - c.low) * k / (side - 1.0);
        int components = 0;
        ASSERT_EQ(quorval::remainder::grid_on_lattice(9, h.data(), side, side, lattice(x),
                                                      lattice(x), cutoff, out.data(),
                                                      quorval::remainder::lattice_table_budget, 1,
                                                      &components),
                  0)
            << c.low << " to " << c.high;
        EXPECT_GE(components, c.fewest) << c.low << " to " << c.high;
        EXPECT_LE(components, c.most) << c.low << " to " << c.high;
        EXPECT_GT(components, previous) << "wider ranges take more components";
        previous = components;
    }
}

TEST(RemainderContract, LineTakesTheFewestComponentsTheCheckAllows)
{
    // The line's ranks go up one at a time from the exponentials' own,
    // each checked on the amplitudes before its transforms, to the pole's
    // guarded rank: at the default head with h over [0.2, 0.8] the first
    // try (9) holds at 4096 points and misses at 65 536, where 10 hold
    // (the guarded rank, taken before, is 13). Constant h takes one.
    struct rank_case {
        int n;
        double low, high;
        int components;
    } cases[] = {{4096, 0.2, 0.8, 9}, {65536, 0.2, 0.8, 10}, {4096, 0.3, 0.3, 1}};
    for (const rank_case &c : cases) {
        const std::vector<double> t = spaced(c.n, 0.0, 1.0 / (c.n - 1));
        std::vector<double> h(t.size()), out(t.size(), 0.0);
        for (int j = 0; j < c.n; ++j)
            h[j] = c.low + (c.high - c.low) * j / (c.n - 1.0);
        const int line = 1, with_remainder = 1;
        const int n_terms = quorval_default_terms(&line, t.data(), &c.n, nullptr, nullptr,
                                                  &with_remainder);
        int components = 0;
        ASSERT_EQ(quorval::remainder::line_on_lattice(
                      9, h.data(), t.data(), c.n, lattice(t), quorval::replay_arrival(9, n_terms),
                      out.data(), quorval::remainder::lattice_table_budget, 1, &components),
                  0)
            << c.n << " points, " << c.low << " to " << c.high;
        EXPECT_EQ(components, c.components) << c.n << " points, " << c.low << " to " << c.high;
    }
}

TEST(RemainderContract, SameSeedSameBitsAddedIntoOut)
{
    const std::vector<double> t = spaced(100, 0.0, 0.01), h(100, 0.35);
    std::vector<double> first(100, 1.0), second(100, 1.0), fresh(100, 0.0), other(100, 0.0);
    ASSERT_EQ(line_remainder(h, t, 1000, 7, first), 0);
    ASSERT_EQ(line_remainder(h, t, 1000, 7, second), 0);
    ASSERT_EQ(line_remainder(h, t, 1000, 7, fresh), 0);
    ASSERT_EQ(line_remainder(h, t, 1000, 8, other), 0);
    for (int j = 1; j < 100; ++j) {
        EXPECT_EQ(first[j], second[j]);
        EXPECT_EQ(first[j], 1.0 + fresh[j]) << "adds into out, unscaled";
        EXPECT_NE(fresh[j], other[j]);
    }
    EXPECT_EQ(fresh[0], 0.0) << "R(0) = 0";
}

TEST(RemainderContract, APointsValueDependsOnlyOnItsOwnExponent)
{
    // The low rank in h shares one white noise: where a varying-h path has
    // h = probe, it is the constant-h path at the probe up to the
    // interpolation error in h (1e-6 of the amplitudes by design). Probes
    // next to the lowest exponent, where the interpolation is weakest, with
    // heads of the usual length (the exponentials' rank holds) and short
    // heads over wide ranges (it does not, and the guarded rank takes over:
    // without it the amplitudes were 1e-3 off).
    // (Heads short of a few wavelengths over the span leave a band to
    // quadrature nodes, whose grading follows the highest exponent: those
    // are not compared.)
    struct probe_case {
        const char *what;
        int n;
        double low, high, probe, line_terms_per_point, grid_terms_per_node;
    } cases[] = {{"mid-range, long head", 300, 0.15, 0.95, 0.5, 100.0, 3.0},
                 {"next to the low end, default head", 1000, 0.2, 0.8, 0.21, 4.0, pi},
                 {"wide range, short head", 1000, 0.01, 0.99, 0.02, 0.1, 0.5}};
    const auto expect_close = [](const std::vector<double> &a, const std::vector<double> &b,
                                 int step, const char *what) {
        double scale = 0.0;
        for (double v : b)
            scale = std::max(scale, std::fabs(v));
        for (std::size_t j = 0; j < a.size(); j += step)
            EXPECT_NEAR(a[j], b[j], 1e-5 * scale) << what << ", point " << j;
    };
    for (const probe_case &c : cases) {
        const int n = c.n;
        const int n_terms = static_cast<int>(c.line_terms_per_point * (n - 1));
        const std::vector<double> t = spaced(n, 0.0, 1.0 / (n - 1));
        std::vector<double> varying(n), constant(n, c.probe);
        for (int j = 0; j < n; ++j)
            varying[j] = j % 3 == 0 ? c.probe : c.low + (c.high - c.low) * j / (n - 1.0);
        std::vector<double> a(n, 0.0), b(n, 0.0);
        ASSERT_EQ(line_remainder(varying, t, n_terms, 3, a), 0) << c.what;
        ASSERT_EQ(line_remainder(constant, t, n_terms, 3, b), 0) << c.what;
        expect_close(a, b, 3, c.what);

        const int m = 40;
        const std::vector<double> x = spaced(m, 0.0, 1.0 / (m - 1));
        std::vector<double> field_varying(m * m), field_constant(m * m, c.probe);
        for (int j = 0; j < m * m; ++j)
            field_varying[j] =
                j % 2 == 0 ? c.probe : c.low + (c.high - c.low) * (j % m) / (m - 1.0);
        std::vector<double> fa(m * m, 0.0), fb(m * m, 0.0);
        const int grid_terms = static_cast<int>(c.grid_terms_per_node * (m - 1) * (m - 1));
        ASSERT_EQ(grid_remainder(field_varying, x, x, grid_terms, 4, fa), 0) << c.what;
        ASSERT_EQ(grid_remainder(field_constant, x, x, grid_terms, 4, fb), 0) << c.what;
        expect_close(fa, fb, 2, c.what);
    }
}

struct refusal_case {
    const char *what;
    std::vector<double> t, h;
    int n_terms;
    int status;
};

std::vector<double> irregular(int n)
{
    std::vector<double> t(n);
    for (int j = 0; j < n; ++j)
        t[j] = j + 0.25 * std::sin(j);
    return t;
}

// n points 1e-12 apart at 0.5 and one at 1.
std::vector<double> clumped(int n)
{
    std::vector<double> t(n);
    for (int j = 0; j < n; ++j)
        t[j] = 0.5 + 1e-12 * j;
    t.push_back(1.0);
    return t;
}

TEST(RemainderContract, WhereItDoesNotApplyOutIsUntouched)
{
    const double nan = std::nan("");
    const std::vector<refusal_case> line_cases = {
        {"more than 1024 irregular points within 1e-9 (one cluster beyond the limit)",
         clumped(1100), std::vector<double>(1101, 0.3), 100, QUORVAL_NOT_APPLICABLE},
        {"h = 0", spaced(10, 0.0, 0.1), std::vector<double>(10, 0.0), 100, QUORVAL_EXPONENT_RANGE},
        {"h = 2", spaced(10, 0.0, 0.1), std::vector<double>(10, 2.0), 100, QUORVAL_EXPONENT_RANGE},
        {"h = 1e-17", spaced(5, 0.0, 0.25), std::vector<double>(5, 1e-17), 16, QUORVAL_PRECISION},
        {"h = 1 without a head", spaced(10, 0.0, 0.1), std::vector<double>(10, 1.0), 0,
         QUORVAL_EXPONENT_RANGE},
        {"h NaN", spaced(10, 0.0, 0.1), {0.3, 0.3, nan, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, 100,
         QUORVAL_NON_FINITE_INPUT},
        {"t infinite", {0.0, 0.1, INFINITY}, {0.3, 0.3, 0.3}, 100, QUORVAL_NON_FINITE_INPUT},
    };
    for (const refusal_case &c : line_cases) {
        std::vector<double> out(c.t.size(), -7.5);
        EXPECT_EQ(line_remainder(c.h, c.t, c.n_terms, 1, out), c.status) << c.what;
        for (double v : out)
            ASSERT_EQ(v, -7.5) << c.what;
    }
    struct grid_case {
        const char *what;
        std::vector<double> x, y;
        int n_terms;
    };
    const std::vector<grid_case> grid_cases = {
        {"irregular x", irregular(8), spaced(5, 0.0, 1.0), 100},
        {"a single node", {0.4}, {0.2}, 100},
        {"one column 4.5e307 spacings out", {-1.5e307}, spaced(4, 0.0, 1.0 / 3.0), 20},
        {"cut-off 90 alias periods out", spaced(4, 0.0, 1.0), spaced(4, 0.0, 1.0), 1000000},
    };
    for (const grid_case &c : grid_cases) {
        const std::vector<double> h(c.x.size() * c.y.size(), 0.4);
        std::vector<double> out(h.size(), -7.5);
        EXPECT_EQ(grid_remainder(h, c.x, c.y, c.n_terms, 1, out), QUORVAL_NOT_APPLICABLE) << c.what;
        for (double v : out)
            ASSERT_EQ(v, -7.5) << c.what;
    }
    // Sums past double range: refused before any work, or, where only the
    // sum shows it, after it, out untouched either way.
    const std::vector<grid_case> beyond = {
        {"h = 1e-16", spaced(3, 0.0, 0.5), spaced(3, 0.0, 0.5), 4},
        {"spacing 2.5e-201", spaced(5, 0.0, 2.5e-201), spaced(5, 0.0, 2.5e-201), 100},
    };
    for (const grid_case &c : beyond) {
        const std::vector<double> h(c.x.size() * c.y.size(), c.what[0] == 'h' ? 1e-16 : 0.9);
        std::vector<double> out(h.size(), -7.5);
        const int status = grid_remainder(h, c.x, c.y, c.n_terms, 1, out);
        EXPECT_TRUE(status == QUORVAL_PRECISION || status == QUORVAL_NOT_FINITE) << c.what;
        for (double v : out)
            ASSERT_EQ(v, -7.5) << c.what;
    }
}

// Points a hair apart (and a hair from the origin) reach the dense path's
// alias power differences with tiny x and large exponents, where x^e
// underflows while the exponential overflows.
TEST(RemainderContract, DensePathStaysFiniteForNearlyEqualPoints)
{
    const std::vector<std::vector<double>> layouts = {
        {0.1, 0.3, 0.5, 0.5000003, 0.9},
        {1e-7, 0.3, 0.5, 0.7, 0.9},
        {0.2, 0.2 + 1e-9, 0.7, 0.75, -0.3},
    };
    for (const std::vector<double> &t : layouts) {
        const std::vector<double> h(t.size(), 0.5);
        std::vector<double> out(t.size(), 0.0);
        ASSERT_EQ(line_remainder(h, t, 20, 1, out), QUORVAL_ADDED);
        for (double v : out)
            EXPECT_TRUE(std::isfinite(v)) << t[0] << ", " << t[1];
    }
}

TEST(RemainderContract, NoPointsTouchNothing)
{
    const int zero = 0, negative = -3, terms = 100, seed = 1, one = 1;
    double h = 0.3, t = 0.5, out = -7.5;
    EXPECT_EQ(core_1d_remainder(&h, &t, &terms, &zero, &out, &seed), 0);
    EXPECT_EQ(core_1d_remainder(&h, &t, &terms, &negative, &out, &seed), 0);
    EXPECT_EQ(core_2d_remainder(&h, &t, &t, &terms, &zero, &one, &out, &seed), 0);
    EXPECT_EQ(core_2d_remainder(&h, &t, &t, &terms, &one, &negative, &out, &seed), 0);
    EXPECT_EQ(out, -7.5);
}

} // namespace
