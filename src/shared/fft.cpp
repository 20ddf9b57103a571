#include "fft.h"

#if QUORVAL_HAVE_FFTW
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <fftw3.h>
#include <mutex>
#if !defined(_WIN32)
#include <pthread.h>
#endif
#endif

namespace quorval {
namespace fast {

#if QUORVAL_HAVE_FFTW

namespace {

// FFTW's planner is not thread-safe (its execution is): planning and
// destroying plans take this lock, so concurrent calls stay safe.
std::mutex &planner_lock()
{
    static std::mutex lock;
    return lock;
}

#if !defined(_WIN32)
// A fork while another thread holds the lock would leave the child's copy
// locked for ever, with no thread to release it; the fork takes the lock
// first, so both sides start with it free.
void lock_for_fork() { planner_lock().lock(); }
void unlock_after_fork() { planner_lock().unlock(); }
#endif

void guard_forks()
{
#if !defined(_WIN32)
    // Registered on the first plan rather than at load, which runs nothing
    // of the library's own; glibc drops the handlers when the library is
    // unloaded.
    static std::once_flag registered;
    std::call_once(registered,
                   [] { pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork); });
#endif
}

// Plans alive, under the planner lock. With a private copy of FFTW its
// planner state (twiddle tables, the plan cache) is freed whenever none is
// left, so nothing outlives a call and unloading the library leaks nothing.
int live_plans = 0;

#if QUORVAL_FFTW_PRIVATE
// FFTW aborts the process when an allocation fails. The library's copy
// routes that abort here instead: the FFTW call in progress is abandoned by
// a jump back to its caller, which then runs the direct kernels. FFTW's
// state may be half-updated at that point, so it is never used again in
// this process; the twins run the direct kernels from then on.
thread_local std::jmp_buf *abandon = nullptr;
thread_local bool memory_refused = false;
std::atomic<bool> fftw_failed{false};
#endif

} // namespace

#if QUORVAL_FFTW_PRIVATE
extern "C" void *__real_fftw_kernel_malloc(std::size_t bytes);
extern "C" void *__wrap_fftw_kernel_malloc(std::size_t bytes)
{
    return memory_refused ? nullptr : __real_fftw_kernel_malloc(bytes);
}
bool fft_survives_allocation_failure() { return true; }
void refuse_fft_memory(bool refuse) { memory_refused = refuse; }
#else
bool fft_survives_allocation_failure() { return false; }
void refuse_fft_memory(bool) {}
#endif

#if QUORVAL_FFTW_PRIVATE
extern "C" [[noreturn]] void __real_fftw_assertion_failed(const char *what, int line,
                                                          const char *file);
extern "C" [[noreturn]] void __wrap_fftw_assertion_failed(const char *what, int line,
                                                          const char *file)
{
    if (abandon) {
        fftw_failed.store(true);
        std::longjmp(*abandon, 1);
    }
    __real_fftw_assertion_failed(what, line, file);
}

// Runs `call` with FFTW's aborts turned into a false return. Only C frames
// (FFTW's) lie between the jump and its target.
template <class Call>
bool without_abort(Call call)
{
    std::jmp_buf target;
    std::jmp_buf *outer = abandon;
    abandon = &target;
    const bool completed = setjmp(target) == 0;
    if (completed)
        call();
    abandon = outer;
    return completed;
}
bool fftw_usable() { return !fftw_failed.load(); }
#else
template <class Call>
bool without_abort(Call call)
{
    call();
    return true;
}
bool fftw_usable() { return true; }
#endif

namespace {

// Destroys the plans given, under the planner lock.
void destroy_plans(void *const *plans, int count)
{
    std::lock_guard<std::mutex> guard(planner_lock());
    if (!fftw_usable())
        return; // FFTW's state is suspect: the plans are left, not touched
    for (int p = 0; p < count; ++p)
        if (plans[p]) {
            fftw_destroy_plan(static_cast<fftw_plan>(plans[p]));
            if (--live_plans == 0 && QUORVAL_FFTW_PRIVATE)
                fftw_cleanup();
        }
}

// `howmany` 1-D backward transforms of length n, elements `stride` complex
// apart, transform g starting at complex index g.
fftw_plan plan_strided(std::int64_t n, std::int64_t stride, std::int64_t howmany,
                       fftw_complex *array)
{
    const int length = static_cast<int>(n);
    return fftw_plan_many_dft(1, &length, static_cast<int>(howmany), array, nullptr,
                              static_cast<int>(stride), 1, array, nullptr,
                              static_cast<int>(stride), 1, FFTW_BACKWARD, FFTW_ESTIMATE);
}

} // namespace

fft_plan::~fft_plan()
{
    void *plans[3] = {row_plan_, block_plan_, tail_plan_};
    if (row_plan_)
        destroy_plans(plans, 3);
}

bool fft_plan::create(std::int64_t rows, std::int64_t cols, int count, double *data)
{
    if (rows > INT_MAX || cols > INT_MAX || cols * count > INT_MAX)
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    rows_ = rows;
    cols_ = cols;
    count_ = count;
    guard_forks();
    std::lock_guard<std::mutex> guard(planner_lock());
    if (!fftw_usable())
        return false;
    fftw_plan row = nullptr, block = nullptr, tail = nullptr;
    const bool two_steps = rows > 1 && cols > 1;
    const std::int64_t blocks = cols / block_columns, tail_columns = cols % block_columns;
    // FFTW_ESTIMATE plans without touching the array.
    const bool planned = without_abort([&] {
        // A single row or column: the whole array is one set of 1-D transforms.
        row = plan_strided(two_steps ? cols : rows * cols, count, count, array);
        if (row && two_steps && blocks > 0)
            block = plan_strided(rows, cols * count, block_columns * count, array);
        if (row && two_steps && tail_columns > 0)
            tail = plan_strided(rows, cols * count, tail_columns * count, array);
    });
    live_plans += (row != nullptr) + (block != nullptr) + (tail != nullptr);
    row_plan_ = row;
    block_plan_ = block;
    tail_plan_ = tail;
    if (!planned || !row || (two_steps && blocks > 0 && !block) ||
        (two_steps && tail_columns > 0 && !tail))
        return false;
    row_tasks_ = two_steps ? rows : 1;
    column_tasks_ = two_steps ? blocks + (tail_columns > 0) : 0;
    return true;
}

bool fft_plan::execute_rows(double *data, std::int64_t begin, std::int64_t end) const
{
    auto *array = reinterpret_cast<fftw_complex *>(data);
    if (!fftw_usable())
        return false;
    // Every row starts a whole number of complex values from the planned
    // array, so FFTW's alignment requirement for new arrays holds.
    return without_abort([&] {
        for (std::int64_t r = begin; r < end; ++r)
            fftw_execute_dft(static_cast<fftw_plan>(row_plan_), array + r * cols_ * count_,
                             array + r * cols_ * count_);
    });
}

bool fft_plan::execute_columns(double *data, std::int64_t begin, std::int64_t end) const
{
    auto *array = reinterpret_cast<fftw_complex *>(data);
    if (!fftw_usable())
        return false;
    const std::int64_t blocks = cols_ / block_columns;
    return without_abort([&] {
        for (std::int64_t b = begin; b < end; ++b) {
            fftw_complex *first = array + b * block_columns * count_;
            fftw_execute_dft(static_cast<fftw_plan>(b < blocks ? block_plan_ : tail_plan_), first,
                             first);
        }
    });
}

#else

bool fft_survives_allocation_failure() { return false; }
void refuse_fft_memory(bool) {}

fft_plan::~fft_plan() = default;

bool fft_plan::create(std::int64_t, std::int64_t, int, double *) { return false; }

bool fft_plan::execute_rows(double *, std::int64_t, std::int64_t) const { return false; }

bool fft_plan::execute_columns(double *, std::int64_t, std::int64_t) const { return false; }

#endif

} // namespace fast
} // namespace quorval
