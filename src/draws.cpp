#include "draws.h"
#include "kernels.h"
#include "scalar_math.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace quorval {

std::uint32_t clock_seed()
{
    // time() is the 64-bit calendar time on every supported platform; the
    // seed keeps its low 32 bits.
    const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr));
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

namespace {

struct term_draw {
    double u1, u2;
};

// The three draws of one term, in order, and the arrival update that follows
// them. The increment draw never reaches 0 and never leaves the first arrival
// at 0, so the arrival time stays positive and finite.
term_draw draw_term(DrawSource &draws, double &arrival)
{
    const int q1 = draws.next();
    const int q2 = draws.next();
    const int q3 = draws.next();
    arrival = arrival - scalar_log(increment_draw(q3, arrival));
    return {unit_draw(q1), unit_draw(q2)};
}

} // namespace

void draw_line_terms(DrawSource &draws, double &arrival, int count, line_terms &terms)
{
    terms.count = count;
    for (int i = 0; i < term_chunk; ++i) {
        if (i >= count) {
            terms.signed_arrival[i] = terms.log_arrival[i] = 0.0;
            terms.cos_phase[i] = terms.sin_phase[i] = 0.0;
            continue;
        }
        const term_draw d = draw_term(draws, arrival);
        const double sign = d.u2 < 0.5 ? -1.0 : 1.0;
        // (t * Gamma) * s equals t * (s * Gamma) bit for bit: s = +-1 only
        // flips signs, and rounding to nearest is symmetric.
        terms.signed_arrival[i] = arrival * sign;
        terms.log_arrival[i] = scalar_log(arrival);
        scalar_sincos(d.u1 * two_pi, terms.sin_phase[i], terms.cos_phase[i]);
    }
}

void draw_grid_terms(DrawSource &draws, double &arrival, int count, grid_terms &terms)
{
    terms.count = count;
    for (int i = 0; i < term_chunk; ++i) {
        if (i >= count) {
            terms.log_arrival[i] = terms.dir_cos[i] = terms.dir_sin[i] = 0.0;
            terms.radius[i] = terms.cos_phase[i] = terms.sin_phase[i] = 0.0;
            continue;
        }
        const term_draw d = draw_term(draws, arrival);
        terms.log_arrival[i] = scalar_log(arrival);
        terms.radius[i] = std::sqrt(arrival / pi);
        scalar_sincos(d.u1 * two_pi, terms.dir_sin[i], terms.dir_cos[i]);
        scalar_sincos(d.u2 * two_pi, terms.sin_phase[i], terms.cos_phase[i]);
    }
}

void simulate_line(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *t, int n_terms, int n_points, double *out)
{
    double arrival = 0.0;
    line_terms terms;
    // 64-bit so that the chunk start cannot overflow near INT_MAX terms.
    for (std::int64_t first = 0; first < n_terms; first += term_chunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(term_chunk, n_terms - first));
        draw_line_terms(draws, arrival, count, terms);
        if (n_points > 0)
            kernels.line(terms, h, t, n_points, out, first + count == n_terms);
    }
}

void simulate_grid(const kernel_set &kernels, DrawSource &draws, const double *h,
                   const double *x, const double *y, int n_terms, int n_x, int n_y,
                   double *out)
{
    double arrival = 0.0;
    grid_terms terms;
    // 64-bit so that the chunk start cannot overflow near INT_MAX terms.
    for (std::int64_t first = 0; first < n_terms; first += term_chunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(term_chunk, n_terms - first));
        draw_grid_terms(draws, arrival, count, terms);
        if (n_x > 0 && n_y > 0)
            kernels.grid(terms, h, x, y, n_x, n_y, out, first + count == n_terms);
    }
}

} // namespace quorval
