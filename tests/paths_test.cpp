// Every instruction-set path the CPU supports gives the baseline path's bits,
// and every path stays within the accuracy contract of the literal series.
#include "direct/kernels.h"
#include "literal.h"
#include "paths.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using quorval::kernel_set;
using quorval_test::baseline_path;

// Runs each runnable kernel set over the same lines and grids and compares its output two ways:
// bit for bit with the baseline path, and within a tolerance with a literal evaluation of the
// series. The bit tests build inputs that depend on the index alone and restart the draws in each
// call, so two runs differ only in the kernel set. The tolerance tests take inputs from engines
// with fixed seeds and record their worst ratio in one shared variable, which a global test
// environment prints once the tests are over. A separate test walks the table of compiled sets and
// reads its fields without running a kernel.
enum class exponent { constant, varying, runs };

std::vector<double> exponents(std::int64_t n, exponent kind)
{
    std::vector<double> h(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        switch (kind) {
        case exponent::constant: h[j] = 0.3; break;
        // fmod keeps the fraction in [0, 1), so h lies in [0.1, 1.4) and neighbours differ. For j
        // = 3, 1.11 leaves 0.11 and h = 0.243.
        case exponent::varying: h[j] = 0.1 + 1.3 * std::fmod(0.37 * static_cast<double>(j), 1.0); break;
        // runs of 5 equal values: blocks that are uniform, mixed and uniform again
        case exponent::runs: h[j] = 0.2 + 0.1 * static_cast<double>((j / 5) % 4); break;
        }
    }
    return h;
}

// Values stay within [-scale, scale], change sign and are not sorted, so nothing here depends on
// ordered or evenly spaced points. The same helper also prefills the output arrays.
std::vector<double> coordinates(std::int64_t n, double scale)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j)
        v[j] = scale * std::sin(2.1 * static_cast<double>(j) + 0.4);
    return v;
}

using quorval::draw_mode;
const draw_mode both_modes[] = {draw_mode::bits15, draw_mode::full};

// Returns the line's output for one kernel set, as a pure function of its arguments. Comparing two
// sets is meaningful only because h, t, the starting output and the seed are rebuilt identically
// in each call.
std::vector<double> run_line(const kernel_set &set, std::int64_t n, exponent kind, int n_terms,
                             draw_mode mode)
{
    const std::vector<double> h = exponents(n, kind), t = coordinates(n, 3.0);
    // The output starts from nonzero values, so the way a path combines its sum with what is
    // already in out is part of the comparison.
    std::vector<double> out = coordinates(n, 0.5);
    if (mode == draw_mode::bits15) {
        // The generator must be new in each call: one shared between calls would hand the second
        // path later draws than the first.
        quorval::SplitMix64 draws(2024);
        quorval::simulate_line(set, draws, h.data(), t.data(), n_terms, static_cast<int>(n),
                               out.data());
    } else {
        quorval::simulate_line(set, {2024, mode}, h.data(), t.data(), n_terms,
                               static_cast<int>(n), out.data());
    }
    return out;
}

std::vector<double> run_grid(const kernel_set &set, int nx, int ny, exponent kind, int n_terms,
                             draw_mode mode)
{
    // Widening nx before the product makes the multiplication 64-bit. Exponents and output have
    // one value per node, the coordinates one per column or row.
    const std::vector<double> h = exponents(std::int64_t{nx} * ny, kind);
    const std::vector<double> x = coordinates(nx, 4.0), y = coordinates(ny, 2.0);
    std::vector<double> out = coordinates(std::int64_t{nx} * ny, 0.5);
    if (mode == draw_mode::bits15) {
        quorval::SplitMix64 draws(4048);
        quorval::simulate_grid(set, draws, h.data(), x.data(), y.data(), n_terms, nx, ny,
                               out.data());
    } else {
        quorval::simulate_grid(set, {4048, mode}, h.data(), x.data(), y.data(), n_terms,
                               nx, ny, out.data());
    }
    return out;
}

using quorval_test::same_bits;

// The parameter is a pointer, so the kernel sets must outlive the tests. The fixture holds no
// state of its own.
class EveryPath : public ::testing::TestWithParam<const kernel_set *> {};

// Lengths around each vector width (2, 4, 8 lanes) and block (2 vectors).
const std::int64_t line_lengths[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15, 16,
                                     17, 31, 32, 33, 63, 64, 65, 100, 1000};

// Two modes, three kinds of exponents, two term counts and 20 lengths give 240 comparisons per
// path. The first mismatch ends the test, and its message holds all that is needed to repeat that
// one run. 33 terms are one more than a multiple of 2, 4 and 8.
TEST_P(EveryPath, LineGivesTheBaselineBits)
{
    const kernel_set &path = *GetParam();
    for (draw_mode mode : both_modes)
        for (exponent kind : {exponent::constant, exponent::varying, exponent::runs})
            for (int n_terms : {1, 33})
                for (std::int64_t n : line_lengths)
                    ASSERT_TRUE(same_bits(run_line(path, n, kind, n_terms, mode),
                                          run_line(baseline_path(), n, kind, n_terms, mode)))
                        << path.name << ": n=" << n << " terms=" << n_terms
                        << " h kind=" << static_cast<int>(kind) << " mode "
                        << static_cast<int>(mode);
}

// The per-term values (drawn once, in baseline code) take their logarithms,
// sines and cosines from the active path's lanes, and the fast sum its
// damping: each path must give the baseline's bits for them too, from the
// increments' logarithms near 0 to the centre phases of far points.
TEST_P(EveryPath, LanesGiveTheBaselineBits)
{
    const kernel_set &path = *GetParam();
    constexpr int count = 4096; // a multiple of every width; exp also takes tails
    std::mt19937_64 random(2718);
    // Drawing the power of ten uniformly gives tiny and huge magnitudes equal weight; a uniform
    // draw up to 1e28 would leave almost nothing near 0.
    std::uniform_real_distribution<double> unit(0.0, 1.0), decade(-12.0, 28.0);
    std::vector<double> angle(count), positive(count), exponent_arg(count);
    for (int i = 0; i < count; ++i) {
        const double size = std::pow(10.0, decade(random));
        // Angles take both signs: a size of 1000 gives a value between -500 and 500.
        angle[i] = (unit(random) - 0.5) * size;
        // The unit draw can be exactly 0, and the added 1e-300 keeps the logarithm's argument
        // above 0 even then.
        positive[i] = size * unit(random) + 1e-300;
        // Arguments within 700 of 0 keep the exponential finite and normal: e^700 is about 1e304
        // and e^-700 about 1e-304.
        exponent_arg[i] = -700.0 + 1400.0 * unit(random);
    }
    // Joins the four outputs into one vector of 4 * 4096 values, so a single comparison covers
    // them. Only the exponential takes n; the others get the full count. Entries of exp_out past n
    // start at 0, so a path that writes there where the baseline does not shows up as a mismatch.
    auto results = [&](const kernel_set &set, int n) {
        std::vector<double> log_out(count), sin_out(count), cos_out(count), exp_out(count);
        set.log_lanes(positive.data(), log_out.data(), count);
        set.sincos_lanes(angle.data(), sin_out.data(), cos_out.data(), count);
        set.exp_lanes(exponent_arg.data(), exp_out.data(), n);
        log_out.insert(log_out.end(), sin_out.begin(), sin_out.end());
        log_out.insert(log_out.end(), cos_out.begin(), cos_out.end());
        log_out.insert(log_out.end(), exp_out.begin(), exp_out.end());
        return log_out;
    };
    // With 8 lanes, 4095 leaves a tail of 7 and 4091 a tail of 3; 3 alone is shorter than one
    // vector of 4.
    for (int n : {count, count - 1, count - 5, 3})
        ASSERT_TRUE(same_bits(results(path, n), results(baseline_path(), n)))
            << path.name << ": exp of " << n;
}

// Makes 144 comparisons per path: two modes, three kinds of exponents, two term counts and 12
// shapes. The shapes 0 x 4 and 4 x 0 have no nodes but still one filled coordinate array, and
// check that the call copes with an empty output.
TEST_P(EveryPath, GridGivesTheBaselineBits)
{
    struct shape {
        int nx, ny;
    };
    // Odd shapes, single rows and columns, and rows that cross column tiles.
    const shape shapes[] = {{1, 1}, {1, 17}, {17, 1}, {3, 5},  {7, 9},  {2, 63},
                            {4, 64}, {3, 65}, {13, 66}, {5, 129}, {0, 4}, {4, 0}};
    const kernel_set &path = *GetParam();
    for (draw_mode mode : both_modes)
        for (exponent kind : {exponent::constant, exponent::varying, exponent::runs})
            for (int n_terms : {1, 33})
                for (const shape &s : shapes)
                    ASSERT_TRUE(
                        same_bits(run_grid(path, s.nx, s.ny, kind, n_terms, mode),
                                  run_grid(baseline_path(), s.nx, s.ny, kind, n_terms, mode)))
                        << path.name << ": " << s.nx << "x" << s.ny << " terms=" << n_terms
                        << " h kind=" << static_cast<int>(kind) << " mode "
                        << static_cast<int>(mode);
}

// ----------------------------------------------------- accuracy contract ----

// |path - literal| <= 1e-12 * 2 (|out0| + sum |term|) (* the grid factor),
// for |t|, |x|, |y| <= 10 and N <= 1e5.
double worst_ratio = 0.0;

// A failed assertion returns from this function only, so the calling test goes on to its next
// case. A NaN in either result fails too, since no comparison with NaN holds.
void expect_within_contract(const std::vector<double> &got, const std::vector<double> &literal,
                            const std::vector<double> &scale, const std::string &what)
{
    for (std::size_t j = 0; j < got.size(); ++j) {
        // A starting value of 0.5 and term sizes summing to 10 give a scale of 21 and a bound of
        // 2.1e-11.
        const double bound = 1e-12 * scale[j];
        const double deviation = std::fabs(got[j] - literal[j]);
        ASSERT_LE(deviation, bound) << what << " element " << j;
        // A zero bound cannot be divided by, and the assertion above has then already required an
        // exact match.
        if (bound > 0)
            worst_ratio = std::max(worst_ratio, deviation / bound);
    }
}

struct contract_case {
    int n_terms;
    int n_min, n_max; // range of point counts (line) or of each grid side
};

// Both modes see the same h, t, starting output and seed for a given n. The engine runs on through
// all the cases, so adding or reordering a case changes the inputs of those after it.
TEST_P(EveryPath, LineStaysWithinTheAccuracyContract)
{
    const kernel_set &path = *GetParam();
    std::mt19937 random(12345);
    // Every tail length up to two blocks of the widest path, then long sums.
    const contract_case cases[] = {{200, 1, 33}, {5000, 1, 20}, {100000, 3, 5}};
    for (const contract_case &c : cases) {
        for (int n = c.n_min; n <= c.n_max; ++n) {
            // The exponents reach below 0 and above 1, so the bound is tested outside the unit
            // interval as well.
            std::uniform_real_distribution<double> coord(-10.0, 10.0), h_dist(-0.2, 1.4),
                out_dist(-1.0, 1.0);
            std::vector<double> h(n), t(n), out0(n);
            for (int j = 0; j < n; ++j) {
                h[j] = h_dist(random);
                t[j] = coord(random);
                out0[j] = out_dist(random);
            }
            const std::uint32_t seed = random();
            for (draw_mode mode : both_modes) {
                // Both results start from the same copy of out0, which itself stays unchanged
                // because the bound and the next mode need it.
                std::vector<double> got = out0, literal = out0, scale(n), sizes(n, 0.0);
                if (mode == draw_mode::bits15) {
                    // Two generators with one seed give both evaluations the same draws from the
                    // start; sharing one would compare different realisations.
                    quorval::SplitMix64 draws(seed), literal_draws(seed);
                    quorval::simulate_line(path, draws, h.data(), t.data(), c.n_terms, n,
                                           got.data());
                    quorval_test::literal_line(literal_draws, h.data(), t.data(), c.n_terms, n,
                                               literal.data(), sizes.data());
                } else {
                    quorval::simulate_line(path, {seed, mode}, h.data(), t.data(), c.n_terms, n,
                                           got.data());
                    quorval_test::literal_line_full(seed, h.data(), t.data(), c.n_terms, n,
                                                    literal.data(), sizes.data());
                }
                for (int j = 0; j < n; ++j)
                    scale[j] = 2 * (std::fabs(out0[j]) + sizes[j]);
                expect_within_contract(got, literal, scale,
                                       std::string(path.name) + " line n=" + std::to_string(n) +
                                           " N=" + std::to_string(c.n_terms) + " mode " +
                                           std::to_string(static_cast<int>(mode)));
            }
        }
    }
}

// The grid counterpart of the line test, with the same rule of one input set per shape for both
// modes. The largest grid of the first case is 18 x 37, or 666 nodes.
TEST_P(EveryPath, GridStaysWithinTheAccuracyContract)
{
    const kernel_set &path = *GetParam();
    std::mt19937 random(54321);
    const contract_case cases[] = {{100, 1, 18}, {3000, 1, 6}, {100000, 2, 3}};
    for (const contract_case &c : cases) {
        // The second side runs through 3, 5, 7 and so on, always odd, so a row never divides
        // evenly into vectors of 2, 4 or 8.
        for (int side = c.n_min; side <= c.n_max; ++side) {
            // Shapes side x (side + odd offset) so rows hit every tail length.
            const int nx = side, ny = 2 * side + 1, nodes = nx * ny;
            std::uniform_real_distribution<double> coord(-10.0, 10.0), h_dist(-0.2, 1.4),
                out_dist(-1.0, 1.0);
            std::vector<double> h(nodes), x(nx), y(ny), out0(nodes);
            for (double &v : x) v = coord(random);
            for (double &v : y) v = coord(random);
            for (int j = 0; j < nodes; ++j) {
                h[j] = h_dist(random);
                out0[j] = out_dist(random);
            }
            const std::uint32_t seed = random();
            for (draw_mode mode : both_modes) {
                std::vector<double> got = out0, literal = out0, scale(nodes), sizes(nodes, 0.0);
                if (mode == draw_mode::bits15) {
                    quorval::SplitMix64 draws(seed), literal_draws(seed);
                    quorval::simulate_grid(path, draws, h.data(), x.data(), y.data(), c.n_terms,
                                           nx, ny, got.data());
                    quorval_test::literal_grid(literal_draws, h.data(), x.data(), y.data(),
                                               c.n_terms, nx, ny, literal.data(), sizes.data());
                } else {
                    quorval::simulate_grid(path, {seed, mode}, h.data(), x.data(),
                                           y.data(), c.n_terms, nx, ny, got.data());
                    quorval_test::literal_grid_full(seed, h.data(), x.data(), y.data(),
                                                    c.n_terms, nx, ny, literal.data(),
                                                    sizes.data());
                }
                // The factor pi^((h + 1) / 2) follows each node's own exponent, about 1.58 at h =
                // -0.2 and pi at h = 1. It multiplies the starting value as well as the terms.
                for (int j = 0; j < nodes; ++j)
                    scale[j] = 2 * std::pow(3.141592653589793, (h[j] + 1) * 0.5) *
                               (std::fabs(out0[j]) + sizes[j]);
                expect_within_contract(got, literal, scale,
                                       std::string(path.name) + " grid " + std::to_string(nx) +
                                           "x" + std::to_string(ny) + " N=" +
                                           std::to_string(c.n_terms) + " mode " +
                                           std::to_string(static_cast<int>(mode)));
            }
        }
    }
}

// Each path's set is filled by name in one place; a slot left out there
// (a new series' point loop, say) would stay null and crash only when some
// call reached it, and a path whose version named another would mislead
// every bug report. Every compiled path is checked, runnable here or not.
TEST(DispatchTable, EveryPathFillsEverySlotAndNamesItselfInItsVersion)
{
    // Version numbers 1, 2 and 3 would make a set named x expect "1.2.3 (x)".
    const std::string release = std::to_string(QUORVAL_VERSION_MAJOR) + "." +
                                std::to_string(QUORVAL_VERSION_MINOR) + "." +
                                std::to_string(QUORVAL_VERSION_PATCH);
    // The loop reads fields and calls none of the kernels, which is why sets this CPU cannot run
    // can be checked too.
    for (int k = 0; k < quorval::kernel_set_count; ++k) {
        const kernel_set &set = *quorval::kernel_sets_best_first[k];
        // This check has to stop the test, because building a string from a null name is
        // undefined. The slot checks below carry on instead, so one run lists every empty slot.
        ASSERT_NE(set.name, nullptr);
        const std::string name = set.name;
        EXPECT_EQ(std::string(set.version), release + " (" + name + ")");
        EXPECT_NE(set.cpu_supports, nullptr) << name;
        EXPECT_NE(set.line, nullptr) << name;
        EXPECT_NE(set.grid, nullptr) << name;
        EXPECT_NE(set.log_lanes, nullptr) << name;
        EXPECT_NE(set.sincos_lanes, nullptr) << name;
        EXPECT_NE(set.exp_lanes, nullptr) << name;
        // Compares text, not pointers, and only with earlier entries, so each pair is checked
        // once.
        for (int earlier = 0; earlier < k; ++earlier)
            EXPECT_NE(name, quorval::kernel_sets_best_first[earlier]->name);
    }
}

// The set's name becomes the suffix of the test's name, so it must be unique and made of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Paths, EveryPath, ::testing::ValuesIn(quorval_test::runnable_paths()),
                         [](const auto &param) { return std::string(param.param->name); });

class ContractReport : public ::testing::Environment {
public:
    // Runs after the last test, when worst_ratio is final. Elements that break the bound return
    // before they are recorded, so the figure never exceeds 1; it stays 0 if no accuracy test ran.
    void TearDown() override
    {
        std::printf("accuracy contract: worst deviation = %.3g of the bound\n", worst_ratio);
    }
};
// Initialising this variable registers the environment before the tests start; nothing else needs
// the pointer. GoogleTest owns the object and deletes it, so it must not be deleted here.
const auto *const contract_report = ::testing::AddGlobalTestEnvironment(new ContractReport);

} // namespace
