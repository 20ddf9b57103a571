// libFuzzer target for the remainders. The input decodes into a line (even
// spacing at any offset, or scattered points, some repeated) or a grid, of
// any finite coordinates from 1e-300 to 1e300 in size, exponents in
// [-0.2, 2.2] (constant, a ramp, or free), a term count from none to 10^5
// and a seed. Each call must
//   - stay inside its buffers (the sanitizers watch),
//   - return a status the header names,
//   - add only finite values when it says it added them,
//   - and leave out exactly as it was on any other status.
#include "byte_reader.h"
#include "quorval.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using quorval_fuzz::byte_reader;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "remainder_fuzz: %s\n", what);
    std::abort();
}

std::vector<double> coordinates(byte_reader &in, int n)
{
    const double start = in.byte() % 4 == 0 ? 0.0 : in.magnitude();
    const double step = in.magnitude();
    const bool scattered = in.byte() % 5 == 0;
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] =
            scattered ? start + step * in.symmetric(0.0, 4.0) : start + i * step;
    return v;
}

std::vector<double> exponents(byte_reader &in, std::size_t n)
{
    const int kind = in.byte() % 3;
    const double low = in.symmetric(1.0, 1.2), high = in.symmetric(1.0, 1.2);
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = kind == 0   ? low
               : kind == 1 ? low + (high - low) * static_cast<double>(i) / static_cast<double>(n)
                           : in.symmetric(1.0, 1.2);
    return h;
}

bool finite(const std::vector<double> &v)
{
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

void check(int status, const std::vector<double> &before, const std::vector<double> &after)
{
    if (status < QUORVAL_ADDED || status > QUORVAL_NOT_FINITE)
        fail("a status the header does not name");
    if (status == QUORVAL_ADDED) {
        if (!finite(after))
            fail("added a non-finite value");
        return;
    }
    if (std::memcmp(before.data(), after.data(), before.size() * sizeof(double)) != 0)
        fail("out changed on a failure");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_reader in(data, size);
    const bool grid = in.byte() & 1;
    const int seed = static_cast<int>(in.u32());
    const int terms_kind = in.byte() % 4;
    const int n_terms = terms_kind == 0 ? 0 : terms_kind == 1 ? in.count(1, 64) : in.count(1, 100000);
    const int n_x = grid ? in.count(1, 40) : 1;
    const int n_y = in.count(1, grid ? 40 : 1300);
    const std::vector<double> x = coordinates(in, n_x), y = coordinates(in, n_y);
    if (!finite(x) || !finite(y))
        return 0; // the coordinates themselves overflowed: not a finite input
    const std::size_t nodes = grid ? x.size() * y.size() : y.size();
    const std::vector<double> h = exponents(in, nodes);
    std::vector<double> out(nodes);
    for (double &v : out)
        v = in.byte() % 3 == 0 ? 0.0 : in.unit() - 0.5;
    const std::vector<double> before = out;
    const int status =
        grid ? core_2d_remainder(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, out.data(),
                                 &seed)
             : core_1d_remainder(h.data(), y.data(), &n_terms, &n_y, out.data(), &seed);
    check(status, before, out);
    return 0;
}
