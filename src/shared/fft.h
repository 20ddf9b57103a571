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
class fft_plan {
public:
    fft_plan() = default;
    ~fft_plan();
    fft_plan(const fft_plan &) = delete;
    fft_plan &operator=(const fft_plan &) = delete;

    // False when the transform cannot be planned (no FFT in this build, or
    // the planner failed); `data` is not modified.
    bool create(std::int64_t rows, std::int64_t cols, int count, double *data);
    void execute(double *data) const;

private:
    void *plan_ = nullptr;
};

} // namespace fast
} // namespace quorval

#endif
