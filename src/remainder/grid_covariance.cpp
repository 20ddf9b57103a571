#include "remainder/grid_covariance.h"

#include "shared/draws.h"

#include <cmath>
#include <complex>

namespace quorval {
namespace remainder {

namespace {

using complex = std::complex<double>;

// Everything below is in X = radius s and G(X) = X^(a-2) int_X^inf J0(x)
// x^(1-a) dx, so that C(s) = 4 pi radius^(2-a) G(X) and G(0) = 1 / (a - 2).
//
// Below series_limit, 1 - J0 by its power series, whose alternating terms
// (X/2)^2k / (k!)^2 cancel: at 12 the largest is 4e3 times the first, and
// the sum loses up to three digits of G(0) (at 16, 1.7e5, and the error
// measured 1e-11 of C(0) at a = 6); the 28th term is 4e-16 of the first.
constexpr double series_limit = 12.0;
constexpr int series_terms = 28;
// From asymptotic_limit on, the tail's own asymptotic series; its terms
// shrink like (a - 1/2 + n) / X, and at 40 with a = 6 its smallest is 2e-11
// of the first, which G scales by X^(-3/2).
constexpr double asymptotic_limit = 40.0;
constexpr int asymptotic_terms = 40;

// Hankel's expansion H0^(1)(z) = sqrt(2 / (pi z)) e^{i(z - pi/4)} h(z),
// h(z) = sum_k a_k (i/z)^k, a_k = prod_{m<=k} -(2m-1)^2 / (8m). Its terms
// shrink like k / (2 |z|): at |z| = 12 the 24th, near the smallest, is 6e-12
// of the first, and G(12) scales it by 0.02; at |z| = 16 it is 6e-15.
constexpr int hankel_terms = 24;

struct hankel_table {
    double coefficient[hankel_terms];
};

constexpr hankel_table make_hankel_table()
{
    hankel_table t{};
    long double a = 1.0L;
    for (int k = 0; k < hankel_terms; ++k) {
        t.coefficient[k] = static_cast<double>(a);
        a *= -(2.0L * k + 1.0L) * (2.0L * k + 1.0L) / (8.0L * (k + 1.0L));
    }
    return t;
}

constexpr hankel_table hankel = make_hankel_table();

// Complex products spelt out: std::complex's carry the checks for infinite
// parts (Annex G), a large share of the loops below; no operand here is
// ever infinite.
complex product(complex p, complex q)
{
    return {p.real() * q.real() - p.imag() * q.imag(), p.real() * q.imag() + p.imag() * q.real()};
}

// h(z) at z = x + i v, by Horner's rule in i/z = (v + i x) / (x^2 + v^2).
complex hankel_factor(double x, double v)
{
    const double norm = x * x + v * v;
    const complex u(v / norm, x / norm);
    complex sum = hankel.coefficient[hankel_terms - 1];
    for (int k = hankel_terms - 2; k >= 0; --k)
        sum = product(sum, u) + hankel.coefficient[k];
    return sum;
}

// Gauss-Laguerre nodes for int_0^inf e^-v f(v) dv, by Newton's method from
// the usual asymptotic starts, in long double and at compile time. The
// contour's f(v) = (1 + i v / X)^(1/2-a) h(X + i v) is analytic for
// |v| < X >= 12: 16 nodes keep G within 2e-12 of C(0), 12 only within 1e-10.
constexpr int laguerre_nodes = 16;

struct laguerre_rule {
    double node[laguerre_nodes], weight[laguerre_nodes];
};

constexpr long double magnitude(long double x) { return x < 0 ? -x : x; }

constexpr laguerre_rule make_laguerre_rule()
{
    laguerre_rule rule{};
    const int n = laguerre_nodes;
    long double roots[laguerre_nodes] = {};
    long double z = 0.0L;
    for (int i = 0; i < n; ++i) {
        if (i == 0)
            z = 3.0L / (1.0L + 2.4L * n);
        else if (i == 1)
            z += 15.0L / (1.0L + 2.5L * n);
        else
            z += (1.0L + 2.55L * (i - 1)) / (1.9L * (i - 1)) * (z - roots[i - 2]);
        long double derivative = 1.0L, previous = 0.0L;
        for (int iteration = 0; iteration < 100; ++iteration) {
            long double p1 = 1.0L, p2 = 0.0L;
            for (int j = 1; j <= n; ++j) {
                const long double p3 = p2;
                p2 = p1;
                p1 = ((2.0L * j - 1.0L - z) * p2 - (j - 1.0L) * p3) / j;
            }
            derivative = n * (p1 - p2) / z;
            previous = p2;
            const long double step = p1 / derivative;
            z -= step;
            if (magnitude(step) <= 1e-19L * z)
                break;
        }
        roots[i] = z;
        rule.node[i] = static_cast<double>(z);
        rule.weight[i] = static_cast<double>(-1.0L / (derivative * n * previous));
    }
    return rule;
}

constexpr laguerre_rule laguerre = make_laguerre_rule();

// The last nodes' weights (e^-v at v up to 51) fall below the rounding of
// the sum, whose integrand is at most about 1: they are left out.
constexpr int count_significant(const laguerre_rule &rule)
{
    int count = 0;
    while (count < laguerre_nodes && rule.weight[count] > 1e-18)
        ++count;
    return count;
}

constexpr int laguerre_significant = count_significant(laguerre);

// G(X) = sqrt(2/pi) X^(-3/2) Re[i e^{i(X - pi/4)} D] for the tail's D.
double from_tail(double x, complex tail)
{
    // Re[i e^{i theta} D] = -(sin theta Re D + cos theta Im D).
    const double theta = x - 0.25 * pi;
    const double rotated = -(std::sin(theta) * tail.real() + std::cos(theta) * tail.imag());
    return std::sqrt(2.0 / pi) / (x * std::sqrt(x)) * rotated;
}

// X >= series_limit: J0 = Re H0^(1), and along x = X + i v the Hankel
// function decays like e^-v, so D = int_0^inf e^-v (1 + i v/X)^(1/2-a)
// h(X + i v) dv, smooth, by the Laguerre rule.
double contour_tail(double x, double a)
{
    const double b = a - 0.5;
    complex sum = 0.0;
    for (int j = 0; j < laguerre_significant; ++j) {
        const double v = laguerre.node[j], u = v / x;
        // (1 + i u)^-b in polar form.
        const complex power = std::polar(std::pow(1.0 + u * u, -0.5 * b), -b * std::atan(u));
        sum += laguerre.weight[j] * product(power, hankel_factor(x, v));
    }
    return from_tail(x, sum);
}

// X >= asymptotic_limit: int_X^inf e^{ix} x^-b h(x) dx = i e^{iX} X^-b D(X)
// gives D = h + i D' - i b D / X, whose terms t_n = d_n X^-n follow
// t_n = a_n (i/X)^n - i (b + n - 1) / X t_{n-1}.
double asymptotic_tail(double x, double a)
{
    const double b = a - 0.5;
    complex sum = 1.0, term = 1.0, hankel_term = 1.0;
    double last = 1.0;
    for (int n = 1; n < asymptotic_terms; ++n) {
        const double odd = 2.0 * n - 1.0;
        // Times i c, and minus i d times the last term.
        const double c = -odd * odd / (8.0 * n * x), d = (b + n - 1.0) / x;
        hankel_term = {-c * hankel_term.imag(), c * hankel_term.real()};
        term = {hankel_term.real() + d * term.imag(), hankel_term.imag() - d * term.real()};
        const double size = std::norm(term);
        // A divergent series: stop at its smallest term.
        if (size > last)
            break;
        sum += term;
        last = size;
        if (size < 1e-32)
            break;
    }
    return from_tail(x, sum);
}

// X < series_limit, L = series_limit: G(X) = 1/(a-2) - X^(a-2) [
// int_X^L (1 - J0) x^(1-a) dx + L^(2-a)/(a-2) - int_L^inf J0 x^(1-a) dx ],
// the first integral term by term from 1 - J0 = sum_k (-1)^(k+1)
// (x/2)^2k / (k!)^2. With p_k = (X/2)^2k / (k!)^2, e_k = 2k + 2 - a and
// r = (X/L)^(a-2), X^(a-2) int_X^L x^(2k+1-a) dx / (4^k (k!)^2) =
// (r q_k - p_k) / e_k = p_k (e^(e_k log(L/X)) - 1) / e_k, q_k = p_k at L.
double series_part(double x, double a)
{
    const double log_ratio = std::log(x / series_limit);
    const double r = std::exp((a - 2.0) * log_ratio);
    const double x_step = 0.25 * x * x, limit_step = 0.25 * series_limit * series_limit;
    double p = 1.0, q = 1.0, sum = 0.0;
    for (int k = 1; k <= series_terms; ++k) {
        p *= x_step / (double(k) * k);
        q *= limit_step / (double(k) * k);
        const double e = 2.0 * k + 2.0 - a, growth = -e * log_ratio;
        // r q_k - p_k = p_k (e^growth - 1) loses the digits of the difference
        // where growth is small (X near L, or e near 0 at a = 4 and a = 6);
        // at e = 0 the integral is p_k log(L/X).
        const double integral =
            std::fabs(growth) >= 1.0 ? (r * q - p) / e
                                     : p * -log_ratio * (growth == 0.0 ? 1.0 : std::expm1(growth) / growth);
        sum += k % 2 ? integral : -integral;
    }
    const double at_limit = contour_tail(series_limit, a);
    // 1/(a-2) - r/(a-2) likewise through expm1.
    return -std::expm1((a - 2.0) * log_ratio) / (a - 2.0) - sum + r * at_limit;
}

double scaled_covariance(double x, double a)
{
    if (x == 0.0)
        return 1.0 / (a - 2.0);
    if (x < series_limit)
        return series_part(x, a);
    if (x < asymptotic_limit)
        return contour_tail(x, a);
    // Beyond the doubles G is below X^(-3/2) = 0.
    if (!(x <= 1.7e308))
        return 0.0;
    return asymptotic_tail(x, a);
}

} // namespace

double grid_stationary_covariance(double s, double a, double radius)
{
    const double x = radius * std::fabs(s);
    return 4.0 * pi * std::pow(radius, 2.0 - a) * scaled_covariance(x, a);
}

} // namespace remainder
} // namespace quorval
