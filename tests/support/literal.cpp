/*
 * Adds a random series term by term into the caller's out array, on a line or on an x-by-y grid.
 * Each term takes three draws in a fixed order, the third advancing a running arrival time, so one
 * seed gives the same arrival times in the line sum, the grid sum and the bound. The seeded forms
 * start a new generator per call and keep no state between calls.
 */
#include "literal.h"

#include <cmath>

namespace quorval_test {

using quorval::increment_draw;
using quorval::unit_draw;

void literal_line(quorval::DrawSource &draws, const double *h, const double *t, int n_terms,
                  int n_points, double *out, double *abs_sum)
{
    double arrival = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        const double u1 = unit_draw(draws.next());
        const double u2 = unit_draw(draws.next());
        const int q3 = draws.next();
        const double s = u2 < 0.5 ? -1.0 : 1.0;
        arrival = arrival - std::log(increment_draw(q3, arrival));
        // Skips only after the three draws, so the generator advances by 3 * n_terms even with no
        // points.
        if (n_points <= 0)
            continue;
        const double theta = u1 * quorval::two_pi;
        const double cos_theta = std::cos(theta);
        const double sin_theta = std::sin(theta);
        for (int j = 0; j < n_points; ++j) {
            const double a = (t[j] * arrival) * s;
            // b is -a, so the term equals (cos(a - theta) - cos(theta)) / p, which is 0 at t = 0.
            const double b = ((-t[j]) * arrival) * s;
            const double c = std::cos(a);
            const double d = std::sin(b);
            const double p = std::pow(arrival, h[j] + 0.5);
            const double term = ((c - 1.0) * cos_theta - d * sin_theta) / p;
            out[j] = term + out[j];
            if (abs_sum)
                abs_sum[j] += std::fabs(term);
            // Doubles whatever out holds, including its starting value, so out must start at zero.
            // A second call on a result v gives about 3v. With n_terms <= 0 out is left untouched,
            // and abs_sum is never doubled.
            if (i == n_terms - 1)
                out[j] = out[j] + out[j];
        }
    }
}

void literal_grid(quorval::DrawSource &draws, const double *h, const double *x, const double *y,
                  int n_terms, int n_x, int n_y, double *out, double *abs_sum)
{
    const double pi = quorval::pi;
    double arrival = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        const double u1 = unit_draw(draws.next());
        const double u2 = unit_draw(draws.next());
        const int q3 = draws.next();
        arrival = arrival - std::log(increment_draw(q3, arrival));
        // Runs over y fastest: with n_y = 3, node k = 1, l = 2 is j = 5, in h as in out.
        std::int64_t j = 0;
        for (int k = 0; k < n_x; ++k) {
            const double r = std::sqrt(arrival / pi);
            for (int l = 0; l < n_y; ++l) {
                const double theta1 = u1 * quorval::two_pi;
                const double phi = (std::cos(theta1) * x[k] + std::sin(theta1) * y[l]) * r;
                const double theta2 = u2 * quorval::two_pi;
                const double p = std::pow(arrival, (h[j] + 1.0) * 0.5);
                const double term =
                    ((std::cos(phi) - 1.0) * std::cos(theta2) + std::sin(theta2) * std::sin(phi)) / p;
                out[j] = term + out[j];
                if (abs_sum)
                    abs_sum[j] += std::fabs(term);
                // With r = sqrt(arrival / pi), the power of pi turns the damping into r^-(h + 1).
                // It is applied once, after the last term; abs_sum stays without it.
                if (i == n_terms - 1)
                    out[j] = std::pow(pi, (h[j] + 1.0) * 0.5) * (out[j] + out[j]);
                ++j;
            }
        }
    }
}

void literal_line_seeded(const double *h, const double *t, int n_terms, int n_points,
                         double *out, std::uint32_t seed)
{
    quorval::SplitMix64 draws(seed);
    literal_line(draws, h, t, n_terms, n_points, out);
}

void literal_grid_seeded(const double *h, const double *x, const double *y, int n_terms,
                         int n_x, int n_y, double *out, std::uint32_t seed)
{
    quorval::SplitMix64 draws(seed);
    literal_grid(draws, h, x, y, n_terms, n_x, n_y, out);
}

double damping_bound(std::uint32_t seed, int n_terms, double e)
{
    quorval::SplitMix64 draws(seed);
    double arrival = 0.0, total = 0.0;
    for (int i = 0; i < n_terms; ++i) {
        // Discards the two draws that set sign and phase, to stay in step with the series.
        draws.next();
        draws.next();
        arrival = arrival - std::log(quorval::increment_draw(draws.next(), arrival));
        total += std::pow(arrival, -e);
    }
    // The factor 2 is the largest size of a difference of two cosines, the numerator of a term.
    return 2.0 * total;
}

} // namespace quorval_test
