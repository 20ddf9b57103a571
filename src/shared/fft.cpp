#include "fft.h"

#include "threads.h"

#include <algorithm>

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

bool fft_plan::create(std::int64_t rows, std::int64_t cols, int count, double *data,
                      std::int64_t pitch, bool through_scratch)
{
    if (pitch == 0)
        pitch = cols * count;
    const bool two_steps = rows > 1 && cols > 1;
    if (rows > INT_MAX || cols > INT_MAX || pitch < cols * count || pitch > INT_MAX ||
        (!two_steps && rows * cols > INT_MAX))
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    rows_ = rows;
    cols_ = cols;
    pitch_ = pitch;
    count_ = count;
    scratch_ = through_scratch && two_steps;
    // Through scratch: blocks of up to 32 columns whose copy holds about
    // 32 Ki complex values (512 KiB, an L2 cache); strided: 8 columns, wide
    // enough that the transforms read whole cache lines.
    block_columns_ = scratch_ ? std::clamp<std::int64_t>((std::int64_t(1) << 15) / (count * rows),
                                                         1, 32)
                              : 8;
    guard_forks();
    std::lock_guard<std::mutex> guard(planner_lock());
    if (!fftw_usable())
        return false;
    fftw_plan row = nullptr, block = nullptr, tail = nullptr;
    const std::int64_t blocks = cols / block_columns_, tail_columns = cols % block_columns_;
    // The column plans: strided in place, or contiguous in the scratch
    // (transform g of a block at offset g * rows, planned on `data`, which
    // shares the scratch's alignment).
    auto columns = [&](std::int64_t width) {
        if (!scratch_)
            return plan_strided(rows, pitch, width * count, array);
        const int length = static_cast<int>(rows);
        return fftw_plan_many_dft(1, &length, static_cast<int>(width * count), array, nullptr, 1,
                                  length, array, nullptr, 1, length, FFTW_BACKWARD,
                                  FFTW_ESTIMATE);
    };
    // FFTW_ESTIMATE plans without touching the array.
    const bool planned = without_abort([&] {
        if (!two_steps) // a single row or column: one set of 1-D transforms
            row = plan_strided(rows * cols, rows == 1 ? count : pitch, count, array);
        else
            row = plan_strided(cols, count, count, array);
        if (row && two_steps && blocks > 0)
            block = columns(block_columns_);
        if (row && two_steps && tail_columns > 0)
            tail = columns(tail_columns);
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

std::size_t fft_plan::scratch_bytes() const
{
    return scratch_ ? 16 * static_cast<std::size_t>(block_columns_ * count_ * rows_) : 0;
}

bool fft_plan::execute_row(double *data, std::int64_t row) const
{
    if (!fftw_usable())
        return false;
    // Every row starts a whole number of complex values from the planned
    // array, so FFTW's alignment requirement for new arrays holds.
    fftw_complex *first = reinterpret_cast<fftw_complex *>(data) + row * pitch_;
    return without_abort(
        [&] { fftw_execute_dft(static_cast<fftw_plan>(row_plan_), first, first); });
}

bool fft_plan::execute_column_block(double *data, std::int64_t block) const
{
    if (!fftw_usable() || scratch_)
        return false;
    fftw_complex *first = reinterpret_cast<fftw_complex *>(data) + block * block_columns_ * count_;
    const bool whole = (block + 1) * block_columns_ <= cols_;
    return without_abort([&] {
        fftw_execute_dft(static_cast<fftw_plan>(whole ? block_plan_ : tail_plan_), first, first);
    });
}

bool fft_plan::execute_column_block(double *data, std::int64_t block, double *scratch,
                                    std::int64_t low_end, std::int64_t high_begin) const
{
    if (!scratch_)
        return execute_column_block(data, block);
    if (!fftw_usable())
        return false;
    const bool whole = (block + 1) * block_columns_ <= cols_;
    const std::int64_t width = (whole ? block_columns_ : cols_ - block * block_columns_) * count_;
    const double *source = data + 2 * block * block_columns_ * count_;
    for (std::int64_t r = 0; r < rows_; ++r) {
        const double *row = source + 2 * r * pitch_;
        for (std::int64_t g = 0; g < width; ++g) {
            scratch[2 * (g * rows_ + r)] = row[2 * g];
            scratch[2 * (g * rows_ + r) + 1] = row[2 * g + 1];
        }
    }
    auto *array = reinterpret_cast<fftw_complex *>(scratch);
    if (!without_abort([&] {
            fftw_execute_dft(static_cast<fftw_plan>(whole ? block_plan_ : tail_plan_), array,
                             array);
        }))
        return false;
    double *target = data + 2 * block * block_columns_ * count_;
    auto copy_back = [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            double *row = target + 2 * r * pitch_;
            for (std::int64_t g = 0; g < width; ++g) {
                row[2 * g] = scratch[2 * (g * rows_ + r)];
                row[2 * g + 1] = scratch[2 * (g * rows_ + r) + 1];
            }
        }
    };
    copy_back(0, std::min(low_end, rows_));
    copy_back(std::max(high_begin, std::min(low_end, rows_)), rows_);
    return true;
}

bool fft_plan::execute(double *data) const
{
    // Below this many complex values a transform takes well under a
    // millisecond: threads would cost more than they save.
    constexpr std::int64_t threaded_size = std::int64_t(1) << 16;
    const int threads = row_tasks_ > 1 && rows_ * cols_ * count_ >= threaded_size
                            ? static_cast<int>(std::min<std::int64_t>(fast_threads(), rows_))
                            : 1;
    std::atomic<bool> failed{false};
    auto work = [&](int, thread_team &team) {
        std::int64_t task;
        while (team.take(row_tasks_, task))
            if (!execute_row(data, task))
                failed.store(true);
        team.sync();
        while (team.take(column_tasks_, task))
            if (!execute_column_block(data, task))
                failed.store(true);
    };
    thread_team::run(threads, work);
    return !failed.load();
}

#else

bool fft_survives_allocation_failure() { return false; }
void refuse_fft_memory(bool) {}

fft_plan::~fft_plan() = default;

bool fft_plan::create(std::int64_t, std::int64_t, int, double *, std::int64_t, bool)
{
    return false;
}

std::size_t fft_plan::scratch_bytes() const { return 0; }

bool fft_plan::execute_row(double *, std::int64_t) const { return false; }

bool fft_plan::execute_column_block(double *, std::int64_t) const { return false; }

bool fft_plan::execute_column_block(double *, std::int64_t, double *, std::int64_t,
                                    std::int64_t) const
{
    return false;
}

bool fft_plan::execute(double *) const { return false; }

#endif

} // namespace fast
} // namespace quorval
