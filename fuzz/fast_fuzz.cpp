// libFuzzer target for the fast twins. The input decodes into a line or a
// grid on equally spaced axes of any finite start and step (from 1e-300 to
// 1e300 in size), a seed, a term count past the direct prefix, exponents in
// [-0.4, 1.5] (constant, a ramp, or free), and a budget for the grids of one
// pass that may force the low-rank components into groups. Each call must
//   - stay inside its buffers (the sanitizers watch),
//   - give the seeded kernel's exact bits when it runs the direct kernel,
//   - and otherwise agree with the seeded kernel within the documented
//     bound, 1e-11 * 2 * (|out0| + sum |term|), times the grid factor.
#include "byte_reader.h"
#include "fast/fast_sum.h"
#include "literal.h"
#include "quorval.h"
#include "same_bits.h"
#include "fast/spreading.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quorval_fuzz::byte_reader;
using quorval_fuzz::finite;
using quorval_fuzz::twin_exponents;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fast_fuzz: %s\n", what);
    std::abort();
}

std::vector<double> axis_values(byte_reader &in, int n)
{
    const double start = in.byte() % 4 == 0 ? 0.0 : in.magnitude();
    const double step = in.magnitude();
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = start + i * step;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_reader in(data, size);
    const bool grid = in.byte() & 1;
    const std::uint32_t seed = in.u32();
    const int n_terms = quorval::fast::direct_prefix_terms + in.count(1, 600);
    const int n_x = grid ? in.count(1, 24) : 1;
    const int n_y = in.count(1, grid ? 24 : 200);
    const std::vector<double> x = grid ? axis_values(in, n_x) : std::vector<double>{0.0};
    const std::vector<double> y = axis_values(in, n_y);
    if (!finite(x) || !finite(y))
        return 0; // the axes themselves overflowed: not a finite input
    const std::size_t nodes = x.size() * y.size();
    const std::vector<double> h = twin_exponents(in, nodes);
    std::vector<double> out0(nodes);
    for (double &v : out0)
        v = in.byte() % 3 == 0 ? 0.0 : in.unit() - 0.5;

    quorval::fast::options options;
    options.force_fast = true;
    const std::size_t one = quorval::fast::component_grid_bytes(n_x, n_y);
    options.group_budget_bytes = in.byte() % 2 ? one * (1 + in.byte() % 6) : 0;

    std::vector<double> fast = out0, direct = out0, literal = out0, magnitude(nodes, 0.0);
    const int seed_int = static_cast<int>(seed);
    quorval::SplitMix64 draws(seed);
    quorval::fast::path taken;
    if (grid) {
        taken = quorval::fast_grid(seed, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                   fast.data(), options);
        core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, direct.data(), &seed_int);
        quorval_test::literal_grid(draws, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                   literal.data(), magnitude.data());
    } else {
        taken = quorval::fast_line(seed, h.data(), y.data(), n_terms, n_y, fast.data(), options);
        core_1d_seeded(h.data(), y.data(), &n_terms, &n_y, direct.data(), &seed_int);
        quorval_test::literal_line(draws, h.data(), y.data(), n_terms, n_y, literal.data(),
                                   magnitude.data());
    }
    if (taken == quorval::fast::path::direct) {
        if (!quorval_test::same_bits(fast, direct))
            fail("a fallback differs from the seeded kernel");
        return 0;
    }
    for (std::size_t j = 0; j < nodes; ++j) {
        const double factor = grid ? 2.0 * std::pow(quorval::pi, (h[j] + 1.0) * 0.5) : 1.0;
        const double bound = 1e-11 * factor * 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        if (!(std::fabs(fast[j] - direct[j]) <= bound))
            fail("the fast sum is outside its bound");
    }
    return 0;
}
