// What defines each series, in one place: the shape of its points, how a
// term damps, the factor applied after the last term, the density of the
// Gaussian stand-in for the terms beyond the head, and what the default head
// must carry.
// The direct kernels, the fast twins and the remainder read these facts
// from here; a new shape is one more type like these two, plus its point
// loop, its term stream and its spectrum.
//
// Every formula is written with the rounding the engines have always used,
// because the order of the operations is part of the result: -0.5 - h
// rounds to exactly -(h + 0.5), and (-1 - h) * 0.5 to exactly -(h + 1) / 2,
// so a negated exponent and its positive twin damp by the same bits.
#ifndef QUORVAL_SHARED_SERIES_H
#define QUORVAL_SHARED_SERIES_H

#include <cmath>
#include <cstdint>

namespace quorval {

// The line: term i adds Gamma_i^-(h + 1/2) cos(s_i Gamma_i t + theta_i) at
// every point t, with a random sign s_i and phase theta_i; each value is
// doubled after its last term.
struct line_series {
    static constexpr int dimension = 1;

    // The full draw mode starts each series' stream at a mix of the seed and
    // its own salt, so that a line and a grid of one seed are independent.
    static constexpr std::uint64_t full_stream_salt = 0x46554C4C4C494E45u; // "FULLLINE"

    // The damping Gamma^-e of a term at a point of exponent h.
    static double damping_exponent(double h) { return 0.5 + h; }
    static double negated_damping_exponent(double h) { return -0.5 - h; }
    template <class V>
    static typename V::reg negated_damping_exponents(typename V::reg h)
    {
        return V::sub(V::set1(-0.5), h);
    }

    // The factor applied after the last term.
    static double final_factor(double /*h*/) { return 2.0; }

    // The remainder's spectral density beyond the head: the terms beyond
    // Gamma_N add, in law as N grows, a Gaussian process whose spectral
    // density is |w|^-density_exponent(h) over frequencies |w| above the
    // cut-off, which is Gamma_N itself on the line.
    static double density_exponent(double h) { return 2.0 * h + 1.0; }
    static double cutoff(double arrival) { return arrival; }

    // The head of the series alone, for points a mean spacing `spacing`
    // apart: it must reach the spacing itself.
    static double series_alone_terms(double spacing) { return 100.0 / spacing; }

    // What the Gaussian stand-in drops: given Gamma_N = g, the terms beyond
    // the head are a Poisson sum over (g, inf), whose fourth cumulant at lag
    // tau is 96 (tau/2)^(4h+1) T4(g tau/2), T4(c) = int_c^inf sin^4 u
    // u^(-4h-2) du. Over the untruncated variance at that lag squared it
    // reads (3 / (2 g I2^2)) c T4(c), c = g tau/2, I2 as for the variance:
    // at most this constant over g, at every lag and every h in (0, 1)
    // (0.1924 at h = 0.39, the lag 1.4/g; 0.18 at h = 0.3).
    static constexpr double dropped_kurtosis_times_arrival = 0.1930;

    // The remainder's lattice leaves the frequencies below one wavelength
    // over the span to quadrature nodes at every point; a head reaching it
    // needs none.
    static double lowest_lattice_frequency(double span) { return 6.283185307179586 / span; }
};

// The grid: term i adds Gamma_i^-(h + 1)/2 cos(r_i (x cos a_i + y sin a_i) +
// theta_i) at every node (x, y), with r_i = sqrt(Gamma_i / pi), a random
// direction a_i and phase theta_i; each value is multiplied by
// 2 pi^((h + 1) / 2) after its last term.
struct grid_series {
    static constexpr int dimension = 2;
    static constexpr std::uint64_t full_stream_salt = 0x46554C4C47524944u; // "FULLGRID"

    static double damping_exponent(double h) { return (h + 1.0) * 0.5; }
    static double negated_damping_exponent(double h) { return (-1.0 - h) * 0.5; }
    template <class V>
    static typename V::reg negated_damping_exponents(typename V::reg h)
    {
        return V::mul(V::sub(V::set1(-1.0), h), V::set1(0.5));
    }

    // The final factor is 2 pi^final_factor_exponent(h). The engines form
    // the power their own way (a lane exponential of e log pi in the point
    // loops, std::pow in the fast twin's read-back), each with its own bits.
    static double final_factor_exponent(double h) { return (h + 1.0) * 0.5; }
    template <class V>
    static typename V::reg final_factor_exponents(typename V::reg h)
    {
        return V::mul(V::add(h, V::set1(1.0)), V::set1(0.5));
    }

    // A term's radial frequency sqrt(Gamma / pi).
    static double frequency_radius(double arrival) { return std::sqrt(arrival / pi_value); }

    // The remainder: |xi|^-density_exponent(h) over |xi| above the
    // cut-off radius sqrt(Gamma_N / pi).
    static double density_exponent(double h) { return 2.0 * h + 2.0; }
    static double cutoff(double arrival) { return frequency_radius(arrival); }

    // The head of the series alone for nodes `spacing` apart on their
    // finer axis: its highest frequency reaches 1/spacing.
    static double series_alone_terms(double spacing) { return pi_value / (spacing * spacing); }

    // What the Gaussian stand-in drops, as on the line: given Gamma_N = g,
    // with rho = sqrt(g / pi), the tail's fourth cumulant at a lag of length
    // |x| is 96 (|x|/2)^(4h+2) int_0^2pi |cos a|^(4h+2) J4(rho |x| |cos a| / 2)
    // da, J4(c) = int_c^inf sin^4 u u^(-4h-3) du; over the untruncated
    // variance squared it is at most this constant over g, at every lag and
    // every h in (0, 1) (0.0716 at h = 0.44).
    static constexpr double dropped_kurtosis_times_arrival = 0.0720;

    // The remainder's lattice leaves the radii below two wavelengths over
    // the longer span to a polar band of nodes at every node: the head that
    // reaches it, pi r^2 terms, needs none.
    static double lowest_lattice_frequency(double span) { return 2.0 * 6.283185307179586 / span; }
    static double terms_to_radius(double radius) { return pi_value * radius * radius; }

private:
    static constexpr double pi_value = 3.141592653589793;
};

} // namespace quorval

#endif
