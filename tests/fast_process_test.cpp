// The fast twins inside a process that runs out of memory, forks while other
// threads compute, or loads and unloads the library over and over. Each case
// that could leave the process in a state other tests should not share runs
// in a child process of its own.
#include "fast/fast_sum.h"
#include "shared/fft.h"
#include "points.h"
#include "quorval.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using quorval_test::same_bits;

// Runs `child` in a forked process and returns its exit status, or -1 when
// it was killed (an abort, a crash) or had to be killed after `seconds`.
template <class Child>
int in_child(Child child, int seconds = 60)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool built_with_sanitizers()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

struct line_problem {
    int n, n_terms, seed;
    std::vector<double> t, h;
    line_problem(int n_, int n_terms_, int seed_)
        : n(n_), n_terms(n_terms_), seed(seed_), t(spaced(n_, 0.0, 1.0 / n_)), h(n_, 0.5)
    {
        for (int j = 0; j < n; ++j)
            h[j] = 0.3 + 0.4 * j / n;
    }
    std::vector<double> seeded() const
    {
        std::vector<double> out(n, 0.0);
        core_1d_seeded(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
        return out;
    }
    std::vector<double> fast() const
    {
        std::vector<double> out(n, 0.0);
        core_1d_fast(h.data(), t.data(), &n_terms, &n, out.data(), &seed);
        return out;
    }
};

// FFTW itself fails to allocate, planning or transforming: the call gives
// the direct kernel's bits, and so does every later call in the process.
TEST(FastMemory, FftAllocationFailureGivesDirectBits)
{
    if (!quorval::fast::fast_summation_available() ||
        !quorval::fft_survives_allocation_failure())
        GTEST_SKIP() << "FFTW's own allocation failures end the process in this build";
    const line_problem p(512, 20000, 3);
    const std::vector<double> direct = p.seeded();
    const int status = in_child([&] {
        quorval::refuse_fft_memory(true);
        const bool first = same_bits(p.fast(), direct);
        quorval::refuse_fft_memory(false);
        const bool later = same_bits(p.fast(), direct);
        return first && later ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// Under an address-space limit anywhere from too small for the fast sum to
// ample, every call ends normally with the direct bits or the fast result.
TEST(FastMemory, AddressSpaceLimitNeverAborts)
{
    if (!quorval::fast::fast_summation_available() ||
        !quorval::fft_survives_allocation_failure())
        GTEST_SKIP() << "FFTW's own allocation failures end the process in this build";
    if (built_with_sanitizers())
        GTEST_SKIP() << "sanitizers reserve more address space than any limit here allows";
    const line_problem p(100000, 300, 4);
    const std::vector<double> direct = p.seeded();
    const std::vector<double> fast = p.fast();
    ASSERT_FALSE(same_bits(fast, direct)) << "the fast sum must run without a limit";
    rlimit current{};
    getrlimit(RLIMIT_AS, &current);
    int fast_runs = 0, direct_runs = 0;
    // From a little above what the process holds now upwards: the window in
    // which FFTW's own allocations are the ones that fail lies in between.
    for (std::size_t extra_mib = 1; extra_mib <= 40; extra_mib += 3) {
        const int status = in_child([&] {
            long pages = 0;
            if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize());
            rlimit limit{now + (extra_mib << 20), current.rlim_max};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                return 3;
            const std::vector<double> out = p.fast();
            return same_bits(out, direct) ? 10 : same_bits(out, fast) ? 11 : 1;
        });
        ASSERT_TRUE(status == 10 || status == 11) << extra_mib << " MiB: status " << status;
        (status == 10 ? direct_runs : fast_runs)++;
    }
    RecordProperty("direct_runs", direct_runs);
    RecordProperty("fast_runs", fast_runs);
    EXPECT_GT(direct_runs, 0);
    EXPECT_GT(fast_runs, 0);
}

// fork() while other threads are inside the twins: the child's own call
// must not wait for a lock that a thread which no longer exists holds.
TEST(FastFork, ForkWhileThreadsPlanNeverHangs)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    if (built_with_sanitizers())
        GTEST_SKIP() << "forking a threaded process under a sanitizer is not supported";
    const line_problem p(256, 3000, 5);
    const std::vector<double> expected = p.fast();
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int k = 0; k < 6; ++k)
        workers.emplace_back([&] {
            while (!stop.load())
                p.fast();
        });
    int hung_or_wrong = 0;
    for (int f = 0; f < 60; ++f)
        hung_or_wrong += in_child([&] { return same_bits(p.fast(), expected) ? 0 : 1; }, 20) != 0;
    stop.store(true);
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(hung_or_wrong, 0);
}

// The same with threaded calls (quorval_set_threads): fork() while other
// threads' calls run teams of their own; the child, which has only the
// forking thread, starts a team of its own and gets the same bits.
TEST(FastFork, ForkWhileThreadedCallsRunNeverHangs)
{
    if (!quorval::fast::fast_summation_available())
        GTEST_SKIP() << "built without an FFT";
    if (built_with_sanitizers())
        GTEST_SKIP() << "forking a threaded process under a sanitizer is not supported";
    const line_problem p(20000, 6000, 9);
    const std::vector<double> expected = p.fast();
    const int threads = 4, one = 1;
    quorval_set_threads(&threads);
    ASSERT_TRUE(same_bits(p.fast(), expected));
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int k = 0; k < 3; ++k)
        workers.emplace_back([&] {
            while (!stop.load())
                p.fast();
        });
    int hung_or_wrong = 0;
    for (int f = 0; f < 30; ++f)
        hung_or_wrong += in_child([&] { return same_bits(p.fast(), expected) ? 0 : 1; }, 20) != 0;
    stop.store(true);
    for (std::thread &w : workers)
        w.join();
    quorval_set_threads(&one);
    EXPECT_EQ(hung_or_wrong, 0);
}

// Loading, calling and unloading the library again and again must not
// grow the process: nothing of the library's outlives its unloading.
TEST(FastUnload, ReloadCyclesDoNotGrow)
{
    if (built_with_sanitizers())
        GTEST_SKIP() << "sanitizer runtimes keep freed memory in quarantine";
    using fast_line_fn = void (*)(const double *, const double *, const int *, const int *,
                                  double *, const int *);
    const line_problem p(1024, 4000, 6);
    auto cycle = [&] {
        void *library = dlopen(QUORVAL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        auto fast = reinterpret_cast<fast_line_fn>(dlsym(library, "core_1d_fast"));
        if (!fast) {
            dlclose(library);
            return false;
        }
        std::vector<double> out(p.n, 0.0);
        fast(p.h.data(), p.t.data(), &p.n_terms, &p.n, out.data(), &p.seed);
        dlclose(library);
        return true;
    };
    auto resident_kib = [] {
        long pages = 0, resident = 0;
        if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        return resident * getpagesize() / 1024;
    };
    for (int warm = 0; warm < 20; ++warm)
        ASSERT_TRUE(cycle()) << dlerror();
    const long before = resident_kib();
    constexpr int cycles = 300;
    for (int c = 0; c < cycles; ++c)
        ASSERT_TRUE(cycle());
    const long growth = resident_kib() - before;
    EXPECT_LT(growth, 8 * 1024) << growth << " KiB after " << cycles << " cycles";
}

} // namespace
