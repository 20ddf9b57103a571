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

class fft_plan {
public:
    fft_plan() = default;
    ~fft_plan();
    fft_plan(const fft_plan &) = delete;
    fft_plan &operator=(const fft_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed, memory included); `data` is not modified.
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data);
    // False when the transform failed part way (FFTW ran out of memory);
    // `data` is then garbage.
    bool execute(double *data) const;

private:
    void *plan_ = nullptr;
};

} // namespace fast
} // namespace quorval

#endif
