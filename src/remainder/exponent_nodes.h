// The low rank in h of the remainder: every bin's amplitude, a smooth
// function of h, is taken at Chebyshev nodes over the range of h and
// interpolated at each point's own h. All components share one white noise,
// so a point's value depends on its own h only.
#ifndef QUORVAL_REMAINDER_EXPONENT_NODES_H
#define QUORVAL_REMAINDER_EXPONENT_NODES_H

#include <cstdint>

namespace quorval {
namespace remainder {

constexpr int max_exponent_nodes = 24;

class exponent_nodes {
public:
    // Nodes for h in [low, high] and amplitudes ~ exp(-h lambda) with lambda
    // spread over `log_range`: one node when low == high, else the fewest
    // that keep the interpolation error of exp(-h lambda) below 1e-7 of
    // its size at the range's centre.
    exponent_nodes(double low, double high, double log_range);

    int count() const { return count_; }
    double node(int r) const { return node_[r]; }
    // Lagrange basis at h (barycentric form, exact at the nodes).
    void basis(double h, double *value) const;

private:
    int count_ = 1;
    double node_[max_exponent_nodes];
    double weight_[max_exponent_nodes];
};

// Smallest and largest of v[0..count), count >= 1.
void value_range(const double *v, std::int64_t count, double &low, double &high);

} // namespace remainder
} // namespace quorval

#endif
