// The terms as the fast sum sees them, and the inputs it accepts.
#include "fast/fast_sum.h"

#include "direct/kernels.h"
#include "shared/draws.h"
#include "shared/quadrature.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace fast {

void set_term_weights(fast_terms &chunk, int count, const double *centre_phase,
                      const double *log_arrival, const double *cos_phase, const double *sin_phase)
{
    double sin_c[term_chunk], cos_c[term_chunk];
    active_kernels().sincos_lanes(centre_phase, sin_c, cos_c, term_chunk);
    chunk.count = count;
    for (int i = 0; i < count; ++i) {
        const double cos_theta = cos_phase[i], sin_theta = sin_phase[i];
        chunk.log_arrival[i] = log_arrival[i];
        chunk.cos_phase[i] = cos_theta;
        chunk.coef_re[i] = cos_theta * cos_c[i] + sin_theta * sin_c[i];
        chunk.coef_im[i] = cos_theta * sin_c[i] - sin_theta * cos_c[i];
    }
}

arrival_range replay_arrivals(const series_key &key, std::int64_t first, std::int64_t total)
{
    // The range bounds the low-rank interpolation; the margin keeps every
    // term inside it whatever the rounding of the logarithms below.
    constexpr double margin = 1e-9;
    double at_first = 0.0;
    const double last = replay_arrival(key, total, first, &at_first);
    return {std::log(at_first) - margin, std::log(last) + margin};
}

namespace {

constexpr double agreement = 1e-11; // the bound's factor

// Gamma_N taken as N, but never below the first fast arrival plus one (a
// term per unit of Gamma): with few fast terms the first one's arrival can
// exceed N, and the integrals over them would be empty.
double last_fast_arrival(double first_arrival, std::int64_t n_terms)
{
    return std::max(static_cast<double>(n_terms), first_arrival + 1.0);
}

// The integral of Gamma^p over [from, to], 0 when the range is empty.
double power_integral(double p, double from, double to)
{
    return to > from ? power_difference(from, to, p + 1.0) : 0.0;
}

// sum_{i = from}^{to} i^p for real from <= to, as the integral plus the first
// term: close enough for an estimate, with Gamma_i taken as i.
double power_sum(double p, double from, double to)
{
    from = std::max(from, 1.0);
    if (to < from)
        return 0.0;
    return power_integral(p, from, to) + std::pow(from, p);
}

// The walk of the phases' roundings (see within_rounding_domain), in the
// terms' units. Each term's phase error is up to half_ulp * extent *
// frequency, and it moves the term by as much times Gamma_i^-e.
template <class Series>
double rounding_walk(double extent, std::int64_t n_terms, double e)
{
    if (!(extent > 0.0))
        return 0.0;
    using shape = fast_shape<Series>;
    constexpr double half_ulp = 1.1102230246251565e-16; // 2^-53
    const double n = static_cast<double>(n_terms);
    return half_ulp * extent *
           std::sqrt(power_sum(2.0 * shape::frequency_power - 2.0 * e, 1.0, n) /
                     shape::frequency_divisor);
}

// That walk over the agreement bound.
template <class Series>
double rounding_over_bound(double extent, std::int64_t n_terms, double e)
{
    if (!(extent > 0.0))
        return 0.0;
    const double n = static_cast<double>(n_terms);
    // Terms whose phase bound exceeds 1 have |term| of about half Gamma^-e
    // on average; the smaller ones add less to the bound, and are left out.
    const double first_large = fast_shape<Series>::first_large_arrival(extent);
    const double size = 0.5 * power_sum(-e, first_large, n);
    return size > 0.0 ? rounding_walk<Series>(extent, n_terms, e) / (agreement * size) : 0.0;
}

} // namespace

template <class Series>
double fast_term_share(double reach, double e, double first_arrival, std::int64_t n_terms)
{
    const double last = last_fast_arrival(first_arrival, n_terms);
    const double undamped = power_integral(-e, first_arrival, last);
    if (!(undamped > 0.0))
        return 1.0;
    if (!(reach > 0.0))
        return 0.0;
    // The phase bound scale * Gamma^rate reaches 1 at Gamma = turning; below
    // it a term's size is the phase bound times Gamma^-e, beyond it Gamma^-e.
    using shape = fast_shape<Series>;
    const double rate = shape::frequency_power;
    const double scale = reach / std::sqrt(shape::frequency_divisor);
    const double turning = std::pow(scale, -1.0 / rate);
    const double low_end = std::clamp(turning, first_arrival, last);
    const double sizes = scale * power_integral(rate - e, first_arrival, low_end) +
                         power_integral(-e, low_end, last);
    return sizes / undamped;
}

template <class Series>
double near_origin_threshold(double extent, std::int64_t n_terms, const double *h,
                             std::int64_t nodes, double first_arrival)
{
    const auto range = std::minmax_element(h, h + nodes);
    double threshold = near_origin_share;
    for (const double h_end : {*range.first, *range.second}) {
        const double e = Series::damping_exponent(h_end);
        const double undamped =
            power_integral(-e, first_arrival, last_fast_arrival(first_arrival, n_terms));
        if (undamped > 0.0)
            threshold = std::max(threshold, rounding_walk<Series>(extent, n_terms, e) /
                                                (rounding_limit * agreement * undamped));
    }
    return std::min(threshold, 1.0);
}

template <class Series>
bool within_rounding_domain(double extent, std::int64_t n_terms, const double *h,
                            std::int64_t nodes)
{
    const auto range = std::minmax_element(h, h + nodes);
    // The walk over the bound falls as e rises, so the smallest exponent is
    // the worst; the largest is checked too, the estimate being no proof.
    for (const double h_end : {*range.first, *range.second}) {
        const double e = Series::damping_exponent(h_end);
        if (!(rounding_over_bound<Series>(extent, n_terms, e) <= rounding_limit))
            return false;
    }
    return true;
}

// The estimates of the series the twins serve.
template double fast_term_share<line_series>(double, double, double, std::int64_t);
template double fast_term_share<grid_series>(double, double, double, std::int64_t);
template double near_origin_threshold<line_series>(double, std::int64_t, const double *,
                                                   std::int64_t, double);
template double near_origin_threshold<grid_series>(double, std::int64_t, const double *,
                                                   std::int64_t, double);
template bool within_rounding_domain<line_series>(double, std::int64_t, const double *,
                                                  std::int64_t);
template bool within_rounding_domain<grid_series>(double, std::int64_t, const double *,
                                                  std::int64_t);

double reduce_angle(double v)
{
    // Cody-Waite: 2 pi in three parts, the first two with 26 significant
    // bits, so that turns * part is exact for |turns| < 2^27 and the
    // subtractions lose nothing; the last part corrects for what they miss.
    constexpr double part1 = 6.283185243606567, part2 = 6.357301884918343e-08,
                     part3 = 2.4492935982947064e-16;
    constexpr double inverse = 0.15915494309189535; // 1 / (2 pi)
    constexpr double exact_turns = 134217728.0;     // 2^27
    const double turns = std::nearbyint(v * inverse);
    if (std::fabs(turns) < exact_turns)
        return ((v - turns * part1) - turns * part2) - turns * part3;
    // Beyond that only the remainder with respect to the double 2 pi is
    // exact; it stays in [-pi, pi], which is all the placement needs. The
    // twins never take the fast sum where phases grow this large (see
    // phase_limit), so its error there never reaches a result.
    return std::remainder(v, two_pi);
}

} // namespace fast
} // namespace quorval
