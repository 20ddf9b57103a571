// Small numerical helpers the fast sum and the remainder share: quadrature
// nodes, power integrals and FFT-friendly lengths.
#ifndef QUORVAL_QUADRATURE_H
#define QUORVAL_QUADRATURE_H

#include <cstdint>

namespace quorval {

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method from the
// asymptotic starts (count <= 64).
void gauss_legendre(int count, double *node, double *weight);

// (x2^e - x1^e) / e for 0 < x1 <= x2, the integral of w^(e-1) over
// [x1, x2], without the cancellation near e = 0, where it tends to
// log(x2 / x1) (h1 + h2 = 1 on the remainder's tails).
double power_difference(double x1, double x2, double e);

// The smallest length >= at_least (and >= 2) with no prime factor above 7,
// which FFTW transforms at full speed.
std::int64_t fft_friendly_size(std::int64_t at_least);

} // namespace quorval

#endif
