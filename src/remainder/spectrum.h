// The remainder's spectrum folded onto a lattice. On points t0 + j delta
// every frequency w acts as w mod 2 pi / delta, so a frequency grid of
// spacing `bin` over one period of aliases carries the whole spectrum: each
// bin takes the mass of the spectral density over the bin around every one
// of its aliases. The sums over aliases converge only like K^(-2h) in the
// number K of aliases kept, so a few are summed exactly and the rest in
// closed form.
#ifndef QUORVAL_REMAINDER_SPECTRUM_H
#define QUORVAL_REMAINDER_SPECTRUM_H

#include "shared/quadrature.h"
#include "shared/series.h"

#include <cmath>
#include <cstdint>

namespace quorval {
namespace remainder {

// The remainder's spectral density, named once per shape. Beyond the head
// the terms add, in law, a Gaussian field whose spectral density is a
// power of the frequency above the cut-off: |w|^-a on the line, over both
// signs of w, and `factor` |xi|^-a on the grid. At a point of exponent h
// the power is the series' own density_exponent(h) (series.h); the
// covariance of points of exponents h1 and h2 takes the density of their
// order s = order(h1, h2), a = exponent_of_order(s), which for h1 = h2 = h
// is density_exponent(h) to the bit. The lattices' exponents, the bands'
// amplitudes, the folded masses and their closed-form tails, the dense
// path's and the origin's covariances all take a from here; the closed
// forms (the masses below, grid_spectrum::make_tail, line_structure,
// grid_stationary_covariance) are those of a power law.
struct line_density {
    static constexpr int dimension = line_series::dimension;
    static double exponent(double h) { return line_series::density_exponent(h); }
    static double order(double h1, double h2) { return h1 + h2; }
    static double exponent_of_order(double s) { return s + dimension; }
    // A frequency's amplitude at a point of exponent h, the root of the
    // density, from the frequency's logarithm: |w|^-amplitude_exponent(h).
    static double amplitude_exponent(double h) { return 0.5 * exponent(h); }
    static double amplitude(double h, double log_frequency)
    {
        return std::exp(-amplitude_exponent(h) * log_frequency);
    }

    // The density's mass over [x - half, x + half], wholly above the
    // cut-off, for the exponent a.
    static double interval_mass(double x, double half, double a);
    // The sum of its masses over the bins [y + (j + 1/2) period -+ half],
    // j >= 0: a tail of aliases from y on, in closed form.
    static double tail_mass(double y, double half, double period, double a);
    // int_0^inf (1 - cos x) x^-exponent_of_order(s) dx = pi / (2 Gamma(s +
    // 1) sin(pi s / 2)) for 0 < s < 2, and its continuation in s: the
    // coefficient of |tau|^s in the structure function line_structure,
    // which is otherwise smooth in tau, and all of it without a cut-off.
    static double cusp_coefficient(double s);
};

struct grid_density {
    static constexpr int dimension = grid_series::dimension;
    // The covariance's own factor, as the line's density counts both signs
    // of w.
    static constexpr double factor = 2.0;
    static double exponent(double h) { return grid_series::density_exponent(h); }
    static double order(double h1, double h2) { return h1 + h2; }
    static double exponent_of_order(double s) { return s + dimension; }
    static double amplitude_exponent(double h) { return 0.5 * exponent(h); }
    static double amplitude(double h, double log_radius)
    {
        return std::exp(-amplitude_exponent(h) * log_radius);
    }
};

// The folded masses' pole: their tail over the aliases, the density's mass
// beyond some W, is W^(dimension - a) / (a - dimension), and a reaches the
// dimension at h = 0 on both shapes. Times pole_factor(h) the masses are
// smooth there, which the interpolation in h needs.
inline double pole_factor(double h) { return h; }

// Line: density |w|^-a on |w| > cutoff (a from line_density). A bin centred
// on c in [0, period / 2] collects the aliases c + j period (j >= 0) and
// -c + j period (j >= 1). Those at most two periods above the cut-off on
// each side, which it may cut, are summed bin by bin; the rest lie wholly
// above it, and their sum is smooth in c (its nearest singularity, an alias
// reaching w = 0, lies half a period beyond the bins), so it is computed on
// Chebyshev nodes over [0, period / 2] and interpolated.
struct line_spectrum {
    // Near aliases per side: at most two reach from below the cut-off's
    // image to where every bin's alias lies above it.
    static constexpr int near_per_side = 2;
    static constexpr int slots = 2 * near_per_side;
    // Bins whose aliases are taken together, their logarithms and powers
    // through the vector lanes.
    static constexpr int block_bins = 64;
    // The far aliases' Chebyshev nodes: with the singularity half a period
    // beyond [0, period / 2] the error falls like 5.8^-n, 1e-15 of their
    // sum at 20.
    static constexpr int far_nodes = 20;
    // Far aliases summed exactly from the first on each side, before the
    // tail's Euler-Maclaurin form. With 5, what that form leaves out stays
    // below 1e-8 of a bin's folded mass for a from 1.2 to 4.6.
    static constexpr int far_exact = 5;

    double bin = 0.0;    // frequency spacing 2 pi / (M delta)
    double period = 0.0; // alias spacing 2 pi / delta
    double cutoff = 0.0; // Gamma_N: the head holds the frequencies below

    // The near aliases of up to block_bins bins, what their folded masses
    // need whatever the exponent, so that the components of a varying h
    // share them. Slot-major: entry slot * block_bins + i is bin i's.
    struct bin_block {
        int count = 0;
        // Slots in use, the first ones: the near aliases some bin has.
        int used_slots = 0;
        // T_n at each bin's centre mapped from [0, period / 2] onto [-1, 1],
        // n < far_nodes: the far aliases' sum of every exponent from them.
        alignas(64) double chebyshev[far_nodes * block_bins];
        alignas(64) double centre[slots * block_bins];
        alignas(64) double log_centre[slots * block_bins];
        // Half a bin over the centre, where the binomial series applies.
        alignas(64) double ratio[slots * block_bins];
        // How each alias' interval is summed: one of the kinds below.
        unsigned char kind[slots * block_bins];
    };
    enum alias_kind : unsigned char { below_cutoff, by_series, by_closed_form };

    // The near aliases of the bins centred on c[0 .. count) (count <=
    // block_bins, each c in [0, period / 2]).
    void aliases_of(const double *c, int count, bin_block &out) const;

    // The far aliases' sum for one exponent, as Chebyshev coefficients over
    // [0, period / 2].
    struct far_sum {
        double coefficient[far_nodes];
    };
    far_sum far_aliases(double a) const;

    // mass[i]: the folded mass of bin i of the block for the exponent a, the
    // sum over every alias of the mass of |w|^-a over [alias -+ bin / 2], cut
    // at the cutoff; `far` is far_aliases(a). The bin around w = 0 itself is
    // left out: on the lattice its frequency adds nothing to A(t) - A(0),
    // and the engine keeps the cut-off above it (the band below goes to
    // quadrature nodes).
    void folded_masses(const bin_block &bins, double a, const far_sum &far, double *mass) const;

private:
    // The first far alias' index j on the side of +c (side 0) or -c (1).
    double far_start(int side) const;
    // The far aliases' sum for the bin centred on c.
    double far_aliases_at(double c, double a) const;
};

// Grid: density grid_density::factor |xi|^-a on |xi| > radius (a from
// grid_density).
class grid_spectrum {
public:
    grid_spectrum(double bin_x, double bin_y, double period_x, double period_y, double radius);

    // The closed-form part for one exponent: the mass beyond the aliases
    // summed exactly, as the integral outside their rectangle, to second
    // order in the bin's offset from its centre.
    struct tail {
        double base = 0.0, curvature_x = 0.0, curvature_y = 0.0;
    };
    tail make_tail(double a) const;

    // The folded mass of the bin centred on (cx, cy), |cx| <= period_x / 2
    // and |cy| <= period_y / 2; the bin at the origin itself is left out.
    double folded_mass(double cx, double cy, double a, const tail &beyond) const;

    // Aliases each folded mass sums one by one.
    std::int64_t exact_aliases() const
    {
        return (2 * std::int64_t{explicit_x_} + 1) * (2 * std::int64_t{explicit_y_} + 1);
    }

    // Doubles of the workspace each fill_quadrant needs for a quadrant q_y
    // cells high: a node table and a row scratch.
    static std::int64_t quadrant_workspace(std::int64_t q_y);
    // Doubles of one exponent's node table (fill_node_table), and of the
    // scratch each thread running fill_rows needs.
    static std::int64_t node_table_size(std::int64_t q_y);
    static std::int64_t row_scratch_size(std::int64_t q_y);

    // What the quadrant's cells need whatever the exponent, once for every
    // fill_quadrant on the same quadrant: the logarithms of their squared
    // radii, log_radius2[kx * q_y + ky], here for rows kx_begin <= kx <
    // kx_end (rows are independent, so threads can share them).
    void prepare_quadrant(std::int64_t q_y, std::int64_t kx_begin, std::int64_t kx_end,
                          double *log_radius2) const;

    // mass[kx * q_y + ky] = folded_mass(kx bin_x, ky bin_y, a) for the
    // quadrant 0 <= kx < q_x, 0 <= ky < q_y (every other bin mirrors one).
    // While the cut-off disk stays inside the central period cell, the
    // aliases' part is smooth over the quadrant and is interpolated from a
    // Chebyshev grid; the central alias is summed bin by bin. log_radius2
    // is prepare_quadrant's, over every row.
    void fill_quadrant(double a, std::int64_t q_x, std::int64_t q_y, const double *log_radius2,
                       double *mass, double *workspace) const;

    // fill_quadrant in two steps that threads can share: the exponent's
    // node table once (the aliases' part on the Chebyshev grid, interpolated
    // along y; nothing where the aliases are summed exactly), then any
    // rows kx_begin <= kx < kx_end of the masses from it, with the same
    // bits as fill_quadrant's.
    void fill_node_table(double a, std::int64_t q_x, std::int64_t q_y, double *table) const;
    void fill_rows(double a, std::int64_t q_x, std::int64_t q_y, const double *log_radius2,
                   const double *table, std::int64_t kx_begin, std::int64_t kx_end, double *mass,
                   double *scratch) const;

private:
    // Whether the aliases' part is interpolated (else summed exactly).
    bool smooth_aliases() const;
    // A cell wholly inside the cut-off disk has no mass; one straddling its
    // circle, or this close to the origin, is sub-sampled; any other is
    // summed at its midpoint.
    enum cell_kind { empty_cell, midpoint_cell, sub_sampled_cell };
    cell_kind kind_of_cell(double r) const;
    double cell_mass(double fx, double fy, double a) const;
    double alias_mass(double cx, double cy, double a, const tail &beyond) const;

    double bin_x_, bin_y_, period_x_, period_y_, radius_;
    double half_diagonal_;
    int explicit_x_, explicit_y_;
};

} // namespace remainder
} // namespace quorval

#endif
