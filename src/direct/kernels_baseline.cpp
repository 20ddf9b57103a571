// Baseline path: SSE2, which every x86-64 CPU has, with SLEEF's
// deterministic non-FMA functions two lanes at a time.
#if defined(__AVX__) || defined(__FMA__)
#error "the baseline path must be compiled for the baseline CPU"
#endif

#include <emmintrin.h>
#include <sleef.h>

namespace quorval {
namespace sse2 {

struct V {
    using reg = __m128d;
    // A full term_chunk of 32 terms takes sixteen registers at this width.
    static constexpr int width = 2;
    static reg load(const double *p) { return _mm_loadu_pd(p); }
    static void store(double *p, reg v) { _mm_storeu_pd(p, v); }
    static reg set1(double v) { return _mm_set1_pd(v); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    static reg exp(reg v) { return Sleef_cinz_expd2_u10sse2(v); }
    static reg log(reg v) { return Sleef_cinz_logd2_u10sse2(v); }
    static void sincos_u10(reg v, reg &s, reg &c)
    {
        // SLEEF returns the sines in x and the cosines in y; both have the same type, so a swap
        // would still compile.
        const Sleef___m128d_2 sc = Sleef_cinz_sincosd2_u10sse2(v);
        s = sc.x;
        c = sc.y;
    }
    static void sincos(reg v, reg &s, reg &c)
    {
        const Sleef___m128d_2 sc = Sleef_cinz_sincosd2_u35sse2(v);
        s = sc.x;
        c = sc.y;
    }
};

} // namespace sse2
} // namespace quorval

// Has to come before the include and match the namespace that holds V, because path_kernels is
// looked up in sse2 below.
#define QUORVAL_TARGET sse2
#include "direct/kernel_body.h"

namespace quorval {

static bool sse2_supported() { return true; }

// The portable file defines the same quorval::baseline_kernels, so a build can link only one of
// the two.
extern constexpr kernel_set baseline_kernels = sse2::path_kernels(sse2_supported);

} // namespace quorval
