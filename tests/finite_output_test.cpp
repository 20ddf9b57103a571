// Finite inputs give finite outputs even over very long series, and
// non-finite inputs stay where they are: they may turn their own point into
// NaN or infinity, but they never crash a call nor change any other point.
#include "direct/kernels.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using quorval_test::PathTest;

class FiniteOutput : public PathTest {};
class NonFiniteInput : public PathTest {};

// Exponents spanning [-0.4, 1.5], both ends included: the strongest damping
// of early terms (h = 1.5) and the weakest of late ones (h = -0.4).
std::vector<double> exponent_sweep(int n)
{
    std::vector<double> h(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        h[static_cast<std::size_t>(j)] = -0.4 + 1.9 * j / (n - 1);
    return h;
}

// Coordinates from -10 to 10 with 0 and tiny magnitudes among them.
const std::vector<double> coordinates = {-10.0, -3.7, -1e-3, 0.0, 1e-9, 0.5, 2.25, 10.0};

int count_non_finite(const std::vector<double> &values)
{
    int count = 0;
    for (double v : values)
        count += std::isfinite(v) ? 0 : 1;
    return count;
}

std::vector<double> run_line(const quorval::kernel_set &path, quorval::DrawSource &draws,
                             const std::vector<double> &h, const std::vector<double> &t,
                             int n_terms, std::vector<double> out)
{
    quorval::simulate_line(path, draws, h.data(), t.data(), n_terms, static_cast<int>(t.size()),
                           out.data());
    return out;
}

std::vector<double> run_grid(const quorval::kernel_set &path, quorval::DrawSource &draws,
                             const std::vector<double> &h, const std::vector<double> &x,
                             const std::vector<double> &y, int n_terms, std::vector<double> out)
{
    quorval::simulate_grid(path, draws, h.data(), x.data(), y.data(), n_terms,
                           static_cast<int>(x.size()), static_cast<int>(y.size()), out.data());
    return out;
}

// A million terms at a few points, with varying and with constant exponents.
TEST_P(FiniteOutput, LongLineSeries)
{
    const std::vector<double> &t = coordinates;
    const int n = static_cast<int>(t.size());
    for (const std::vector<double> &h :
         {exponent_sweep(n), std::vector<double>(t.size(), -0.4), std::vector<double>(t.size(), 1.5)}) {
        quorval::SplitMix64 draws(20260101);
        const std::vector<double> out =
            run_line(path(), draws, h, t, 1000000, std::vector<double>(t.size(), 0.0));
        EXPECT_EQ(count_non_finite(out), 0) << "h from " << h.front() << " to " << h.back();
    }
}

TEST_P(FiniteOutput, LongGridSeries)
{
    const std::vector<double> x = {-10.0, 0.0, 0.75};
    const std::vector<double> y = {-1e-3, 0.0, 3.0, 10.0, -6.5};
    const std::size_t nodes = x.size() * y.size();
    for (const std::vector<double> &h :
         {exponent_sweep(static_cast<int>(nodes)), std::vector<double>(nodes, 1.5)}) {
        quorval::SplitMix64 draws(7);
        const std::vector<double> out =
            run_grid(path(), draws, h, x, y, 300000, std::vector<double>(nodes, 0.0));
        EXPECT_EQ(count_non_finite(out), 0) << "h from " << h.front() << " to " << h.back();
    }
}

// Draws that push the arrival time to its extremes: `increment` is the
// third draw of every term, the phase and sign draws cycle through all
// values.
class scripted_increments final : public quorval::DrawSource {
public:
    explicit scripted_increments(int increment) : increment_(increment) {}
    int next() override
    {
        const int position = position_++ % 3;
        if (position == 2)
            return increment_;
        cycle_ = (cycle_ + 7919) % (quorval::draw_max + 1);
        return cycle_;
    }

private:
    int increment_;
    int position_ = 0;
    int cycle_ = 0;
};

// Increment draws of 0 (the largest step, arrival ~11 per term), of
// draw_max (the first arrival at its smallest value, then never moving) and
// of draw_max - 1 (the smallest steps that move it).
constexpr int extreme_increments[] = {0, quorval::draw_max, quorval::draw_max - 1};

TEST_P(FiniteOutput, ExtremeArrivalTimes)
{
    const std::vector<double> &t = coordinates;
    const std::vector<double> line_h = exponent_sweep(static_cast<int>(t.size()));
    const std::vector<double> x = {-10.0, 0.0, 4.0}, y = {10.0, 1e-6, 0.0, -2.5};
    const std::vector<double> grid_h = exponent_sweep(12);
    for (int increment : extreme_increments) {
        scripted_increments line_draws(increment), grid_draws(increment);
        const std::vector<double> line_out =
            run_line(path(), line_draws, line_h, t, 100000, std::vector<double>(t.size(), 1.0));
        EXPECT_EQ(count_non_finite(line_out), 0) << "line, increment draw " << increment;
        const std::vector<double> grid_out =
            run_grid(path(), grid_draws, grid_h, x, y, 100000, std::vector<double>(12, 1.0));
        EXPECT_EQ(count_non_finite(grid_out), 0) << "grid, increment draw " << increment;
    }
}

// ------------------------------------------------------ non-finite input ----

constexpr double non_finite_values[] = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};
constexpr int non_finite_terms = 40;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One non-finite value in h, t or out of the line: every other point keeps
// the bits of the clean call. Positions cover block starts, ends and tails.
TEST_P(NonFiniteInput, LineStaysAtItsPoint)
{
    const int n = 37;
    std::vector<double> h(n), t(n), out(n);
    for (int j = 0; j < n; ++j) {
        h[j] = j < 20 ? 0.3 : 0.05 * (j % 9); // a run of equal h, then varying
        t[j] = 0.27 * j - 5.0;
        out[j] = 0.5 - 0.01 * j;
    }
    quorval::SplitMix64 clean_draws(3);
    const std::vector<double> clean = run_line(path(), clean_draws, h, t, non_finite_terms, out);
    for (std::vector<double> *poisoned : {&h, &t, &out})
        for (int at : {0, 5, 7, 8, 15, 19, 31, 36})
            for (double bad : non_finite_values) {
                const double kept = (*poisoned)[at];
                (*poisoned)[at] = bad;
                quorval::SplitMix64 draws(3);
                const std::vector<double> result =
                    run_line(path(), draws, h, t, non_finite_terms, out);
                (*poisoned)[at] = kept;
                for (int j = 0; j < n; ++j) {
                    if (j != at) {
                        ASSERT_TRUE(same_bits(result[j], clean[j]))
                            << "poisoned " << at << " with " << bad << ", point " << j;
                    }
                }
            }
}

// A node depends on its row's x, its column's y, and its own h and out.
TEST_P(NonFiniteInput, GridStaysAtItsRowColumnOrNode)
{
    const int n_x = 6, n_y = 21, nodes = n_x * n_y;
    std::vector<double> h(nodes), x(n_x), y(n_y), out(nodes);
    for (int j = 0; j < nodes; ++j) {
        h[j] = j < 60 ? 0.4 : 0.02 * (j % 31);
        out[j] = 0.01 * (j % 13);
    }
    for (int k = 0; k < n_x; ++k)
        x[k] = 1.3 * k - 3.0;
    for (int l = 0; l < n_y; ++l)
        y[l] = 0.45 * l - 4.0;
    quorval::SplitMix64 clean_draws(5);
    const std::vector<double> clean =
        run_grid(path(), clean_draws, h, x, y, non_finite_terms, out);

    struct poison {
        std::vector<double> *array;
        int at;
        bool (*reaches)(int at, int k, int l, int n_y);
    };
    const poison cases[] = {
        {&x, 0, [](int at, int k, int, int) { return k == at; }},
        {&x, 5, [](int at, int k, int, int) { return k == at; }},
        {&y, 0, [](int at, int, int l, int) { return l == at; }},
        {&y, 8, [](int at, int, int l, int) { return l == at; }},
        {&y, 20, [](int at, int, int l, int) { return l == at; }},
        {&h, 0, [](int at, int k, int l, int ny) { return k * ny + l == at; }},
        {&h, 47, [](int at, int k, int l, int ny) { return k * ny + l == at; }},
        {&h, 125, [](int at, int k, int l, int ny) { return k * ny + l == at; }},
        {&out, 16, [](int at, int k, int l, int ny) { return k * ny + l == at; }},
        {&out, 99, [](int at, int k, int l, int ny) { return k * ny + l == at; }},
    };
    for (const poison &c : cases)
        for (double bad : non_finite_values) {
            const double kept = (*c.array)[c.at];
            (*c.array)[c.at] = bad;
            quorval::SplitMix64 draws(5);
            const std::vector<double> result =
                run_grid(path(), draws, h, x, y, non_finite_terms, out);
            (*c.array)[c.at] = kept;
            for (int k = 0; k < n_x; ++k)
                for (int l = 0; l < n_y; ++l) {
                    if (!c.reaches(c.at, k, l, n_y)) {
                        ASSERT_TRUE(same_bits(result[k * n_y + l], clean[k * n_y + l]))
                            << "poisoned element " << c.at << " with " << bad << ", node " << k
                            << "," << l;
                    }
                }
        }
}

// Whole arrays of one non-finite value, including a run of equal NaN or
// infinite exponents: the calls complete.
TEST_P(NonFiniteInput, WholeArraysNeverCrash)
{
    const int n = 19, n_x = 3, n_y = 17;
    for (double bad : non_finite_values) {
        const std::vector<double> bad_line(n, bad), fine_line(n, 0.5);
        const std::vector<double> bad_nodes(n_x * n_y, bad), fine_nodes(n_x * n_y, 0.5);
        const std::vector<double> bad_x(n_x, bad), fine_x(n_x, 0.5);
        const std::vector<double> bad_y(n_y, bad), fine_y(n_y, 0.5);
        for (int which = 0; which < 3; ++which) {
            quorval::SplitMix64 line_draws(11), grid_draws(12);
            run_line(path(), line_draws, which == 0 ? bad_line : fine_line,
                     which == 1 ? bad_line : fine_line, non_finite_terms,
                     which == 2 ? bad_line : fine_line);
            run_grid(path(), grid_draws, which == 0 ? bad_nodes : fine_nodes,
                     which == 1 ? bad_x : fine_x, which == 1 ? bad_y : fine_y, non_finite_terms,
                     which == 2 ? bad_nodes : fine_nodes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, FiniteOutput, ::testing::ValuesIn(quorval_test::all_paths()),
                         quorval_test::path_name);
INSTANTIATE_TEST_SUITE_P(AllPaths, NonFiniteInput, ::testing::ValuesIn(quorval_test::all_paths()),
                         quorval_test::path_name);

} // namespace
