// The damping Gamma^-e for exponents e over a range, made low rank in e:
// Gamma^-e = exp(-e L) * exp(-e (log Gamma - L)), and the second factor is
// interpolated in e on K Chebyshev nodes e_k, so that
//   Gamma^-e ~ sum_k c_k(e) exp(-e_k (log Gamma - L)).
// An engine then works with K damping laws instead of one per node.
#ifndef QUORVAL_LOW_RANK_H
#define QUORVAL_LOW_RANK_H

namespace quorval {

class low_rank {
public:
    static constexpr int max_rank = 40;

    // The rank that keeps every term's damping within 1e-12 of itself for
    // log Gamma in [log_first, log_last] and e in [e_min, e_max]; 1 when
    // the exponents are equal, 0 when the ranges are too wide.
    static int rank_for(double log_first, double log_last, double e_min, double e_max);

    // The nodes for `rank` components over [e_min, e_max], centred at
    // log Gamma = log_centre (0 for rank 1, whose single node is e_min).
    low_rank(int rank, double e_min, double e_max, double log_centre);

    int rank() const { return rank_; }
    double log_centre() const { return log_centre_; }
    const double *nodes() const { return node_; }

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
