// The remainder on evenly spaced points and grids whose lattice holds the
// origin: R = A - A(origin), A drawn by spectral synthesis on the lattice
// with the folded spectrum, one FFT per pair of low-rank components (one in
// the real part, one in the imaginary part: both are Hermitian).
#include "covariance.h"
#include "gaussian_stream.h"
#include "lattice.h"
#include "origin.h"
#include "spectrum.h"

#include "draws.h"
#include "fast_sum.h"
#include "memory.h"
#include "fft.h"
#include "low_rank.h"
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace quorval {
namespace remainder {

namespace {

// The origin counts as a lattice point when t0 / delta is within this of
// an integer: a shift d of the lattice moves frequency w's phase by w d,
// and the folded frequencies reach pi / delta.
constexpr double origin_tolerance = 1e-9;

// The aliases' tails carry a bin's amplitude a little beyond the highest
// frequency it holds: the interpolation in h covers this much more of log w.
constexpr double alias_slack = 2.0;

// The interpolation in h. A bin's amplitude is the root of a sum of
// w^(-2h-1) over its frequencies, whose tail over the aliases grows like
// 1 / h: times h the mass is smooth at h = 0, so the components carry
// sqrt(h mass) and each point divides by sqrt(h) again. What limits the
// interpolation then are the zeros of h mass, all at h < 0: at minus the
// tail's share of the rest, close to 0 where the head is short and the
// first aliases dominate. The exponentials' own rank is tried first and
// checked where it is weakest, at the lowest exponent; where it misses,
// the count a singularity at h = 0 needs (rho^-K below 1e-6, rho the
// Bernstein ellipse through it) holds it. Within amplitude_tolerance of
// each amplitude either way.
constexpr double amplitude_tolerance = 1e-6;
// The exponentials' share of that error, which sets the first try's rank.
// On the line it is what remains: at the default head with h over
// [0.2, 0.8] the check read 1.2e-7 to 1.4e-7 with 6 components at 1e-7
// (1000 to 16 384 points), 2.5e-9 to 4.8e-9 with 7 at 1e-9, 5e-12 to
// 1.4e-11 with 9 at 1e-12; at 1e-7 it read at most 9e-8 for h over
// [0.05, 0.95], [0.1, 0.9], [0.3, 0.7], [0.45, 0.55], [0.01, 0.5] and
// [0.5, 0.99] (1000 and 16 384 points, 4 to 7 components). On the grid
// the zeros of h mass come closer (the alias tails weigh more in two
// dimensions) and bring 5e-8 with 11 components at 1e-12; 1e-9 would take
// it to 7e-7 with 9, too near the check's bound to keep.
constexpr double line_exponential_tolerance = 1e-7;
constexpr double grid_exponential_tolerance = 1e-12;

int guarded_rank(int rank, double low, double high)
{
    if (rank <= 1)
        return rank;
    const double pole = 1.0 + 2.0 * low / (high - low);
    const double rho = pole + std::sqrt(pole * pole - 1.0);
    // Exponents reaching down to 0 put the pole on the interval: rho -> 1.
    const double for_pole = std::ceil(std::log(1.0 / amplitude_tolerance) / std::log(rho));
    if (!(for_pole <= low_rank::max_rank))
        return low_rank::max_rank;
    return std::max(rank, static_cast<int>(for_pole));
}

void value_range(const double *v, std::int64_t count, double &low, double &high)
{
    low = high = v[0];
    for (std::int64_t i = 1; i < count; ++i) {
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
    }
}

// Lattice index i within the FFT's period m. The FFT is at least as long as
// the span, which holds the origin, so every index lies within one period of
// 0: an addition instead of a division for every point and FFT.
std::int64_t wrap(std::int64_t i, std::int64_t m)
{
    return i < 0 ? i + m : i;
}

// The frame of a lattice that does not hold the origin: index 0 at the
// lowest point.
bool off_origin_axis(const fast::axis &a, std::int64_t count, lattice_axis &out)
{
    const double lowest = a.step > 0.0 ? a.start : a.start + a.step * static_cast<double>(count - 1);
    out.first = a.step > 0.0 ? 0 : count - 1;
    out.low = 0;
    out.high = count - 1;
    out.origin_on_lattice = false;
    out.origin = -lowest / out.delta;
    return std::isfinite(out.origin);
}

} // namespace

bool make_lattice_axis(const double *v, std::int64_t count, double other_delta,
                       lattice_axis &out)
{
    fast::axis a;
    if (count < 1 || !fast::regular_axis(v, count, a))
        return false;
    out = lattice_axis{};
    out.count = count;
    if (count == 1) {
        // One point: any spacing on which it and the origin are lattice
        // points; the other axis's, where there is one, keeps the bins fine.
        const double spread = std::fabs(v[0]);
        const double step = other_delta > 0.0 ? other_delta : spread;
        const double k = spread > 0.0 ? std::max(1.0, std::nearbyint(spread / step)) : 0.0;
        // As for longer axes: a point this many spacings out would not fit
        // the lattice's 64-bit indices, let alone an FFT.
        if (!(k < 1e15))
            return false;
        out.delta = spread > 0.0 ? spread / k : (step > 0.0 ? step : 1.0);
        out.first = static_cast<std::int64_t>(v[0] < 0.0 ? -k : k);
        out.stride = 1;
    } else {
        out.delta = std::fabs(a.step);
        out.stride = a.step > 0.0 ? 1 : -1;
        const double position = a.start / out.delta;
        const double nearest = std::nearbyint(position);
        // Beyond 1e15 spacings the lattice's indices, like the offset of
        // the origin within a spacing, are past double resolution.
        if (!(std::fabs(position) < 1e15) ||
            std::fabs(position - nearest) > origin_tolerance * std::max(1.0, std::fabs(nearest))) {
            return off_origin_axis(a, count, out);
        }
        out.first = static_cast<std::int64_t>(nearest);
    }
    if (!out.origin_on_lattice)
        return true;
    const std::int64_t last = out.index(count - 1);
    out.low = std::min<std::int64_t>({0, out.first, last});
    out.high = std::max<std::int64_t>({0, out.first, last});
    return true;
}

std::int64_t lattice_fft_size(const lattice_axis &axis, double cutoff_frequency, double periods,
                              std::int64_t cap)
{
    // The frequency grid makes A periodic with period P = M delta, and the
    // covariance at lag tau picks up C(P - tau): past the span, the period
    // needs a pad of several wavelengths of the cut-off frequency, beyond
    // which C has decayed.
    const double span = static_cast<double>(axis.high - axis.low + 1);
    const double pad = periods * 6.283185307179586 / (cutoff_frequency * axis.delta);
    const double size = std::max(span + std::ceil(pad), 16.0);
    if (!(size <= static_cast<double>(cap)))
        return 0;
    return fft_friendly_size(static_cast<std::int64_t>(size));
}

// ---------------------------------------------------------------- line ----

namespace {

constexpr int low_frequency_nodes = 32;
// Points as far out as this many wavelengths of the band's top: the nodes
// grow with the phases w t they must resolve.
constexpr int low_frequency_reach = 32;

// The band (g, top) below the lattice's cut-off, by quadrature nodes
// evaluated at the points themselves, 32 per wavelength of top that the
// farthest point lies out (one where the lattice spans the origin);
// w = g + (top - g) u^p makes the integrand (1 - cos wt) w^(-2h-1) ~
// w^(1-2h) smooth in u. False where the points lie too far out for them.
bool add_low_frequencies(std::uint32_t seed, const double *h, const double *t, int n_points,
                         double cutoff, double top, double high, double *sum)
{
    double farthest = 0.0;
    for (int j = 0; j < n_points; ++j)
        farthest = std::max(farthest, std::fabs(t[j]));
    const double wavelengths = std::ceil(farthest * top / 6.283185307179586 - 1e-6);
    if (!(wavelengths <= low_frequency_reach))
        return false;
    const int count = low_frequency_nodes * std::max(1, static_cast<int>(wavelengths));
    buffer storage(default_allocator(), 16 * static_cast<std::size_t>(count));
    if (!storage.ok())
        return false;
    double *node = storage.data(), *weight = storage.data() + count;
    gauss_legendre(count, node, weight);
    const double p = std::min(8.0, 1.0 / std::max(1e-3, 1.0 - high));
    gaussian_stream normals(seed, 1);
    for (int q = 0; q < count; ++q) {
        const double u = 0.5 * (node[q] + 1.0);
        const double w = cutoff + (top - cutoff) * std::pow(u, p);
        const double dw = 0.5 * weight[q] * (top - cutoff) * p * std::pow(u, p - 1.0);
        const double xi = normals.real_normal(), eta = normals.real_normal();
        // Both signs of w: weight 2 dw for the cosine and sine pair.
        const double scale = std::sqrt(2.0 * dw);
        for (int j = 0; j < n_points; ++j) {
            const double amplitude = scale * std::exp(-(h[j] + 0.5) * std::log(w));
            sum[j] += amplitude * ((std::cos(w * t[j]) - 1.0) * xi + std::sin(w * t[j]) * eta);
        }
    }
    return true;
}

// The lattice takes the frequencies above one wavelength over the span
// (and above the cut-off); a head of fewer terms, or none, leaves the band
// below to the quadrature nodes, which see no periodisation.
double line_lattice_cutoff(const lattice_axis &axis, double cutoff)
{
    const double span = static_cast<double>(axis.high - axis.low + 1) * axis.delta;
    return std::max(cutoff, 6.283185307179586 / span);
}

} // namespace

namespace {

// Each point's interpolation coefficients in h, computed once for all the
// FFTs; constant h has one component, whose coefficient is 1, and needs none.
// The components' amplitudes carry a factor sqrt(h) (see bin_amplitudes),
// which each point's scale takes off again. The points' barycentric scales
// and the coefficients of a pair of components are formed a block of
// points at a time, in loops without branches: their divisions were most
// of a 16 384-point line's read-back with h varying, one at a time. Each
// value takes the operations of low_rank::coefficient in the same order,
// so the bits are the same.
class point_coefficients {
public:
    static constexpr int block = 256;

    // With `deferred`, blocks are left for fill_block (threads share them).
    point_coefficients(const allocator &memory, const low_rank &nodes, const double *h,
                       std::int64_t count, bool deferred = false)
        : nodes_(nodes), h_(h), count_(count), storage_(memory)
    {
        if (nodes.rank() == 1 || !storage_.allocate(12 * static_cast<std::size_t>(count)))
            return;
        scale_ = storage_.data();
        hit_ = reinterpret_cast<std::int32_t *>(scale_ + count);
        for (std::int64_t b = 0; !deferred && b < blocks(); ++b)
            fill_block(b);
    }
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

    static low_rank::coefficients pole_free_coefficients(const low_rank &nodes, double h)
    {
        low_rank::coefficients c = nodes.coefficients_at(h);
        c.scale /= std::sqrt(h);
        return c;
    }

private:
    // low_rank::coefficients_at and the pole's factor for a block.
    void fill_scales(std::int64_t j0, int n)
    {
        const double *h = h_ + j0;
        double *scale = scale_ + j0;
        std::int32_t *hit = hit_ + j0;
        double denominator[block];
        for (int i = 0; i < n; ++i) {
            denominator[i] = 0.0;
            hit[i] = -1;
        }
        for (int k = 0; k < nodes_.rank(); ++k) {
            const double weight = nodes_.barycentric(k), node = nodes_.nodes()[k];
            for (int i = 0; i < n; ++i) {
                hit[i] = hit[i] < 0 && h[i] == node ? k : hit[i];
                denominator[i] += weight / (h[i] - node);
            }
        }
        for (int i = 0; i < n; ++i) {
            const double at_centre = std::exp(-h[i] * nodes_.log_centre());
            scale[i] = (hit[i] < 0 ? at_centre / denominator[i] : at_centre) / std::sqrt(h[i]);
        }
    }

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
                          std::int64_t bins)
        : nodes_(nodes), low_(low), bins_(bins), sum_(memory)
    {
        if (bins_ == 0)
            return;
        at_ = point_coefficients::pole_free_coefficients(nodes, low);
        if (sum_.allocate(16 * static_cast<std::size_t>(bins_)))
            std::fill(sum_.data(), sum_.data() + bins_, 0.0);
    }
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
             std::int64_t end)
    {
        const double weight = nodes_.coefficient(k, low_, at_);
        for (std::int64_t b = begin; b < std::min(end, bins_); ++b)
            sum_.data()[b] += weight * amplitude[b * stride];
    }

    // Whether every bin's interpolated amplitude lies within
    // amplitude_tolerance of sqrt(mass[b]), the mass at the lowest exponent
    // (the masses() filled).
    bool holds() const
    {
        const double *mass = masses();
        for (std::int64_t b = 0; b < bins_; ++b) {
            const double exact = std::sqrt(mass[b]);
            if (!(std::fabs(sum_.data()[b] - exact) <= amplitude_tolerance * exact))
                return false;
        }
        return true;
    }

private:
    const low_rank &nodes_;
    double low_;
    std::int64_t bins_;
    low_rank::coefficients at_{1.0, -1};
    buffer sum_;
};

// The scales a component pair's amplitudes carry (see bin_amplitudes), for
// the origin's draw off the lattice; `bins` the line's FFT input, if any.
origin_pair origin_pair_of(const low_rank &nodes, int first, bool pair, const double *bins)
{
    const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
    const bool several = nodes.rank() > 1;
    return {bins,
            std::exp(h_a * nodes.log_centre()),
            several ? h_a : 1.0,
            std::exp(h_b * nodes.log_centre()),
            several ? h_b : 1.0,
            pair};
}

// The far aliases' sums of every component, and of the lowest exponent.
struct far_sums {
    line_spectrum::far_sum component[low_rank::max_rank], lowest{};
    far_sums(const line_spectrum &spectrum, const low_rank &nodes, double low)
    {
        for (int c = 0; c < nodes.rank(); ++c)
            component[c] = spectrum.far_aliases(2.0 * nodes.nodes()[c] + 1.0);
        lowest = spectrum.far_aliases(2.0 * low + 1.0);
    }
};

// The amplitudes of bins [k_begin, k_end) of 0 .. m/2 for components first
// .. first + count - 1 (k_begin a multiple of a block): component c's
// amplitude of bin k goes to out[c * row + k * stride]. A block of bins
// shares its aliases' logarithms among the components, and with the
// check's masses at the lowest exponent when those are wanted. With
// several components each carries e^(h L) sqrt(h mass), smooth in h where
// the mass itself has the pole.
void bin_amplitudes(const line_spectrum &spectrum, const low_rank &nodes, const far_sums &far,
                    int first, int count, std::int64_t k_begin, std::int64_t k_end, double *out,
                    std::int64_t row, std::int64_t stride, double *lowest_masses, double low)
{
    line_spectrum::bin_block aliases;
    for (std::int64_t k0 = k_begin; k0 < k_end; k0 += line_spectrum::block_bins) {
        const int bins =
            static_cast<int>(std::min<std::int64_t>(line_spectrum::block_bins, k_end - k0));
        double centre[line_spectrum::block_bins], mass[line_spectrum::block_bins];
        for (int i = 0; i < bins; ++i)
            centre[i] = static_cast<double>(k0 + i) * spectrum.bin;
        spectrum.aliases_of(centre, bins, aliases);
        for (int c = 0; c < count; ++c) {
            const double h_c = nodes.nodes()[first + c];
            const double scale = std::exp(h_c * nodes.log_centre());
            const double pole_factor = nodes.rank() > 1 ? h_c : 1.0;
            spectrum.folded_masses(aliases, 2.0 * h_c + 1.0, far.component[first + c], mass);
            for (int i = 0; i < bins; ++i)
                out[c * row + (k0 + i) * stride] = scale * std::sqrt(pole_factor * mass[i]);
        }
        if (lowest_masses)
            spectrum.folded_masses(aliases, 2.0 * low + 1.0, far.lowest, lowest_masses + k0);
    }
}

// The white noise's next draw into a table: one real for a bin that is its
// own Hermitian partner, a complex pair for any other.
void tabulate_draw(gaussian_stream &normals, bool self_conjugate, double *&next)
{
    if (self_conjugate)
        *next++ = normals.real_normal();
    else {
        normals.complex_normal(next[0], next[1]);
        next += 2;
    }
}

// Where bin k's draw starts in the table of the line's noise: bin 0 takes
// one double (it is its own partner), every later bin two (the last, m/2
// for m even, one, but none follows it).
inline std::int64_t line_noise_offset(std::int64_t k) { return k == 0 ? 0 : 2 * k - 1; }

// The white noise's draws for the line's bins [k_begin, k_end) of 0 ..
// m/2, in bin order, each bin one draw of the stream; at most m + 2
// doubles in all.
void tabulate_noise(std::uint32_t seed, std::int64_t m, std::int64_t k_begin, std::int64_t k_end,
                    double *table)
{
    gaussian_stream normals(seed);
    normals.skip(static_cast<std::uint64_t>(k_begin));
    double *next = table + line_noise_offset(k_begin);
    for (std::int64_t k = k_begin; k < k_end; ++k)
        tabulate_draw(normals, k == 0 || 2 * k == m, next);
}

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

// Turns bins [k_begin, k_end) of 0 .. m/2, holding the amplitudes of
// components a (real parts) and b (imaginary parts), into the FFT input of
// both; `noise` stands at bin k_begin's draw. Bin k writes m - k > m/2,
// which holds no amplitude, so ranges can be driven at once.
template <class Noise>
void drive_pair(double *bins, std::int64_t m, std::int64_t k_begin, std::int64_t k_end,
                Noise &noise)
{
    for (std::int64_t k = k_begin; k < k_end; ++k)
        drive_bin(bins, k, k == 0 ? 0 : m - k, bins[2 * k], bins[2 * k + 1], noise);
}

// A synthesis first with the exponentials' rank, checked at the lowest
// exponent, then where that misses with the guarded rank (see guarded_rank):
// synthesise(lattice, nodes, low, check, holds) fills the lattice's sum.
template <class Lattice, class Synthesis>
int synthesise_checked(const Lattice &lattice, Synthesis synthesise, int quick_rank,
                       int guarded, double low, double high, double log_centre)
{
    const bool check = quick_rank < guarded;
    bool quick_holds = false;
    const int status = synthesise(lattice, low_rank(quick_rank, low, high, log_centre), low,
                                  check, quick_holds);
    if (status != added || !check || quick_holds)
        return status;
    return synthesise(lattice, low_rank(guarded, low, high, log_centre), low, false, quick_holds);
}

// Bins and points a task of the line's threaded phases takes (whole
// blocks of the spectrum's aliases).
constexpr std::int64_t line_bins_per_task = 16 * line_spectrum::block_bins;
constexpr std::int64_t line_points_per_task = 4096;

// What every synthesis on one line lattice shares.
struct line_lattice {
    std::uint32_t seed;
    const double *h;
    int n_points;
    const lattice_axis &axis;
    const line_spectrum &spectrum;
    std::int64_t m;
    const fast::fft_plan &plan;
    double *bins;  // 2 m doubles, the FFT's
    double *table; // room for the amplitudes and the noise, or null
    double *sum;   // n_points doubles
    int threads;
    // Null where the origin is lattice index 0 (its value is the
    // transform's there); else the origin's draw (origin.h).
    const struct line_origin *origin = nullptr;
};

// The origin off the lattice: at fractional index `index`, drawn jointly
// with the lattice (`cross`, 2 m doubles, for the covariance's transform)
// or, where it lies beyond the pad, independently (cross null).
struct line_origin {
    double index;
    double *cross;
    double *partial; // two per task of bins
};

// The lattice's part of the path with the components of `nodes`, into
// l.sum. With `check`, whether the interpolation holds at the lowest
// exponent `low` (the sum is then of no use when it does not). A team
// shares the bins and the points by ranges (the transform itself is one
// task); each value is computed by one member in the one-thread order.
int synthesise_line(const line_lattice &l, const low_rank &nodes, double low, bool check,
                    bool &interpolation_holds)
{
    const allocator &memory = default_allocator();
    const int rank = nodes.rank();
    const std::int64_t m = l.m, half = m / 2 + 1;
    point_coefficients coefficients(memory, nodes, l.h, l.n_points, true);
    lowest_exponent_check lowest(memory, nodes, low, check ? half : 0);
    if (!coefficients.ok() || !lowest.ok())
        return no_memory;
    const far_sums far(l.spectrum, nodes, low);
    // With several FFTs, every component's amplitudes and the noise are
    // computed once, when they fit; otherwise each FFT computes its own.
    const bool tabulated = l.table != nullptr && rank > 2;
    double *amplitudes = tabulated ? l.table : nullptr;
    double *noise = tabulated ? l.table + rank * half : nullptr;
    double *bins = l.bins;
    const std::int64_t bin_tasks = (half + line_bins_per_task - 1) / line_bins_per_task;
    const std::int64_t point_tasks =
        (l.n_points + line_points_per_task - 1) / line_points_per_task;
    const line_origin *origin = l.origin;
    const std::int64_t cross_tasks = (m + line_points_per_task - 1) / line_points_per_task;
    const tail_nodes tail;
    std::fill(l.sum, l.sum + l.n_points, 0.0);
    std::atomic<bool> failed{false};
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(coefficients.blocks(), task))
            coefficients.fill_block(task);
        team.sync();
        while (tabulated && team.take(bin_tasks, task)) {
            const std::int64_t k0 = task * line_bins_per_task;
            const std::int64_t k1 = std::min(half, k0 + line_bins_per_task);
            bin_amplitudes(l.spectrum, nodes, far, 0, rank, k0, k1, amplitudes, half, 1,
                           lowest.masses(), low);
            tabulate_noise(l.seed, m, k0, k1, noise);
        }
        team.sync();
        for (int first = 0; first < rank; first += 2) {
            const bool pair = first + 1 < rank;
            const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
            if (origin && origin->cross) {
                while (team.take(cross_tasks, task)) {
                    const std::int64_t i0 = task * line_points_per_task;
                    line_origin_covariance(origin->index, l.axis.delta, m, l.spectrum.cutoff, h_a,
                                           h_b, pair, i0, std::min(m, i0 + line_points_per_task),
                                           tail, origin->cross);
                }
                team.sync();
                l.plan.execute_shared(origin->cross, team, failed);
                team.sync();
            }
            while (team.take(bin_tasks, task)) {
                const std::int64_t k0 = task * line_bins_per_task;
                const std::int64_t k1 = std::min(half, k0 + line_bins_per_task);
                if (tabulated) {
                    for (std::int64_t k = k0; k < k1; ++k) {
                        bins[2 * k] = amplitudes[first * half + k];
                        bins[2 * k + 1] = pair ? amplitudes[(first + 1) * half + k] : 0.0;
                    }
                } else {
                    if (!pair)
                        std::fill(bins + 2 * k0, bins + 2 * k1, 0.0);
                    // The first pair brings the check's masses along.
                    bin_amplitudes(l.spectrum, nodes, far, first, pair ? 2 : 1, k0, k1, bins, 1,
                                   2, first == 0 ? lowest.masses() : nullptr, low);
                }
                if (lowest.wanted()) {
                    lowest.add(first, bins, 2, k0, k1);
                    if (pair)
                        lowest.add(first + 1, bins + 1, 2, k0, k1);
                }
                if (origin)
                    origin_bin_sums(origin_pair_of(nodes, first, pair, bins), origin->cross, m,
                                    l.seed, k0, k1, origin->partial + 2 * task);
                if (tabulated) {
                    tabulated_noise normals{noise + line_noise_offset(k0)};
                    drive_pair(bins, m, k0, k1, normals);
                } else {
                    gaussian_stream normals(l.seed);
                    normals.skip(static_cast<std::uint64_t>(k0));
                    drive_pair(bins, m, k0, k1, normals);
                }
            }
            team.sync();
            // Every member sums the tasks' parts of the origin in one order.
            double origin_a = 0.0, origin_b = 0.0;
            for (std::int64_t b = 0; origin && b < bin_tasks; ++b) {
                origin_a += origin->partial[2 * b];
                origin_b += origin->partial[2 * b + 1];
            }
            l.plan.execute_shared(bins, team, failed);
            if (!origin) {
                origin_a = bins[0];
                origin_b = bins[1];
            }
            while (team.take(point_tasks, task)) {
                const std::int64_t j0 = task * line_points_per_task;
                add_pair_values(
                    coefficients, first, pair, j0,
                    std::min<std::int64_t>(line_points_per_task, l.n_points - j0),
                    [&](std::int64_t j) { return wrap(l.axis.index(j), m); }, bins, origin_a,
                    origin_b, l.sum);
            }
            // The next pair overwrites the bins.
            team.sync();
        }
    };
    thread_team::run(l.threads, work);
    if (failed.load())
        return no_memory;
    if (lowest.wanted())
        interpolation_holds = lowest.holds();
    return added;
}

} // namespace

namespace {

// The points' own frame of an axis: index 0 at the lowest point, the origin
// at its fractional index.
lattice_axis window_of(const lattice_axis &axis)
{
    lattice_axis window = axis;
    if (axis.origin_on_lattice) {
        const std::int64_t a = axis.index(0), b = axis.index(axis.count - 1);
        const std::int64_t lowest = std::min(a, b);
        window.first = axis.first - lowest;
        window.low = 0;
        window.high = std::max(a, b) - lowest;
        window.origin = -static_cast<double>(lowest);
        window.origin_on_lattice = false;
    }
    return window;
}

// Spacings from a window's points to the origin (0 within their span).
double origin_distance(const lattice_axis &window)
{
    const double high = static_cast<double>(window.high);
    return window.origin < 0.0 ? -window.origin : std::max(0.0, window.origin - high);
}

// A window's frame stretched to hold the origin, index 0 at the lower end.
void extend_to_origin(lattice_axis &window)
{
    const double high = static_cast<double>(window.high);
    const std::int64_t below = static_cast<std::int64_t>(std::floor(std::min(0.0, window.origin)));
    const std::int64_t above = static_cast<std::int64_t>(std::ceil(std::max(high, window.origin)));
    window.first -= below;
    window.origin -= static_cast<double>(below);
    window.high = above - below;
}

// The lattice's frame for the points of `axis`: where the origin is one of
// its points and lies within the points' span or their pad, the lattice
// runs from the origin (its value is the transform's at index 0). Else the
// lattice spans the points alone; an origin within the pad extends it to
// the origin, to be drawn jointly, and one beyond is drawn on its own.
struct line_frame {
    lattice_axis axis;
    double lattice_cutoff = 0.0;
    bool origin_joint = false;
};

line_frame frame_line(const lattice_axis &axis, double cutoff)
{
    line_frame f;
    f.axis = axis;
    lattice_axis window = window_of(axis);
    const double window_cutoff = line_lattice_cutoff(window, cutoff);
    const double pad = line_cutoff_periods * 6.283185307179586 / (window_cutoff * axis.delta);
    const double distance = origin_distance(window);
    if (axis.origin_on_lattice && distance <= std::max(static_cast<double>(window.high) + 1.0, pad)) {
        f.lattice_cutoff = line_lattice_cutoff(axis, cutoff);
        return f;
    }
    f.axis = window;
    f.lattice_cutoff = window_cutoff;
    f.origin_joint = distance <= pad;
    if (f.origin_joint)
        extend_to_origin(f.axis);
    return f;
}

} // namespace

int line_on_lattice(std::uint32_t seed, const double *h, const double *t, int n_points,
                    const lattice_axis &given_axis, double cutoff, double *out,
                    std::size_t table_budget, int threads)
{
    const allocator &memory = default_allocator();
    const line_frame frame = frame_line(given_axis, cutoff);
    const lattice_axis &axis = frame.axis;
    const double lattice_cutoff = frame.lattice_cutoff;
    const std::int64_t m = lattice_fft_size(axis, lattice_cutoff, line_cutoff_periods, 1 << 24);
    if (m == 0)
        return not_applicable;
    const double bin = 6.283185307179586 / (static_cast<double>(m) * axis.delta);
    const line_spectrum spectrum{bin, 6.283185307179586 / axis.delta, lattice_cutoff};

    double low, high;
    value_range(h, n_points, low, high);
    // The bins hold frequencies from the cut-off or the first bin up to the
    // cell's edge, or up to the cut-off when it lies among the aliases, plus
    // the aliases' tails beyond.
    const double log_low = std::log(std::max(lattice_cutoff, bin));
    const double log_top = std::log(std::max(lattice_cutoff, 0.5 * spectrum.period)) + alias_slack;
    const int quick_rank =
        low_rank::rank_for(log_low, log_top, low, high, line_exponential_tolerance);
    const int guarded = guarded_rank(quick_rank, low, high);
    if (guarded == 0)
        return exponent_range;

    const std::int64_t half = m / 2 + 1;
    const std::size_t table_bytes = 8 * static_cast<std::size_t>(guarded + 2) * half;
    const bool tabulated = guarded > 2 && table_bytes <= table_budget;
    const bool off_lattice = !axis.origin_on_lattice;
    const std::int64_t bin_tasks = (half + line_bins_per_task - 1) / line_bins_per_task;
    buffer work(memory, 16 * static_cast<std::size_t>(m));
    buffer sum(memory, 8 * static_cast<std::size_t>(n_points));
    buffer table(memory), cross(memory), partial(memory);
    if (!work.ok() || !sum.ok() || (tabulated && !table.allocate(table_bytes)) ||
        (frame.origin_joint && !cross.allocate(16 * static_cast<std::size_t>(m))) ||
        (off_lattice && !partial.allocate(16 * static_cast<std::size_t>(bin_tasks))))
        return no_memory;
    fast::fft_plan plan;
    if (!plan.create(1, m, 1, work.data()))
        return no_memory;
    // About 60 ns a bin per component on one core besides the transforms,
    // which stay one task each; a member is worth it from 2 ms of work.
    if (threads <= 0)
        threads = fast::threads_for(60.0 * static_cast<double>(half) * quick_rank, {});
    const line_origin origin{axis.origin, frame.origin_joint ? cross.data() : nullptr,
                             partial.data()};
    line_lattice lattice{seed, h, n_points, axis, spectrum, m, plan, work.data(),
                         tabulated ? table.data() : nullptr, sum.data(), threads};
    if (off_lattice)
        lattice.origin = &origin;
    const int status = synthesise_checked(lattice, synthesise_line, quick_rank, guarded, low, high,
                                          0.5 * (log_top + log_low));
    if (status != added)
        return status;
    if (cutoff < lattice_cutoff &&
        !add_low_frequencies(seed, h, t, n_points, cutoff, lattice_cutoff, high, sum.data()))
        return not_applicable;
    if (!fast::all_finite(sum.data(), n_points))
        return not_finite;
    for (int j = 0; j < n_points; ++j)
        out[j] += sum.data()[j];
    return added;
}

// ---------------------------------------------------------------- grid ----

namespace {

// Wavelengths over the longer span below which the grid's lattice leaves
// the frequencies to the band's nodes: two keep the pad, and so the FFT,
// at three spans per axis without a head.
constexpr double grid_band_wavelengths = 2.0;
constexpr double max_alias_reach = 64.0;
constexpr std::int64_t max_aliases_per_bin = 4096;
constexpr int base_band_radii = 24;
constexpr int base_band_angles = 32;
// A band whose phases reach past this many times the lattice's own span is
// left undone (its nodes would grow as the square).
constexpr double max_band_widening = 4.0;

// Rows of the FFT's bins and of the points a task of the threaded phases
// takes: a few hundred microseconds of work on the grids that use threads.
constexpr std::int64_t bin_rows_per_task = 8;
constexpr std::int64_t point_rows_per_task = 8;
// Rows of a quadrant of amplitudes per task: a multiple of the rows the
// interpolation along x takes at once.
constexpr std::int64_t quadrant_rows_per_task = 16;
constexpr std::int64_t sum_nodes_per_task = std::int64_t{1} << 16;
constexpr std::int64_t check_cells_per_task = std::int64_t{1} << 14;

double grid_lattice_radius(const lattice_axis &axis_x, const lattice_axis &axis_y, double cutoff)
{
    const double span = std::max(static_cast<double>(axis_x.high - axis_x.low + 1) * axis_x.delta,
                                 static_cast<double>(axis_y.high - axis_y.low + 1) * axis_y.delta);
    return std::max(std::sqrt(cutoff / 3.141592653589793),
                    grid_band_wavelengths * 6.283185307179586 / span);
}

// The disk band rho < |xi| < top by polar nodes at the nodes themselves:
// radii r = rho + (top - rho) u^p as on the line, angles over half a turn
// (each node stands for xi and -xi); the phase xi.x stays within
// 2 pi * grid_band_wavelengths * sqrt 2, which 32 angles resolve. A team
// shares each radius' phase tables by angles and its sums by rows of
// nodes; every node adds the radii and angles in the one-thread order.
int add_grid_band(std::uint32_t seed, const double *h, const lattice_axis &axis_x,
                  const lattice_axis &axis_y, double rho, double top, double high, double *sum,
                  int threads)
{
    const std::int64_t n_x = axis_x.count, n_y = axis_y.count;
    // The phases xi.x reach top times the farthest node's distance from the
    // origin: past the lattice's own span, more radii and angles in step.
    const auto reach = [](const lattice_axis &a) {
        const double ends[] = {static_cast<double>(a.index(0)) - a.origin,
                               static_cast<double>(a.index(a.count - 1)) - a.origin};
        return std::max(std::fabs(ends[0]), std::fabs(ends[1])) * a.delta;
    };
    const double farthest = std::hypot(reach(axis_x), reach(axis_y));
    const double widen =
        std::ceil(top * farthest / (6.283185307179586 * grid_band_wavelengths * 1.4142135623730951) -
                  1e-6);
    if (!(widen <= max_band_widening))
        return not_applicable;
    const int factor = std::max(1, static_cast<int>(widen));
    const int band_radii = base_band_radii * factor, band_angles = base_band_angles * factor;
    buffer columns(default_allocator(), 16 * static_cast<std::size_t>(band_angles * n_y));
    buffer amplitudes(default_allocator(), 8 * static_cast<std::size_t>(threads * n_y));
    buffer tables(default_allocator(),
                  8 * static_cast<std::size_t>(2 * band_radii + 2 * band_radii * band_angles));
    if (!columns.ok() || !amplitudes.ok() || !tables.ok())
        return no_memory;
    double *node = tables.data(), *weight = node + band_radii;
    gauss_legendre(band_radii, node, weight);
    const double p = std::min(8.0, 1.0 / std::max(1e-3, 1.0 - high));
    const double pi_ = 3.141592653589793;
    // Each node's two normals, drawn radius by radius, angle by angle.
    double *normal_table = weight + band_radii;
    const auto normal = [&](int q, int a) { return normal_table + 2 * (q * band_angles + a); };
    gaussian_stream normals(seed, 1);
    for (int q = 0; q < band_radii; ++q)
        for (int a = 0; a < band_angles; ++a) {
            normal(q, a)[0] = normals.real_normal();
            normal(q, a)[1] = normals.real_normal();
        }
    const std::int64_t row_tasks = (n_x + point_rows_per_task - 1) / point_rows_per_task;
    auto work = [&](int member, thread_team &team) {
        double *amplitude = amplitudes.data() + member * n_y;
        std::int64_t task;
        for (int q = 0; q < band_radii; ++q) {
            const double u = 0.5 * (node[q] + 1.0);
            const double r = rho + (top - rho) * std::pow(u, p);
            const double dr = 0.5 * weight[q] * (top - rho) * p * std::pow(u, p - 1.0);
            // Density 2 |xi|^-a, the mirror node, and r dr dtheta: 4 r^-a r dr dtheta.
            const double scale = std::sqrt(4.0 * r * dr * pi_ / band_angles);
            const double log_r = std::log(r);
            while (team.take(band_angles, task)) {
                const double angle = pi_ * (static_cast<double>(task) + 0.5) / band_angles;
                const double fy = r * std::sin(angle);
                double *column = columns.data() + 2 * task * n_y;
                for (std::int64_t l = 0; l < n_y; ++l) {
                    const double phase =
                        fy * (static_cast<double>(axis_y.index(l)) - axis_y.origin) * axis_y.delta;
                    column[2 * l] = std::cos(phase);
                    column[2 * l + 1] = std::sin(phase);
                }
            }
            team.sync();
            while (team.take(row_tasks, task))
                for (std::int64_t k = task * point_rows_per_task;
                     k < std::min(n_x, (task + 1) * point_rows_per_task); ++k) {
                    double *row_sum = sum + k * n_y;
                    for (std::int64_t l = 0; l < n_y; ++l)
                        amplitude[l] = scale * std::exp(-(h[k * n_y + l] + 1.0) * log_r);
                    for (int a = 0; a < band_angles; ++a) {
                        const double fx = r * std::cos(pi_ * (a + 0.5) / band_angles);
                        const double phase =
                            fx * (static_cast<double>(axis_x.index(k)) - axis_x.origin) * axis_x.delta;
                        const double row_cos = std::cos(phase), row_sin = std::sin(phase);
                        const double xi = normal(q, a)[0], eta = normal(q, a)[1];
                        const double *column = columns.data() + 2 * a * n_y;
                        for (std::int64_t l = 0; l < n_y; ++l) {
                            const double c = row_cos * column[2 * l] - row_sin * column[2 * l + 1];
                            const double s = row_sin * column[2 * l] + row_cos * column[2 * l + 1];
                            row_sum[l] += amplitude[l] * ((c - 1.0) * xi + s * eta);
                        }
                    }
                }
            // The next radius overwrites the phase tables.
            team.sync();
        }
    };
    thread_team::run(threads, work);
    return added;
}

} // namespace

namespace {

// Visits the bins q of row kx up to their Hermitian partner, in the order
// the white noise is drawn: f(q, partner, cell of the quadrant). Every bin
// pair is visited from one row only, so rows can be driven at once.
template <class F>
void each_bin_of_row(std::int64_t kx, std::int64_t m_x, std::int64_t m_y, F &&f)
{
    const std::int64_t q_y = m_y / 2 + 1;
    const std::int64_t px = kx == 0 ? 0 : m_x - kx;
    const std::int64_t ax = std::min(kx, px);
    for (std::int64_t ky = 0; ky < m_y; ++ky) {
        const std::int64_t py = ky == 0 ? 0 : m_y - ky;
        const std::int64_t q = kx * m_y + ky, partner = px * m_y + py;
        if (q <= partner)
            f(q, partner, ax * q_y + std::min(ky, py));
    }
}

// Where each row's white noise starts: draws[kx] normals and doubles[kx]
// table entries (one for a self-conjugate bin, two for any other) come
// before row kx, over rows 0 .. m_x.
struct noise_rows {
    buffer storage;
    std::int64_t *draws = nullptr, *doubles = nullptr;

    noise_rows(const allocator &memory, std::int64_t m_x, std::int64_t m_y) : storage(memory)
    {
        if (!storage.allocate(16 * static_cast<std::size_t>(m_x + 1)))
            return;
        draws = reinterpret_cast<std::int64_t *>(storage.data());
        doubles = draws + m_x + 1;
        draws[0] = doubles[0] = 0;
        for (std::int64_t kx = 0; kx < m_x; ++kx) {
            // Only rows that are their own partner (0 and m_x / 2) hold
            // half their bins and the self-conjugate ones.
            std::int64_t count = 0, self_conjugate = 0;
            if (kx == (kx == 0 ? 0 : m_x - kx))
                each_bin_of_row(kx, m_x, m_y,
                                [&](std::int64_t q, std::int64_t partner, std::int64_t) {
                                    ++count;
                                    self_conjugate += q == partner;
                                });
            else if (kx < m_x - kx)
                count = m_y;
            draws[kx + 1] = draws[kx] + count;
            doubles[kx + 1] = doubles[kx] + 2 * count - self_conjugate;
        }
    }
    bool ok() const { return draws != nullptr; }
};

// What every synthesis on one grid lattice shares.
struct grid_lattice {
    std::uint32_t seed;
    const double *h;
    std::int64_t n_x, n_y;
    const lattice_axis &axis_x, &axis_y;
    const grid_spectrum &spectrum;
    std::int64_t m_x, m_y;
    const fast::fft_plan &plan;
    double *bins;              // 2 m_x m_y doubles, the FFT's
    double *quadrants;         // quadrant_slots quadrants of amplitudes
    int quadrant_slots;        // every component's at once, or a pair's
    const double *log_radius2; // prepare_quadrant's
    double *node_tables;       // quadrant_slots + 1 exponents' (fill_node_table)
    double *row_scratch;       // one fill_rows scratch per member
    const noise_rows &rows;
    const double *noise;       // the white noise's table, or null
    double *sum;               // n_x n_y doubles
    int threads;
    // Null where the origin is lattice node (0, 0); else its draw.
    const struct grid_origin *origin = nullptr;
};

// The origin off the grid's lattice, at fractional indices (x, y): drawn
// jointly (cross, 2 m_x m_y doubles, and two tables of C for a pair) or
// independently beyond the pad (cross null).
struct grid_origin {
    double x, y;
    const double *second_noise; // z' tabulated as the white noise is, or null
    double *cross;
    double *tables;    // two of table_count entries each
    std::int64_t table_count;
    double table_step, radius;
    double *partial;   // two per task of bin rows
};

// Each component's amplitudes, e^(h L) sqrt(h mass) with several (as on the
// line), into its quadrant slot; quadrant `count` (when `lowest_masses`)
// holds the check's masses at the lowest exponent. Each exponent's node
// table is one task, then its rows of bins are tasks of their own: with one
// task per quadrant, 11 components kept 4 of 15 members idle while the
// others waited for the slowest quadrant, and a pair (beyond the budget)
// all but 3.
void fill_amplitudes(const grid_lattice &g, const low_rank &nodes, int first, int count,
                     double *lowest_masses, double low, thread_team &team, double *scratch)
{
    const std::int64_t q_x = g.m_x / 2 + 1, q_y = g.m_y / 2 + 1, cells = q_x * q_y;
    const int quadrants = count + (lowest_masses ? 1 : 0);
    const std::int64_t table_size = grid_spectrum::node_table_size(q_y);
    const auto exponent = [&](std::int64_t q) {
        return 2.0 * (q == count ? low : nodes.nodes()[first + q]) + 2.0;
    };
    std::int64_t task;
    while (team.take(quadrants, task))
        g.spectrum.fill_node_table(exponent(task), q_x, q_y, g.node_tables + task * table_size);
    team.sync();
    const std::int64_t blocks = (q_x + quadrant_rows_per_task - 1) / quadrant_rows_per_task;
    while (team.take(quadrants * blocks, task)) {
        const std::int64_t q = task / blocks, begin = task % blocks * quadrant_rows_per_task;
        const std::int64_t end = std::min(q_x, begin + quadrant_rows_per_task);
        const int k = first + static_cast<int>(q);
        double *mass = q == count ? lowest_masses : g.quadrants + (k % g.quadrant_slots) * cells;
        g.spectrum.fill_rows(exponent(q), q_x, q_y, g.log_radius2, g.node_tables + q * table_size,
                             begin, end, mass, scratch);
        if (q == count)
            continue;
        const double h_k = nodes.nodes()[k];
        const double pole = nodes.rank() > 1 ? h_k : 1.0;
        const double scale = std::exp(h_k * nodes.log_centre());
        for (std::int64_t cell = begin * q_y; cell < end * q_y; ++cell)
            mass[cell] = scale * std::sqrt(pole * mass[cell]);
    }
}

// Bins of rows [begin, end) from the amplitudes of components a and b (the
// real and the imaginary part of one FFT's input) and the white noise.
void drive_rows(const grid_lattice &g, const double *amp_a, const double *amp_b,
                std::int64_t begin, std::int64_t end)
{
    const auto drive = [&](auto &noise) {
        for (std::int64_t kx = begin; kx < end; ++kx)
            each_bin_of_row(kx, g.m_x, g.m_y, [&](std::int64_t q, std::int64_t partner,
                                                  std::int64_t cell) {
                drive_bin(g.bins, q, partner, amp_a[cell], amp_b ? amp_b[cell] : 0.0, noise);
            });
    };
    if (g.noise) {
        tabulated_noise normals{g.noise + g.rows.doubles[begin]};
        drive(normals);
    } else {
        gaussian_stream normals(g.seed);
        normals.skip(static_cast<std::uint64_t>(g.rows.draws[begin]));
        drive(normals);
    }
    // Where the origin is a lattice node, the bin at the origin carries
    // nothing of A(x) - A(0).
    if (begin == 0 && !g.origin)
        g.bins[0] = g.bins[1] = 0.0;
}

// The origin's part of bins of rows [begin, end), in the noise's order.
void origin_rows(const grid_lattice &g, const origin_pair &pair, const double *amp_a,
                 const double *amp_b, std::int64_t begin, std::int64_t end, double sum[2])
{
    const grid_origin &o = *g.origin;
    const double inverse = 1.0 / static_cast<double>(g.m_x * g.m_y);
    sum[0] = sum[1] = 0.0;
    const auto add = [&](auto &noise, auto &second) {
        for (std::int64_t kx = begin; kx < end; ++kx)
            each_bin_of_row(kx, g.m_x, g.m_y, [&](std::int64_t q, std::int64_t partner,
                                                  std::int64_t cell) {
                origin_bin(amp_a[cell], amp_b ? amp_b[cell] : 0.0, pair, o.cross, inverse, q,
                           partner, noise, second, sum);
            });
    };
    // The tables where the white noise is tabulated (both then are), else
    // the streams from the rows' first draws.
    if (g.noise && o.second_noise) {
        tabulated_noise noise{g.noise + g.rows.doubles[begin]};
        tabulated_noise second{o.second_noise + g.rows.doubles[begin]};
        add(noise, second);
        return;
    }
    gaussian_stream noise(g.seed), second(g.seed, origin_noise_lane);
    const std::uint64_t before = static_cast<std::uint64_t>(g.rows.draws[begin]);
    if (o.cross)
        noise.skip(before);
    second.skip(before);
    add(noise, second);
}

// The transform of the origin's covariance with the lattice for a pair.
void origin_cross(const grid_lattice &g, double a_a, double a_b, bool pair, thread_team &team,
                  std::atomic<bool> &failed)
{
    const grid_origin &o = *g.origin;
    grid_origin_table table_a{a_a, o.radius, o.table_step, o.table_count, o.tables};
    grid_origin_table table_b{a_b, o.radius, o.table_step, o.table_count,
                              o.tables + o.table_count};
    const std::int64_t entry_tasks = (o.table_count + 255) / 256;
    std::int64_t task;
    while (team.take(2 * entry_tasks, task)) {
        const bool second = task >= entry_tasks;
        if (second && !pair)
            continue;
        const std::int64_t begin = (task % entry_tasks) * 256;
        fill_grid_origin_table(second ? a_b : a_a, o.radius, o.table_step, begin,
                               std::min(o.table_count, begin + 256),
                               o.tables + (second ? o.table_count : 0));
    }
    team.sync();
    const std::int64_t row_tasks = (g.m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    while (team.take(row_tasks, task))
        grid_origin_covariance(o.x, o.y, g.axis_x.delta, g.axis_y.delta, g.m_x, g.m_y, table_a,
                               pair ? &table_b : nullptr, task * bin_rows_per_task,
                               std::min(g.m_x, (task + 1) * bin_rows_per_task), o.cross);
    team.sync();
    g.plan.execute_shared(o.cross, team, failed);
    team.sync();
}

// The lattice's part of the field with the components of `nodes`, into
// g.sum; with `check`, whether the interpolation holds at the lowest
// exponent `low`, as on the line. A team shares every phase by rows of
// bins, rows of points or quadrants; each value is computed by one member
// in the one-thread order, so the bits do not depend on the team.
int synthesise_grid(const grid_lattice &g, const low_rank &nodes, double low, bool check,
                    bool &interpolation_holds)
{
    const allocator &memory = default_allocator();
    const int rank = nodes.rank();
    const std::int64_t m_x = g.m_x, m_y = g.m_y;
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::int64_t cells = q_x * q_y, nodes_count = g.n_x * g.n_y;
    point_coefficients coefficients(memory, nodes, g.h, nodes_count, true);
    lowest_exponent_check lowest(memory, nodes, low, check ? cells : 0);
    if (!coefficients.ok() || !lowest.ok())
        return no_memory;
    // Every component's amplitudes at once where they fit (more quadrants
    // to fill side by side), otherwise a pair's before each FFT.
    const bool all_at_once = g.quadrant_slots >= rank;
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const std::int64_t point_tasks = (g.n_x + point_rows_per_task - 1) / point_rows_per_task;
    const std::int64_t check_tasks = (cells + check_cells_per_task - 1) / check_cells_per_task;
    const std::int64_t sum_tasks = (nodes_count + sum_nodes_per_task - 1) / sum_nodes_per_task;
    std::atomic<bool> failed{false};
    auto work = [&](int member, thread_team &team) {
        double *scratch = g.row_scratch + member * grid_spectrum::row_scratch_size(q_y);
        std::int64_t task;
        // The sum cleared alongside (8 bytes a node, fresh memory: a
        // millisecond at 1024^2 on one member).
        while (team.take(coefficients.blocks() + sum_tasks, task)) {
            if (task < coefficients.blocks()) {
                coefficients.fill_block(task);
                continue;
            }
            const std::int64_t begin = (task - coefficients.blocks()) * sum_nodes_per_task;
            std::fill(g.sum + begin, g.sum + std::min(nodes_count, begin + sum_nodes_per_task),
                      0.0);
        }
        team.sync();
        // Components first .. first + count - 1 filled and added to the
        // check, which sums each bin over the components in order.
        const auto fill = [&](int first, int count) {
            fill_amplitudes(g, nodes, first, count, first == 0 ? lowest.masses() : nullptr, low,
                            team, scratch);
            team.sync();
            if (!lowest.wanted())
                return;
            while (team.take(check_tasks, task))
                for (int k = first; k < first + count; ++k)
                    lowest.add(k, g.quadrants + (k % g.quadrant_slots) * cells, 1,
                               task * check_cells_per_task, (task + 1) * check_cells_per_task);
            team.sync();
        };
        if (all_at_once)
            fill(0, rank);
        for (int first = 0; first < rank; first += 2) {
            const bool pair = first + 1 < rank;
            if (!all_at_once)
                fill(first, pair ? 2 : 1);
            const double *amp_a = g.quadrants + (first % g.quadrant_slots) * cells;
            const double *amp_b = pair ? g.quadrants + ((first + 1) % g.quadrant_slots) * cells
                                       : nullptr;
            const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
            if (g.origin && g.origin->cross)
                origin_cross(g, 2.0 * h_a + 2.0, 2.0 * h_b + 2.0, pair, team, failed);
            const origin_pair amplitudes = origin_pair_of(nodes, first, pair, nullptr);
            while (team.take(bin_tasks, task)) {
                const std::int64_t begin = task * bin_rows_per_task;
                const std::int64_t end = std::min(m_x, begin + bin_rows_per_task);
                drive_rows(g, amp_a, amp_b, begin, end);
                if (g.origin)
                    origin_rows(g, amplitudes, amp_a, amp_b, begin, end,
                                g.origin->partial + 2 * task);
            }
            team.sync();
            // Every member sums the tasks' parts of the origin in one order.
            double origin_a = 0.0, origin_b = 0.0;
            for (std::int64_t b = 0; g.origin && b < bin_tasks; ++b) {
                origin_a += g.origin->partial[2 * b];
                origin_b += g.origin->partial[2 * b + 1];
            }
            g.plan.execute_shared(g.bins, team, failed);
            if (!g.origin) {
                origin_a = g.bins[0];
                origin_b = g.bins[1];
            }
            while (team.take(point_tasks, task))
                for (std::int64_t k = task * point_rows_per_task;
                     k < std::min(g.n_x, (task + 1) * point_rows_per_task); ++k) {
                    const std::int64_t row = wrap(g.axis_x.index(k), m_x) * m_y, j0 = k * g.n_y;
                    add_pair_values(
                        coefficients, first, pair, j0, g.n_y,
                        [&](std::int64_t j) { return row + wrap(g.axis_y.index(j - j0), m_y); },
                        g.bins, origin_a, origin_b, g.sum);
                }
            // The next pair overwrites the bins and, a pair at a time, the
            // amplitudes.
            team.sync();
        }
    };
    thread_team::run(g.threads, work);
    if (failed.load())
        return no_memory;
    if (lowest.wanted())
        interpolation_holds = lowest.holds();
    return added;
}

// The white noise's table and the quadrant's logarithms, by rows.
void prepare_grid(std::uint32_t seed, const grid_spectrum &spectrum, const noise_rows &rows,
                  std::int64_t m_x, std::int64_t m_y, double *noise, double *second_noise,
                  double *log_radius2, int threads)
{
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const std::int64_t quadrant_tasks = (q_x + bin_rows_per_task - 1) / bin_rows_per_task;
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(quadrant_tasks, task))
            spectrum.prepare_quadrant(q_y, task * bin_rows_per_task,
                                      std::min(q_x, (task + 1) * bin_rows_per_task), log_radius2);
        team.sync();
        // The white noise, and z' for an origin off the lattice, in one
        // layout: tasks [0, bin_tasks) the noise's rows, the rest z''s.
        const std::int64_t tables = second_noise ? 2 : 1;
        while (noise && team.take(tables * bin_tasks, task)) {
            const bool second = task >= bin_tasks;
            const std::int64_t begin = (task % bin_tasks) * bin_rows_per_task;
            gaussian_stream normals(seed, second ? origin_noise_lane : 0);
            normals.skip(static_cast<std::uint64_t>(rows.draws[begin]));
            double *next = (second ? second_noise : noise) + rows.doubles[begin];
            for (std::int64_t kx = begin; kx < std::min(m_x, begin + bin_rows_per_task); ++kx)
                each_bin_of_row(kx, m_x, m_y,
                                [&](std::int64_t q, std::int64_t partner, std::int64_t) {
                                    tabulate_draw(normals, q == partner, next);
                                });
        }
    };
    thread_team::run(threads, work);
}

} // namespace

namespace {

// The grid's frame, as the line's (frame_line): where the origin is a node
// of both lattices within the nodes' span or pad on each axis, the lattice
// runs from it; else it spans the nodes, stretched to an origin within the
// pad on both axes (drawn jointly) or not (drawn on its own).
struct grid_frame {
    lattice_axis x, y;
    double radius = 0.0;
    bool off_lattice = false, origin_joint = false;
};

grid_frame frame_grid(const lattice_axis &axis_x, const lattice_axis &axis_y, double cutoff)
{
    grid_frame f{axis_x, axis_y};
    const lattice_axis window_x = window_of(axis_x), window_y = window_of(axis_y);
    const double radius = grid_lattice_radius(window_x, window_y, cutoff);
    const auto pad = [&](const lattice_axis &a) {
        return grid_cutoff_periods * 6.283185307179586 / (radius * a.delta);
    };
    const double pad_x = pad(window_x), pad_y = pad(window_y);
    const double distance_x = origin_distance(window_x), distance_y = origin_distance(window_y);
    const auto near = [](const lattice_axis &w, double distance, double pad_of) {
        return distance <= std::max(static_cast<double>(w.high) + 1.0, pad_of);
    };
    if (axis_x.origin_on_lattice && axis_y.origin_on_lattice &&
        near(window_x, distance_x, pad_x) && near(window_y, distance_y, pad_y)) {
        f.radius = grid_lattice_radius(axis_x, axis_y, cutoff);
        return f;
    }
    f.x = window_x;
    f.y = window_y;
    f.radius = radius;
    f.off_lattice = true;
    f.origin_joint = distance_x <= pad_x && distance_y <= pad_y;
    if (f.origin_joint) {
        extend_to_origin(f.x);
        extend_to_origin(f.y);
    }
    return f;
}

} // namespace

int grid_on_lattice(std::uint32_t seed, const double *h, std::int64_t n_x, std::int64_t n_y,
                    const lattice_axis &given_x, const lattice_axis &given_y, double cutoff,
                    double *out, std::size_t table_budget, int threads)
{
    const allocator &memory = default_allocator();
    const double cutoff_radius = std::sqrt(cutoff / 3.141592653589793);
    const grid_frame frame = frame_grid(given_x, given_y, cutoff);
    const lattice_axis &axis_x = frame.x, &axis_y = frame.y;
    const double radius = frame.radius;
    const std::int64_t m_x = lattice_fft_size(axis_x, radius, grid_cutoff_periods, 1 << 14);
    const std::int64_t m_y = lattice_fft_size(axis_y, radius, grid_cutoff_periods, 1 << 14);
    if (m_x == 0 || m_y == 0 || m_x * m_y > (std::int64_t{1} << 26))
        return not_applicable;
    const double two_pi_ = 6.283185307179586;
    // Every alias the cut-off disk reaches is summed cell by cell: beyond
    // max_alias_reach periods (spacings far coarser than the head's last
    // wavelength) that sum would dominate the call.
    if (radius * std::max(axis_x.delta, axis_y.delta) > max_alias_reach * two_pi_)
        return not_applicable;
    const double bin_x = two_pi_ / (static_cast<double>(m_x) * axis_x.delta);
    const double bin_y = two_pi_ / (static_cast<double>(m_y) * axis_y.delta);
    const grid_spectrum spectrum(bin_x, bin_y, two_pi_ / axis_x.delta, two_pi_ / axis_y.delta,
                                 radius);
    // Spacings hundreds of times apart need that many aliases per bin
    // along the finer period.
    if (spectrum.exact_aliases() > max_aliases_per_bin)
        return not_applicable;

    const std::int64_t nodes_count = n_x * n_y;
    double low, high;
    value_range(h, nodes_count, low, high);
    const double log_low = std::log(std::max(radius, std::min(bin_x, bin_y)));
    const double corner = 0.5 * std::hypot(two_pi_ / axis_x.delta, two_pi_ / axis_y.delta);
    const double log_top = std::log(std::max(radius, corner)) + alias_slack;
    const int quick_rank =
        low_rank::rank_for(log_low, log_top, low, high, grid_exponential_tolerance);
    const int guarded = guarded_rank(quick_rank, low, high);
    if (guarded == 0)
        return exponent_range;

    // Folded masses depend on |cx| and |cy| only: one quadrant per component.
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const std::size_t bins_count = static_cast<std::size_t>(m_x * m_y);
    const std::size_t quadrant_count = static_cast<std::size_t>(q_x * q_y);
    // With several FFTs the white noise is drawn once, while its table
    // fits, and every component's amplitudes are filled at once, while
    // theirs does.
    const bool tabulated = guarded > 2 && 8 * bins_count <= table_budget;
    const int quadrant_slots = 8 * quadrant_count * guarded <= table_budget ? guarded : 2;
    // About 20 ns a bin per component on one core (the transform most of
    // it), and a team member is worth it from 2 ms of work.
    if (threads <= 0)
        threads = fast::threads_for(20.0 * static_cast<double>(bins_count) * quick_rank, {});
    buffer work(memory, 16 * bins_count);
    buffer quadrants(memory, 8 * quadrant_count * static_cast<std::size_t>(quadrant_slots));
    buffer log_radius2(memory, 8 * quadrant_count);
    buffer node_tables(memory, 8 * static_cast<std::size_t>(grid_spectrum::node_table_size(q_y) *
                                                            (quadrant_slots + 1)));
    buffer row_scratch(memory, 8 * static_cast<std::size_t>(
                                       grid_spectrum::row_scratch_size(q_y) * threads));
    buffer sum(memory, 8 * static_cast<std::size_t>(nodes_count));
    buffer noise_table(memory);
    const noise_rows rows(memory, m_x, m_y);
    if (!work.ok() || !quadrants.ok() || !log_radius2.ok() || !node_tables.ok() ||
        !row_scratch.ok() || !sum.ok() ||
        !rows.ok() || (tabulated && !noise_table.allocate(8 * bins_count)))
        return no_memory;
    // The origin off the lattice: its covariance's tables reach as far as
    // the largest exponent's C stays above 1e-3 of C(0), at steps of a
    // quarter of the finer spacing, or of 1/32 of the cut-off's wavelength
    // where that is shorter (the cubic's error then stays below 1e-5 of
    // the oscillation).
    const std::int64_t bin_tasks = (m_x + bin_rows_per_task - 1) / bin_rows_per_task;
    const double table_step =
        std::min(0.25 * std::min(axis_x.delta, axis_y.delta), two_pi_ / (32.0 * radius));
    const double table_reach =
        std::min(grid_negligible_distance(2.0 * high + 2.0, radius,
                                          std::min(axis_x.delta, axis_y.delta)),
                 std::hypot(static_cast<double>(m_x) * axis_x.delta,
                            static_cast<double>(m_y) * axis_y.delta));
    const std::int64_t table_count =
        frame.origin_joint ? grid_origin_table_size(table_reach, table_step) : 0;
    buffer cross(memory), origin_tables(memory), partial(memory), second_noise(memory);
    const bool second_tabulated = frame.off_lattice && tabulated;
    if ((frame.origin_joint && (!cross.allocate(16 * bins_count) ||
                                !origin_tables.allocate(16 * static_cast<std::size_t>(table_count)))) ||
        (frame.off_lattice && !partial.allocate(16 * static_cast<std::size_t>(bin_tasks))) ||
        (second_tabulated && !second_noise.allocate(8 * bins_count)))
        return no_memory;
    const grid_origin origin{axis_x.origin,
                             axis_y.origin,
                             second_tabulated ? second_noise.data() : nullptr,
                             frame.origin_joint ? cross.data() : nullptr,
                             origin_tables.data(),
                             table_count,
                             table_step,
                             radius,
                             partial.data()};
    fast::fft_plan plan;
    if (!plan.create(m_x, m_y, 1, work.data()))
        return no_memory;
    prepare_grid(seed, spectrum, rows, m_x, m_y, tabulated ? noise_table.data() : nullptr,
                 second_tabulated ? second_noise.data() : nullptr, log_radius2.data(), threads);

    grid_lattice lattice{seed, h, n_x, n_y, axis_x, axis_y, spectrum, m_x, m_y, plan,
                         work.data(), quadrants.data(), quadrant_slots, log_radius2.data(),
                         node_tables.data(), row_scratch.data(), rows,
                         tabulated ? noise_table.data() : nullptr, sum.data(), threads};
    if (frame.off_lattice)
        lattice.origin = &origin;
    const int status = synthesise_checked(lattice, synthesise_grid, quick_rank, guarded, low, high,
                                          0.5 * (log_top + log_low));
    if (status != added)
        return status;
    if (cutoff_radius < radius) {
        const int band = add_grid_band(seed, h, axis_x, axis_y, cutoff_radius, radius, high,
                                       sum.data(), threads);
        if (band != added)
            return band;
    }
    if (!fast::all_finite(sum.data(), nodes_count))
        return not_finite;
    for (std::int64_t j = 0; j < nodes_count; ++j)
        out[j] += sum.data()[j];
    return added;
}

// ------------------------------------------------- model covariance ----

std::int64_t line_lattice_covariance(const lattice_axis &axis, double cutoff, double h,
                                     double *c, std::int64_t capacity, double &lattice_cutoff)
{
    lattice_cutoff = line_lattice_cutoff(axis, cutoff);
    const std::int64_t m = lattice_fft_size(axis, lattice_cutoff, line_cutoff_periods, 1 << 24);
    if (m == 0 || m > capacity)
        return 0;
    const double bin = 6.283185307179586 / (static_cast<double>(m) * axis.delta);
    const line_spectrum spectrum{bin, 6.283185307179586 / axis.delta, lattice_cutoff};
    buffer work(default_allocator(), 16 * static_cast<std::size_t>(m));
    fast::fft_plan plan;
    if (!work.ok() || !plan.create(1, m, 1, work.data()))
        return 0;
    double *bins = work.data();
    line_spectrum::bin_block aliases;
    const line_spectrum::far_sum far = spectrum.far_aliases(2.0 * h + 1.0);
    // A bin's folded mass is even in its centre: bins k and m - k share it.
    for (std::int64_t k0 = 0; 2 * k0 <= m; k0 += line_spectrum::block_bins) {
        const int count =
            static_cast<int>(std::min<std::int64_t>(line_spectrum::block_bins, m / 2 + 1 - k0));
        double centre[line_spectrum::block_bins], mass[line_spectrum::block_bins];
        for (int i = 0; i < count; ++i)
            centre[i] = static_cast<double>(k0 + i) * bin;
        spectrum.aliases_of(centre, count, aliases);
        spectrum.folded_masses(aliases, 2.0 * h + 1.0, far, mass);
        for (int i = 0; i < count; ++i) {
            const std::int64_t k = k0 + i;
            bins[2 * k] = bins[2 * ((m - k) % m)] = mass[i];
            bins[2 * k + 1] = bins[2 * ((m - k) % m) + 1] = 0.0;
        }
    }
    if (!plan.execute(bins))
        return 0;
    for (std::int64_t i = 0; i < m; ++i)
        c[i] = bins[2 * i];
    return m;
}

bool grid_lattice_covariance(const lattice_axis &axis_x, const lattice_axis &axis_y,
                             double cutoff, double h, double *c, std::int64_t capacity,
                             std::int64_t &m_x, std::int64_t &m_y, double &lattice_radius)
{
    const double radius = grid_lattice_radius(axis_x, axis_y, cutoff);
    lattice_radius = radius;
    m_x = lattice_fft_size(axis_x, radius, grid_cutoff_periods, 1 << 14);
    m_y = lattice_fft_size(axis_y, radius, grid_cutoff_periods, 1 << 14);
    if (m_x == 0 || m_y == 0 || m_x * m_y > capacity)
        return false;
    const double two_pi_ = 6.283185307179586;
    const grid_spectrum spectrum(two_pi_ / (static_cast<double>(m_x) * axis_x.delta),
                                 two_pi_ / (static_cast<double>(m_y) * axis_y.delta),
                                 two_pi_ / axis_x.delta, two_pi_ / axis_y.delta, radius);
    const std::int64_t q_x = m_x / 2 + 1, q_y = m_y / 2 + 1;
    const allocator &memory = default_allocator();
    buffer work(memory, 16 * static_cast<std::size_t>(m_x * m_y));
    buffer quadrant(memory, 16 * static_cast<std::size_t>(q_x * q_y));
    buffer workspace(memory, 8 * static_cast<std::size_t>(grid_spectrum::quadrant_workspace(q_y)));
    fast::fft_plan plan;
    if (!work.ok() || !quadrant.ok() || !workspace.ok() || !plan.create(m_x, m_y, 1, work.data()))
        return false;
    double *log_radius2 = quadrant.data() + q_x * q_y;
    spectrum.prepare_quadrant(q_y, 0, q_x, log_radius2);
    spectrum.fill_quadrant(2.0 * h + 2.0, q_x, q_y, log_radius2, quadrant.data(),
                           workspace.data());
    double *bins = work.data();
    for (std::int64_t kx = 0; kx < m_x; ++kx)
        for (std::int64_t ky = 0; ky < m_y; ++ky) {
            const std::int64_t ax = std::min(kx, m_x - kx), ay = std::min(ky, m_y - ky);
            bins[2 * (kx * m_y + ky)] = quadrant.data()[ax * q_y + ay];
            bins[2 * (kx * m_y + ky) + 1] = 0.0;
        }
    if (!plan.execute(bins))
        return false;
    for (std::int64_t i = 0; i < m_x * m_y; ++i)
        c[i] = bins[2 * i];
    return true;
}

} // namespace remainder
} // namespace quorval
