#include "remainder/spectrum.h"

#include "direct/kernels.h"
#include "shared/clones.h"
#include "shared/draws.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace remainder {

// ---------------------------------------------- the density's closed forms --

namespace {

// Below this ratio of half a bin to its centre the series of the interval's
// mass in that ratio r is summed: its first neglected term, about
// C(a + 5, 6) r^6 / 7 relative (below 30 r^6 for a <= 5), stays under the
// rounding. Above it, the closed form's cancellation costs only about
// 1e-16 / r of its value.
constexpr double series_ratio = 1e-3;

// int over [-r, r] of (1 + u)^-a du / (2 r): the even terms of the binomial
// series, 1 + a(a+1) r^2 / 6 + a(a+1)(a+2)(a+3) r^4 / 120.
double mean_over_interval(double a, double r)
{
    const double r2 = r * r;
    return 1.0 + a * (a + 1.0) * r2 * (1.0 / 6.0) *
                     (1.0 + (a + 2.0) * (a + 3.0) * r2 * (1.0 / 20.0));
}

// ((1 + r)^-a - (1 - r)^-a) / (-2 a r): the odd terms,
// 1 + (a+1)(a+2) r^2 / 6 + (a+1)(a+2)(a+3)(a+4) r^4 / 120.
double mean_slope_over_interval(double a, double r)
{
    const double r2 = r * r;
    return 1.0 + (a + 1.0) * (a + 2.0) * r2 * (1.0 / 6.0) *
                     (1.0 + (a + 3.0) * (a + 4.0) * r2 * (1.0 / 20.0));
}

} // namespace

double line_density::interval_mass(double x, double half, double a)
{
    if (half <= series_ratio * x)
        return 2.0 * half * std::pow(x, -a) * mean_over_interval(a, half / x);
    return power_difference(x - half, x + half, 1.0 - a);
}

// The sum over the aliases beyond the exact ones of f(m), f(x) the mass of
// the bin at x period, by the midpoint rule's Euler-Maclaurin form: the
// integral from the tail's start y, plus f'(y) / 24, minus 7 f'''(y) / 5760,
// plus 31 f^(5)(y) / 967680 (each cell's midpoint lies below its mean, f
// being convex); what is left stays below 1e-8 of the folded mass. The
// integral is the mass of w^(1-a) over the bin at y over period (a - 1);
// with u = y + half, l = y - half, f' is period (u^-a - l^-a), f''' is
// period^3 a (a+1) (u^(-a-2) - l^(-a-2)), and f^(5) is
// period^5 a (a+1) (a+2) (a+3) (u^(-a-4) - l^(-a-4)).
double line_density::tail_mass(double y, double half, double period, double a)
{
    const double tail_scale = 1.0 / (period * (a - 1.0));
    const double third_scale = period * period * period * a * (a + 1.0);
    const double fifth_scale = third_scale * period * period * (a + 2.0) * (a + 3.0);
    const auto sum = [](double integral, double slope, double third, double fifth) {
        return integral + slope / 24.0 - 7.0 * third / 5760.0 + 31.0 * fifth / 967680.0;
    };
    if (half <= series_ratio * y) {
        const double r = half / y, p = std::pow(y, -a);
        // The corrections' own series add r^2 of 1e-6 of the sum: their
        // leading terms serve.
        return sum(2.0 * half * y * p * mean_over_interval(a - 1.0, r) * tail_scale,
                   -period * p * 2.0 * a * r * mean_slope_over_interval(a, r),
                   -third_scale * p * 2.0 * (a + 2.0) * r / (y * y),
                   -fifth_scale * p * 2.0 * (a + 4.0) * r / (y * y * y * y));
    }
    const double u = y + half, l = y - half;
    return sum(power_difference(l, u, 2.0 - a) * tail_scale,
               period * (std::pow(u, -a) - std::pow(l, -a)),
               third_scale * (std::pow(u, -a - 2.0) - std::pow(l, -a - 2.0)),
               fifth_scale * (std::pow(u, -a - 4.0) - std::pow(l, -a - 4.0)));
}

double line_density::cusp_coefficient(double s)
{
    return pi / (2.0 * std::tgamma(s + 1.0) * std::sin(0.5 * pi * s));
}

// ------------------------------------------------------------------ line --

namespace {

double chebyshev_angle(int q)
{
    return pi * (q + 0.5) / line_spectrum::far_nodes;
}

} // namespace

double line_spectrum::far_start(int side) const
{
    // Every bin's alias of index j lies above the cut-off from here on: c + j
    // period from j period, -c + j period from (j - 1/2) period. Index 0 is
    // the bin itself, near whatever the cut-off.
    const double above = (cutoff + 0.5 * bin) / period + (side == 0 ? 0.0 : 0.5);
    return std::max(1.0, std::ceil(above));
}

double line_spectrum::far_aliases_at(double c, double a) const
{
    const double half = 0.5 * bin;
    double sum = 0.0;
    for (int side = 0; side < 2; ++side) {
        const double signed_c = side == 0 ? c : -c;
        const double first = far_start(side);
        for (int j = 0; j < far_exact; ++j)
            sum += line_density::interval_mass(signed_c + (first + j) * period, half, a);
        // The tail starts half an alias past the last exact one.
        sum +=
            line_density::tail_mass(signed_c + (first + far_exact - 0.5) * period, half, period, a);
    }
    return sum;
}

line_spectrum::far_sum line_spectrum::far_aliases(double a) const
{
    double value[far_nodes];
    for (int q = 0; q < far_nodes; ++q)
        value[q] = far_aliases_at(0.25 * period * (1.0 + std::cos(chebyshev_angle(q))), a);
    far_sum out;
    for (int n = 0; n < far_nodes; ++n) {
        double sum = 0.0;
        for (int q = 0; q < far_nodes; ++q)
            sum += value[q] * std::cos(n * chebyshev_angle(q));
        out.coefficient[n] = (n == 0 ? 1.0 : 2.0) * sum / far_nodes;
    }
    return out;
}

void line_spectrum::aliases_of(const double *c, int count, bin_block &out) const
{
    const double half = 0.5 * bin;
    out.count = count;
    double *t = out.chebyshev;
    for (int i = 0; i < block_bins; ++i) {
        t[i] = 1.0;
        t[block_bins + i] = i < count ? 4.0 * c[i] / period - 1.0 : 0.0;
    }
    for (int n = 2; n < far_nodes; ++n)
        for (int i = 0; i < block_bins; ++i)
            t[n * block_bins + i] = 2.0 * t[block_bins + i] * t[(n - 1) * block_bins + i] -
                                    t[(n - 2) * block_bins + i];
    out.used_slots = 0;
    for (int side = 0; side < 2; ++side) {
        // The lowest index whose alias reaches above the cut-off for some c
        // in [0, period / 2]; from it to far_start there are at most two,
        // half a bin being far below a period.
        const double lift = side == 0 ? 0.5 * period : 0.0;
        const double reach = std::floor((cutoff - half - lift) / period) + 1.0;
        const double lowest = std::max(side == 0 ? 0.0 : 1.0, reach);
        const double far = far_start(side);
        const int near = static_cast<int>(std::min<double>(near_per_side, far - lowest));
        for (int n = 0; n < near; ++n) {
            const double j = lowest + n;
            const int slot = out.used_slots++;
            for (int i = 0; i < block_bins; ++i) {
                const int e = slot * block_bins + i;
                // The bin at 0 is not its own alias; unused entries hold 1,
                // whose logarithm is harmless.
                const bool used = i < count && !(side == 0 && j == 0.0 && c[i] == 0.0);
                const double centre = used ? (side == 0 ? c[i] : -c[i]) + j * period : 1.0;
                out.centre[e] = centre;
                out.ratio[e] = half / centre;
                if (!used || centre + half <= cutoff)
                    out.kind[e] = below_cutoff;
                else if (centre - half >= cutoff && half <= series_ratio * centre)
                    out.kind[e] = by_series;
                else
                    out.kind[e] = by_closed_form;
            }
        }
    }
    active_kernels().log_lanes(out.centre, out.log_centre, out.used_slots * block_bins);
}

void line_spectrum::folded_masses(const bin_block &bins, double a, const far_sum &far,
                                  double *mass) const
{
    const int entries = bins.used_slots * block_bins;
    alignas(64) double power[slots * block_bins];
    for (int e = 0; e < entries; ++e)
        power[e] = -a * bins.log_centre[e];
    active_kernels().exp_lanes(power, power, entries);
    const double half = 0.5 * bin;
    // Each near alias' share, slot by slot across the block's bins: the
    // series for all of them first (a loop that vectorises), then the few
    // that lie below the cut-off, straddle it or are too wide for the series.
    alignas(64) double part[slots * block_bins];
    for (int e = 0; e < entries; ++e)
        part[e] = bin * power[e] * mean_over_interval(a, bins.ratio[e]);
    for (int slot = 0; slot < bins.used_slots; ++slot)
        for (int i = 0; i < bins.count; ++i) {
            const int e = slot * block_bins + i;
            if (bins.kind[e] == below_cutoff)
                part[e] = 0.0;
            else if (bins.kind[e] == by_closed_form)
                part[e] = power_difference(std::max(bins.centre[e] - half, cutoff),
                                           bins.centre[e] + half, 1.0 - a);
        }
    // The far aliases from the block's Chebyshev polynomials, across the bins.
    alignas(64) double far_value[block_bins];
    for (int i = 0; i < block_bins; ++i)
        far_value[i] = far.coefficient[far_nodes - 1] * bins.chebyshev[(far_nodes - 1) * block_bins + i];
    for (int n = far_nodes - 2; n >= 0; --n)
        for (int i = 0; i < block_bins; ++i)
            far_value[i] += far.coefficient[n] * bins.chebyshev[n * block_bins + i];
    for (int i = 0; i < bins.count; ++i) {
        double sum = far_value[i];
        for (int slot = 0; slot < bins.used_slots; ++slot)
            sum += part[slot * block_bins + i];
        mass[i] = sum;
    }
}

// ------------------------------------------------------------------ grid --

namespace {

// Alias rings summed exactly beyond those the cut-off disk reaches. With 2
// the fourth-order term of the tail's expansion in the bin offset, about
// (1/5)^4 of the tail, stays below 2e-3 of it.
constexpr int grid_exact_rings = 2;
// Cells straddling the cut-off circle, or this close to the origin in cell
// diagonals, take a sub-sampled mass instead of the midpoint value.
constexpr double near_origin_diagonals = 3.0;
constexpr int sub_samples = 8;
constexpr int angle_nodes = 32;

} // namespace

grid_spectrum::grid_spectrum(double bin_x, double bin_y, double period_x, double period_y,
                             double radius)
    : bin_x_(bin_x), bin_y_(bin_y), period_x_(period_x), period_y_(period_y), radius_(radius),
      half_diagonal_(0.5 * std::hypot(bin_x, bin_y))
{
    // Every alias the disk reaches is summed exactly, so the tail starts
    // outside it. Each alias of the tail stands for a whole period cell, so
    // the rectangle of exact aliases reaches as far along the shorter
    // period as along the longer one: with equal counts, a 5 x 256 grid's
    // cells would be 64 times taller than their distance from the origin
    // and the tail's expansion meaningless.
    const double longer = std::max(period_x, period_y);
    const auto reach = [&](double period) {
        const double disk = std::floor(std::min(radius / period, 1e6)) + grid_exact_rings;
        const double square = std::ceil((grid_exact_rings + 0.5) * longer / period - 0.5);
        return static_cast<int>(std::max(disk, square));
    };
    explicit_x_ = reach(period_x);
    explicit_y_ = reach(period_y);
}

grid_spectrum::cell_kind grid_spectrum::kind_of_cell(double r) const
{
    if (r + half_diagonal_ <= radius_)
        return empty_cell;
    if (r - half_diagonal_ >= radius_ && r >= near_origin_diagonals * 2.0 * half_diagonal_)
        return midpoint_cell;
    return sub_sampled_cell;
}

double grid_spectrum::cell_mass(double fx, double fy, double a) const
{
    const double r = std::hypot(fx, fy);
    const cell_kind kind = kind_of_cell(r);
    if (kind == empty_cell)
        return 0.0;
    const double area = bin_x_ * bin_y_;
    if (kind == midpoint_cell)
        return area * std::exp(-0.5 * a * std::log(r * r));
    double sum = 0.0;
    for (int i = 0; i < sub_samples; ++i) {
        const double sx = fx + bin_x_ * ((i + 0.5) / sub_samples - 0.5);
        for (int j = 0; j < sub_samples; ++j) {
            const double sy = fy + bin_y_ * ((j + 0.5) / sub_samples - 0.5);
            const double r2 = sx * sx + sy * sy;
            if (r2 > radius_ * radius_)
                sum += std::exp(-0.5 * a * std::log(r2));
        }
    }
    return area * sum / (sub_samples * sub_samples);
}

grid_spectrum::tail grid_spectrum::make_tail(double a) const
{
    // Outside the rectangle [-X, X] x [-Y, Y] of exact aliases, each alias
    // stands for one period cell: the sum is the integral times
    // bin area / period area.
    const double x_edge = (explicit_x_ + 0.5) * period_x_;
    const double y_edge = (explicit_y_ + 0.5) * period_y_;
    double node[angle_nodes], weight[angle_nodes];
    gauss_legendre(angle_nodes, node, weight);
    // integral outside = 4 * integral over the quarter of r_b(theta)^(2-a)/(a-2),
    // r_b the distance to the rectangle's edge; the corner angle splits it.
    const double corner = std::atan2(y_edge, x_edge);
    const double half_pi = 0.5 * pi;
    double outside = 0.0, edge_x = 0.0, edge_y = 0.0;
    for (int i = 0; i < angle_nodes; ++i) {
        const double u = 0.5 * (node[i] + 1.0);
        const double to_x = corner * u, to_y = corner + (half_pi - corner) * u;
        outside += 0.5 * weight[i] * corner *
                   std::pow(x_edge / std::cos(to_x), 2.0 - a);
        outside += 0.5 * weight[i] * (half_pi - corner) *
                   std::pow(y_edge / std::sin(to_y), 2.0 - a);
        // Edge integrals of (X^2 + y^2)^(-a/2 - 1) over [-Y, Y], for the
        // second derivatives in the offset.
        const double along_y = y_edge * node[i], along_x = x_edge * node[i];
        edge_x += weight[i] * y_edge * std::pow(x_edge * x_edge + along_y * along_y, -0.5 * a - 1.0);
        edge_y += weight[i] * x_edge * std::pow(y_edge * y_edge + along_x * along_x, -0.5 * a - 1.0);
    }
    const double scale = grid_density::factor * bin_x_ * bin_y_ / (period_x_ * period_y_);
    tail result;
    result.base = scale * 4.0 * outside / (a - 2.0);
    result.curvature_x = scale * 2.0 * a * x_edge * edge_x;
    result.curvature_y = scale * 2.0 * a * y_edge * edge_y;
    // Each alias is its cell's midpoint, not its mean: Euler-Maclaurin takes
    // period^2 / 24 of the integral of the second derivatives, which over the
    // outside of the rectangle equal the same edge integrals.
    result.base -= (period_x_ * period_x_ * result.curvature_x +
                    period_y_ * period_y_ * result.curvature_y) / 24.0;
    return result;
}

double grid_spectrum::alias_mass(double cx, double cy, double a, const tail &beyond) const
{
    double sum = 0.0;
    for (int mx = -explicit_x_; mx <= explicit_x_; ++mx) {
        const double fx = cx + mx * period_x_;
        for (int my = -explicit_y_; my <= explicit_y_; ++my)
            if (mx != 0 || my != 0)
                sum += cell_mass(fx, cy + my * period_y_, a);
    }
    const double offset =
        0.5 * (beyond.curvature_x * cx * cx + beyond.curvature_y * cy * cy);
    return grid_density::factor * sum + beyond.base + offset;
}

double grid_spectrum::folded_mass(double cx, double cy, double a, const tail &beyond) const
{
    const double central =
        cx == 0.0 && cy == 0.0 ? 0.0 : grid_density::factor * cell_mass(cx, cy, a);
    return central + alias_mass(cx, cy, a, beyond);
}

namespace {

// Chebyshev nodes per axis for the aliases' part: its nearest singularity
// (an alias reaching the origin) lies a whole half period beyond the
// quadrant, so the error falls like 3.7^-n on equal periods (1e-9 of the sum
// at 17) and like 2.4^-n when one period is half the other (3e-7).
constexpr int smooth_nodes = 17;

// Chebyshev nodes of the first kind over [0, end], with the barycentric
// weights at any position: their sines and cosines taken once, not for
// every row of bins.
class chebyshev_nodes {
public:
    explicit chebyshev_nodes(double end)
    {
        for (int i = 0; i < smooth_nodes; ++i) {
            const double angle = pi * (2 * i + 1) / (2.0 * smooth_nodes);
            node[i] = 0.5 * end * (1.0 - std::cos(angle));
            signed_sine_[i] = (i % 2 ? -1.0 : 1.0) * std::sin(angle);
        }
    }

    void weights(double position, double *weight) const
    {
        double total = 0.0;
        for (int i = 0; i < smooth_nodes; ++i) {
            if (position == node[i]) {
                for (int j = 0; j < smooth_nodes; ++j)
                    weight[j] = i == j ? 1.0 : 0.0;
                return;
            }
            weight[i] = signed_sine_[i] / (position - node[i]);
            total += weight[i];
        }
        for (int i = 0; i < smooth_nodes; ++i)
            weight[i] /= total;
    }

    double node[smooth_nodes];

private:
    double signed_sine_[smooth_nodes];
};

// The interpolation along x of `count` rows of bins (at most rows_at_once)
// from the workspace's rows, one per node: row r's bin ky is the sum over
// the nodes i, in order, of weight[r][i] times node row i's value there.
// The rows go side by side, node by node, so that each node row is read
// once for all of them and the loops run along the rows (with an AVX2
// clone); every bin's sum keeps its order, so the bits are those of one
// bin at a time.
constexpr int rows_at_once = 4;
QUORVAL_AVX2_CLONE
void interpolate_rows(const double *workspace, std::int64_t q_y,
                      const double (*weight)[smooth_nodes], int count, double *rows)
{
    std::fill(rows, rows + count * q_y, 0.0);
    for (int i = 0; i < smooth_nodes; ++i) {
        const double *node_row = workspace + i * q_y;
        for (int r = 0; r < count; ++r) {
            const double w = weight[r][i];
            double *row = rows + r * q_y;
            for (std::int64_t ky = 0; ky < q_y; ++ky)
                row[ky] += w * node_row[ky];
        }
    }
}

} // namespace

std::int64_t grid_spectrum::node_table_size(std::int64_t q_y)
{
    return smooth_nodes * q_y + smooth_nodes * smooth_nodes;
}

std::int64_t grid_spectrum::row_scratch_size(std::int64_t q_y) { return rows_at_once * q_y; }

std::int64_t grid_spectrum::quadrant_workspace(std::int64_t q_y)
{
    return node_table_size(q_y) + row_scratch_size(q_y);
}

void grid_spectrum::prepare_quadrant(std::int64_t q_y, std::int64_t kx_begin, std::int64_t kx_end,
                                     double *log_radius2) const
{
    // log |xi|^2 of each cell summed at its midpoint; +inf for a cell with
    // no mass (inside the disk, or the origin's own), NaN for one that is
    // sub-sampled.
    for (std::int64_t kx = kx_begin; kx < kx_end; ++kx)
        for (std::int64_t ky = 0; ky < q_y; ++ky) {
            const double cx = static_cast<double>(kx) * bin_x_;
            const double cy = static_cast<double>(ky) * bin_y_;
            const double r = std::hypot(cx, cy);
            const cell_kind kind = kx == 0 && ky == 0 ? empty_cell : kind_of_cell(r);
            double &cell = log_radius2[kx * q_y + ky];
            if (kind == empty_cell)
                cell = HUGE_VAL;
            else if (kind == midpoint_cell)
                cell = std::log(r * r);
            else
                cell = std::nan("");
        }
}

bool grid_spectrum::smooth_aliases() const
{
    // The interpolation along one axis meets the poles of the other axis'
    // aliases at an imaginary distance of about half that axis' period, so
    // very unequal periods (a 5 x 256 grid) would leave it unconverged and
    // the masses wrong, even negative. Those take the exact folded sums.
    const double shorter = std::min(period_x_, period_y_);
    return radius_ + half_diagonal_ < 0.45 * shorter &&
           shorter >= 0.5 * std::max(period_x_, period_y_);
}

void grid_spectrum::fill_node_table(double a, std::int64_t q_x, std::int64_t q_y,
                                    double *table) const
{
    if (!smooth_aliases())
        return;
    // The aliases' part on the Chebyshev grid, then interpolated along y
    // for each x node: the table's rows.
    const tail beyond = make_tail(a);
    const chebyshev_nodes nodes_x(static_cast<double>(q_x - 1) * bin_x_);
    const chebyshev_nodes nodes_y(static_cast<double>(q_y - 1) * bin_y_);
    double *on_nodes = table + smooth_nodes * q_y;
    for (int i = 0; i < smooth_nodes; ++i)
        for (int j = 0; j < smooth_nodes; ++j)
            on_nodes[i * smooth_nodes + j] = alias_mass(nodes_x.node[i], nodes_y.node[j], a, beyond);
    double weight[smooth_nodes];
    for (std::int64_t ky = 0; ky < q_y; ++ky) {
        nodes_y.weights(static_cast<double>(ky) * bin_y_, weight);
        for (int i = 0; i < smooth_nodes; ++i) {
            double value = 0.0;
            for (int j = 0; j < smooth_nodes; ++j)
                value += weight[j] * on_nodes[i * smooth_nodes + j];
            table[i * q_y + ky] = value;
        }
    }
}

void grid_spectrum::fill_rows(double a, std::int64_t q_x, std::int64_t q_y,
                              const double *log_radius2, const double *table,
                              std::int64_t kx_begin, std::int64_t kx_end, double *mass,
                              double *scratch) const
{
    if (!smooth_aliases()) {
        const tail beyond = make_tail(a);
        for (std::int64_t kx = kx_begin; kx < kx_end; ++kx)
            for (std::int64_t ky = 0; ky < q_y; ++ky)
                mass[kx * q_y + ky] = folded_mass(static_cast<double>(kx) * bin_x_,
                                                  static_cast<double>(ky) * bin_y_, a, beyond);
        return;
    }
    // The central alias, the density times the bin's area at the midpoints
    // through the vector lanes (each lane on its own, so the rows' split
    // leaves its bits), the other cells one by one.
    const std::int64_t first = kx_begin * q_y, last = kx_end * q_y;
    for (std::int64_t c = first; c < last; ++c)
        mass[c] = std::isfinite(log_radius2[c]) ? -0.5 * a * log_radius2[c] : 0.0;
    const kernel_set &lanes = active_kernels();
    constexpr int lane_block = 1 << 20; // the lanes count in int
    for (std::int64_t c = first; c < last; c += lane_block)
        lanes.exp_lanes(mass + c, mass + c,
                        static_cast<int>(std::min<std::int64_t>(lane_block, last - c)));
    const double density_area = grid_density::factor * bin_x_ * bin_y_;
    for (std::int64_t kx = kx_begin; kx < kx_end; ++kx)
        for (std::int64_t ky = 0; ky < q_y; ++ky) {
            const std::int64_t c = kx * q_y + ky;
            if (std::isnan(log_radius2[c]))
                mass[c] = grid_density::factor * cell_mass(static_cast<double>(kx) * bin_x_,
                                                           static_cast<double>(ky) * bin_y_, a);
            else
                mass[c] = std::isinf(log_radius2[c]) ? 0.0 : density_area * mass[c];
        }
    // The aliases' part along x from the table, a few rows of bins at a
    // time (interpolate_rows).
    const chebyshev_nodes nodes_x(static_cast<double>(q_x - 1) * bin_x_);
    double row_weights[rows_at_once][smooth_nodes];
    for (std::int64_t kx0 = kx_begin; kx0 < kx_end; kx0 += rows_at_once) {
        const int count = static_cast<int>(std::min<std::int64_t>(rows_at_once, kx_end - kx0));
        for (int r = 0; r < count; ++r)
            nodes_x.weights(static_cast<double>(kx0 + r) * bin_x_, row_weights[r]);
        interpolate_rows(table, q_y, row_weights, count, scratch);
        for (int r = 0; r < count; ++r) {
            double *masses = mass + (kx0 + r) * q_y;
            const double *row = scratch + r * q_y;
            for (std::int64_t ky = 0; ky < q_y; ++ky)
                masses[ky] += row[ky];
        }
    }
}

void grid_spectrum::fill_quadrant(double a, std::int64_t q_x, std::int64_t q_y,
                                  const double *log_radius2, double *mass,
                                  double *workspace) const
{
    fill_node_table(a, q_x, q_y, workspace);
    fill_rows(a, q_x, q_y, log_radius2, workspace, 0, q_x, mass,
              workspace + node_table_size(q_y));
}

} // namespace remainder
} // namespace quorval
