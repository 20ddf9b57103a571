// libFuzzer target for the line twin at scattered points. The input decodes
// into points of any finite start and span (from 1e-300 to 1e300 in size) in
// any order, with repeats, clusters and points at the origin, a seed and a
// draw mode, a term count past the direct prefix, exponents in [-0.4, 1.5]
// (constant, a ramp, or free), and the seams: terms per batch, components
// per pass, points per task and the team's size. Each call must
//   - stay inside its buffers (the sanitizers watch),
//   - leave out untouched where it declines (the caller then runs the
//     direct kernel),
//   - and otherwise agree with the seeded kernel within the documented
//     bound, 1e-11 * 2 * (|out0| + sum |term|).
#include "byte_reader.h"
#include "fast/fast_sum.h"
#include "literal.h"
#include "quorval.h"
#include "same_bits.h"
#include "fast/scattered_line.h"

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
    std::fprintf(stderr, "scattered_fuzz: %s\n", what);
    std::abort();
}

// Points in [start, start + span]: free, in a few clusters, repeating
// earlier ones, or exactly at the origin.
std::vector<double> points(byte_reader &in, int n)
{
    const double start = in.byte() % 4 == 0 ? 0.0 : in.magnitude();
    const double span = in.magnitude();
    const int clusters = 1 + in.byte() % 4;
    const double width = in.byte() % 2 ? 1.0 : 1e-3;
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int kind = in.byte() % 8;
        double &v = t[static_cast<std::size_t>(i)];
        if (kind == 0 && i > 0)
            v = t[static_cast<std::size_t>(in.count(0, i - 1))];
        else if (kind == 1)
            v = 0.0;
        else if (kind < 4)
            v = start + span * ((in.byte() % clusters) / static_cast<double>(clusters) +
                                width * in.unit() / clusters);
        else
            v = start + span * in.unit();
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_reader in(data, size);
    const std::uint32_t seed = in.u32();
    const bool full = in.byte() & 1;
    const int n_terms = quorval::fast::direct_prefix_terms + in.count(1, 600);
    const int n = in.count(2, 200);
    const std::vector<double> t = points(in, n);
    if (!finite(t))
        return 0; // the points themselves overflowed: not a finite input
    const std::vector<double> h = twin_exponents(in, t.size());
    std::vector<double> out0(t.size());
    for (double &v : out0)
        v = in.byte() % 3 == 0 ? 0.0 : in.unit() - 0.5;

    quorval::fast::options options;
    options.force_fast = true;
    options.threads = 1 + in.byte() % 3;
    quorval::fast::scattered_seams seams;
    seams.batch = in.byte() % 2 ? 32 * in.count(1, 8) : 0;
    seams.most_per_pass = in.byte() % 2 ? in.count(1, 6) : 0;
    seams.point_block = in.byte() % 2 ? in.count(1, 64) : 0;

    const quorval::draw_mode mode = full ? quorval::draw_mode::full : quorval::draw_mode::bits15;
    std::vector<double> fast = out0, direct = out0, literal = out0, magnitude(t.size(), 0.0);
    const quorval::fast::path taken = quorval::fast::scattered_line(
        {seed, mode}, h.data(), t.data(), n_terms, n, fast.data(), options, seams);
    if (taken == quorval::fast::path::direct) {
        if (!quorval_test::same_bits(fast, out0))
            fail("a declined call wrote out");
        return 0;
    }
    const int seed_int = static_cast<int>(seed);
    const int draws = full ? QUORVAL_DRAWS_FULL : QUORVAL_DRAWS_15;
    core_1d_seeded_draws(h.data(), t.data(), &n_terms, &n, direct.data(), &seed_int, &draws);
    if (full) {
        quorval_test::literal_line_full(seed, h.data(), t.data(), n_terms, n, literal.data(),
                                        magnitude.data());
    } else {
        quorval::SplitMix64 generator(seed);
        quorval_test::literal_line(generator, h.data(), t.data(), n_terms, n, literal.data(),
                                   magnitude.data());
    }
    for (std::size_t j = 0; j < t.size(); ++j) {
        const double bound = 1e-11 * 2.0 * (std::fabs(out0[j]) + magnitude[j]);
        if (!(std::fabs(fast[j] - direct[j]) <= bound))
            fail("the fast sum is outside its bound");
    }
    return 0;
}
