// The origin's value A(0) where the origin is not a point of the lattice.
//
// R(t) = A(t) - A(0) needs A at the origin jointly with A on the lattice.
// Bin q of the lattice carries Y_q = sqrt(M_q) z_q, the sum of every alias
// of its frequency; the origin sees the same aliases with other phases, so
// its own part of bin q, U_q, is correlated with Y_q alone:
//   U_q = rho_q Y_q + sqrt(1 - |rho_q|^2) sqrt(M_q) z'_q,
//   M_q rho_q = (1/m) sum_i C((i - o) delta) e^{2 pi i q i / m},
// C the stationary covariance of A, o the origin's place in lattice units
// and z' a second white noise. Summed over the bins, U gives A(0) with
// the lattice's own variance and with the exact covariance C((i - o)
// delta) at every lattice point i. An origin farther from the lattice than
// the pad is drawn with rho = 0: its correlation with the points is below
// what the pad already neglects.
#ifndef QUORVAL_REMAINDER_ORIGIN_H
#define QUORVAL_REMAINDER_ORIGIN_H

#include <cstdint>

namespace quorval {
namespace remainder {

struct tail_nodes;

// Lane of the second white noise z'.
constexpr std::uint64_t origin_noise_lane = 2;

// cross[2 i] and cross[2 i + 1], i in [i_begin, i_end) of the period m:
// C((i - o) delta) for the exponents h_a and h_b (h_b's part 0 without a
// pair), the lattice's band above `cutoff`, taken at the periodic distance
// and left 0 where C has fallen below 1e-3 of C(0).
void line_origin_covariance(double origin_index, double delta, std::int64_t m, double cutoff,
                            double h_a, double h_b, bool pair, std::int64_t i_begin,
                            std::int64_t i_end, const tail_nodes &nodes, double *cross);

// The same on a grid's period m_x by m_y: C at the periodic distance from
// the origin (o_x, o_y) in lattice units, for rows [row_begin, row_end).
// C is radial, so it is read from a table of C(s) at steps of `step`
// (grid_origin_table, one per exponent) by cubic interpolation, and taken
// exactly within four steps of the origin, where it has its cusp.
struct grid_origin_table {
    // Within this many steps of the origin C is evaluated exactly: the
    // cubic would smooth its cusp.
    static constexpr double exact_steps = 8.0;
    double a = 0.0, radius = 0.0, step = 0.0;
    std::int64_t count = 0; // entries in `value`
    const double *value = nullptr;
    double inverse_step = 1.0 / step;
    double at(double s) const;
};
// Entries a table needs to reach every distance up to `reach`.
std::int64_t grid_origin_table_size(double reach, double step);
// Fills value[0 .. count) for the exponent a (density 2 |xi|^-a outside
// the radius): entries [begin, end) only, so threads can share a table.
void fill_grid_origin_table(double a, double radius, double step, std::int64_t begin,
                            std::int64_t end, double *value);
// The distance beyond which C stays below 1e-3 of C(0).
double grid_negligible_distance(double a, double radius, double delta);

void grid_origin_covariance(double origin_x, double origin_y, double delta_x, double delta_y,
                            std::int64_t m_x, std::int64_t m_y, const grid_origin_table &a,
                            const grid_origin_table *b, std::int64_t row_begin,
                            std::int64_t row_end, double *cross);

// A component pair's amplitudes, as the lattice's FFT input holds them
// before the noise drives it: bins[2 q] component a's, bins[2 q + 1] b's,
// each amplitude scale * sqrt(pole * M_q).
struct origin_pair {
    const double *bins;
    double scale_a, pole_a, scale_b, pole_b;
    bool pair;
};

// The pair's U summed over bins [k_begin, k_end) of 0 .. m/2, each bin
// with its Hermitian partner: sum[0] for component a, sum[1] for b. `cross`
// holds the transform of line_origin_covariance's sequence, or is null for
// an origin drawn independently (rho = 0). The noise z is lane 0's draw of
// each bin, as the lattice takes it; z' lane origin_noise_lane's.
void origin_bin_sums(const origin_pair &p, const double *cross, std::int64_t m,
                     std::uint32_t seed, std::int64_t k_begin, std::int64_t k_end,
                     double sum[2]);

// rho = gamma / M for one component of amplitude scale * sqrt(pole * M),
// kept within the unit disk, and sqrt(1 - |rho|^2).
void correlation(double gamma_re, double gamma_im, double amplitude, double scale, double pole,
                 double &rho_re, double &rho_im, double &rest);

// One bin q (amplitudes a and b, partner bin p, as the noise visits them)
// into the pair's sums: `noise` (z, lane 0, read only with `cross`) and
// `second` (z') stand at its draws, streams or their tables.
template <class Noise, class Second>
void origin_bin(double a, double b, const origin_pair &p, const double *cross, double inverse_m,
                std::int64_t q, std::int64_t partner, Noise &noise, Second &second, double sum[2])
{
    double ra_re = 0.0, ra_im = 0.0, rest_a = 1.0, rb_re = 0.0, rb_im = 0.0, rest_b = 1.0;
    if (cross) {
        // The transform of C_a + i C_b splits by its Hermitian parts into
        // the two components' m M_q rho_q.
        const double half_inverse = 0.5 * inverse_m;
        const double kr = cross[2 * q], ki = cross[2 * q + 1];
        const double pr = cross[2 * partner], pi = cross[2 * partner + 1];
        correlation((kr + pr) * half_inverse, (ki - pi) * half_inverse, a, p.scale_a, p.pole_a,
                    ra_re, ra_im, rest_a);
        if (p.pair)
            correlation((ki + pi) * half_inverse, (pr - kr) * half_inverse, b, p.scale_b,
                        p.pole_b, rb_re, rb_im, rest_b);
    }
    if (q == partner) {
        const double x = cross ? noise.real_normal() : 0.0, y = second.real_normal();
        sum[0] += a * (ra_re * x + rest_a * y);
        sum[1] += b * (rb_re * x + rest_b * y);
        return;
    }
    double zr = 0.0, zi = 0.0, wr, wi;
    if (cross)
        noise.complex_normal(zr, zi);
    second.complex_normal(wr, wi);
    // The bin and its partner: twice the real part.
    sum[0] += 2.0 * a * (ra_re * zr - ra_im * zi + rest_a * wr);
    sum[1] += 2.0 * b * (rb_re * zr - rb_im * zi + rest_b * wr);
}

} // namespace remainder
} // namespace quorval

#endif
