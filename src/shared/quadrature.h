// Small numerical helpers the fast sum and the remainder share: quadrature
// nodes and FFT-friendly lengths.
#ifndef QUORVAL_QUADRATURE_H
#define QUORVAL_QUADRATURE_H

#include <cstdint>

namespace quorval {

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method from the
// asymptotic starts (count <= 64).
void gauss_legendre(int count, double *node, double *weight);

// The smallest length >= at_least (and >= 2) with no prime factor above 7,
// which FFTW transforms at full speed.
std::int64_t fft_friendly_size(std::int64_t at_least);

} // namespace quorval

#endif
