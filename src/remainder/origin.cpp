/*
 * Prepares the draw of a value at an origin that falls between lattice points, so that it
 * correlates with the lattice's own values. On a line, the covariances between origin and points
 * are filled by ranges, transformed in place by the caller, and then read bin by bin together with
 * the amplitudes to build the origin's sums. On a grid, a radial table is filled first and read
 * back by cubic interpolation while the rows are written. In both cases real parts serve one
 * component and imaginary parts the next.
 */
#include "remainder/origin.h"

#include "remainder/covariance.h"
#include "remainder/gaussian_stream.h"
#include "remainder/grid_covariance.h"
#include "remainder/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorval {
namespace remainder {

namespace {

// C(tau) = int_{|w| > g} |w|^-a cos(w tau) dw
//        = 2 (g^(1-a) / (a - 1) - int_g^inf (1 - cos w tau) w^-a dw),
// with s = a - 1 = 2h.
double line_stationary_covariance(double tau, double s, double cutoff, const tail_nodes &nodes)
{
    // The first term is the one-sided mass above the cut-off, which diverges as s or the cut-off
    // goes to 0, so both must be positive.
    return 2.0 * (std::pow(cutoff, -s) / s - line_structure(tau, s, cutoff, nodes));
}

// Beyond this distance |C| < (a - 1) / (g tau) C(0) stays below 1e-3 of C(0).
double negligible_distance(double s, double cutoff, double delta)
{
    // With s = 0.4, cutoff 0.01 and delta 1 the reach is 40 000; the floor of 64 spacings takes
    // over when s / cutoff is small.
    return std::max(64.0 * delta, 1e3 * s / cutoff);
}

} // namespace

// Writes entries 2i and 2i + 1 of its own range only, so tasks with disjoint ranges can fill one
// array at once.
void line_origin_covariance(double origin_index, double delta, std::int64_t m, double cutoff,
                            double h_a, double h_b, bool pair, std::int64_t i_begin,
                            std::int64_t i_end, const tail_nodes &nodes, double *cross)
{
    const double period = static_cast<double>(m);
    const double s_a = line_density::order(h_a, h_a), s_b = line_density::order(h_b, h_b);
    const double reach_a = negligible_distance(s_a, cutoff, delta);
    const double reach_b = negligible_distance(s_b, cutoff, delta);
    for (std::int64_t i = i_begin; i < i_end; ++i) {
        double offset = static_cast<double>(i) - origin_index;
        // Takes the nearest periodic image, as the transform wraps round: with m = 8 and the
        // origin at 2.5, point 7 is 3.5 away, not 4.5.
        offset -= period * std::nearbyint(offset / period);
        const double tau = std::fabs(offset) * delta;
        cross[2 * i] = tau <= reach_a ? line_stationary_covariance(tau, s_a, cutoff, nodes) : 0.0;
        cross[2 * i + 1] = pair && tau <= reach_b
                               ? line_stationary_covariance(tau, s_b, cutoff, nodes)
                               : 0.0;
    }
}

// The covariance above and the folded masses are two evaluations of one
// spectrum: where M_q is tiny their rounding could otherwise ask for more
// correlation than the bin holds.
void correlation(double gamma_re, double gamma_im, double amplitude, double scale, double pole,
                 double &rho_re, double &rho_im, double &rest)
{
    // Undoes scale * sqrt(pole * mass) from bin_amplitudes: scale 2, pole 0.25 and mass 4 give
    // amplitude 2, hence root 1 and mass 4 again.
    const double root = amplitude / scale;
    const double mass = root * root / pole;
    rho_re = mass > 0.0 ? gamma_re / mass : 0.0;
    rho_im = mass > 0.0 ? gamma_im / mass : 0.0;
    // |rho| stays near or below 1: its square cannot overflow.
    const double size2 = rho_re * rho_re + rho_im * rho_im;
    // Shrinks to the unit circle with the direction kept: (1.2, 1.6) becomes (0.6, 0.8), which
    // leaves rest at about 0.
    if (size2 > 1.0) {
        const double size = std::sqrt(size2);
        rho_re /= size;
        rho_im /= size;
    }
    rest = std::sqrt(std::max(0.0, 1.0 - rho_re * rho_re - rho_im * rho_im));
}


// Must run while the bins still hold amplitudes, before drive_pair overwrites them. The sums are
// set, not added to, so each task needs its own pair.
void origin_bin_sums(const origin_pair &p, const double *cross, std::int64_t m,
                     std::uint32_t seed, std::int64_t k_begin, std::int64_t k_end,
                     double sum[2])
{
    // An independent origin (no cross) needs only z'.
    gaussian_stream noise(seed), second(seed, origin_noise_lane);
    // This stream repeats the draws that drive the lattice's bins, which is what ties the origin
    // to them; skipping to k_begin keeps the result independent of which member takes the range.
    if (cross)
        noise.skip(static_cast<std::uint64_t>(k_begin));
    second.skip(static_cast<std::uint64_t>(k_begin));
    const double inverse = 1.0 / static_cast<double>(m);
    sum[0] = sum[1] = 0.0;
    for (std::int64_t k = k_begin; k < k_end; ++k)
        origin_bin(p.bins[2 * k], p.pair ? p.bins[2 * k + 1] : 0.0, p, cross, inverse, k,
                   k == 0 ? 0 : m - k, noise, second, sum);
}

// ------------------------------------------------------------- grid ----

double grid_negligible_distance(double a, double radius, double delta)
{
    // |C(s)| ~ sqrt(2 / pi) (a - 2) (radius s)^(-3/2) C(0).
    const double reach = std::pow(0.8e3 * (a - 2.0), 2.0 / 3.0) / radius;
    // Solves that ratio for 1e-3, with sqrt(2 / pi) near 0.8: a = 3 and radius 0.1 give about 862.
    return std::max(16.0 * delta, reach);
}

std::int64_t grid_origin_table_size(double reach, double step)
{
    // The spare entries let the cubic read i + 2 beyond the reach.
    return static_cast<std::int64_t>(std::ceil(reach / step)) + 4;
}

void fill_grid_origin_table(double a, double radius, double step, std::int64_t begin,
                            std::int64_t end, double *value)
{
    for (std::int64_t i = begin; i < end; ++i)
        value[i] = grid_stationary_covariance(static_cast<double>(i) * step, a, radius);
}

double grid_origin_table::at(double s) const
{
    const double position = s * inverse_step;
    // Near s = 0 the covariance generally follows a fractional power of s, which a cubic fits
    // poorly.
    if (position < exact_steps)
        return grid_stationary_covariance(s, a, radius);
    const std::int64_t i = static_cast<std::int64_t>(position);
    if (i + 2 >= count)
        return 0.0;
    // Lagrange's cubic through entries i - 1 .. i + 2.
    constexpr double sixth = 1.0 / 6.0;
    const double u = position - static_cast<double>(i);
    const double um = u - 1.0, up = u + 1.0, u2 = u - 2.0;
    const double outer = u * um, inner = up * u2;
    // Halfway between entries (u = 0.5) the weights are -1/16, 9/16, 9/16 and -1/16.
    return sixth * (value[i + 2] * up - value[i - 1] * u2) * outer +
           0.5 * (value[i] * um - value[i + 1] * u) * inner;
}

void grid_origin_covariance(double origin_x, double origin_y, double delta_x, double delta_y,
                            std::int64_t m_x, std::int64_t m_y, const grid_origin_table &a,
                            const grid_origin_table *b, std::int64_t row_begin,
                            std::int64_t row_end, double *cross)
{
    const double period_x = static_cast<double>(m_x), period_y = static_cast<double>(m_y);
    // Stops short of the table's end, so that at() still finds entry i + 2.
    const double reach_a = a.step * static_cast<double>(a.count - 3);
    const double reach_b = b ? b->step * static_cast<double>(b->count - 3) : 0.0;
    const double reach = std::max(reach_a, reach_b), reach2 = reach * reach;
    const auto periodic = [](double offset, double period) {
        return offset - period * std::nearbyint(offset / period);
    };
    for (std::int64_t kx = row_begin; kx < row_end; ++kx) {
        const double dx = periodic(static_cast<double>(kx) - origin_x, period_x) * delta_x;
        double *row = cross + 2 * kx * m_y;
        // Only the columns within reach of the origin hold anything.
        std::fill(row, row + 2 * m_y, 0.0);
        const double left2 = reach2 - dx * dx;
        if (left2 < 0.0)
            continue;
        const double half_width = std::sqrt(left2) / delta_y;
        const std::int64_t from = static_cast<std::int64_t>(std::floor(origin_y - half_width));
        const std::int64_t to = static_cast<std::int64_t>(std::ceil(origin_y + half_width));
        // The start is capped so that no column is visited twice: m_y = 8, origin_y = 2.5 and
        // half_width 10 give 6 .. 13 instead of -8 .. 13.
        for (std::int64_t c = std::max(from, to - m_y + 1); c <= to; ++c) {
            // The remainder of a negative c is not positive in C++, hence the second step: -3 with
            // m_y = 8 gives 5.
            const std::int64_t ky = ((c % m_y) + m_y) % m_y;
            // Measured from the wrapped column, since c itself may stand for a farther image.
            const double dy = periodic(static_cast<double>(ky) - origin_y, period_y) * delta_y;
            const double s = std::sqrt(dx * dx + dy * dy);
            row[2 * ky] = s < reach_a ? a.at(s) : 0.0;
            row[2 * ky + 1] = b && s < reach_b ? b->at(s) : 0.0;
        }
    }
}

} // namespace remainder
} // namespace quorval
