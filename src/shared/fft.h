// The FFTs behind the fast twins and the remainder: in-place backward
// transforms of interleaved arrays, split into steps that a thread team
// shares without changing a bit. Built with FFTW 3 when it is found; without
// it fft_available is false and the twins run the direct kernels.
#ifndef QUORVAL_FFT_H
#define QUORVAL_FFT_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorval {

class thread_team;


#if QUORVAL_HAVE_FFTW
constexpr bool fft_available = true;
#else
constexpr bool fft_available = false;
#endif

// True when FFTW's own allocations can fail without ending the process
// (the library's private copy of FFTW): such a failure then makes the twins
// run the direct kernels.
bool fft_survives_allocation_failure();

// Test seam: while set on a thread, every allocation FFTW makes there fails.
void refuse_fft_memory(bool refuse);

// In-place backward transforms (sign +1, unnormalised) of `count` rows by
// cols row-major arrays of complex doubles, interleaved element by element:
// element (r, c) of array g sits at complex index r * pitch + c * count + g.
//
// Grids with both sides at least fft_split_size (fft_split) run in two steps
// that threads can share: 1-D transforms along every row, then along the
// columns in blocks of block_columns (the last block also takes the columns
// left over). Each row and each block always runs the same plan on the same
// memory, so the result does not depend on how the steps are split among
// threads, nor on which column blocks a caller leaves out (those whose
// output it never reads). These steps give exactly the bits of FFTW's own
// plan of the whole 2-D transform (FftSplit in tests/fast_team_test.cpp),
// whose rows and columns it plans the same way at these sizes; the pitch
// between rows may then exceed cols * count (which keeps the column step
// from striding by a power of two, which the caches punish). Smaller grids,
// where FFTW picks other codelets for a whole grid than for one row, run
// that single plan of the whole transform: one task (row 0, no column
// blocks), the pitch cols * count.
constexpr std::int64_t fft_split_size = 256;
bool fft_split(std::int64_t rows, std::int64_t cols);

// The backward transform (sign +1, unnormalised) of `count` Hermitian
// grids of rows by cols, given as their halves: columns 0 ... cols / 2 of
// every row, element (r, c) of grid g at complex index r * pitch + c *
// count + g of `data`. The result is real. It runs in two steps that
// threads can share: 1-D transforms down the half's columns, in blocks of
// block_columns (the last one also takes the columns left over; one block
// of all of them where the grid is not fft_split), then the rows wanted
// four at a time: each pair of them one complex transform of the first row
// plus i times the second, both written out in full from their halves, the
// two pairs side by side in a scratch area of the thread's own, one run of
// transforms, whose results stay there (group_row) for the caller to
// read before the thread's next group. Each block and each group of rows
// always runs the same plan, so the result does not depend on how the
// steps are shared; a row's values do depend on the rows it is grouped
// with, in the last bits, so callers group rows in a fixed order.
//
// Where only the first `live` columns of the half hold values (a multiple
// of block_columns below cols / 2), the column step takes only their blocks
// and the rows read only those columns: the rest are taken as zeros, never
// read. (FFTW's own in-place real transforms take many times longer to plan
// than a complex plan, and the plans are made afresh for every call, so on
// small grids the planning alone would be a large share of the call; so
// would a single transform of one row, which is why the rows go two at a
// time, side by side.)
class real_half_plan {
public:
    real_half_plan() = default;
    ~real_half_plan();
    real_half_plan(const real_half_plan &) = delete;
    real_half_plan &operator=(const real_half_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed, memory included); `data` and `scratch` are not
    // modified. The pitch must hold the columns a row stores (all of the
    // half, or the live ones), and every row and scratch row passed later
    // must be aligned as these are (rows an even pitch apart, scratch rows
    // whole multiples of 64 bytes apart).
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data,
                std::int64_t pitch, double *scratch);
    // Rows a group holds, and the bytes of one thread's scratch area.
    static constexpr int rows_per_group = 4;
    static std::size_t scratch_bytes(std::int64_t cols, int count)
    {
        return 8 * rows_per_group * static_cast<std::size_t>(cols) * static_cast<std::size_t>(count);
    }

    std::int64_t column_tasks() const { return column_tasks_; }
    static constexpr std::int64_t block_columns = 8;
    // The column blocks that hold the half's first `live` columns.
    std::int64_t column_tasks(std::int64_t live) const
    {
        return std::min(column_tasks_, (live + block_columns - 1) / block_columns);
    }
    // One task of a step on this thread. False when the transform failed
    // part way (FFTW ran out of memory); `data` is then garbage. A group
    // lists rows_per_group rows, -1 where fewer are left; it reads columns
    // [0, live) of their halves (all of them: cols / 2 + 1).
    bool execute_column_block(double *data, std::int64_t block) const;
    bool execute_row_group(const double *data, const std::int64_t *rows, double *scratch,
                           std::int64_t live) const;
    // The real value at cell k of component g of the group's r-th row, once
    // execute_row_group has run: group_row(scratch, r)[k * group_step() + 2 * g].
    const double *group_row(const double *scratch, int r) const
    {
        return scratch + 2 * (r / 2) * count_ + r % 2;
    }
    std::int64_t group_step() const { return rows_per_group * count_; }

private:
    void *block_plan_ = nullptr, *tail_plan_ = nullptr, *row_plan_ = nullptr;
    std::int64_t cols_ = 0, pitch_ = 0, column_tasks_ = 0;
    int count_ = 0;
};

class fft_plan {
public:
    fft_plan() = default;
    ~fft_plan();
    fft_plan(const fft_plan &) = delete;
    fft_plan &operator=(const fft_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed, memory included, or a pitch other than cols *
    // count on a grid that is not split); `data` is not modified. A pitch of
    // 0 is cols * count. `paired` transforms only the even-numbered arrays
    // (0, 2, ...), for a caller that has packed each pair of arrays into the
    // first of them, A's Hermitian part plus i times B's, and reads only
    // real parts.
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data,
                std::int64_t pitch = 0, bool paired = false);
    // One row of `count` arrays that lie apart, array g at complex index
    // g * array_stride, the even-numbered ones transformed (paired), each by itself: one task
    // of the first step per transformed array, no column blocks. Strided
    // through cells that interleave many components, FFTW's long 1-D
    // transforms run far slower than on arrays of their own.
    bool create_arrays(std::int64_t cols, int count, double *data, std::int64_t array_stride);

    // Rows of the first step (1 for a single plan of the whole transform)
    // and column blocks of the second (0 then).
    std::int64_t row_tasks() const { return row_tasks_; }
    std::int64_t column_tasks() const { return column_tasks_; }
    // The column block that holds column c.
    std::int64_t column_block(std::int64_t c) const
    {
        return std::min(c / block_columns_, column_tasks_ - 1);
    }
    // One task of a step on this thread. False when the transform failed
    // part way (FFTW ran out of memory); `data` is then garbage.
    bool execute_row(double *data, std::int64_t row) const;
    bool execute_column_block(double *data, std::int64_t block) const;
    // The whole transform, shared among up to fast_threads() threads when it
    // is large enough to gain from them.
    bool execute(double *data) const;
    // The whole transform on a team already running, which every member
    // calls: the rows, a sync, the column blocks, a sync. `failed` is set
    // where a step failed part way.
    void execute_shared(double *data, thread_team &team, std::atomic<bool> &failed) const;

private:
    void *row_plan_ = nullptr, *block_plan_ = nullptr, *tail_plan_ = nullptr;
    std::int64_t rows_ = 0, cols_ = 0, pitch_ = 0, row_tasks_ = 0, column_tasks_ = 0;
    static constexpr std::int64_t block_columns_ = 8;
    int count_ = 0;
};

} // namespace quorval

#endif
