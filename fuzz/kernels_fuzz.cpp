// libFuzzer target for both kernels. The input decodes into a kernel, a
// seed, bounded counts (a few of them <= 0) and finite doubles: exponents
// in [-0.4, 1.5], coordinates and initial outputs in [-10, 10]. Every array
// is its own heap block of exactly the counted size, so the sanitizers see
// any access past it. Each call must
//   - give, on every path this CPU runs, the bits of the baseline path,
//   - give the bits of its path through the exported function,
//   - leave `out` untouched when there are no terms,
//   - give only finite values.
#include "direct/kernels.h"
#include "byte_reader.h"
#include "quorval.h"
#include "same_bits.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quorval_fuzz::byte_reader;

double exponent(byte_reader &in) { return in.symmetric(0.55, 0.95); }
double coordinate(byte_reader &in) { return in.symmetric(0.0, 10.0); }

std::size_t length(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Exponents for `n` points: all equal (one shared damping table), drawn from
// a palette of four (runs of equal and of unequal values), or free.
std::vector<double> exponents(byte_reader &in, std::size_t n)
{
    std::vector<double> h(n);
    const int mode = in.byte() % 3;
    if (mode == 0) {
        const double value = exponent(in);
        for (double &v : h)
            v = value;
    } else if (mode == 1) {
        const double palette[4] = {exponent(in), exponent(in), exponent(in), exponent(in)};
        for (std::size_t j = 0; j < n;) {
            const double value = palette[in.byte() % 4];
            const std::size_t run = 1 + in.byte() % 24;
            for (std::size_t r = 0; r < run && j < n; ++r, ++j)
                h[j] = value;
        }
    } else {
        for (double &v : h)
            v = exponent(in);
    }
    return h;
}

std::vector<double> coordinates(byte_reader &in, std::size_t n)
{
    std::vector<double> c(n);
    for (double &v : c)
        v = coordinate(in);
    return c;
}

[[noreturn]] void fail(const char *what, const char *path)
{
    std::fprintf(stderr, "kernels_fuzz: %s (path %s)\n", what, path);
    std::abort();
}

using quorval_test::same_bits;

void check_finite(const std::vector<double> &out, const char *path)
{
    for (double v : out)
        if (!std::isfinite(v))
            fail("non-finite output from finite input", path);
}

// A copy of `v` in its own exact-size heap block (null when empty).
std::vector<double> fresh(const std::vector<double> &v) { return std::vector<double>(v); }

const quorval::kernel_set &baseline() { return *quorval::kernel_sets_best_first[quorval::kernel_set_count - 1]; }

// Runs `call(path, out)` on every path this CPU runs and checks each result.
template <class Call>
std::vector<double> check_every_path(const std::vector<double> &out_in, int n_terms, Call call)
{
    std::vector<double> expected = fresh(out_in);
    call(baseline(), expected);
    check_finite(expected, baseline().name);
    if (n_terms <= 0 && !same_bits(expected, out_in))
        fail("out changed by a call without terms", baseline().name);
    for (int p = 0; p < quorval::kernel_set_count; ++p) {
        const quorval::kernel_set &path = *quorval::kernel_sets_best_first[p];
        if (&path == &baseline() || !path.cpu_supports())
            continue;
        std::vector<double> out = fresh(out_in);
        call(path, out);
        if (!same_bits(out, expected))
            fail("bits differ from the baseline path", path.name);
    }
    return expected;
}

void fuzz_line(byte_reader &in, std::uint32_t seed, int n_terms)
{
    const int n_points = in.count(-3, 300);
    const std::size_t n = length(n_points);
    const std::vector<double> h = exponents(in, n);
    const std::vector<double> t = coordinates(in, n);
    const std::vector<double> out_in = coordinates(in, n);

    const std::vector<double> expected =
        check_every_path(out_in, n_terms, [&](const quorval::kernel_set &path, std::vector<double> &out) {
            quorval::SplitMix64 draws(seed);
            quorval::simulate_line(path, draws, h.data(), t.data(), n_terms, n_points, out.data());
        });

    std::vector<double> exported = fresh(out_in);
    const int seed_arg = static_cast<int>(seed);
    core_1d_seeded(h.data(), t.data(), &n_terms, &n_points, exported.data(), &seed_arg);
    if (!same_bits(exported, expected))
        fail("exported line differs from its path", quorval::active_kernels().name);
}

void fuzz_grid(byte_reader &in, std::uint32_t seed, int n_terms)
{
    const int n_x = in.count(-2, 40);
    const int n_y = in.count(-2, 150); // crosses column tiles of 64
    const std::size_t nodes = length(n_x) * length(n_y);
    const std::vector<double> h = exponents(in, nodes);
    const std::vector<double> x = coordinates(in, length(n_x));
    const std::vector<double> y = coordinates(in, length(n_y));
    const std::vector<double> out_in = coordinates(in, nodes);

    const std::vector<double> expected =
        check_every_path(out_in, n_terms, [&](const quorval::kernel_set &path, std::vector<double> &out) {
            quorval::SplitMix64 draws(seed);
            quorval::simulate_grid(path, draws, h.data(), x.data(), y.data(), n_terms, n_x, n_y,
                                   out.data());
        });

    std::vector<double> exported = fresh(out_in);
    const int seed_arg = static_cast<int>(seed);
    core_2d_seeded(h.data(), x.data(), y.data(), &n_terms, &n_x, &n_y, exported.data(), &seed_arg);
    if (!same_bits(exported, expected))
        fail("exported grid differs from its path", quorval::active_kernels().name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_reader in(data, size);
    const bool grid = in.byte() & 1;
    const std::uint32_t seed = in.u32();
    const int n_terms = in.count(-4, 150); // up to five chunks of terms
    if (grid)
        fuzz_grid(in, seed, n_terms);
    else
        fuzz_line(in, seed, n_terms);
    return 0;
}
