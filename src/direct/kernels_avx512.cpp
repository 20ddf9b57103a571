// AVX-512 path: eight lanes with SLEEF's deterministic AVX-512F functions
// of the non-FMA family.
#include "shared/cpu_features.h"

#include <immintrin.h>
#include <sleef.h>

namespace quorval {
namespace avx512 {

// Supplies the vector operations on eight doubles at a time; a full term_chunk of 32 terms is four
// such registers, with no scalar tail.
struct V {
    using reg = __m512d;
    static constexpr int width = 8;
    // The unaligned forms accept a pointer to any double, such as a point in the middle of a
    // caller's array.
    static reg load(const double *p) { return _mm512_loadu_pd(p); }
    static void store(double *p, reg v) { _mm512_storeu_pd(p, v); }
    static reg set1(double v) { return _mm512_set1_pd(v); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
    static reg exp(reg v) { return Sleef_cinz_expd8_u10avx512fnofma(v); }
    static reg log(reg v) { return Sleef_cinz_logd8_u10avx512fnofma(v); }
    static void sincos_u10(reg v, reg &s, reg &c)
    {
        const Sleef___m512d_2 sc = Sleef_cinz_sincosd8_u10avx512fnofma(v);
        s = sc.x;
        c = sc.y;
    }
    // The u35 function allows errors up to 3.5 ulp where sincos_u10 stays within 1.0, so
    // exchanging the two changes result bits.
    static void sincos(reg v, reg &s, reg &c)
    {
        const Sleef___m512d_2 sc = Sleef_cinz_sincosd8_u35avx512fnofma(v);
        s = sc.x;
        c = sc.y;
    }
};

} // namespace avx512
} // namespace quorval

#define QUORVAL_TARGET avx512
#include "direct/kernel_body.h"

namespace quorval {

// Without extern, a namespace-scope constexpr object has internal linkage and other files could
// not refer to it.
extern constexpr kernel_set avx512_kernels = avx512::path_kernels(cpu_has_avx512f);

} // namespace quorval
