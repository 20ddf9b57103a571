// AVX2 path: four lanes with SLEEF's deterministic non-FMA AVX functions.
// The FMA family would be faster but gives other bits than the baseline.
#include "shared/cpu_features.h"

#include <immintrin.h>
#include <sleef.h>

namespace quorval {
namespace avx2 {

struct V {
    using reg = __m256d;
    static constexpr int width = 4;
    static reg load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, reg v) { _mm256_storeu_pd(p, v); }
    static reg set1(double v) { return _mm256_set1_pd(v); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg exp(reg v) { return Sleef_cinz_expd4_u10avx(v); }
    static reg log(reg v) { return Sleef_cinz_logd4_u10avx(v); }
    static void sincos_u10(reg v, reg &s, reg &c)
    {
        const Sleef___m256d_2 sc = Sleef_cinz_sincosd4_u10avx(v);
        s = sc.x;
        c = sc.y;
    }
    static void sincos(reg v, reg &s, reg &c)
    {
        const Sleef___m256d_2 sc = Sleef_cinz_sincosd4_u35avx(v);
        s = sc.x;
        c = sc.y;
    }
};

} // namespace avx2
} // namespace quorval

#define QUORVAL_TARGET avx2
#include "direct/kernel_body.h"

namespace quorval {

extern constexpr kernel_set avx2_kernels = avx2::path_kernels(cpu_has_avx2);

} // namespace quorval
