// The first chunk of terms on a regular line. The direct kernel takes a
// sine and cosine for every point and term; here each term's phase is taken
// only at every anchor_spacing-th point and turned by the term's step angle
// in between, a complex multiplication in place of a sine and cosine.
#include "fast/fast_sum.h"
#include "shared/clones.h"

#include <algorithm>
#include <cmath>

namespace quorval {
namespace fast {

namespace {

// Points between exact phases: a turn adds about an ulp of each term's
// size, so the rounding stays within a few dozen ulps.
constexpr std::int64_t anchor_spacing = 16;
// Partial sums over the terms, added in a fixed order.
constexpr int sum_lanes = 8;
static_assert(term_chunk % sum_lanes == 0, "the chunk in whole sets of lanes");

// A phase a as d = cos a - 1 = -2 sin^2(a/2) and s = sin a. Keeping d rather
// than cos a leaves small phases (points next to the origin, where a term is
// about a times its size) to relative rounding: cos a - 1 from a rounded
// cosine would carry an ulp of 1 into every such term.
struct turns {
    alignas(64) double d[term_chunk];
    alignas(64) double s[term_chunk];
};

void phases(const kernel_set &kernels, const double *frequency, double at, turns &out)
{
    alignas(64) double half[term_chunk], sin_half[term_chunk], cos_half[term_chunk];
    for (int i = 0; i < term_chunk; ++i)
        half[i] = 0.5 * (at * frequency[i]);
    kernels.sincos_lanes(half, sin_half, cos_half, term_chunk);
    for (int i = 0; i < term_chunk; ++i) {
        out.d[i] = -2.0 * (sin_half[i] * sin_half[i]);
        out.s[i] = 2.0 * (sin_half[i] * cos_half[i]);
    }
}

// The phases of one point into its output: each term's phase corrected to
// first order by `offset` (the point's distance from where the turns put it,
// at most a few ulps of the line's extent), its wave, its damping.
QUORVAL_AVX2_CLONE
double point_sum(const line_terms &terms, const turns &at, double offset, const double *damping)
{
    alignas(64) double wave[term_chunk];
    if (offset == 0.0) {
        for (int i = 0; i < term_chunk; ++i)
            wave[i] = (at.d[i] * terms.cos_phase[i] + at.s[i] * terms.sin_phase[i]) * damping[i];
    } else {
        for (int i = 0; i < term_chunk; ++i) {
            const double shift = offset * terms.signed_arrival[i];
            const double d = at.d[i] - at.s[i] * shift;
            const double s = at.s[i] + (1.0 + at.d[i]) * shift;
            wave[i] = (d * terms.cos_phase[i] + s * terms.sin_phase[i]) * damping[i];
        }
    }
    double lane[sum_lanes] = {};
    for (int i = 0; i < term_chunk; i += sum_lanes)
        for (int l = 0; l < sum_lanes; ++l)
            lane[l] += wave[i + l];
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Turns every phase by its step: cos and sin of a + b by angle addition,
// written in d = cos - 1 so that nothing cancels.
QUORVAL_AVX2_CLONE
void turn(turns &at, const turns &step)
{
    for (int i = 0; i < term_chunk; ++i) {
        const double d = at.d[i], s = at.s[i];
        at.d[i] = d + (step.d[i] + (d * step.d[i] - s * step.s[i]));
        at.s[i] = s + (step.s[i] + (s * step.d[i] + d * step.s[i]));
    }
}

// The direct kernel rounds cos a near 1 to the double below or above it, an
// error of about 2^-53 of each term's damping, however small the term
// (about a times its damping). Where a term's phase stays small that error
// is what it adds to |fast - direct|, and as a share of the point's sum
// |term| it grows as the phase shrinks: the first terms at points next to
// the origin, and terms of tiny arrival time anywhere. There the direct
// kernel's own bits are taken, as before turning: whole groups near the
// origin, and elsewhere the terms whose phases stay below small_phase over
// the group (2^-53 / small_phase is about 1e-14 of such a term's size).
constexpr double small_phase = 1e-2;

// True when the group of anchor_spacing points from t_anchor comes within a
// few steps of the origin. From the anchor and the step alone, so that a
// point's group is treated alike whichever band holds it. Elsewhere every
// point of a group lies at least two thirds of its anchor's distance from
// the origin, so the turns' rounding stays relative to the point's own
// terms.
bool near_origin_group(double t_anchor, double step)
{
    const double last = t_anchor + static_cast<double>(anchor_spacing - 1) * step;
    const double reach = 2.0 * anchor_spacing * std::fabs(step);
    return (t_anchor <= 0.0) != (last <= 0.0) || std::fabs(t_anchor) < reach ||
           std::fabs(last) < reach;
}

// The terms whose phases stay below small_phase over the group from
// t_anchor, packed into `small` (the rest of it zero), and `turned` with
// those terms' waves cut (their phase weights 0). False when there are none.
bool split_small_phases(const line_terms &terms, double t_anchor, double step, line_terms &small,
                        line_terms &turned)
{
    const double reach =
        std::max(std::fabs(t_anchor),
                 std::fabs(t_anchor + static_cast<double>(anchor_spacing - 1) * step));
    auto is_small = [&](int i) { return std::fabs(terms.signed_arrival[i]) * reach < small_phase; };
    // Most groups have none: the copies below are made only for those that do.
    int i = 0;
    while (i < terms.count && !is_small(i))
        ++i;
    if (i == terms.count)
        return false;
    small = line_terms{};
    turned = terms;
    for (; i < terms.count; ++i) {
        if (!is_small(i))
            continue;
        const int k = small.count++;
        small.signed_arrival[k] = terms.signed_arrival[i];
        small.log_arrival[k] = terms.log_arrival[i];
        small.cos_phase[k] = terms.cos_phase[i];
        small.sin_phase[k] = terms.sin_phase[i];
        turned.cos_phase[i] = turned.sin_phase[i] = 0.0;
    }
    return true;
}

// Each term's damping Gamma^-e at one point from the damping at another
// exponent: Gamma^-e = Gamma^-e0 * exp((e0 - e) log Gamma), the exponential of
// a small argument by its Taylor polynomial, where every argument is at most
// 1/64 (the eighth term, below 5e-17 of the sum, is left out). A ramp's
// points within a group differ that little; elsewhere, false, and the
// caller takes the exponentials.
QUORVAL_AVX2_CLONE
bool damping_nearby(const line_terms &terms, const double *base, double shift, double *damping)
{
    alignas(64) double x[term_chunk];
    double largest = 0.0;
    for (int i = 0; i < term_chunk; ++i) {
        x[i] = shift * terms.log_arrival[i];
        largest = std::max(largest, std::fabs(x[i]));
    }
    if (!(largest <= 1.0 / 64.0))
        return false;
    constexpr double inverse[7] = {1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720};
    for (int i = 0; i < term_chunk; ++i) {
        double p = inverse[6];
        for (int k = 5; k >= 0; --k)
            p = p * x[i] + inverse[k];
        damping[i] = base[i] * p;
    }
    return true;
}

void exact_damping(const kernel_set &kernels, const line_terms &terms, double h, double *damping)
{
    alignas(64) double scaled[term_chunk];
    const double neg_exponent = line_series::negated_damping_exponent(h); // as the direct kernel's
    for (int i = 0; i < term_chunk; ++i)
        scaled[i] = neg_exponent * terms.log_arrival[i];
    kernels.exp_lanes(scaled, damping, term_chunk);
}

} // namespace

void add_line_prefix(const kernel_set &kernels, const line_terms &terms, const double *h,
                     const double *t, double step, std::int64_t begin, std::int64_t end,
                     double *out)
{
    if (begin >= end)
        return;
    turns by_step, at;
    phases(kernels, terms.signed_arrival, step, by_step);
    // The damping at each group's anchor, exactly (kept while h repeats), and
    // at each point of the group from it.
    alignas(64) double base[term_chunk], damping[term_chunk];
    double base_h = 0.0;
    bool based = false;
    line_terms small, turned;
    // Anchors sit at every anchor_spacing-th point of the whole line, so a
    // point's value does not depend on where its band starts.
    for (std::int64_t anchor = begin - begin % anchor_spacing; anchor < end;
         anchor += anchor_spacing) {
        const std::int64_t first = std::max(begin, anchor);
        const std::int64_t last = std::min(end, anchor + anchor_spacing);
        if (near_origin_group(t[anchor], step)) {
            kernels.line(terms, h + first, t + first, last - first, out + first, false);
            continue;
        }
        const bool has_small = split_small_phases(terms, t[anchor], step, small, turned);
        if (has_small)
            kernels.line(small, h + first, t + first, last - first, out + first, false);
        const line_terms &rest = has_small ? turned : terms;
        phases(kernels, terms.signed_arrival, t[anchor], at);
        if (!based || !(h[anchor] == base_h)) {
            exact_damping(kernels, terms, h[anchor], base);
            base_h = h[anchor];
            based = true;
        }
        for (std::int64_t j = anchor; j < last; ++j) {
            if (j >= begin) {
                const double *damped = base;
                if (!(h[j] == base_h)) {
                    // e0 - e of the anchor's and the point's exponents.
                    const double shift = line_series::negated_damping_exponent(h[j]) -
                                         line_series::negated_damping_exponent(base_h);
                    if (!damping_nearby(terms, base, shift, damping))
                        exact_damping(kernels, terms, h[j], damping);
                    damped = damping;
                }
                const double offset = (t[j] - t[anchor]) - static_cast<double>(j - anchor) * step;
                out[j] += point_sum(rest, at, offset, damped);
            }
            if (j + 1 < last)
                turn(at, by_step);
        }
    }
}

} // namespace fast
} // namespace quorval
