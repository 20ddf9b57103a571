#include "origin.h"

#include "covariance.h"
#include "gaussian_stream.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace remainder {

namespace {

// C(tau) = int_{|w| > g} |w|^-a cos(w tau) dw
//        = 2 (g^(1-a) / (a - 1) - int_g^inf (1 - cos w tau) w^-a dw),
// with s = a - 1 = 2h.
double line_stationary_covariance(double tau, double s, double cutoff, const tail_nodes &nodes)
{
    return 2.0 * (std::pow(cutoff, -s) / s - line_structure(tau, s, cutoff, nodes));
}

// Beyond this distance |C| < (a - 1) / (g tau) C(0) stays below 1e-3 of C(0).
double negligible_distance(double s, double cutoff, double delta)
{
    return std::max(64.0 * delta, 1e3 * s / cutoff);
}

} // namespace

void line_origin_covariance(double origin_index, double delta, std::int64_t m, double cutoff,
                            double h_a, double h_b, bool pair, std::int64_t i_begin,
                            std::int64_t i_end, const tail_nodes &nodes, double *cross)
{
    const double period = static_cast<double>(m);
    const double s_a = 2.0 * h_a, s_b = 2.0 * h_b;
    const double reach_a = negligible_distance(s_a, cutoff, delta);
    const double reach_b = negligible_distance(s_b, cutoff, delta);
    for (std::int64_t i = i_begin; i < i_end; ++i) {
        double offset = static_cast<double>(i) - origin_index;
        offset -= period * std::nearbyint(offset / period);
        const double tau = std::fabs(offset) * delta;
        cross[2 * i] = tau <= reach_a ? line_stationary_covariance(tau, s_a, cutoff, nodes) : 0.0;
        cross[2 * i + 1] = pair && tau <= reach_b
                               ? line_stationary_covariance(tau, s_b, cutoff, nodes)
                               : 0.0;
    }
}

namespace {

// rho = gamma / M for one component, kept within the unit disk: the
// covariance above and the folded masses are two evaluations of one
// spectrum, and where M_q is tiny their rounding could otherwise ask for
// more correlation than the bin holds.
void correlation(double gamma_re, double gamma_im, double amplitude, double scale, double pole,
                 double &rho_re, double &rho_im, double &rest)
{
    const double root = amplitude / scale;
    const double mass = root * root / pole;
    rho_re = mass > 0.0 ? gamma_re / mass : 0.0;
    rho_im = mass > 0.0 ? gamma_im / mass : 0.0;
    const double size = std::hypot(rho_re, rho_im);
    if (size > 1.0) {
        rho_re /= size;
        rho_im /= size;
    }
    rest = std::sqrt(std::max(0.0, 1.0 - rho_re * rho_re - rho_im * rho_im));
}

} // namespace

void origin_bin_sums(const origin_pair &p, const double *cross, std::int64_t m,
                     std::uint32_t seed, std::int64_t k_begin, std::int64_t k_end,
                     double sum[2])
{
    // An independent origin (no cross) needs only z'.
    gaussian_stream noise(seed), second(seed, origin_noise_lane);
    if (cross)
        noise.skip(static_cast<std::uint64_t>(k_begin));
    second.skip(static_cast<std::uint64_t>(k_begin));
    const double half_inverse = 0.5 / static_cast<double>(m);
    double sum_a = 0.0, sum_b = 0.0;
    for (std::int64_t k = k_begin; k < k_end; ++k) {
        const std::int64_t partner = k == 0 ? 0 : m - k;
        const double a = p.bins[2 * k], b = p.pair ? p.bins[2 * k + 1] : 0.0;
        // The transform of C_a + i C_b splits by its Hermitian parts into
        // the two components' m M_q rho_q.
        double ga_re = 0.0, ga_im = 0.0, gb_re = 0.0, gb_im = 0.0;
        if (cross) {
            const double kr = cross[2 * k], ki = cross[2 * k + 1];
            const double pr = cross[2 * partner], pi = cross[2 * partner + 1];
            ga_re = (kr + pr) * half_inverse;
            ga_im = (ki - pi) * half_inverse;
            gb_re = (ki + pi) * half_inverse;
            gb_im = (pr - kr) * half_inverse;
        }
        double ra_re = 0.0, ra_im = 0.0, rest_a = 1.0, rb_re = 0.0, rb_im = 0.0, rest_b = 1.0;
        if (cross) {
            correlation(ga_re, ga_im, a, p.scale_a, p.pole_a, ra_re, ra_im, rest_a);
            if (p.pair)
                correlation(gb_re, gb_im, b, p.scale_b, p.pole_b, rb_re, rb_im, rest_b);
        }
        if (k == partner) {
            const double x = cross ? noise.real_normal() : 0.0, y = second.real_normal();
            sum_a += a * (ra_re * x + rest_a * y);
            sum_b += b * (rb_re * x + rest_b * y);
        } else {
            double zr = 0.0, zi = 0.0, wr, wi;
            if (cross)
                noise.complex_normal(zr, zi);
            second.complex_normal(wr, wi);
            // The bin and its partner: twice the real part.
            sum_a += 2.0 * a * (ra_re * zr - ra_im * zi + rest_a * wr);
            sum_b += 2.0 * b * (rb_re * zr - rb_im * zi + rest_b * wr);
        }
    }
    sum[0] = sum_a;
    sum[1] = sum_b;
}

} // namespace remainder
} // namespace quorval
