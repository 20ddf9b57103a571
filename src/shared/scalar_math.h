// Elementary functions for the per-term values (log of the increments and of
// Gamma, the phase and direction cosines). They run once per term, in
// baseline code, so every instruction-set path sees the same per-term bits.
#ifndef QUORVAL_SCALAR_MATH_H
#define QUORVAL_SCALAR_MATH_H

#if QUORVAL_HAVE_SLEEF
#include <emmintrin.h>
#include <sleef.h>
#else
#include <cmath>
#endif

namespace quorval {

// in[0..n) -> out[0..n); n is even. out may equal in.
#if QUORVAL_HAVE_SLEEF
// SLEEF's deterministic non-FMA family, two lanes at a time: the same bits on
// every CPU, and the same family as the point loops use.
inline void log_lanes(const double *in, double *out, int n)
{
    for (int i = 0; i < n; i += 2)
        _mm_storeu_pd(out + i, Sleef_cinz_logd2_u10sse2(_mm_loadu_pd(in + i)));
}
inline void sincos_lanes(const double *in, double *sin_out, double *cos_out, int n)
{
    for (int i = 0; i < n; i += 2) {
        const Sleef___m128d_2 sc = Sleef_cinz_sincosd2_u10sse2(_mm_loadu_pd(in + i));
        _mm_storeu_pd(sin_out + i, sc.x);
        _mm_storeu_pd(cos_out + i, sc.y);
    }
}
#else
// Portable build: the standard library's functions, whose last bits depend
// on the C runtime and, with glibc, on the CPU.
inline void log_lanes(const double *in, double *out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = std::log(in[i]);
}
inline void sincos_lanes(const double *in, double *sin_out, double *cos_out, int n)
{
    for (int i = 0; i < n; ++i) {
        sin_out[i] = std::sin(in[i]);
        cos_out[i] = std::cos(in[i]);
    }
}
#endif

} // namespace quorval

#endif
