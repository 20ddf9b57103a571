/*
 * Runs SLEEF's vector sincos and exp over an array and folds the results into one sum. One
 * template holds the loop and takes the two functions from its Family parameter, so both passes
 * differ only in those calls. Neither pass checks the CPU; callers must do that first.
 */
#include "sleef_floor.h"

#include "shared/cpu_features.h"

#include <immintrin.h>
#include <sleef.h>

namespace quorval_bench {

bool floor_available() { return quorval::cpu_has_avx2(); }

namespace {

struct no_fma_family {
    static Sleef___m256d_2 sincos(__m256d v) { return Sleef_cinz_sincosd4_u35avx(v); }
    static __m256d exp(__m256d v) { return Sleef_cinz_expd4_u10avx(v); }
};

struct fma_family {
    static Sleef___m256d_2 sincos(__m256d v) { return Sleef_finz_sincosd4_u35avx2(v); }
    static __m256d exp(__m256d v) { return Sleef_finz_expd4_u10avx2(v); }
};

template <class Family>
double pass(const double *args, std::int64_t n, bool with_sincos, bool with_exp)
{
    __m256d acc = _mm256_setzero_pd();
    const __m256d small = _mm256_set1_pd(-1e-3);
    // Only whole groups of four are read: n = 10 covers indices 0 to 7, and n below 4 returns 0.
    for (std::int64_t j = 0; j + 4 <= n; j += 4) {
        const __m256d v = _mm256_loadu_pd(args + j);
        if (with_sincos) {
            const Sleef___m256d_2 sc = Family::sincos(v);
            acc = _mm256_add_pd(acc, _mm256_add_pd(sc.x, sc.y));
        }
        if (with_exp)
            acc = _mm256_add_pd(acc, Family::exp(_mm256_mul_pd(v, small)));
    }
    // _mm256_store_pd needs a 32-byte aligned address and may fault without it.
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

} // namespace

double floor_pass(const double *args, std::int64_t n, bool with_sincos, bool with_exp)
{
    return pass<no_fma_family>(args, n, with_sincos, with_exp);
}

bool fma_available()
{
    // AVX2 and FMA are separate CPU feature bits, so both are tested.
    return floor_available() && __builtin_cpu_supports("fma");
}

double fma_family_pass(const double *args, std::int64_t n, bool with_sincos, bool with_exp)
{
    return pass<fma_family>(args, n, with_sincos, with_exp);
}

} // namespace quorval_bench
