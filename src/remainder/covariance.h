// The line remainder's covariance in closed form, and the dense path that
// draws it on points off any lattice.
#ifndef QUORVAL_REMAINDER_COVARIANCE_H
#define QUORVAL_REMAINDER_COVARIANCE_H

#include <cstdint>

namespace quorval {
namespace remainder {

// Gauss-Legendre nodes on [-1, 1] for the contour integral of the tail,
// computed once per call of the dense path.
struct tail_nodes {
    static constexpr int count = 16;
    double node[count], weight[count];
    tail_nodes();
};

// D(tau) = int_g^inf (1 - cos w tau) w^(-s-1) dw, so that
// Cov(R(t), R(u)) = 2 (D(t) + D(u) - D(t - u)) with s = h_t + h_u.
// Needs s > 0, and s < 2 when g = 0.
double line_structure(double tau, double s, double cutoff, const tail_nodes &nodes);

// Points the dense path takes at most (its cost grows as n^3).
constexpr int dense_limit = 1024;

// Adds a draw of the remainder at n_points <= dense_limit arbitrary points,
// by a Cholesky factor of the covariance; returns a remainder::status.
int line_dense(std::uint32_t seed, const double *h, const double *t, int n_points,
               double cutoff, double *out);

} // namespace remainder
} // namespace quorval

#endif
