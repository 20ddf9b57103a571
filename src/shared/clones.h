// An AVX2 clone of a function next to its baseline one, picked once at load
// time where the compiler supports it. The library's loops that use it have
// no fused operations either way (-ffp-contract=off), so both clones give
// the same bits. A cloned function stays internal to the library: the
// load-time resolver would otherwise be exported whatever the visibility.
// ThreadSanitizer cannot run the resolver, so its builds go without.
#ifndef QUORVAL_CLONES_H
#define QUORVAL_CLONES_H

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define QUORVAL_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define QUORVAL_AVX2_CLONE
#endif

#endif
