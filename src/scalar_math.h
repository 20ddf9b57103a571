// Scalar elementary functions for the per-term values (log Gamma, the phase
// and direction cosines). They run once per term, in baseline code, so every
// instruction-set path sees the same per-term bits.
#ifndef QUORVAL_SCALAR_MATH_H
#define QUORVAL_SCALAR_MATH_H

#if QUORVAL_HAVE_SLEEF
#include <sleef.h>
#else
#include <cmath>
#endif

namespace quorval {

#if QUORVAL_HAVE_SLEEF
// SLEEF's deterministic non-FMA family: the same bits on every CPU, and the
// same bits as its vector members that the point loops use.
inline double scalar_log(double v) { return Sleef_cinz_logd1_u10purec(v); }
inline void scalar_sincos(double v, double &s, double &c)
{
    Sleef_double_2 sc = Sleef_cinz_sincosd1_u10purec(v);
    s = sc.x;
    c = sc.y;
}
#else
// Portable build: the standard library's functions, whose last bits depend
// on the C runtime and, with glibc, on the CPU.
inline double scalar_log(double v) { return std::log(v); }
inline void scalar_sincos(double v, double &s, double &c)
{
    s = std::sin(v);
    c = std::cos(v);
}
#endif

} // namespace quorval

#endif
