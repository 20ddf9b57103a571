// What the running CPU and operating system support, read with CPUID and
// XGETBV. Compiled for the baseline CPU.
#ifndef QUORVAL_CPU_FEATURES_H
#define QUORVAL_CPU_FEATURES_H

namespace quorval {

// AVX2, with the OS saving the YMM state.
bool cpu_has_avx2();
// AVX-512F, with the OS saving the opmask and full ZMM state.
bool cpu_has_avx512f();

} // namespace quorval

#endif
