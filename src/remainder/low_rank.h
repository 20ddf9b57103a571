// Interpolation in the exponent e over a range on K Chebyshev nodes e_k, in
// barycentric form: a quantity that depends on e like
// exp(-e L) * exp(-e (log f - L)) is computed at the nodes only and read back
// at each point's own e as sum_k c_k(e) A(e_k). The remainder's bin
// amplitudes are interpolated so, K components instead of one per point.
#ifndef QUORVAL_LOW_RANK_H
#define QUORVAL_LOW_RANK_H

namespace quorval {

class low_rank {
public:
    static constexpr int max_rank = 40;

    // The rank that keeps exp(-e log f) within `tolerance` of itself for
    // log f in [log_first, log_last] and e in [e_min, e_max]; 1 when the
    // exponents are equal, 0 when the ranges are too wide.
    static int rank_for(double log_first, double log_last, double e_min, double e_max,
                        double tolerance);

    // The nodes for `rank` components over [e_min, e_max], centred at
    // log Gamma = log_centre (0 for rank 1, whose single node is e_min).
    low_rank(int rank, double e_min, double e_max, double log_centre);

    int rank() const { return rank_; }
    double log_centre() const { return log_centre_; }
    const double *nodes() const { return node_; }
    double barycentric(int k) const { return barycentric_[k]; }

    // c_k(e) in barycentric form, c_k(e) = scale * b_k / (e - e_k), or, where
    // e is node `hit`, scale for that node and 0 for the others.
    struct coefficients {
        double scale;
        int hit;
    };
    coefficients coefficients_at(double e) const;
    double coefficient(int k, double e, coefficients c) const
    {
        if (rank_ == 1)
            return 1.0;
        if (c.hit >= 0)
            return c.hit == k ? c.scale : 0.0;
        return c.scale * barycentric_[k] / (e - node_[k]);
    }

private:
    int rank_;
    double log_centre_;
    double node_[max_rank] = {};
    double barycentric_[max_rank] = {};
};

} // namespace quorval

#endif
