// Portable path, for builds without SLEEF: one lane at a time with the
// standard library's functions. Its last bits follow the C runtime (glibc
// even picks FMA variants by CPU), so it is exact to the series but not
// bit-reproducible across machines.
#include <cmath>

namespace quorval {
namespace portable {

struct V {
    using reg = double;
    static constexpr int width = 1;
    static reg load(const double *p) { return *p; }
    static void store(double *p, reg v) { *p = v; }
    static reg set1(double v) { return v; }
    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg exp(reg v) { return std::exp(v); }
    static reg log(reg v) { return std::log(v); }
    static void sincos_u10(reg v, reg &s, reg &c)
    {
        s = std::sin(v);
        c = std::cos(v);
    }
    static void sincos(reg v, reg &s, reg &c)
    {
        s = std::sin(v);
        c = std::cos(v);
    }
};

} // namespace portable
} // namespace quorval

#define QUORVAL_TARGET portable
#include "direct/kernel_body.h"

namespace quorval {

static bool portable_supported() { return true; }

extern constexpr kernel_set baseline_kernels = portable::path_kernels(portable_supported);

} // namespace quorval
