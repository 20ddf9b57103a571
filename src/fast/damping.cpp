#include "fast/damping.h"

#include "shared/clones.h"
#include "shared/solved_once.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace fast {

namespace {

// A term keeps the components whose sum from there on stays within this
// share of its damping at every exponent; the twins' own bound is 1e-11.
constexpr double component_tolerance = 1e-12;

// A term's weights sum to up to e^z times its damping at the end of the
// exponents' range where it is smallest (e^(-m delta) e^(+-z) at u = -+1),
// and the spreading rounds relative to that sum (about 6e-14), so a centre
// away from the middle may leave terms at most this reach: e^(2 z) 6e-14
// stays below the twins' 1e-11 of each term itself. (A 1e6-term line with h
// over [0, 1.5] and its centre near the top left its first terms at
// z = 7.5 and missed the bound by twice; the middle reaches 3.9 there, which
// the terms' small share of a node's size covers.)
constexpr double conditioning_reach = 2.5;

// Components beyond the kept ones sum to at most 2 sum_{k >= K} I_k(z),
// z = r |delta| (|T_k| <= 1), and the damping exp(-m delta - r delta u) is at
// least exp(-m delta) e^-z: so K components suffice while
// 2 e^z sum_{k >= K} I_k(z) <= tolerance. The sum in long double from the
// scaled functions i_k = I_k(z) k! / (z/2)^k, which the backward recurrence
// i_{k-1} = i_k + y i_{k+1} / (k (k + 1)), y = z^2 / 4, takes down from
// two seeds summed as series (a sum of positive terms: nothing cancels).
long double scaled_bessel_series(int k, long double y)
{
    long double sum = 1.0L, term = 1.0L;
    for (int m = 1; m < 400 && term > 1e-24L * sum; ++m) {
        term *= y / (static_cast<long double>(m) * (k + m));
        sum += term;
    }
    return sum;
}

long double tail_bound(int first, double z)
{
    constexpr int beyond = 60;
    const long double half = 0.5L * z, y = half * half;
    const int top = first + beyond;
    long double above = scaled_bessel_series(top + 1, y), here = scaled_bessel_series(top, y);
    long double scaled[beyond + 1];
    scaled[beyond] = here;
    for (int k = top; k > first; --k) {
        const long double below = here + y * above / (static_cast<long double>(k) * (k + 1));
        above = here;
        here = below;
        scaled[k - 1 - first] = below;
    }
    long double power = 1.0L; // (z/2)^first / first!
    for (int k = 1; k <= first; ++k)
        power *= half / k;
    long double sum = 0.0L;
    for (int k = first; k <= top; ++k) {
        sum += power * scaled[k - first];
        power *= half / (k + 1);
    }
    return 2.0L * std::exp(static_cast<long double>(z)) * sum;
}

void solve_reaches(chebyshev_damping::reaches &r)
{
    r.of[0] = -1.0; // no component suffices for any term
    for (int k = 1; k <= chebyshev_damping::max_rank; ++k) {
        double low = 0.0, high = 64.0;
        for (int step = 0; step < 64; ++step) {
            const double middle = 0.5 * (low + high);
            if (tail_bound(k, middle) <= component_tolerance)
                low = middle;
            else
                high = middle;
        }
        r.of[k] = low;
    }
}

solved_once<chebyshev_damping::reaches> kept_reaches;

} // namespace

int chebyshev_damping::components_for(double reach) const
{
    int k = 1;
    while (k <= max_rank && reach > reach_.of[k])
        ++k;
    return k; // max_rank + 1 when none suffices
}

chebyshev_damping::chebyshev_damping(double log_first, double log_last, double e_min,
                                     double e_max, const costs &weigh)
{
    if (e_min == e_max) {
        rank_ = 1;
        middle_ = e_min;
        return;
    }
    kept_reaches.get(reach_, solve_reaches);
    for (int n = 1; n < series_terms + max_rank + 2; ++n)
        inverse_[n] = 1.0 / n;
    middle_ = 0.5 * (e_min + e_max);
    radius_ = 0.5 * (e_max - e_min);

    // The share of the range's terms whose delta lies beyond reach_k / r on
    // either side of a centre c, the terms spread evenly in Gamma over
    // [first, last]: from exp(c) and exp(reach_k / r), exponentials taken
    // once rather than two for each share, which the choice of the centre
    // weighs many times a call.
    const double first = std::exp(log_first), last = std::exp(log_last);
    double widths[max_rank + 1];
    for (int k = 1; k <= max_rank; ++k)
        widths[k] = std::exp(reach_.of[k] / radius_);
    auto beyond = [&](double exp_centre, int k) {
        if (!(last > first))
            return 0.0;
        const double below = std::clamp(exp_centre / widths[k], first, last) - first;
        const double above = last - std::clamp(exp_centre * widths[k], first, last);
        return (below + above) / (last - first);
    };

    constexpr int candidates = 64;
    const double middle_reach = radius_ * 0.5 * (log_last - log_first);
    const double most_reach = std::max(middle_reach, conditioning_reach);
    const int per_pass = std::max(1, weigh.components_per_pass);
    double best = 0.0;
    for (int c = 0; c <= candidates + 1; ++c) {
        // The evenly spaced centres, then the middle, which needs the fewest
        // components at the ends.
        const double centre = c <= candidates
                                  ? log_first + (log_last - log_first) * c / candidates
                                  : 0.5 * (log_first + log_last);
        const double reach = radius_ * std::max(centre - log_first, log_last - centre);
        // At least two: rank 1 stands for equal exponents.
        const int rank = std::max(2, components_for(reach));
        if (rank > max_rank || (c <= candidates && reach > most_reach))
            continue;
        // having[k]: the share of the terms with more than k components.
        double having[max_rank];
        const double exp_centre = std::exp(centre);
        for (int k = 0; k < rank; ++k)
            having[k] = k == 0 ? 1.0 : beyond(exp_centre, k);
        double mean = 0.0, passes = 0.0, spread = 0.0;
        for (int k = 0; k < rank; ++k) {
            mean += having[k];
            const int k0 = k - k % per_pass;
            if (k == k0)
                passes += having[k];
            spread += weigh.whole_passes ? having[k0] : having[k];
        }
        const double cost = weigh.per_pass * passes + weigh.per_component_of_terms * spread +
                            weigh.per_component * rank;
        if (rank_ == 0 || cost < best) {
            best = cost;
            rank_ = rank;
            log_centre_ = centre;
            mean_components_ = mean;
            mean_passes_ = passes;
        }
    }
}

int chebyshev_damping::components_at(double log_arrival, int guess) const
{
    if (rank_ <= 1)
        return rank_;
    const double reach = radius_ * std::fabs(log_arrival - log_centre_);
    int k = std::clamp(guess, 1, rank_);
    while (k > 1 && reach <= reach_.of[k - 1])
        --k;
    while (k < rank_ && reach > reach_.of[k])
        ++k;
    return k;
}

namespace {

constexpr int lanes = chebyshev_damping::lanes;

// I_k(x) k! / (x/2)^k, x^2 / 4 = y, for k and k + 1 by their series, every
// lane the same number of steps: as many as the largest y of the lanes
// needs for the lower k (a term below 1e-17 of the sum, which is at least
// 1; the higher k's series falls faster), so that the loops over the lanes
// run without a test per step.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void scaled_bessel_pair(const double *inverse, int series_terms, int k, const double *y,
                               double *sum, double *sum_above)
{
    double largest = 0.0;
    for (int i = 0; i < lanes; ++i)
        largest = std::max(largest, y[i]);
    int steps = 0;
    for (double bound = 1.0; steps < series_terms && bound > 1e-17; ++steps)
        bound *= largest * inverse[steps + 1] * inverse[k + steps + 1];
    double term[lanes], term_above[lanes];
    for (int i = 0; i < lanes; ++i)
        sum[i] = term[i] = sum_above[i] = term_above[i] = 1.0;
    for (int m = 1; m <= steps; ++m) {
        const double step = inverse[m] * inverse[k + m];
        const double step_above = inverse[m] * inverse[k + 1 + m];
        for (int i = 0; i < lanes; ++i) {
            term[i] *= y[i] * step;
            sum[i] += term[i];
            term_above[i] *= y[i] * step_above;
            sum_above[i] += term_above[i];
        }
    }
}

// The lanes' weights for components [k0, k0 + most) given each one's
// x / 2 = `half` and exp(-m delta) = `factor`: I_k(x) = (x/2)^k i_k / k!
// with i_k by the backward recurrence (see tail_bound) from the two seeds
// at the highest component, the powers upwards. Term i's go to
// weight[i * count + g], zero from its own in_pass[i] on. Internal, since
// a cloned function's load-time resolver would otherwise be exported.
QUORVAL_AVX2_CLONE
void bessel_weights(const double *inverse, int series_terms, const double *half,
                    const double *factor, int k0, int most, int n, int count,
                    const std::uint8_t *in_pass, double *weight, const double *cos_phase,
                    double *cos_sum)
{
    double y[lanes], power[lanes], above[lanes], here[lanes];
    double value[chebyshev_damping::max_rank][lanes];
    for (int i = 0; i < lanes; ++i) {
        y[i] = half[i] * half[i];
        power[i] = 1.0;
    }
    const int top = k0 + most - 1;
    scaled_bessel_pair(inverse, series_terms, top, y, here, above);
    for (int i = 0; i < lanes; ++i)
        value[most - 1][i] = here[i];
    for (int k = top; k > k0; --k) {
        const double step = inverse[k] * inverse[k + 1];
        for (int i = 0; i < lanes; ++i) {
            const double below = here[i] + y[i] * above[i] * step;
            above[i] = here[i];
            here[i] = below;
            value[k - 1 - k0][i] = below;
        }
    }
    for (int k = 1; k <= k0; ++k)
        for (int i = 0; i < lanes; ++i)
            power[i] *= half[i] * inverse[k];
    for (int g = 0; g < most; ++g) {
        const int k = k0 + g;
        const double twice = k == 0 ? 1.0 : 2.0;
        for (int i = 0; i < lanes; ++i) {
            value[g][i] = value[g][i] * (factor[i] * (twice * power[i]));
            power[i] *= half[i] * inverse[k + 1];
        }
    }
    // Lanes beyond n count no component. Each component's lanes are stored
    // side by side, as computed (a term's components side by side would
    // take a transpose, a noticeable share of a line's head with h varying).
    // The counts as doubles, so that the test and the blend run on the same
    // lanes as the values.
    double kept[lanes], phase[lanes];
    for (int i = 0; i < lanes; ++i) {
        kept[i] = i < n ? in_pass[i] : 0.0;
        phase[i] = i < n && cos_sum != nullptr ? cos_phase[i] : 0.0;
    }
    for (int g = 0; g < most; ++g) {
        double *own = weight + g * lanes;
        const double component = g;
        for (int i = 0; i < lanes; ++i) {
            const double v = value[g][i]; // read whatever the test: no masked load
            own[i] = component < kept[i] ? v : 0.0;
        }
    }
    std::fill(weight + most * lanes, weight + count * lanes, 0.0);
    if (cos_sum == nullptr)
        return;
    for (int g = 0; g < most; ++g)
        for (int i = 0; i < lanes; ++i)
            cos_sum[g * lanes + i] += weight[g * lanes + i] * phase[i];
}

} // namespace

void chebyshev_damping::weights(const double *log_arrival, const double *scale, int n, int k0,
                                int count, double *weight, std::uint8_t *in_pass,
                                const double *cos_phase, double *cos_sum) const
{
    int most = 0, components = rank_;
    // Lanes beyond n repeat the first term and are never stored.
    double factor[lanes], half[lanes];
    for (int i = 0; i < lanes; ++i) {
        const int from = i < n ? i : 0;
        factor[i] = scale[from]; // read before any weight overwrites it
        half[i] = -0.5 * radius_ * (log_arrival[from] - log_centre_);
    }
    for (int i = 0; i < n; ++i) {
        components = components_at(log_arrival[i], components);
        in_pass[i] = static_cast<std::uint8_t>(std::clamp(components - k0, 0, count));
        most = std::max(most, static_cast<int>(in_pass[i]));
    }
    if (most == 0)
        std::fill(weight, weight + lanes * count, 0.0);
    else
        bessel_weights(inverse_, series_terms, half, factor, k0, most, n, count, in_pass, weight,
                       cos_phase, cos_sum);
}

double chebyshev_damping::node_scale(double e) const
{
    return rank_ > 1 ? std::exp(-e * log_centre_) : 1.0;
}

} // namespace fast
} // namespace quorval
