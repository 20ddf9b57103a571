// What the line's and the grid's syntheses on a lattice share: the
// interpolation in h (each point's coefficients, the check at the lowest
// exponent and the rank that holds where it misses), the white noise's
// driving of a bin and its Hermitian partner, and the frames of axes whose
// lattice does not hold the origin.
#ifndef QUORVAL_REMAINDER_LATTICE_SYNTHESIS_H
#define QUORVAL_REMAINDER_LATTICE_SYNTHESIS_H

#include "remainder/gaussian_stream.h"
#include "remainder/lattice.h"
#include "remainder/low_rank.h"
#include "remainder/origin.h"
#include "remainder/remainder.h"
#include "remainder/spectrum.h"

#include "shared/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorval {
namespace remainder {

// The aliases' tails carry a bin's amplitude a little beyond the highest
// frequency it holds: the interpolation in h covers this much more of log w.
constexpr double alias_slack = 2.0;

// The interpolation in h. A bin's amplitude is the root of the density's
// mass over its frequencies, whose tail over the aliases grows like 1 / h:
// times pole_factor(h) = h the mass is smooth at h = 0, so the components
// carry sqrt(h mass) and each point divides by sqrt(h) again. What limits the
// interpolation then are the zeros of h mass, all at h < 0: at minus the
// tail's share of the rest, close to 0 where the head is short and the
// first aliases dominate. Ranks are tried upward from the exponentials'
// own, each checked where the interpolation is weakest, at the lowest
// exponent, on the components' amplitudes alone, before any transform (a
// rank that misses costs its fills, not its FFTs); where every rank below
// it misses, the count a singularity at h = 0 needs (rho^-K below 1e-6,
// rho the Bernstein ellipse through it) holds it, unchecked. Within
// amplitude_tolerance of each amplitude either way.
constexpr double amplitude_tolerance = 1e-6;
// The exponentials' share of that error, which sets the first try's rank.
// On the line it is what remains: at a head of 100 / delta terms with h
// over [0.2, 0.8] the check read 1.2e-7 to 1.4e-7 with 6 components at
// 1e-7 (1000 to 16 384 points), 2.5e-9 to 4.8e-9 with 7 at 1e-9, 5e-12 to
// 1.4e-11 with 9 at 1e-12; at 1e-7 it read at most 9e-8 for h over
// [0.05, 0.95], [0.1, 0.9], [0.3, 0.7], [0.45, 0.55], [0.01, 0.5] and
// [0.5, 0.99] (1000 and 16 384 points, 4 to 7 components). The default
// head, far shorter, widens the bins' range of log w: 9 components first,
// which hold at 4096 points and miss at 65 536, where 10 hold. On the grid
// the zeros of h mass come closer (the alias tails weigh more in two
// dimensions); its first try is the exponentials' rank at 1e-9, a
// thousandth of the check's bound. With h over [0.2, 0.8] at the default
// head (1024 and 2048 squared) the check read 1.5e-6 with 9 components,
// 4.2e-7 to 4.4e-7 with 10 (the first try), 1.2e-7 with 11, 3.6e-8 with
// 12: the pole's bound, 13, would be a third more FFTs than the 10 that
// hold.
constexpr double line_exponential_tolerance = 1e-7;
constexpr double grid_exponential_tolerance = 1e-9;

// The rank that holds the interpolation where the exponentials' own rank
// misses (see amplitude_tolerance); 0 where no rank does.
int guarded_rank(int rank, double low, double high);

// The pole factor a component's amplitudes carry (see pole_factor): with
// several components, which interpolate in h, and none with one.
inline double carried_pole_factor(const low_rank &nodes, double h)
{
    return nodes.rank() > 1 ? pole_factor(h) : 1.0;
}

// The lowest and the highest of v[0 .. count).
void value_range(const double *v, std::int64_t count, double &low, double &high);

// Lattice index i within the FFT's period m. The FFT is at least as long as
// the span, which holds the origin, so every index lies within one period of
// 0: an addition instead of a division for every point and FFT.
inline std::int64_t wrap(std::int64_t i, std::int64_t m)
{
    return i < 0 ? i + m : i;
}

// Each point's interpolation coefficients in h, computed once for all the
// FFTs; constant h has one component, whose coefficient is 1, and needs none.
// The components' amplitudes carry a factor sqrt(pole_factor(h)) (see
// bin_amplitudes), which each point's scale takes off again. The points'
// barycentric scales and the coefficients of a pair of components are
// formed a block of points at a time, in loops without branches: one at a time, their
// divisions were most of a long line's read-back with h varying. Each
// value takes the operations of low_rank::coefficient in the same order,
// so the bits are the same.
class point_coefficients {
public:
    static constexpr int block = 256;

    // With `deferred`, blocks are left for fill_block (threads share them).
    point_coefficients(const allocator &memory, const low_rank &nodes, const double *h,
                       std::int64_t count, bool deferred = false);
    bool ok() const { return nodes_.rank() == 1 || scale_; }
    std::int64_t blocks() const { return scale_ ? (count_ + block - 1) / block : 0; }
    // Points [b block, (b + 1) block).
    void fill_block(std::int64_t b)
    {
        fill_scales(b * block, static_cast<int>(std::min<std::int64_t>(block, count_ - b * block)));
    }

    // Component k's coefficient at points [j0, j0 + n), n <= block.
    void at(int k, std::int64_t j0, int n, double *out) const
    {
        if (!scale_) {
            std::fill(out, out + n, 1.0);
            return;
        }
        const double weight = nodes_.barycentric(k), node = nodes_.nodes()[k];
        const double *scale = scale_ + j0, *h = h_ + j0;
        const std::int32_t *hit = hit_ + j0;
        for (int i = 0; i < n; ++i) {
            // A point on a node divides by zero here; the hit replaces it.
            const double spread = scale[i] * weight / (h[i] - node);
            const double on_node = hit[i] == k ? scale[i] : 0.0;
            out[i] = hit[i] < 0 ? spread : on_node;
        }
    }

    // low_rank::coefficients_at(h) without the pole's factor.
    static low_rank::coefficients pole_free_coefficients(const low_rank &nodes, double h);

private:
    // low_rank::coefficients_at and the pole's factor for a block.
    void fill_scales(std::int64_t j0, int n);

    const low_rank &nodes_;
    const double *h_;
    std::int64_t count_;
    buffer storage_;
    double *scale_ = nullptr;
    std::int32_t *hit_ = nullptr;
};

// Adds the pair of components (first, first + 1) at points [j0, j0 + count)
// into sum: each point's coefficients times its bin's value (bin_of(j),
// read from the transform's real and imaginary parts) less the origin's.
template <class BinOf>
void add_pair_values(const point_coefficients &coefficients, int first, bool pair,
                     std::int64_t j0, std::int64_t count, BinOf bin_of, const double *bins,
                     double origin_a, double origin_b, double *sum)
{
    constexpr int block = point_coefficients::block;
    double a[block], b[block];
    for (std::int64_t b0 = j0; b0 < j0 + count; b0 += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, j0 + count - b0));
        coefficients.at(first, b0, n, a);
        if (pair)
            coefficients.at(first + 1, b0, n, b);
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = bin_of(b0 + i);
            double value = a[i] * (bins[2 * at] - origin_a);
            if (pair)
                value += b[i] * (bins[2 * at + 1] - origin_b);
            sum[b0 + i] += value;
        }
    }
}

// What the interpolation in h misses where it is weakest, at the lowest
// exponent, nearest the zeros of h mass: the components' amplitudes there,
// weighted by their coefficients as each FFT's pair is filled, against the
// amplitudes computed at that exponent itself.
class lowest_exponent_check {
public:
    lowest_exponent_check(const allocator &memory, const low_rank &nodes, double low,
                          std::int64_t bins);
    bool ok() const { return bins_ == 0 || sum_.ok(); }
    bool wanted() const { return bins_ > 0; }
    double exponent() const { return low_; }
    // Room for the masses of every bin at the lowest exponent, or null.
    double *masses() const { return bins_ > 0 ? sum_.data() + bins_ : nullptr; }

    // Component k's amplitudes of every bin, amplitude[b * stride].
    void add(int k, const double *amplitude, std::int64_t stride)
    {
        add(k, amplitude, stride, 0, bins_);
    }
    // The same for bins [begin, end) only: threads may share the bins.
    void add(int k, const double *amplitude, std::int64_t stride, std::int64_t begin,
             std::int64_t end);

    // Whether every bin's interpolated amplitude lies within
    // amplitude_tolerance of sqrt(mass[b]), the mass at the lowest exponent
    // (the masses() filled).
    bool holds() const;

private:
    const low_rank &nodes_;
    double low_;
    std::int64_t bins_;
    low_rank::coefficients at_{1.0, -1};
    buffer sum_;
};

// The scales a component pair's amplitudes carry (see bin_amplitudes), for
// the origin's draw off the lattice; `bins` the line's FFT input, if any.
origin_pair origin_pair_of(const low_rank &nodes, int first, bool pair, const double *bins);

// The white noise's next draw into a table: one real for a bin that is its
// own Hermitian partner, a complex pair for any other.
void tabulate_draw(gaussian_stream &normals, bool self_conjugate, double *&next);

// Bin q and its Hermitian partner from the amplitudes a and b of two
// components and the noise's next draw: component a's field is Hermitian
// in the real part, b's in the imaginary part, so that one FFT carries the
// pair. A self-conjugate bin takes one real draw.
template <class Noise>
inline void drive_bin(double *bins, std::int64_t q, std::int64_t partner, double a, double b,
                      Noise &noise)
{
    if (q == partner) {
        const double x = noise.real_normal();
        bins[2 * q] = a * x;
        bins[2 * q + 1] = b * x;
        return;
    }
    double zr, zi;
    noise.complex_normal(zr, zi);
    bins[2 * q] = a * zr - b * zi;
    bins[2 * q + 1] = a * zi + b * zr;
    bins[2 * partner] = a * zr + b * zi;
    bins[2 * partner + 1] = b * zr - a * zi;
}

// The points' own frame of an axis: index 0 at the lowest point, the origin
// at its fractional index.
lattice_axis window_of(const lattice_axis &axis);

// Spacings from a window's points to the origin (0 within their span).
double origin_distance(const lattice_axis &window);

// A window's frame stretched to hold the origin, index 0 at the lower end.
void extend_to_origin(lattice_axis &window);

} // namespace remainder
} // namespace quorval

#endif
