// The fast terms' damping Gamma^-e, for exponents e over [e_min, e_max], made
// low rank in e by Chebyshev polynomials. With e = m + r u, u in [-1, 1], and
// delta = log Gamma - L for a centre L,
//   Gamma^-e = exp(-e L) exp(-m delta) sum_k eps_k I_k(-r delta) T_k(u)
// (eps_0 = 1, eps_k = 2 beyond; I_k the modified Bessel functions), so
// component k carries the term weight exp(-m delta) eps_k I_k(-r delta) and
// a node at u takes exp(-e L) T_k(u) of it. The weights fall like
// (r |delta| / 2)^k / k!, so each term keeps only the components its own
// delta needs. The arrival times are spread evenly, so most log Gamma lie
// near the top of the range, and a centre there leaves most terms few
// components for more components in all; the call's costs place it (a 512^2
// grid with h over [0.2, 0.8]: 13 components, 7.4 a term on average, where
// interpolating on Chebyshev nodes spread every term over 11).
#ifndef QUORVAL_DAMPING_H
#define QUORVAL_DAMPING_H

#include <cstdint>

namespace quorval {
namespace fast {

class chebyshev_damping {
public:
    // Wider ranges take the direct kernel.
    static constexpr int max_rank = 40;

    // The relative costs that place the centre, which minimises their sum
    // over the terms, taken as spread evenly in Gamma over
    // [exp(log_first), exp(log_last)]: drawing and placing every term once
    // (each pass pays it for the terms it spreads), one component spread for
    // every term, and a component's own transform and read-back. Passes
    // hold `per_pass` components; where a pass writes all of them for every
    // term it spreads (`whole_passes`, the grids' rows) a term costs the
    // pass's components, otherwise only its own.
    struct costs {
        double per_pass;
        double per_component_of_terms;
        double per_component;
        int components_per_pass;
        bool whole_passes;
    };

    // Rank 0 when some term would need more than max_rank components; rank 1
    // when the exponents are equal (every weight is then exp(-e log Gamma)).
    chebyshev_damping(double log_first, double log_last, double e_min, double e_max,
                      const costs &weigh);

    int rank() const { return rank_; }
    double log_centre() const { return log_centre_; }
    double middle() const { return middle_; }
    // The components a term needs on average over the range, and the
    // passes it is spread in.
    double mean_components() const { return mean_components_; }
    double mean_passes() const { return mean_passes_; }

    // The components a term at log Gamma needs: the smallest K for which
    // the components from K on sum to at most 1e-12 of its damping at every
    // exponent of the range, at most rank(), searched from `guess` up or
    // down (a batch's terms mostly need the same count).
    int components_at(double log_arrival, int guess = 1) const;

    // The weights of up to `lanes` terms for components [k0, k0 + count),
    // given each term's exp(-m delta) as `scale`, into weight[g * lanes + i]
    // (a block of lanes per component, every lane written: zero from a
    // term's own count of components on, and beyond n), and how many of the
    // pass's components each has; for rank() > 1 (with equal exponents the
    // weight is the scale itself). The terms are taken side by side: each
    // one's recurrences are chains of dependent operations, and a block of
    // them keeps the vector units busy (4 lanes at a time stayed bound by
    // the chains' latency).
    // With `cos_phase` and `cos_sum` (count x lanes), each lane also adds
    // its weight times its term's cos_phase into cos_sum[g * lanes + i]: the
    // terms' share of a component's "-1" sum, 32 chains side by side where
    // one chain of dependent additions waited on each of them.
    static constexpr int lanes = 32;
    void weights(const double *log_arrival, const double *scale, int n, int k0, int count,
                 double *weight, std::uint8_t *in_pass, const double *cos_phase = nullptr,
                 double *cos_sum = nullptr) const;

    // A node's share of each component: exp(-e L) T_k(u(e)).
    double node_scale(double e) const;
    double node_position(double e) const { return rank_ > 1 ? (e - middle_) / radius_ : 0.0; }

    // The largest r |delta| for which K components suffice (index K).
    struct reaches {
        double of[max_rank + 1];
    };

private:
    static constexpr int series_terms = 200;
    int components_for(double reach) const;

    int rank_ = 0;
    double middle_ = 0.0, radius_ = 0.0, log_centre_ = 0.0;
    double mean_components_ = 1.0, mean_passes_ = 1.0;
    reaches reach_{};
    double inverse_[series_terms + max_rank + 2] = {}; // 1 / n
};

} // namespace fast
} // namespace quorval

#endif
