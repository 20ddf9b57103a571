// The default head of the complete process keeps the series' own law: the
// fourth cumulant that the Gaussian stand-in drops (the terms beyond
// Gamma_N) stays within quorval_default_terms' bound, 0.01 of the
// untruncated increment's variance squared, at every lag. The dropped
// cumulant is evaluated here from its defining integral over the intensity
// beyond Gamma_N (on the grid through Bessel's J0, where the library's
// constant came from an angular integral), the variance from its gamma
// closed form, and the law of Gamma_N ~ Gamma(N, 1) by quadrature; and by
// simulation at one shape, against the seeded series' own terms.
#include "quorval.h"
#include "shared/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double bound = 0.01;

// 20-point Gauss-Legendre: the positive nodes and their weights.
const double gauss_nodes[10] = {0.0765265211334973, 0.2277858511416451, 0.3737060887154195,
                                0.5108670019508271, 0.6360536807265150, 0.7463319064601508,
                                0.8391169718222188, 0.9122344282513259, 0.9639719272779138,
                                0.9931285991850949};
const double gauss_weights[10] = {0.1527533871307258, 0.1491729864726037, 0.1420961093183820,
                                  0.1316886384491766, 0.1181945319615184, 0.1019301198172404,
                                  0.0832767415767048, 0.0626720483341091, 0.0406014298003869,
                                  0.0176140071391521};

// int_a^b f by 20-point Gauss-Legendre.
double panel(const std::function<double(double)> &f, double a, double b)
{
    const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
    double sum = 0.0;
    for (int i = 0; i < 10; ++i)
        sum += gauss_weights[i] * (f(mid + half * gauss_nodes[i]) + f(mid - half * gauss_nodes[i]));
    return sum * half;
}

// int_a^b f in panels of at most `width`.
double integral(const std::function<double(double)> &f, double a, double b, double width)
{
    const int panels = std::max(1, static_cast<int>(std::ceil((b - a) / width)));
    const double step = (b - a) / panels;
    double sum = 0.0;
    for (int k = 0; k < panels; ++k)
        sum += panel(f, a + k * step, a + (k + 1) * step);
    return sum;
}

// The untruncated variance at lag `lag`, from the closed forms.
double line_variance(double h, double lag)
{
    return 2.0 / h * std::tgamma(1.0 - 2.0 * h) * std::cos(pi * h) * std::pow(lag, 2.0 * h);
}
double grid_variance(double h, double lag)
{
    return 4.0 * pi * std::tgamma(1.0 - h) / (std::pow(4.0, h) * h * std::tgamma(1.0 + h)) *
           std::pow(lag, 2.0 * h);
}

// The fourth cumulant per unit of arrival time: one line term, final factor
// included, is 2 Gamma^-(h+1/2) (cos(s Gamma t + theta) - cos theta), whose
// fourth power averages 96 sin^4(Gamma t / 2) Gamma^(-4h-2) over the phase.
double line_density(double h, double lag, double arrival)
{
    const double s = std::sin(0.5 * arrival * lag);
    return 96.0 * s * s * s * s * std::pow(arrival, -4.0 * h - 2.0);
}
// A grid term is 2 r^-(h+1) (cos(xi.x + theta) - cos theta), r = |xi| =
// sqrt(Gamma / pi), the directions uniform: the average of sin^4(r |x|
// cos a / 2) over a is (3 - 4 J0(r |x|) + J0(2 r |x|)) / 8.
double grid_density(double h, double lag, double arrival)
{
    const double r = std::sqrt(arrival / pi);
    return 12.0 * std::pow(r, -4.0 * h - 4.0) *
           (3.0 - 4.0 * std::cyl_bessel_j(0.0, r * lag) + std::cyl_bessel_j(0.0, 2.0 * r * lag));
}

// int_from^inf of a density k(u) u^-p (a + oscillating terms in u lag),
// over a variable u in which the oscillation's period is 2 pi / lag: below
// 20 / lag, where it turns a few times at most, the whole integrand on
// geometric panels; above, its smooth part a u^(1-p) / (p - 1) exactly and
// the oscillating rest over 60 periods, beyond which it is below 1e-5 of
// the whole.
double tail_integral(const std::function<double(double)> &integrand, double smooth_coefficient,
                     double power, double from, double lag)
{
    const double turn = 20.0 / lag;
    double sum = 0.0, u = from;
    if (from < turn) {
        const int panels = 100;
        const double ratio = std::pow(turn / from, 1.0 / panels);
        for (int k = 0; k < panels; ++k, u *= ratio)
            sum += panel(integrand, u, u * ratio);
        u = turn;
    }
    const auto oscillating = [&](double v) {
        return integrand(v) - smooth_coefficient * std::pow(v, -power);
    };
    const double period = 2.0 * pi / lag;
    return sum + smooth_coefficient * std::pow(u, 1.0 - power) / (power - 1.0) +
           integral(oscillating, u, u + 60.0 * period, period / 4.0);
}

// The line's dropped cumulant given Gamma_N = from, in arrival time, whose
// density oscillates with period 2 pi / lag: sin^4 = 3/8 - ...
double line_dropped(double h, double lag, double from)
{
    return tail_integral([=](double g) { return line_density(h, lag, g); }, 36.0, 4.0 * h + 2.0,
                         from, lag);
}

// The grid's in the radius r = sqrt(g / pi), dg = 2 pi r dr: 24 pi r^(-4h-3)
// (3 - 4 J0(r |x|) + J0(2 r |x|)), whose period in r is 2 pi / |x|.
double grid_dropped(double h, double lag, double from)
{
    const auto in_radius = [=](double r) {
        return 2.0 * pi * r * grid_density(h, lag, pi * r * r);
    };
    return tail_integral(in_radius, 72.0 * pi, 4.0 * h + 3.0, std::sqrt(from / pi), lag);
}

// P(Gamma_N < g) = 1 - e^-g sum_{k < N} g^k / k!, each Poisson term formed
// from its logarithm (e^-g alone underflows past g = 745).
double arrival_below(int n, double g)
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += std::exp(k * std::log(g) - g - std::lgamma(k + 1.0));
    return std::max(0.0, 1.0 - sum);
}

// E over Gamma_N of int_Gamma_N^inf density = int_0^inf density(g) P(Gamma_N < g) dg,
// exact beyond where P is 1 to 1e-15.
double expected_dropped(int n, const std::function<double(double)> &density,
                        const std::function<double(double)> &dropped, double width)
{
    const double sure = n + 12.0 * std::sqrt(static_cast<double>(n)) + 40.0;
    const double lowest = std::max(1e-9, n - 12.0 * std::sqrt(static_cast<double>(n)) - 40.0);
    const auto weighted = [&](double g) { return density(g) * arrival_below(n, g); };
    return integral(weighted, lowest, sure, width) + dropped(sure);
}

std::vector<double> exponents()
{
    return {0.05, 0.1, 0.2, 0.3, 0.35, 0.39, 0.42, 0.44, 0.46, 0.55, 0.6, 0.7, 0.8, 0.9, 0.95};
}

} // namespace

// Given Gamma_N = g, the dropped excess kurtosis times g is at most the
// series' constant at every lag and h, and comes within 2 % of it (the
// lags sampled 15 % apart).
TEST(DefaultHead, DroppedKurtosisTimesArrivalIsAtMostTheConstant)
{
    double line_worst = 0.0, grid_worst = 0.0;
    for (double h : exponents()) {
        for (double lag = 1e-2; lag < 40.0; lag *= 1.15) {
            // g = 1: the ratio times g depends on g lag alone.
            const double line = line_dropped(h, lag, 1.0) / std::pow(line_variance(h, lag), 2.0);
            const double grid = grid_dropped(h, lag, 1.0) / std::pow(grid_variance(h, lag), 2.0);
            EXPECT_LE(line, quorval::line_series::dropped_kurtosis_times_arrival)
                << "h " << h << ", lag " << lag;
            EXPECT_LE(grid, quorval::grid_series::dropped_kurtosis_times_arrival)
                << "h " << h << ", lag " << lag;
            line_worst = std::max(line_worst, line);
            grid_worst = std::max(grid_worst, grid);
        }
    }
    std::printf("worst dropped kurtosis times Gamma_N: %.5f on the line, %.5f on the grid\n",
                line_worst, grid_worst);
    EXPECT_GT(line_worst, 0.98 * quorval::line_series::dropped_kurtosis_times_arrival);
    EXPECT_GT(grid_worst, 0.98 * quorval::grid_series::dropped_kurtosis_times_arrival);
}

namespace {

std::vector<double> spaced(int n, double from, double to)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = from + (to - from) * i / (n - 1);
    return v;
}

struct head_case {
    const char *what;
    int dimension;
    std::vector<double> x, y;
    // Checked at every lag from 0.01, below its spacing: the worst lag of
    // the law's floor is about 1.4 / N.
    bool at_the_laws_floor = false;
};

} // namespace

// At the default head, the dropped excess kurtosis averaged over Gamma_N is
// within the bound at every lag from the spacing to the span.
TEST(DefaultHead, KeepsTheDroppedKurtosisWithinTheBoundAtEveryLag)
{
    const head_case cases[] = {
        {"line, 11 points on [0, 10] (the law's floor)", 1, spaced(11, 0.0, 10.0), {}, true},
        {"line, 11 points on [0, 1]", 1, spaced(11, 0.0, 1.0), {}},
        {"line, 1024 points", 1, spaced(1024, 0.0, 1.0), {}},
        {"line, 64 points on [0, 8]", 1, spaced(64, 0.0, 8.0), {}},
        {"grid, 11 x 3 on [0, 1] x [0, 0.1]", 2, spaced(11, 0.0, 1.0), spaced(3, 0.0, 0.1)},
        {"grid, 16^2", 2, spaced(16, 0.0, 1.0), spaced(16, 0.0, 1.0)},
    };
    for (const head_case &c : cases) {
        const int n_x = static_cast<int>(c.x.size()), n_y = static_cast<int>(c.y.size()), on = 1;
        const int n = quorval_default_terms(&c.dimension, c.x.data(), &n_x, c.y.data(), &n_y, &on);
        ASSERT_GT(n, 1) << c.what;
        ASSERT_LE(n, 2000) << c.what; // arrival_below sums n terms
        const double spacing = (c.x.back() - c.x.front()) / (n_x - 1);
        double span = c.x.back() - c.x.front();
        double finest = spacing;
        if (c.dimension == 2) {
            const double other = (c.y.back() - c.y.front()) / (n_y - 1);
            finest = std::min(spacing, other);
            span = std::hypot(span, c.y.back() - c.y.front());
        }
        double worst = 0.0;
        for (double h : {0.1, 0.39, 0.42, 0.7, 0.95}) {
            for (double lag = c.at_the_laws_floor ? 0.01 : finest; lag <= span * 1.0001;
                 lag *= 1.25) {
                double dropped, variance;
                if (c.dimension == 1) {
                    const double width = std::min(2.0 * pi / lag / 6.0, 0.25 * std::sqrt(n));
                    dropped = expected_dropped(
                        n, [=](double g) { return line_density(h, lag, g); },
                        [=](double g) { return line_dropped(h, lag, g); }, width);
                    variance = line_variance(h, lag);
                } else {
                    const double width =
                        std::min(4.0 * pi * std::sqrt(pi * n) / lag / 6.0, 0.25 * std::sqrt(n));
                    dropped = expected_dropped(
                        n, [=](double g) { return grid_density(h, lag, g); },
                        [=](double g) { return grid_dropped(h, lag, g); }, width);
                    variance = grid_variance(h, lag);
                }
                const double kurtosis = dropped / (variance * variance);
                EXPECT_LE(kurtosis, bound) << c.what << ", " << n << " terms, h " << h << ", lag "
                                           << lag;
                worst = std::max(worst, kurtosis);
            }
        }
        // The law's floor binds on the shortest line, and nearly so.
        if (c.at_the_laws_floor) {
            EXPECT_GT(worst, 0.8 * bound) << c.what;
        }
    }
}

// By simulation at one shape: the 11-point line on [0, 10], whose default
// is the law's floor of 21 terms, at lag 0.1 (near the worst lag, 1.4 / N,
// below its spacing) and h = 0.39, where the constant peaks. Over seeds,
// D = (complete with 400 terms) - (series with N terms) at t = 0.1 has
// E D^2 = E V(Gamma_N) and E D^4 = 3 E V(Gamma_N)^2 + E k4(Gamma_N) -
// E k4(Gamma_400), V and k4 the tail's
// variance and fourth cumulant given Gamma_N (beyond 400 terms the
// remainder is Gaussian given Gamma_400). So E D^4 - 3 E V^2 is the
// cumulant the default drops less what 400 terms drop. 200 000 seeds hold
// it to about +-0.007 at the default, near the bound itself, so a head of
// 2 terms at lag 0.7, which drops ten times the bound, shows that they
// resolve it (+-0.015): the closed form is the sharp check, the seeds the
// independent one.
TEST(DefaultHead, DroppedKurtosisBySimulation)
{
    const std::vector<double> points = spaced(11, 0.0, 10.0);
    const int line = 1, eleven = 11, none = 0, on = 1;
    const int default_head =
        quorval_default_terms(&line, points.data(), &eleven, nullptr, &none, &on);
    ASSERT_EQ(default_head, 21);
    const double h = 0.39;
    const int long_head = 400, full = QUORVAL_DRAWS_FULL, one = 1, seeds = 200000;
    const auto gamma_density = [](int n, double g) {
        return std::exp((n - 1) * std::log(g) - g - std::lgamma(static_cast<double>(n)));
    };
    const struct {
        int head;
        double lag;
    } cases[] = {{default_head, 0.1}, {2, 0.7}};
    for (const auto &c : cases) {
        const int head = c.head;
        const double lag = c.lag, variance = line_variance(h, lag);
        const auto tail_variance = [=](double g) {
            // 8 int_g^inf sin^2(a t / 2) a^(-2h-1) da, whose smooth part is 4 a^(-2h-1).
            const auto integrand = [=](double a) {
                const double sine = std::sin(0.5 * a * lag);
                return 8.0 * sine * sine * std::pow(a, -2.0 * h - 1.0);
            };
            return tail_integral(integrand, 4.0, 2.0 * h + 1.0, g, lag);
        };
        double sum2 = 0.0, sum4 = 0.0, sum44 = 0.0, sum22 = 0.0;
        for (int seed = 1; seed <= seeds; ++seed) {
            double series = 0.0, complete = 0.0;
            ASSERT_EQ(core_1d_seeded_draws(&h, &lag, &head, &one, &series, &seed, &full), 0);
            ASSERT_EQ(core_1d_seeded_draws(&h, &lag, &long_head, &one, &complete, &seed, &full), 0);
            ASSERT_EQ(
                core_1d_remainder_draws(&h, &lag, &long_head, &one, &complete, &seed, &full), 0);
            const double d = complete - series, d2 = d * d;
            sum2 += d2;
            sum22 += d2 * d2;
            sum4 += d2 * d2;
            sum44 += d2 * d2 * d2 * d2;
        }
        const double m2 = sum2 / seeds, m4 = sum4 / seeds;
        const double m2_error = std::sqrt((sum22 / seeds - m2 * m2) / seeds);
        const double m4_error = std::sqrt((sum44 / seeds - m4 * m4) / seeds);
        // E V and E V^2 over Gamma_N ~ Gamma(head, 1).
        const double top = head + 14.0 * std::sqrt(static_cast<double>(head)) + 40.0;
        double ev = 0.0, ev2 = 0.0;
        const int steps = 200;
        for (int k = 0; k < steps; ++k) {
            const double a = top * k / steps, b = top * (k + 1) / steps;
            const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
            for (int i = 0; i < 20; ++i) {
                const double g = mid + half * (i < 10 ? gauss_nodes[i] : -gauss_nodes[i - 10]);
                const double weight = half * gauss_weights[i % 10] * gamma_density(head, g);
                const double v = tail_variance(g);
                ev += weight * v;
                ev2 += weight * v * v;
            }
        }
        const double width = std::min(2.0 * pi / lag / 6.0, 0.25 * std::sqrt(head));
        const auto density = [=](double g) { return line_density(h, lag, g); };
        const auto beyond = [=](double g) { return line_dropped(h, lag, g); };
        const double dropped = (expected_dropped(head, density, beyond, width) -
                                expected_dropped(long_head, density, beyond, width)) /
                               (variance * variance);
        const double measured = (m4 - 3.0 * ev2) / (variance * variance);
        const double error = m4_error / (variance * variance);
        std::printf("%d terms, lag %g: dropped excess kurtosis %.4f +- %.4f by the seeds, %.4f by "
                    "the closed form\n",
                    head, lag, measured, error, dropped);
        EXPECT_LT(std::fabs(m2 - ev), 4.0 * m2_error) << head << " terms";
        EXPECT_LT(std::fabs(measured - dropped), 4.0 * error) << head << " terms";
        if (head == default_head) {
            EXPECT_LE(dropped, bound);
            EXPECT_LE(measured, bound + 4.0 * error);
        } else {
            EXPECT_GT(dropped, 5.0 * bound);
            EXPECT_GT(measured, 4.0 * error);
        }
    }
}
