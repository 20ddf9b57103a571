// Independent evaluations of the remainder's covariance for the tests: the
// defining integrals by quadrature (the library uses series and contour
// integrals), and the untruncated closed forms.
#ifndef QUORVAL_TESTS_REMAINDER_REFERENCE_H
#define QUORVAL_TESTS_REMAINDER_REFERENCE_H

#include "shared/series.h"

#include <algorithm>
#include <cmath>

namespace reference {

constexpr double pi = 3.141592653589793;

// The density's exponent for points whose exponents sum to s: the series'
// own at their mean, |w|^-(s + 1) on the line and |xi|^-(s + 2) on the grid.
inline double line_exponent(double s) { return quorval::line_series::density_exponent(0.5 * s); }
inline double grid_exponent(double s) { return quorval::grid_series::density_exponent(0.5 * s); }

// int_a^b f on `panels` equal panels, 16 Gauss-Legendre nodes each.
template <class F>
double gauss_panels(F f, double a, double b, int panels)
{
    static const double node[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274,
                                   0.6178762444026438, 0.7554044083550030, 0.8656312023878318,
                                   0.9445750230732326, 0.9894009349916499};
    static const double weight[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                                     0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                                     0.0622535239386479, 0.0271524594117541};
    const double width = (b - a) / panels;
    double sum = 0.0;
    for (int panel = 0; panel < panels; ++panel) {
        const double mid = a + (panel + 0.5) * width, half = 0.5 * width;
        for (int i = 0; i < 8; ++i)
            sum += half * weight[i] * (f(mid - half * node[i]) + f(mid + half * node[i]));
    }
    return sum;
}

// int_X^inf f(x) dx for an oscillating f, on `panels` panels of width pi,
// with 16 Gauss-Legendre nodes each; `tail` adds the rest.
template <class F, class Tail>
double oscillating_integral(F f, double x0, Tail tail, int panels)
{
    const double end = x0 + panels * pi;
    return gauss_panels(f, x0, end, panels) + tail(end);
}

// D(tau) = int_g^inf (1 - cos w tau) w^(-s-1) dw.
inline double line_structure(double tau, double s, double g)
{
    tau = std::fabs(tau);
    const double x0 = g * tau;
    // Below x = 1 the integrand is smooth but steep near 0 when g = 0:
    // x = u^(1/(2-s)) flattens (1 - cos x) x^(-s-1) ~ x^(1-s)/2.
    double head = 0.0;
    if (x0 < 1.0) {
        const double p = 1.0 / (2.0 - s);
        const double u0 = std::pow(x0, 1.0 / p);
        const int steps = 2000;
        for (int i = 0; i < steps; ++i) {
            const double u = u0 + (1.0 - u0) * (i + 0.5) / steps;
            const double x = std::pow(u, p);
            const double dx = p * std::pow(u, p - 1.0) * (1.0 - u0) / steps;
            head += (1.0 - std::cos(x)) * std::pow(x, -line_exponent(s)) * dx;
        }
    }
    const double start = std::max(x0, 1.0);
    const double rest = oscillating_integral(
        [&](double x) { return (1.0 - std::cos(x)) * std::pow(x, -line_exponent(s)); }, start,
        [&](double end) {
            return std::pow(end, -s) / s + std::sin(end) * std::pow(end, -line_exponent(s));
        },
        1000);
    return std::pow(tau, s) * (head + rest);
}

// D2(tau) = int_{|xi| > rho} (1 - cos xi.tau) |xi|^(-s-2) dxi
//         = 2 pi tau^s int_{rho tau}^inf (1 - J0(x)) x^(-s-1) dx,
// the density times the radius x of the polar element.
inline double grid_structure(double tau, double s, double rho)
{
    const double x0 = rho * tau;
    double head = 0.0;
    if (x0 < 1.0) {
        const double p = 1.0 / (2.0 - s);
        const double u0 = std::pow(x0, 1.0 / p);
        const int steps = 2000;
        for (int i = 0; i < steps; ++i) {
            const double u = u0 + (1.0 - u0) * (i + 0.5) / steps;
            const double x = std::pow(u, p);
            const double dx = p * std::pow(u, p - 1.0) * (1.0 - u0) / steps;
            head += (1.0 - std::cyl_bessel_j(0.0, x)) * std::pow(x, 1.0 - grid_exponent(s)) * dx;
        }
    }
    const double start = std::max(x0, 1.0);
    const double rest = oscillating_integral(
        [&](double x) {
            return (1.0 - std::cyl_bessel_j(0.0, x)) * std::pow(x, 1.0 - grid_exponent(s));
        },
        start,
        [&](double end) {
            return std::pow(end, -s) / s + std::sqrt(2.0 / pi) * std::sin(end - 0.25 * pi) *
                                               std::pow(end, 0.5 - grid_exponent(s));
        },
        300);
    return 2.0 * pi * std::pow(tau, s) * (head + rest);
}

// Variograms of the untruncated series, Var X(t) (= Var(X(t) - X(0))).
inline double line_variogram(double h, double t)
{
    if (h == 0.5)
        return 2.0 * pi * std::fabs(t);
    return 2.0 / h * std::tgamma(1.0 - 2.0 * h) * std::cos(pi * h) * std::pow(std::fabs(t), 2.0 * h);
}

inline double grid_variogram(double h, double r)
{
    return 4.0 * pi * std::tgamma(1.0 - h) / (std::pow(4.0, h) * h * std::tgamma(1.0 + h)) *
           std::pow(r, 2.0 * h);
}

// E sum_{i <= k} g(Gamma_i) over the first k arrival times of a unit-rate
// Poisson process: int g(w) P(N(w) < k) dw, with P(N(w) < k) = e^-w sum_{i<k}
// w^i / i!. Near 0, g(w) ~ w^(-power) with power < 1; w = u^(1/(1-power))
// makes that part smooth in u.
template <class G>
double first_arrivals_mean(G g, int k, double power, double oscillation)
{
    const auto weight = [k](double w) {
        double sum = 0.0, term = 1.0;
        for (int i = 0; i < k; ++i) {
            sum += term;
            term *= w / (i + 1);
        }
        return std::exp(-w) * sum;
    };
    const double p = 1.0 / (1.0 - power);
    // Panels a few per oscillation of g (its frequency in w is `oscillation`).
    const int panels = 64 + static_cast<int>(8.0 * oscillation);
    const double head = gauss_panels(
        [&](double u) {
            if (u <= 0.0)
                return 0.0;
            const double w = std::pow(u, p);
            return g(w) * weight(w) * p * std::pow(u, p - 1.0);
        },
        0.0, 1.0, panels * 4);
    const double end = 60.0 + 8.0 * k;
    return head + gauss_panels([&](double w) { return g(w) * weight(w); }, 1.0, end,
                               panels * static_cast<int>(end));
}

// The k-term line series' mean square of an increment at lag tau: each term
// of 2 ((cos a - 1) cos th + sin a sin th) / Gamma^(h+1/2), a = tau Gamma,
// has mean square 4 (1 - cos tau Gamma) Gamma^(-2h-1) over its phase,
// written 8 sin^2(tau Gamma / 2) so that it keeps its digits at small Gamma.
inline double line_first_terms(double h, double tau, int k)
{
    return first_arrivals_mean(
        [&](double w) {
            const double s = std::sin(0.5 * tau * w);
            return 8.0 * s * s * std::pow(w, -quorval::line_series::density_exponent(h));
        },
        k, 2.0 * h - 1.0, tau);
}

// 1 - J0(z) without cancellation at small z.
inline double one_minus_j0(double z)
{
    if (z < 1e-2) {
        const double q = 0.25 * z * z;
        return q * (1.0 - 0.25 * q * (1.0 - q / 9.0));
    }
    return 1.0 - std::cyl_bessel_j(0.0, z);
}

// The grid's: a term's mean square over its phase and direction at lag
// |tau| is F^2 (1 - J0(|tau| sqrt(Gamma / pi))) Gamma^(-h-1), F = 2
// pi^((h+1)/2), the power half the density's, as |xi|^2 = Gamma / pi.
inline double grid_first_terms(double h, double tau, int k)
{
    const double f2 = 4.0 * std::pow(pi, h + 1.0);
    return first_arrivals_mean(
        [&](double w) {
            return f2 * one_minus_j0(tau * std::sqrt(w / pi)) *
                   std::pow(w, -0.5 * quorval::grid_series::density_exponent(h));
        },
        k, h, tau);
}

} // namespace reference

#endif
