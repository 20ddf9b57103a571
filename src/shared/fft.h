// The complex FFT behind the fast twins. Built with FFTW 3 when it is found;
// without it fft_available is false and the twins run the direct kernels.
#ifndef QUORVAL_FFT_H
#define QUORVAL_FFT_H

#include <cstdint>

namespace quorval {
namespace fast {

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
// element (r, c) of array g sits at complex index r * pitch + c * count + g,
// the pitch between rows at least cols * count (more keeps the column step
// from striding by a power of two, which the caches punish).
//
// The transform runs in two steps that threads can share: 1-D transforms
// along every row, then along the columns in blocks of block_columns. Each
// row and each block always runs the same plan on the same memory, so the
// result does not depend on how the steps are split among threads, nor on
// which rows or blocks a caller leaves out: a row known to be all zeros
// transforms to zeros and may be skipped, and column blocks whose output is
// never read need not run. A grid with a single row or column is one 1-D
// transform (row 0, no column blocks).
class fft_plan {
public:
    fft_plan() = default;
    ~fft_plan();
    fft_plan(const fft_plan &) = delete;
    fft_plan &operator=(const fft_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed, memory included); `data` is not modified. A pitch
    // of 0 is cols * count. With `through_scratch` the column step copies
    // each block into a scratch array of scratch_bytes() (one per thread),
    // transforms it there contiguously and copies it back: three times
    // quicker than strided transforms on grids larger than the caches.
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data,
                std::int64_t pitch = 0, bool through_scratch = false);

    // Rows of the first step (1 for a single 1-D transform) and column
    // blocks of the second (0 then); block b holds columns
    // [b * block_columns(), min(cols, (b + 1) * block_columns())).
    std::int64_t row_tasks() const { return row_tasks_; }
    std::int64_t column_tasks() const { return column_tasks_; }
    std::int64_t block_columns() const { return block_columns_; }
    std::size_t scratch_bytes() const;
    // One task of a step on this thread. False when the transform failed
    // part way (FFTW ran out of memory); `data` is then garbage. A block run
    // through `scratch` (a plan made with through_scratch) writes back only
    // rows [0, low_end) and [high_begin, rows), the others left garbage.
    bool execute_row(double *data, std::int64_t row) const;
    bool execute_column_block(double *data, std::int64_t block) const;
    bool execute_column_block(double *data, std::int64_t block, double *scratch,
                              std::int64_t low_end, std::int64_t high_begin) const;
    // The whole transform, shared among up to fast_threads() threads when it
    // is large enough to gain from them (a plan made without scratch).
    bool execute(double *data) const;

private:
    void *row_plan_ = nullptr, *block_plan_ = nullptr, *tail_plan_ = nullptr;
    std::int64_t rows_ = 0, cols_ = 0, pitch_ = 0, row_tasks_ = 0, column_tasks_ = 0;
    std::int64_t block_columns_ = 8;
    int count_ = 0;
    bool scratch_ = false;
};

} // namespace fast
} // namespace quorval

#endif
