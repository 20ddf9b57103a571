// Wall time of one call, for the benchmarks that time two calls in turn
// within an iteration and report their ratio.
#ifndef QUORVAL_BENCH_SECONDS_H
#define QUORVAL_BENCH_SECONDS_H

#include <chrono>

template <class Call>
double seconds(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
