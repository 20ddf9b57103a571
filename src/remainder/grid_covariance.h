// The covariance of the stationary field on the plane whose spectral density
// is 2 |xi|^-a outside a disk of the given radius.
#ifndef QUORVAL_REMAINDER_GRID_COVARIANCE_H
#define QUORVAL_REMAINDER_GRID_COVARIANCE_H

namespace quorval {
namespace remainder {

// C(s) = int_{|xi| > radius} 2 |xi|^-a cos(xi . tau) d xi with |tau| = s,
// that is 4 pi int_radius^inf J0(r s) r^(1-a) dr; C(0) = 4 pi radius^(2-a) / (a - 2).
// Needs 2 < a <= 6, radius > 0 and s finite (the sign of s is ignored).
// The absolute error is below about 2e-12 C(0) for any s (measured against
// quadrature); s radius beyond the range of doubles gives 0, the limit.
double grid_stationary_covariance(double s, double a, double radius);

} // namespace remainder
} // namespace quorval

#endif
