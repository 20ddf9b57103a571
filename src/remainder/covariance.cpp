#include "remainder/covariance.h"

#include "remainder/gaussian_stream.h"
#include "remainder/remainder.h"
#include "remainder/spectrum.h"

#include "shared/memory.h"

#include <cmath>
#include <complex>

namespace quorval {
namespace remainder {

namespace {

// Where the power series of the finite part hands over to the contour
// integral of the tail: at 8 the series' largest term is about 400 times
// its sum, a loss of under three digits.
constexpr double series_limit = 8.0;

// int_X^inf cos(x) x^-b dx, X > 0: along x = X + i v the integrand decays
// like e^-v, so int = Re[i e^{iX} int_0^inf e^-v (X + i v)^-b dv], a smooth
// integral taken on panels of Gauss-Legendre nodes.
double cosine_tail(double x, double b, const tail_nodes &quadrature)
{
    constexpr int nodes = tail_nodes::count;
    static const double edges[] = {0.0, 2.0, 6.0, 14.0, 30.0, 64.0};
    const double *node = quadrature.node, *weight = quadrature.weight;
    std::complex<double> integral = 0.0;
    for (int p = 0; p + 1 < static_cast<int>(sizeof edges / sizeof edges[0]); ++p) {
        const double mid = 0.5 * (edges[p] + edges[p + 1]), half = 0.5 * (edges[p + 1] - edges[p]);
        for (int i = 0; i < nodes; ++i) {
            const double v = mid + half * node[i];
            integral += half * weight[i] * std::exp(-v) *
                        std::exp(-b * std::log(std::complex<double>(x, v)));
        }
    }
    const std::complex<double> rotated = std::complex<double>(0.0, 1.0) *
                                         std::exp(std::complex<double>(0.0, x)) * integral;
    return rotated.real();
}

// The same for X >= asymptotic_limit by its asymptotic series
// int_X^inf e^{ix} x^-b dx = i e^{iX} X^-b sum_k (b)_k (-i/X)^k, whose terms
// shrink like (b + k) / X: at X = 40 and b <= 3 the 24th is below 1e-11 of
// the first.
constexpr double asymptotic_limit = 40.0;
constexpr int asymptotic_terms = 24;

double cosine_tail_asymptotic(double x, double b)
{
    std::complex<double> sum = 0.0, term = 1.0;
    const std::complex<double> step(0.0, -1.0 / x);
    for (int k = 0; k < asymptotic_terms; ++k) {
        sum += term;
        term *= (b + k) * step;
    }
    const std::complex<double> value =
        std::complex<double>(0.0, 1.0) * std::exp(std::complex<double>(0.0, x)) * sum;
    return value.real() * std::pow(x, -b);
}

} // namespace

tail_nodes::tail_nodes() { gauss_legendre(count, node, weight); }

double line_structure(double tau, double s, double cutoff, const tail_nodes &nodes)
{
    tau = std::fabs(tau);
    if (tau == 0.0)
        return 0.0;
    const double scale = std::pow(tau, s);
    if (cutoff == 0.0)
        return scale * line_density::cusp_coefficient(s);
    const double x = cutoff * tau;
    // int_X^inf (1 - cos x) x^(-s-1) dx = X^-s / s - int_X^inf cos x x^(-s-1).
    if (x >= asymptotic_limit)
        return std::pow(cutoff, -s) / s -
               scale * cosine_tail_asymptotic(x, line_density::exponent_of_order(s));
    if (x >= series_limit)
        return scale *
               (std::pow(x, -s) / s - cosine_tail(x, line_density::exponent_of_order(s), nodes));
    // The part over [X, 8] term by term: (1 - cos x) = sum (-1)^(k+1) x^2k / (2k)!.
    double finite = 0.0, factorial = 1.0;
    for (int k = 1; k <= 30; ++k) {
        factorial *= (2.0 * k - 1.0) * (2.0 * k);
        const double term = power_difference(x, series_limit, 2.0 * k - s) / factorial;
        finite += k % 2 ? term : -term;
    }
    return scale * (finite + std::pow(series_limit, -s) / s -
                    cosine_tail(series_limit, line_density::exponent_of_order(s), nodes));
}

int line_dense(std::uint32_t seed, const double *h, const double *t, int n_points,
               double cutoff, double *out)
{
    const allocator &memory = default_allocator();
    const std::size_t n = static_cast<std::size_t>(n_points);
    buffer matrix(memory, 8 * n * n);
    buffer own(memory, 8 * n);
    buffer draw(memory, 8 * n);
    if (!matrix.ok() || !own.ok() || !draw.ok())
        return no_memory;
    double *c = matrix.data();
    const tail_nodes nodes;
    for (std::size_t j = 0; j < n; ++j) {
        own.data()[j] = line_structure(t[j], line_density::order(h[j], h[j]), cutoff, nodes);
        for (std::size_t l = 0; l <= j; ++l) {
            const double s = line_density::order(h[j], h[l]);
            // With equal exponents the points' own terms are already known.
            const bool same = h[j] == h[l];
            const double at_j = same ? own.data()[j] : line_structure(t[j], s, cutoff, nodes);
            const double at_l = same ? own.data()[l] : line_structure(t[l], s, cutoff, nodes);
            c[j * n + l] = 2.0 * (at_j + at_l - line_structure(t[j] - t[l], s, cutoff, nodes));
        }
    }
    // Cholesky, lower triangle in place. Repeated points, or points at the
    // origin, make the matrix singular: a pivot at rounding level zeroes its
    // column instead of dividing by noise.
    for (std::size_t j = 0; j < n; ++j) {
        double pivot = c[j * n + j];
        for (std::size_t k = 0; k < j; ++k)
            pivot -= c[j * n + k] * c[j * n + k];
        const double floor = 1e-12 * std::fabs(2.0 * 2.0 * own.data()[j]);
        const double root = pivot > floor ? std::sqrt(pivot) : 0.0;
        c[j * n + j] = root;
        for (std::size_t i = j + 1; i < n; ++i) {
            double value = c[i * n + j];
            for (std::size_t k = 0; k < j; ++k)
                value -= c[i * n + k] * c[j * n + k];
            c[i * n + j] = root > 0.0 ? value / root : 0.0;
        }
    }
    gaussian_stream normals(seed);
    for (std::size_t j = 0; j < n; ++j)
        draw.data()[j] = normals.real_normal();
    for (std::size_t i = 0; i < n; ++i) {
        double value = 0.0;
        for (std::size_t k = 0; k <= i; ++k)
            value += c[i * n + k] * draw.data()[k];
        out[i] += value;
    }
    return added;
}

} // namespace remainder
} // namespace quorval
