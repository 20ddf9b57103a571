// The lattice of evenly spaced points and what the line's and the grid's
// syntheses on it share: the axis and its FFT length, the interpolation
// in h, the white noise's table, and the frames of axes whose lattice does
// not hold the origin.
#include "remainder/lattice.h"

#include "remainder/lattice_synthesis.h"

#include "shared/inputs.h"
#include "shared/draws.h"
#include "shared/quadrature.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace remainder {

namespace {

// The origin counts as a lattice point when t0 / delta is within this of
// an integer: a shift d of the lattice moves frequency w's phase by w d,
// and the folded frequencies reach pi / delta.
constexpr double origin_tolerance = 1e-9;

// The frame of a lattice that does not hold the origin: index 0 at the
// lowest point.
bool off_origin_axis(const axis &regular, std::int64_t count, lattice_axis &out)
{
    const double lowest = regular.step > 0.0
                              ? regular.start
                              : regular.start + regular.step * static_cast<double>(count - 1);
    out.first = regular.step > 0.0 ? 0 : count - 1;
    out.low = 0;
    out.high = count - 1;
    out.origin_on_lattice = false;
    out.origin = -lowest / out.delta;
    return std::isfinite(out.origin);
}

} // namespace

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

bool make_lattice_axis(const double *v, std::int64_t count, double other_delta,
                       lattice_axis &out)
{
    axis regular;
    if (count < 1 || !regular_axis(v, count, regular))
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
        out.delta = std::fabs(regular.step);
        out.stride = regular.step > 0.0 ? 1 : -1;
        const double position = regular.start / out.delta;
        const double nearest = std::nearbyint(position);
        // Beyond 1e15 spacings the lattice's indices, like the offset of
        // the origin within a spacing, are past double resolution.
        if (!(std::fabs(position) < 1e15) ||
            std::fabs(position - nearest) > origin_tolerance * std::max(1.0, std::fabs(nearest))) {
            return off_origin_axis(regular, count, out);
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
    const double pad = periods * two_pi / (cutoff_frequency * axis.delta);
    const double size = std::max(span + std::ceil(pad), 16.0);
    if (!(size <= static_cast<double>(cap)))
        return 0;
    return fft_friendly_size(static_cast<std::int64_t>(size));
}

point_coefficients::point_coefficients(const allocator &memory, const low_rank &nodes,
                                       const double *h, std::int64_t count, bool deferred)
    : nodes_(nodes), h_(h), count_(count), storage_(memory)
{
    if (nodes.rank() == 1 || !storage_.allocate(12 * static_cast<std::size_t>(count)))
        return;
    scale_ = storage_.data();
    hit_ = reinterpret_cast<std::int32_t *>(scale_ + count);
    for (std::int64_t b = 0; !deferred && b < blocks(); ++b)
        fill_block(b);
}

low_rank::coefficients point_coefficients::pole_free_coefficients(const low_rank &nodes,
                                                                  double h)
{
    low_rank::coefficients c = nodes.coefficients_at(h);
    c.scale /= std::sqrt(pole_factor(h));
    return c;
}

// low_rank::coefficients_at and the pole's factor for a block.
void point_coefficients::fill_scales(std::int64_t j0, int n)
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
        scale[i] = (hit[i] < 0 ? at_centre / denominator[i] : at_centre) /
                   std::sqrt(pole_factor(h[i]));
    }
}

lowest_exponent_check::lowest_exponent_check(const allocator &memory, const low_rank &nodes,
                                             double low, std::int64_t bins)
    : nodes_(nodes), low_(low), bins_(bins), sum_(memory)
{
    if (bins_ == 0)
        return;
    at_ = point_coefficients::pole_free_coefficients(nodes, low);
    if (sum_.allocate(16 * static_cast<std::size_t>(bins_)))
        std::fill(sum_.data(), sum_.data() + bins_, 0.0);
}

void lowest_exponent_check::add(int k, const double *amplitude, std::int64_t stride,
                                std::int64_t begin, std::int64_t end)
{
    const double weight = nodes_.coefficient(k, low_, at_);
    for (std::int64_t b = begin; b < std::min(end, bins_); ++b)
        sum_.data()[b] += weight * amplitude[b * stride];
}

bool lowest_exponent_check::holds() const
{
    const double *mass = masses();
    for (std::int64_t b = 0; b < bins_; ++b) {
        const double exact = std::sqrt(mass[b]);
        if (!(std::fabs(sum_.data()[b] - exact) <= amplitude_tolerance * exact))
            return false;
    }
    return true;
}

// The scales a component pair's amplitudes carry (see bin_amplitudes), for
// the origin's draw off the lattice; `bins` the line's FFT input, if any.
origin_pair origin_pair_of(const low_rank &nodes, int first, bool pair, const double *bins)
{
    const double h_a = nodes.nodes()[first], h_b = pair ? nodes.nodes()[first + 1] : h_a;
    return {bins,
            std::exp(h_a * nodes.log_centre()),
            carried_pole_factor(nodes, h_a),
            std::exp(h_b * nodes.log_centre()),
            carried_pole_factor(nodes, h_b),
            pair};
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

} // namespace remainder
} // namespace quorval
