// Picks the instruction-set path once, on first use, and keeps it in an
// atomic pointer. Compiled for the baseline CPU: nothing here may use AVX.
#if defined(__AVX__) || defined(__FMA__)
#error "the dispatcher must be compiled for the baseline CPU"
#endif

#include "shared/cpu_features.h"
#include "direct/kernels.h"

#include <atomic>
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quorval {

#if QUORVAL_HAVE_SLEEF
extern const kernel_set avx512_kernels;
extern const kernel_set avx2_kernels;
#endif
extern const kernel_set baseline_kernels;

const kernel_set *const kernel_sets_best_first[] = {
#if QUORVAL_HAVE_SLEEF
    &avx512_kernels,
    &avx2_kernels,
#endif
    &baseline_kernels,
};
const int kernel_set_count =
    static_cast<int>(sizeof kernel_sets_best_first / sizeof kernel_sets_best_first[0]);

namespace {

struct cpuid_regs {
    std::uint32_t eax, ebx, ecx, edx;
};

bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_regs &r)
{
#if defined(_MSC_VER)
    int v[4];
    __cpuid(v, 0);
    if (static_cast<std::uint32_t>(v[0]) < leaf)
        return false;
    __cpuidex(v, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]),
         static_cast<std::uint32_t>(v[2]), static_cast<std::uint32_t>(v[3])};
    return true;
#elif defined(__x86_64__) || defined(__i386__)
    return __get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0;
#else
    (void)leaf;
    (void)subleaf;
    (void)r;
    return false;
#endif
}

// The register state the OS saves on context switches (XCR0). The CPUID bits
// alone are not enough: an OS that does not save YMM/ZMM state would corrupt
// it on every switch.
std::uint64_t os_saved_state()
{
    cpuid_regs r{};
    const std::uint32_t osxsave = 1u << 27;
    if (!cpuid(1, 0, r) || !(r.ecx & osxsave))
        return 0;
#if defined(_MSC_VER)
    return _xgetbv(0);
#elif defined(__x86_64__) || defined(__i386__)
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
#else
    return 0;
#endif
}

constexpr std::uint64_t xcr0_sse_avx = 0x6;    // XMM and YMM state
constexpr std::uint64_t xcr0_avx512 = 0xe6;    // plus opmask, ZMM_Hi256, Hi16_ZMM

bool leaf7_ebx_bit(unsigned bit)
{
    cpuid_regs r{};
    return cpuid(7, 0, r) && (r.ebx & (1u << bit));
}

bool leaf1_ecx_bit(unsigned bit)
{
    cpuid_regs r{};
    return cpuid(1, 0, r) && (r.ecx & (1u << bit));
}

} // namespace

bool cpu_has_avx2()
{
    return leaf1_ecx_bit(28) && (os_saved_state() & xcr0_sse_avx) == xcr0_sse_avx &&
           leaf7_ebx_bit(5);
}

bool cpu_has_avx512f()
{
    return cpu_has_avx2() && (os_saved_state() & xcr0_avx512) == xcr0_avx512 &&
           leaf7_ebx_bit(16);
}

namespace {

const kernel_set *pick_best()
{
    for (const kernel_set *set : kernel_sets_best_first)
        if (set->cpu_supports())
            return set;
    return &baseline_kernels;
}

// Racing first calls may both pick; they pick the same path, so the store
// needs no lock.
std::atomic<const kernel_set *> chosen{nullptr};

} // namespace

const kernel_set &active_kernels()
{
    const kernel_set *set = chosen.load(std::memory_order_acquire);
    if (!set) {
        set = pick_best();
        chosen.store(set, std::memory_order_release);
    }
    return *set;
}

} // namespace quorval
