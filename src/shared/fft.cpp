#include "shared/fft.h"

#include "shared/threads.h"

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

bool fft_split(std::int64_t rows, std::int64_t cols)
{
    return rows >= fft_split_size && cols >= fft_split_size;
}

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

// Makes the plans `make` sets (a row, a block and a tail plan, each left
// null where not needed) under the planner lock, counting those made, and
// stores them; false where FFTW is unusable or aborted while planning.
template <class Make>
bool make_plans(void *&row_plan, void *&block_plan, void *&tail_plan, Make make)
{
    guard_forks();
    std::lock_guard<std::mutex> guard(planner_lock());
    if (!fftw_usable())
        return false;
    fftw_plan row = nullptr, block = nullptr, tail = nullptr;
    const bool planned = without_abort([&] { make(row, block, tail); });
    live_plans += (row != nullptr) + (block != nullptr) + (tail != nullptr);
    row_plan = row;
    block_plan = block;
    tail_plan = tail;
    return planned;
}

// The planner's flags for a separate array's 1-D transform of length n.
// For a power of two from 4096 to 32 768, FFTW_ESTIMATE picks a plan that
// copies the data through buffers, which runs markedly slower than the plan
// it makes without them (FFTW 3.3.10); below and above that range, and for
// other lengths, the buffered plans were as fast or faster, and so was the
// whole-line plan of a single component. The plan depends on n alone, so
// the bits do too.
unsigned contiguous_flags(std::int64_t n)
{
    const bool power_of_two = (n & (n - 1)) == 0;
    return FFTW_ESTIMATE | (power_of_two && n >= 4096 && n <= 32768 ? FFTW_NO_BUFFERING : 0u);
}

// `howmany` 1-D backward transforms of length n, elements `stride` complex
// apart, transform g starting at complex index g * step.
fftw_plan plan_strided(std::int64_t n, std::int64_t stride, std::int64_t howmany,
                       fftw_complex *array, int step = 1, unsigned flags = FFTW_ESTIMATE)
{
    const int length = static_cast<int>(n);
    return fftw_plan_many_dft(1, &length, static_cast<int>(howmany), array, nullptr,
                              static_cast<int>(stride), step, array, nullptr,
                              static_cast<int>(stride), step, FFTW_BACKWARD, flags);
}

// 1-D backward transforms of length n, elements `stride` complex apart, one
// for each of `columns` columns (`count` complex apart) and each of their
// `slots` transformed components (every second one).
fftw_plan plan_column_pairs(std::int64_t n, std::int64_t stride, std::int64_t columns, int count,
                            int slots, fftw_complex *array)
{
    fftw_iodim length{static_cast<int>(n), static_cast<int>(stride), static_cast<int>(stride)};
    fftw_iodim across[2] = {{static_cast<int>(columns), count, count}, {slots, 2, 2}};
    return fftw_plan_guru_dft(1, &length, 2, across, array, array, FFTW_BACKWARD, FFTW_ESTIMATE);
}

// Column block `block` of `blocks` from `data`, each block_columns columns of
// `count` interleaved arrays apart: the last one takes the left-over columns
// too, through its own plan where there are any. Blocks lie whole numbers
// of 32 bytes apart, as the pitch keeps rows, so FFTW's alignment for new
// arrays holds.
bool execute_block(void *block_plan, void *tail_plan, std::int64_t blocks,
                   std::int64_t block_columns, int count, double *data, std::int64_t block)
{
    if (!fftw_usable())
        return false;
    fftw_complex *first = reinterpret_cast<fftw_complex *>(data) + block * block_columns * count;
    const bool last = block == blocks - 1 && tail_plan;
    return without_abort([&] {
        fftw_execute_dft(static_cast<fftw_plan>(last ? tail_plan : block_plan), first, first);
    });
}

} // namespace

fft_plan::~fft_plan()
{
    void *plans[3] = {row_plan_, block_plan_, tail_plan_};
    if (row_plan_)
        destroy_plans(plans, 3);
}

bool fft_plan::create(std::int64_t rows, std::int64_t cols, int count, double *data,
                      std::int64_t pitch, bool paired)
{
    if (pitch == 0)
        pitch = cols * count;
    const bool split = fft_split(rows, cols);
    if (rows > INT_MAX || cols > INT_MAX || pitch < cols * count || pitch > INT_MAX ||
        (!split && pitch != cols * count))
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    rows_ = rows;
    cols_ = cols;
    pitch_ = pitch;
    count_ = count;
    paired = paired && count > 1;
    const int slots = paired ? (count + 1) / 2 : count, step = paired ? 2 : 1;
    // Blocks of block_columns_ columns, the last one taking the columns left
    // over as well: no block is a single transform, which FFTW may plan
    // otherwise than the same transform among others.
    const std::int64_t blocks = split ? cols / block_columns_ : 0;
    const std::int64_t tail_columns = split ? block_columns_ + cols % block_columns_ : 0;
    // FFTW_ESTIMATE plans without touching the array.
    auto make = [&](fftw_plan &row, fftw_plan &block, fftw_plan &tail) {
        if (!split) {
            // The whole transform in one plan (what FFTW's planner makes of
            // it for small grids differs from the two steps in the last bits).
            const int shape[2] = {static_cast<int>(rows), static_cast<int>(cols)};
            row = fftw_plan_many_dft(2, shape, slots, array, nullptr, count, step, array, nullptr,
                                     count, step, FFTW_BACKWARD, FFTW_ESTIMATE);
            return;
        }
        row = plan_strided(cols, count, slots, array, step);
        auto columns = [&](std::int64_t how_many) {
            return paired ? plan_column_pairs(rows, pitch, how_many, count, slots, array)
                          : plan_strided(rows, pitch, how_many * count, array);
        };
        if (row && blocks > 1)
            block = columns(block_columns_);
        if (row && tail_columns > block_columns_)
            tail = columns(tail_columns);
    };
    const bool planned = make_plans(row_plan_, block_plan_, tail_plan_, make);
    if (!planned || !row_plan_ || (blocks > 1 && !block_plan_) ||
        (tail_columns > block_columns_ && !tail_plan_))
        return false;
    row_tasks_ = split ? rows : 1;
    column_tasks_ = blocks;
    return true;
}

real_half_plan::~real_half_plan()
{
    void *plans[3] = {row_plan_, block_plan_, tail_plan_};
    if (row_plan_)
        destroy_plans(plans, 3);
}

bool real_half_plan::create(std::int64_t rows, std::int64_t cols, int count, double *data,
                            std::int64_t pitch, double *scratch)
{
    const std::int64_t columns = cols / 2 + 1;
    if (rows > INT_MAX || cols * count > INT_MAX || pitch > INT_MAX || pitch % 2 != 0 ||
        columns < block_columns)
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    cols_ = cols;
    pitch_ = pitch;
    count_ = count;
    // Grids too small to split take all their columns in one block: each
    // call plans afresh, and on small grids planning many blocks would cost
    // more than transforming them.
    const bool split = fft_split(rows, cols);
    const std::int64_t blocks = split ? columns / block_columns : 1;
    const std::int64_t tail_columns =
        split ? block_columns + columns % block_columns : columns;
    const bool own_tail = tail_columns > block_columns;
    // FFTW_ESTIMATE plans without touching the arrays. A block's columns
    // and their components lie side by side: one run of transforms.
    auto make = [&](fftw_plan &row, fftw_plan &block, fftw_plan &tail) {
        row = plan_strided(cols, rows_per_group / 2 * count, rows_per_group / 2 * count,
                           reinterpret_cast<fftw_complex *>(scratch));
        if (row && (blocks > 1 || !own_tail))
            block = plan_strided(rows, pitch, block_columns * count, array);
        if (row && own_tail)
            tail = plan_strided(rows, pitch, tail_columns * count, array);
    };
    const bool planned = make_plans(row_plan_, block_plan_, tail_plan_, make);
    if (!planned || !row_plan_ || ((blocks > 1 || !own_tail) && !block_plan_) ||
        (own_tail && !tail_plan_))
        return false;
    column_tasks_ = blocks;
    return true;
}

bool real_half_plan::execute_column_block(double *data, std::int64_t block) const
{
    return execute_block(block_plan_, tail_plan_, column_tasks_, block_columns, count_, data,
                         block);
}

bool real_half_plan::execute_row_group(const double *data, const std::int64_t *rows,
                                       double *scratch, std::int64_t live) const
{
    if (!fftw_usable())
        return false;
    constexpr int pairs = rows_per_group / 2;
    const std::int64_t half = cols_ / 2, width = pairs * count_;
    live = std::min(live, half + 1);
    auto row = [&](int r) { return rows[r] >= 0 ? data + 2 * rows[r] * pitch_ : nullptr; };
    // Each row in full from its half, X(k) = conj X(cols - k) beyond it, the
    // first of a pair plus i times the second, cell k of pair p at complex
    // index (k * pairs + p) * count; a pair without rows transforms zeros,
    // and so do the cells whose half cell lies beyond `live`.
    const std::int64_t mirrored_from = std::max(live, cols_ - live + 1);
    for (int p = 0; p < pairs; ++p) {
        const double *a = row(2 * p), *b = row(2 * p + 1);
        auto expand = [&](std::int64_t k, std::int64_t from, double sign) {
            double *z = scratch + 2 * (k * width + p * count_);
            for (int g = 0; g < count_; ++g) {
                const double a_re = a ? a[2 * (from + g)] : 0.0;
                const double a_im = a ? sign * a[2 * (from + g) + 1] : 0.0;
                const double b_re = b ? b[2 * (from + g)] : 0.0;
                const double b_im = b ? sign * b[2 * (from + g) + 1] : 0.0;
                z[2 * g] = a_re - b_im;
                z[2 * g + 1] = a_im + b_re;
            }
        };
        for (std::int64_t k = 0; k < live; ++k)
            expand(k, k * count_, 1.0);
        for (std::int64_t k = live; k < mirrored_from; ++k)
            std::fill_n(scratch + 2 * (k * width + p * count_), 2 * count_, 0.0);
        for (std::int64_t k = mirrored_from; k < cols_; ++k)
            expand(k, (cols_ - k) * count_, -1.0);
    }
    auto *z = reinterpret_cast<fftw_complex *>(scratch);
    return without_abort([&] { fftw_execute_dft(static_cast<fftw_plan>(row_plan_), z, z); });
}

bool fft_plan::create_arrays(std::int64_t cols, int count, double *data,
                             std::int64_t array_stride)
{
    if (cols > INT_MAX || count < 2 || array_stride < cols)
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    const int slots = (count + 1) / 2;
    // Task p transforms array 2p, 2p * array_stride complex values on: a
    // whole number of 32 bytes, so FFTW's alignment for new arrays holds.
    rows_ = slots;
    cols_ = cols;
    pitch_ = 2 * array_stride;
    count_ = 1;
    auto make = [&](fftw_plan &row, fftw_plan &, fftw_plan &) {
        row = plan_strided(cols, 1, 1, array, 1, contiguous_flags(cols));
    };
    const bool planned = make_plans(row_plan_, block_plan_, tail_plan_, make);
    if (!planned || !row_plan_)
        return false;
    row_tasks_ = slots;
    column_tasks_ = 0;
    return true;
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
    return execute_block(block_plan_, tail_plan_, column_tasks_, block_columns_, count_, data,
                         block);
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
    auto work = [&](int, thread_team &team) { execute_shared(data, team, failed); };
    thread_team::run(threads, work);
    return !failed.load();
}

void fft_plan::execute_shared(double *data, thread_team &team, std::atomic<bool> &failed) const
{
    std::int64_t task;
    while (team.take(row_tasks_, task))
        if (!execute_row(data, task))
            failed.store(true);
    team.sync();
    while (team.take(column_tasks_, task))
        if (!execute_column_block(data, task))
            failed.store(true);
    team.sync();
}

#else

bool fft_survives_allocation_failure() { return false; }
void refuse_fft_memory(bool) {}

fft_plan::~fft_plan() = default;

bool fft_plan::create(std::int64_t, std::int64_t, int, double *, std::int64_t, bool)
{
    return false;
}

bool fft_plan::create_arrays(std::int64_t, int, double *, std::int64_t) { return false; }

real_half_plan::~real_half_plan() = default;

bool real_half_plan::create(std::int64_t, std::int64_t, int, double *, std::int64_t, double *)
{
    return false;
}

bool real_half_plan::execute_column_block(double *, std::int64_t) const { return false; }

bool real_half_plan::execute_row_group(const double *, const std::int64_t *, double *,
                                       std::int64_t) const
{
    return false;
}

bool fft_plan::execute_row(double *, std::int64_t) const { return false; }

bool fft_plan::execute_column_block(double *, std::int64_t) const { return false; }

bool fft_plan::execute(double *) const { return false; }

void fft_plan::execute_shared(double *, thread_team &, std::atomic<bool> &failed) const
{
    failed.store(true);
}

#endif

} // namespace quorval
