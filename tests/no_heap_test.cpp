// The kernels allocate nothing: this executable replaces malloc, calloc,
// realloc, the aligned allocators and every form of operator new with
// counting versions, and the count must not move during kernel calls once a
// first call has run. The replacements forward to glibc's own allocator, so
// this test is glibc-only and cannot run under a sanitizer that brings its
// own allocator.
#include "direct/kernels.h"
#include "paths.h"
#include "quorval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

extern "C" {
// glibc's own entry points under their internal names. The replacements below must call these:
// calling malloc from inside malloc would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Constant-initialized, so it is ready for allocations made during static initialization, before
// main. It is atomic because any thread may allocate.
std::atomic<long> allocation_calls{0};

// The allocation has already happened when this runs, so a failed one, with a null pointer, is
// counted too. Relaxed order is enough, as no other data is published through the counter.
void *counted(void *pointer)
{
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return pointer;
}

// A request for 0 bytes becomes 1, because operator new has to return a non-null pointer even
// then.
void *counted_new(std::size_t size)
{
    void *p = counted(__libc_malloc(size ? size : 1));
    if (!p)
        throw std::bad_alloc();
    return p;
}

// memalign takes the alignment first and the size second, the reverse of operator new.
void *counted_aligned_new(std::size_t size, std::align_val_t alignment)
{
    void *p = counted(__libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1));
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" {
// Defined in the executable, these names take precedence over glibc's for shared libraries as
// well, so calls made inside those are counted.
void *malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void *calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
// Counts one call whether the block grows in place or moves.
void *realloc(void *pointer, std::size_t size) { return counted(__libc_realloc(pointer, size)); }
void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
void *memalign(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
// Reports failure through its return value and leaves *out alone in that case.
int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = counted(__libc_memalign(alignment, size));
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

// Goes to __libc_malloc through counted_new, not through malloc above, so that one new expression
// counts once and not twice.
void *operator new(std::size_t size) { return counted_new(size); }
void *operator new[](std::size_t size) { return counted_new(size); }
// Returns null on failure. Going through counted_new would throw out of a noexcept function and
// end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(__libc_malloc(size ? size : 1));
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(__libc_malloc(size ? size : 1));
}
// Chosen by the compiler for types aligned more strictly than plain operator new guarantees, such
// as `wide` below.
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return counted_aligned_new(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return counted_aligned_new(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return counted(__libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return counted(__libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1));
}

// One function serves all the forms, since glibc's free also accepts blocks from memalign.
// Releases are not counted.
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { __libc_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { __libc_free(p); }

namespace {

// Allocation calls made while `body` runs.
template <class Body>
long allocations_during(Body body)
{
    // The counter covers the whole process, so allocations by other threads in this interval are
    // included. Keep assertions and printing out of the body, since they may allocate themselves.
    const long before = allocation_calls.load();
    body();
    return allocation_calls.load() - before;
}

// The replacements are in effect: each allocation function is seen.
TEST(NoHeap, CounterSeesEveryAllocator)
{
    // The volatile pointer makes each result observable; otherwise the compiler may drop an
    // allocation whose memory is never used, and the count would be 0.
    void *volatile sink = nullptr;
    EXPECT_EQ(allocations_during([&] { sink = std::malloc(8); }), 1);
    EXPECT_EQ(allocations_during([&] { sink = std::realloc(sink, 64); }), 1);
    std::free(sink);
    EXPECT_EQ(allocations_during([&] { sink = std::calloc(4, 8); }), 1);
    std::free(sink);
    EXPECT_EQ(allocations_during([&] { sink = std::aligned_alloc(64, 128); }), 1);
    std::free(sink);
    EXPECT_EQ(allocations_during([&] { sink = new double; }), 1);
    delete static_cast<double *>(sink);
    EXPECT_EQ(allocations_during([&] { sink = new double[3]; }), 1);
    delete[] static_cast<double *>(sink);
    // An alignment of 128 is above the default for new, which selects the align_val_t overload.
    struct alignas(128) wide {
        double v[16];
    };
    EXPECT_EQ(allocations_during([&] { sink = new wide; }), 1);
    delete static_cast<wide *>(sink);
}

// Shapes that reach every loop: several chunks of terms, tails of every
// path, more than one column tile, runs of equal and of varying exponents.
constexpr int n_terms = 3 * quorval::term_chunk + 5;
// Odd, so a remainder is left over for any vector width that is a power of two.
constexpr int n_points = 301;
// 150 columns make two full tiles of 64 and a rest of 22.
constexpr int n_x = 7, n_y = 150;

struct workload {
    std::vector<double> line_h, t, line_out, grid_h, x, y, grid_out;

    // All buffers are allocated here, so a workload must be built before counting starts.
    workload()
        : line_h(n_points), t(n_points), line_out(n_points, 0.0), grid_h(n_x * n_y), x(n_x),
          y(n_y), grid_out(n_x * n_y, 0.0)
    {
        // The first 100 points share one exponent and the rest vary. The grid does the same with
        // its first 300 nodes, which are two full rows of 150.
        for (int j = 0; j < n_points; ++j) {
            line_h[j] = j < 100 ? 0.25 : 0.01 * (j % 90);
            t[j] = 0.03 * j - 4.0;
        }
        for (int j = 0; j < n_x * n_y; ++j)
            grid_h[j] = j < 300 ? 0.6 : 0.01 * (j % 80);
        for (int k = 0; k < n_x; ++k)
            x[k] = 0.5 * k - 1.0;
        for (int l = 0; l < n_y; ++l)
            y[l] = 0.02 * l;
    }
};

// The output arrays are not reset between calls, so each result is carried into the next one. That
// is harmless here, as the values are never checked.
void exported_calls(workload &w)
{
    const int seed = 4242;
    core_1d_seeded(w.line_h.data(), w.t.data(), &n_terms, &n_points, w.line_out.data(), &seed);
    core_1d(w.line_h.data(), w.t.data(), &n_terms, &n_points, w.line_out.data());
    core_2d_seeded(w.grid_h.data(), w.x.data(), w.y.data(), &n_terms, &n_x, &n_y,
                   w.grid_out.data(), &seed);
    core_2d(w.grid_h.data(), w.x.data(), w.y.data(), &n_terms, &n_x, &n_y, w.grid_out.data());
    (void)quorval_version_string();
}

TEST(NoHeap, ExportedFunctionsAllocateNothing)
{
    workload w;
    // The first round may allocate, for instance for one-time setup, so its count is printed and
    // not asserted. The printing stays outside the counted bodies because stdio may allocate its
    // buffer.
    const long first = allocations_during([&] { exported_calls(w); });
    std::printf("allocation calls during the first exported calls: %ld\n", first);
    EXPECT_EQ(allocations_during([&] { exported_calls(w); }), 0);
    EXPECT_EQ(allocations_during([&] {
                  for (int repeat = 0; repeat < 3; ++repeat)
                      exported_calls(w);
              }),
              0);
}

class NoHeapOnPath : public quorval_test::PathTest {};

TEST_P(NoHeapOnPath, KernelsAllocateNothing)
{
    workload w;
    auto calls = [&] {
        // Fresh generators on each run give the first and the second round the same draws, and so
        // the same work.
        quorval::SplitMix64 line_draws(17), grid_draws(18);
        quorval::simulate_line(path(), line_draws, w.line_h.data(), w.t.data(), n_terms,
                               n_points, w.line_out.data());
        quorval::simulate_grid(path(), grid_draws, w.grid_h.data(), w.x.data(), w.y.data(),
                               n_terms, n_x, n_y, w.grid_out.data());
    };
    const long first = allocations_during(calls);
    std::printf("allocation calls during the first %s calls: %ld\n", path().name, first);
    // Only this second round has to be free of allocations, on each path separately.
    EXPECT_EQ(allocations_during(calls), 0);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, NoHeapOnPath, ::testing::ValuesIn(quorval_test::all_paths()),
                         quorval_test::path_name);

} // namespace
