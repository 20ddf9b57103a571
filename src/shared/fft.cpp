#include "fft.h"

#if QUORVAL_HAVE_FFTW
#include <climits>
#include <fftw3.h>
#include <mutex>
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

} // namespace

fft_plan::~fft_plan()
{
    if (plan_) {
        std::lock_guard<std::mutex> guard(planner_lock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
}

bool fft_plan::create(std::int64_t rows, std::int64_t cols, int count, double *data)
{
    if (rows > INT_MAX || cols > INT_MAX)
        return false;
    auto *array = reinterpret_cast<fftw_complex *>(data);
    const int shape[2] = {static_cast<int>(rows), static_cast<int>(cols)};
    std::lock_guard<std::mutex> guard(planner_lock());
    // FFTW_ESTIMATE plans without touching the array.
    plan_ = fftw_plan_many_dft(2, shape, count, array, nullptr, count, 1, array, nullptr, count, 1,
                               FFTW_BACKWARD, FFTW_ESTIMATE);
    return plan_ != nullptr;
}

void fft_plan::execute(double *data) const
{
    auto *array = reinterpret_cast<fftw_complex *>(data);
    fftw_execute_dft(static_cast<fftw_plan>(plan_), array, array);
}

#else

fft_plan::~fft_plan() = default;

bool fft_plan::create(std::int64_t, std::int64_t, int, double *) { return false; }

void fft_plan::execute(double *) const {}

#endif

} // namespace fast
} // namespace quorval
