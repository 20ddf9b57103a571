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

// In-place backward transforms (sign +1, unnormalised) of `count` rows by
// cols row-major arrays of complex doubles, interleaved element by element:
// element (r, c) of array g sits at complex index (r * cols + c) * count + g.
// True when FFTW's own allocations can fail without ending the process
// (the library's private copy of FFTW): such a failure then makes the twins
// run the direct kernels.
bool fft_survives_allocation_failure();

// Test seam: while set on a thread, every allocation FFTW makes there fails.
void refuse_fft_memory(bool refuse);

// The transform runs in two steps that threads can share: 1-D transforms
// along every row, then along the columns in blocks of a fixed width. Each
// row and each block always runs the same plan on the same memory, so the
// result does not depend on how the steps are split. A grid with a single
// row or column is one task of the first step.
class fft_plan {
public:
    fft_plan() = default;
    ~fft_plan();
    fft_plan(const fft_plan &) = delete;
    fft_plan &operator=(const fft_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed, memory included); `data` is not modified.
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data);

    // Tasks of each step: rows, then column blocks.
    std::int64_t row_tasks() const { return row_tasks_; }
    std::int64_t column_tasks() const { return column_tasks_; }
    // Runs tasks [begin, end) of a step. False when the transform failed
    // part way (FFTW ran out of memory); `data` is then garbage.
    bool execute_rows(double *data, std::int64_t begin, std::int64_t end) const;
    bool execute_columns(double *data, std::int64_t begin, std::int64_t end) const;
    // Both steps on this thread.
    bool execute(double *data) const
    {
        return execute_rows(data, 0, row_tasks_) && execute_columns(data, 0, column_tasks_);
    }

private:
    // Columns per block: wide enough that the strided transforms read whole
    // cache lines.
    static constexpr std::int64_t block_columns = 8;
    void *row_plan_ = nullptr, *block_plan_ = nullptr, *tail_plan_ = nullptr;
    std::int64_t rows_ = 0, cols_ = 0, row_tasks_ = 0, column_tasks_ = 0;
    int count_ = 0;
};

} // namespace fast
} // namespace quorval

#endif
