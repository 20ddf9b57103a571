// The floor of the kernels' cost: SLEEF's deterministic AVX calls alone.
#ifndef QUORVAL_BENCH_SLEEF_FLOOR_H
#define QUORVAL_BENCH_SLEEF_FLOOR_H

#include <cstdint>

namespace quorval_bench {

// True when the CPU runs the AVX2 path the floor is measured for.
bool floor_available();

// One pass over `args`: sincos and/or exp four lanes at a time; returns a sum
// so that nothing is optimised away.
double floor_pass(const double *args, std::int64_t n, bool with_sincos, bool with_exp);

// The same pass with SLEEF's deterministic FMA family (finz), which the
// library does not use: it measures what bit-identity with non-FMA CPUs
// costs. Needs FMA.
bool fma_available();
double fma_family_pass(const double *args, std::int64_t n, bool with_sincos, bool with_exp);

} // namespace quorval_bench

#endif
