// The main job checked as a user runs it: `quorval demo` writes its path and
// field with the fast twins plus the remainder. Rows and points sampled from
// its files, less the remainder (which is reproducible on its own), must be
// the direct kernels' values within the fast twins' documented bound. Any
// size-dependent branch the fast sum takes at the demo's shapes (groups of
// components, passes, tiles) is therefore checked at those very shapes.
#include "literal.h"
#include "quorval.h"
#include "default_draws.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace quorval_tool_tests;

// The fast twins' agreement factor, as include/quorval.h states it.
constexpr double agreement = 1e-11;
constexpr double pi = 3.141592653589793;

struct Columns {
    std::vector<std::vector<double>> values; // one vector per column
};

// A CSV with one header line; the tool writes every double so that it
// reads back to the same bits.
Columns read_columns(const fs::path &path)
{
    const Table table = parse_csv(read_file(path));
    Columns columns;
    columns.values.resize(table.at(0).size());
    for (std::size_t row = 1; row < table.size(); ++row)
        for (std::size_t c = 0; c < table[row].size(); ++c)
            columns.values[c].push_back(std::strtod(table[row][c].c_str(), nullptr));
    return columns;
}

// The term count from "quorval demo WHAT: seed 1, N terms ...".
int announced_terms(const std::string &err, const std::string &what)
{
    const std::string lead = "quorval demo " + what + ": seed 1, ";
    const std::size_t at = err.find(lead);
    EXPECT_NE(at, std::string::npos) << err;
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + lead.size());
}

class DemoOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work = fs::temp_directory_path() / ("quorval_demo_check_" + std::to_string(getpid()));
        fs::create_directories(work);
        run = run_tool(work, work, "demo", [] {});
    }
    static void TearDownTestSuite() { fs::remove_all(work); }

    static fs::path work;
    static ToolRun run;
};

fs::path DemoOutput::work;
ToolRun DemoOutput::run;

TEST_F(DemoOutput, FieldRowsAreTheDirectKernelsPlusTheRemainder)
{
    ASSERT_EQ(run.status, 0) << run.err;
    const int n_terms = announced_terms(run.err, "field"), seed = 1;
    const Columns csv = read_columns(work / "demo" / "field.csv");
    const std::vector<double> &xs = csv.values[0], &ys = csv.values[1], &h = csv.values[2],
                              &value = csv.values[3];
    const int n = 256;
    ASSERT_EQ(value.size(), static_cast<std::size_t>(n) * n);
    std::vector<double> x(n), y(ys.begin(), ys.begin() + n);
    for (int k = 0; k < n; ++k)
        x[k] = xs[static_cast<std::size_t>(k) * n];
    std::vector<double> remainder(value.size(), 0.0);
    ASSERT_EQ(full_draws::core_2d_remainder(h.data(), x.data(), y.data(), &n_terms, &n, &n,
                                remainder.data(), &seed),
              0);
    int differing = 0;
    for (int k : {0, 1, 37, 128, 200, 254, 255}) {
        const int one = 1;
        const std::size_t first = static_cast<std::size_t>(k) * n;
        std::vector<double> row(n, 0.0);
        full_draws::core_2d_seeded(h.data() + first, &x[k], y.data(), &n_terms, &one, &n, row.data(), &seed);
        const double e = (h[first] + 1.0) * 0.5;
        const double bound = agreement * 2.0 * std::pow(pi, e) * 2.0 *
                             quorval_test::damping_bound(seed, n_terms, e);
        for (int l = 0; l < n; ++l) {
            const std::size_t j = first + l;
            // The file holds series + remainder rounded once more.
            const double slack = 4e-16 * (std::fabs(value[j]) + std::fabs(remainder[j]));
            ASSERT_NEAR(value[j] - remainder[j], row[l], bound + slack)
                << "row " << k << ", column " << l;
            differing += value[j] != row[l] + remainder[j];
        }
    }
    // The direct kernel's bits everywhere would mean the fast sum never ran.
    EXPECT_GT(differing, 0) << "the demo's field took the direct kernel";
}

TEST_F(DemoOutput, PathPointsAreTheDirectKernelPlusTheRemainder)
{
    ASSERT_EQ(run.status, 0) << run.err;
    const int n_terms = announced_terms(run.err, "path"), seed = 1;
    const Columns csv = read_columns(work / "demo" / "path.csv");
    const std::vector<double> &t = csv.values[0], &h = csv.values[1], &value = csv.values[2];
    const int n = static_cast<int>(t.size());
    ASSERT_EQ(n, 1024);
    std::vector<double> remainder(t.size(), 0.0);
    ASSERT_EQ(full_draws::core_1d_remainder(h.data(), t.data(), &n_terms, &n, remainder.data(), &seed), 0);
    std::vector<double> exact(t.size(), 0.0);
    full_draws::core_1d_seeded(h.data(), t.data(), &n_terms, &n, exact.data(), &seed);
    int differing = 0;
    for (int j = 0; j < n; j += 3) {
        const double bound =
            agreement * 2.0 * quorval_test::damping_bound(seed, n_terms, h[j] + 0.5);
        const double slack = 4e-16 * (std::fabs(value[j]) + std::fabs(remainder[j]));
        ASSERT_NEAR(value[j] - remainder[j], exact[j], bound + slack) << "point " << j;
        differing += value[j] != exact[j] + remainder[j];
    }
    EXPECT_GT(differing, 0) << "the demo's path took the direct kernel";
}

} // namespace
