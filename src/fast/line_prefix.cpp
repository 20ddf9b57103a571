// The first chunk of terms on a regular line. The direct kernel takes a
// sine and cosine for every point and term; here each term's phase is taken
// only at every anchor_spacing-th point and turned by the term's step angle
// in between, which made a 16 384-point line's head about a fifth quicker.
#include "fast_sum.h"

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
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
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
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void turn(turns &at, const turns &step)
{
    for (int i = 0; i < term_chunk; ++i) {
        const double d = at.d[i], s = at.s[i];
        at.d[i] = d + (step.d[i] + (d * step.d[i] - s * step.s[i]));
        at.s[i] = s + (step.s[i] + (s * step.d[i] + d * step.s[i]));
    }
}

// True when the points from `first` to `last` come within a few steps of
// the origin. There the turns would leave each term the rounding of the
// anchor's phase, far larger than the point's own terms (at the origin
// every term is exactly 0), so each such point takes its phases itself.
// Elsewhere every point of a group lies at least two thirds of its anchor's
// distance from the origin, and the rounding stays relative to the point's
// own terms.
bool near_origin_group(double first, double last, double step)
{
    const double reach = 2.0 * anchor_spacing * std::fabs(step);
    return (first <= 0.0) != (last <= 0.0) || std::fabs(first) < reach || std::fabs(last) < reach;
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
    alignas(64) double damping[term_chunk], scaled[term_chunk];
    double damped_h = 0.0;
    bool damped = false;
    // Anchors sit at every anchor_spacing-th point of the whole line, so a
    // point's value does not depend on where its band starts.
    for (std::int64_t anchor = begin - begin % anchor_spacing; anchor < end;
         anchor += anchor_spacing) {
        phases(kernels, terms.signed_arrival, t[anchor], at);
        const std::int64_t last = std::min(end, anchor + anchor_spacing);
        const bool exact = near_origin_group(t[anchor], t[last - 1], step);
        for (std::int64_t j = anchor; j < last; ++j) {
            if (exact && j > anchor)
                phases(kernels, terms.signed_arrival, t[j], at);
            if (j >= begin) {
                if (!damped || !(h[j] == damped_h)) {
                    const double neg_exponent = -0.5 - h[j]; // as the direct kernel's
                    for (int i = 0; i < term_chunk; ++i)
                        scaled[i] = neg_exponent * terms.log_arrival[i];
                    kernels.exp_lanes(scaled, damping, term_chunk);
                    damped_h = h[j];
                    damped = true;
                }
                const double offset =
                    exact ? 0.0 : (t[j] - t[anchor]) - static_cast<double>(j - anchor) * step;
                out[j] += point_sum(terms, at, offset, damping);
            }
            if (!exact && j + 1 < last)
                turn(at, by_step);
        }
    }
}

} // namespace fast
} // namespace quorval
