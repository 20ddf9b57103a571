// The stationary covariance outside a disk on the plane, against its
// defining integral by plain quadrature in long double (the library uses
// power series, a contour integral of Hankel's expansion and asymptotic
// series, each on its own range of radius * s).
#include "remainder/grid_covariance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr long double pi = 3.141592653589793238462643383279502884L;

// Gauss-Legendre nodes on [-1, 1] in long double, by Newton's method.
struct legendre_rule {
    static constexpr int count = 20;
    long double node[count], weight[count];
    legendre_rule()
    {
        for (int i = 0; i < count; ++i) {
            long double x = std::cos(pi * (i + 0.75L) / (count + 0.5L)), derivative = 1.0L;
            for (int iteration = 0; iteration < 50; ++iteration) {
                long double p0 = 1.0L, p1 = x;
                for (int k = 2; k <= count; ++k) {
                    const long double p2 = ((2.0L * k - 1.0L) * x * p1 - (k - 1.0L) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                derivative = count * (x * p1 - p0) / (x * x - 1.0L);
                x -= p1 / derivative;
            }
            node[i] = x;
            weight[i] = 2.0L / ((1.0L - x * x) * derivative * derivative);
        }
    }
};

const legendre_rule &legendre()
{
    static const legendre_rule rule;
    return rule;
}

// int_lo^hi f on `panels` equal panels.
template <class F>
long double integral(F f, long double lo, long double hi, int panels)
{
    const legendre_rule &rule = legendre();
    const long double width = (hi - lo) / panels;
    long double sum = 0.0L;
    for (int p = 0; p < panels; ++p) {
        const long double mid = lo + (p + 0.5L) * width;
        for (int i = 0; i < legendre_rule::count; ++i)
            sum += 0.5L * width * rule.weight[i] * f(mid + 0.5L * width * rule.node[i]);
    }
    return sum;
}

long double bessel_tail(long double end, long double mu, int depth);

// int_X^inf J0(x) x^-mu dx: below 1 in log x, where x^-mu is steep (J0 is
// near 1 there); then 400 panels of width pi/2; then the tail from L > 600
// by six integrations by parts, each a factor about (mu + 2j)^2 / L^2 < 1e-3
// smaller.
long double bessel_integral(long double x0, long double mu)
{
    auto f = [](long double x) { return std::cyl_bessel_j(0.0L, x); };
    long double head = 0.0L;
    if (x0 < 1.0L) {
        const long double u0 = std::log(x0);
        head = integral([&](long double u) { return f(std::exp(u)) * std::exp((1.0L - mu) * u); },
                        u0, 0.0L, static_cast<int>(std::ceil(-u0 / 0.25L)) + 1);
    }
    const long double start = x0 < 1.0L ? 1.0L : x0;
    const int panels = 400;
    const long double end = start + panels * 0.5L * pi;
    const long double middle =
        integral([&](long double x) { return f(x) * std::pow(x, -mu); }, start, end, panels);
    return head + middle + bessel_tail(end, mu, 6);
}

// int_L^inf J0 x^-mu = -L^-mu J1(L) + (mu+1) L^(-mu-1) J0(L) - (mu+1)^2 (the same at mu+2),
// from x J0 = (x J1)' and J1 = -J0'.
long double bessel_tail(long double end, long double mu, int depth)
{
    if (depth == 0)
        return 0.0L;
    return -std::pow(end, -mu) * std::cyl_bessel_j(1.0L, end) +
           (mu + 1.0L) * std::pow(end, -mu - 1.0L) * std::cyl_bessel_j(0.0L, end) -
           (mu + 1.0L) * (mu + 1.0L) * bessel_tail(end, mu + 2.0L, depth - 1);
}

// 4 pi int_radius^inf J0(r s) r^(1-a) dr = 4 pi s^(a-2) int_X^inf J0(x) x^(1-a) dx, X = radius s.
double reference_grid(double s, double a, double radius)
{
    const long double x0 = static_cast<long double>(radius) * s;
    const long double t = bessel_integral(x0, a - 1.0L);
    return static_cast<double>(4.0L * pi * std::pow(static_cast<long double>(s), a - 2.0L) * t);
}

double grid_at_zero(double a, double radius)
{
    return 4.0 * static_cast<double>(pi) * std::pow(radius, 2.0 - a) / (a - 2.0);
}

// radius * s on every range of the evaluation and on both sides of each
// switch between them (12 and 40).
const double grid_products[] = {1e-6, 0.3, 5.0, 11.9, 12.1, 15.9, 16.1, 39.9, 40.1, 300.0, 1e4, 1e6};

TEST(GridStationaryCovariance, MatchesQuadrature)
{
    // 4 and 6 put an exponent of the power series' integrals at 0.
    const double exponents[] = {2.05, 2.4, 3.0, 3.6, 3.95, 4.0, 4.7, 5.9, 6.0};
    const double radii[] = {0.3, 1.0, 50.0};
    for (double a : exponents)
        for (double radius : radii)
            for (double product : grid_products) {
                const double s = product / radius, scale = grid_at_zero(a, radius);
                const double expected = reference_grid(s, a, radius);
                const double got = quorval::remainder::grid_stationary_covariance(s, a, radius);
                EXPECT_NEAR(got / scale, expected / scale, 1e-11)
                    << "a " << a << " radius " << radius << " radius s " << product;
            }
}

TEST(GridStationaryCovariance, AtZeroIsTheClosedForm)
{
    for (double a : {2.05, 3.0, 4.0, 5.9})
        for (double radius : {0.3, 1.0, 50.0})
            EXPECT_EQ(quorval::remainder::grid_stationary_covariance(0.0, a, radius),
                      grid_at_zero(a, radius));
}

// Each switch between ranges: the two evaluations on either side of it
// agree to the digits of the value itself, not only of C(0).
TEST(GridStationaryCovariance, ContinuousAcrossItsRanges)
{
    for (double a : {2.05, 3.0, 3.95, 4.0, 5.9})
        for (double product : {12.0, 40.0}) {
            const double radius = 1.0;
            const double below =
                quorval::remainder::grid_stationary_covariance(std::nextafter(product, 0.0), a, radius);
            const double above = quorval::remainder::grid_stationary_covariance(product, a, radius);
            EXPECT_NEAR(below, above, 1e-11 * std::fabs(above)) << "a " << a << " at " << product;
        }
}

TEST(GridStationaryCovariance, EvenInTheLagAndZeroBeyondTheDoubles)
{
    EXPECT_EQ(quorval::remainder::grid_stationary_covariance(-3.0, 3.0, 1.0),
              quorval::remainder::grid_stationary_covariance(3.0, 3.0, 1.0));
    EXPECT_EQ(quorval::remainder::grid_stationary_covariance(1e300, 3.0, 1e10), 0.0);
}

} // namespace
