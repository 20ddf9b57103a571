// The quorval tool, run as a separate process in a scratch directory.
#include "decoded_png.h"
#include "default_draws.h"
#include "tool_runner.h"

#include <quorval.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace quorval_tool_tests;

// Row 0 is the header, so reading starts at 1. A short row or a field that is no number throws,
// which fails the test instead of yielding a wrong column. The values are compared exactly by the
// callers, without a tolerance.
std::vector<double> column(const Table &table, std::size_t index)
{
    std::vector<double> values;
    for (std::size_t row = 1; row < table.size(); ++row)
        values.push_back(std::stod(table[row].at(index)));
    return values;
}

class QuorvalTool : public ToolInScratch {
protected:
    QuorvalTool() : ToolInScratch("quorval_cli_") {}
};

// The expected text comes from the library linked into this test, so the tool and the test must be
// built against the same one. Comparing the whole output also rules out extra lines.
TEST_F(QuorvalTool, VersionNamesTheLibraryAndItsPath)
{
    const ToolRun run = quorval("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("quorval ") + quorval_version_string() + "\n");
}

// -h is --help everywhere, `quorval help [COMMAND]` too; a word that is no
// subcommand is named.
TEST_F(QuorvalTool, HelpAndSubcommandsAreNamed)
{
    const std::vector<std::pair<std::string, std::string>> helps{
        {"-h", "Usage: quorval [OPTIONS] SUBCOMMAND"},
        {"--help", "Usage: quorval [OPTIONS] SUBCOMMAND"},
        {"help", "Usage: quorval [OPTIONS] SUBCOMMAND"},
        {"line -h", "Usage: quorval line [OPTIONS]"},
        {"help line", "Usage: quorval line [OPTIONS]"},
        {"grid -h", "Usage: quorval grid [OPTIONS]"},
        {"grid --nx 3 -h", "Usage: quorval grid [OPTIONS]"},
        {"demo -h", "Usage: quorval demo [OPTIONS]"},
        {"join -h", "Usage: quorval join [OPTIONS] OUT PIECE..."}};
    for (const auto &[arguments, says] : helps) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(says), std::string::npos) << run.out;
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
    // --h is still the exponent.
    EXPECT_EQ(quorval("line --points 3 --h 0.3 --terms 5 --seed 1").status, 0);
    const std::vector<std::pair<std::string, std::string>> unknown{
        {"frobnicate", "unknown subcommand 'frobnicate'; expected line, grid"},
        {"help frob --points 3", "unknown subcommand 'frob'"},
        {"lines --points 3", "unknown subcommand 'lines'"},
        {"'\001x'", "unknown subcommand '\\x01x'"}};
    expect_refused(unknown, {});
}

// The options a --help lists: each word that starts with a dash at the
// start of an option's line ("  -h,--help", "  --nx N=256").
std::set<std::string> options_in_help(const std::string &help)
{
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::string first = line.substr(2, line.find(' ', 2) - 2);
        std::istringstream names(first);
        for (std::string name; std::getline(names, name, ',');)
            options.insert(name);
    }
    return options;
}

// The bash completion offers, for each subcommand, exactly the options its
// --help lists, and the subcommands themselves.
TEST_F(QuorvalTool, BashCompletionKnowsEveryOption)
{
    const auto complete = [&](const std::string &words, int current) {
        write_file(work() / "complete.sh",
                   std::string("source '") + QUORVAL_COMPLETION + "'\nCOMP_WORDS=(" + words +
                       ")\nCOMP_CWORD=" + std::to_string(current) +
                       "\n_quorval\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
        const fs::path out = work() / "offered";
        const std::string command =
            "cd '" + work().string() + "' && bash complete.sh > offered 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::set<std::string> offered;
        std::istringstream lines(read_file(out));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                offered.insert(line);
        return offered;
    };
    for (const std::string subcommand : {"line", "grid", "demo", "join"}) {
        SCOPED_TRACE(subcommand);
        const std::set<std::string> listed = options_in_help(quorval(subcommand + " --help").out);
        EXPECT_GT(listed.size(), 1u);
        EXPECT_EQ(complete("quorval " + subcommand + " -", 2), listed);
    }
    EXPECT_EQ(complete("quorval ''", 1),
              (std::set<std::string>{"line", "grid", "demo", "join", "help", "-h", "--help",
                                     "--version"}));
    EXPECT_EQ(complete("quorval gr", 1), std::set<std::string>{"grid"});
    write_file(work() / "h_values.txt", "0.5\n");
    EXPECT_EQ(complete("quorval line --h @h_v", 3), std::set<std::string>{"@h_values.txt"});
    EXPECT_EQ(complete("quorval line --points ''", 3), std::set<std::string>{});
}

TEST_F(QuorvalTool, LineWritesOneRowAPointUnderItsHeader)
{
    const ToolRun run = quorval("line --points 7 --from -1 --to 2 --terms 50 --seed 5");
    ASSERT_EQ(run.status, 0) << run.err;
    const Table table = parse_csv(run.out);
    // Seven points and the header.
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"t", "h", "value"}));
    for (const auto &row : table)
        EXPECT_EQ(row.size(), 3u);
    // The spacing is 3 / 6 = 0.5, and every multiple is an exact double, so the comparison needs
    // no tolerance.
    EXPECT_EQ(column(table, 0), (std::vector<double>{-1, -0.5, 0, 0.5, 1, 1.5, 2}));
    // No --h was given, so this pins the default exponent of 0.5.
    EXPECT_EQ(column(table, 1), std::vector<double>(7, 0.5));
    EXPECT_NE(run.err.find("seed 5, 50 terms"), std::string::npos) << run.err;
}

// Leading zeros are decimal, and reals keep the double they spell.
TEST_F(QuorvalTool, NumbersMeanWhatTheySay)
{
    // Read as octal, 010 would be 8: the table would have 9 rows instead of 11, and the seed would
    // differ.
    const ToolRun padded = quorval("line --points 010 --from 0.1 --to 0.7 --terms 5 --seed 010");
    ASSERT_EQ(padded.status, 0) << padded.err;
    const Table table = parse_csv(padded.out);
    ASSERT_EQ(table.size(), 11u);
    // Both ends must be the very doubles given; an end reached by adding rounded steps could miss
    // 0.7 by a bit.
    EXPECT_EQ(column(table, 0).front(), 0.1);
    EXPECT_EQ(column(table, 0).back(), 0.7);
    // Comparing the full output covers the seed too, which the table itself does not show.
    EXPECT_EQ(padded.out, quorval("line --points 10 --from 0.1 --to 0.7 --terms 5 --seed 10").out);
}

TEST_F(QuorvalTool, DefaultTermsFollowTheSpacingAndArePrinted)
{
    // With the remainder the lattice's floor (a Gamma_N above 2 pi / 1.1 on the line,
    // pi (4 pi / 1.1)^2 on the grid, with a margin); the series alone 100 / delta and pi / delta^2,
    // delta the finer of the spacings (0.1 and 0.05 on the grid).
    EXPECT_NE(quorval("line --points 11 --seed 1").err.find("32 terms"), std::string::npos);
    EXPECT_NE(quorval("line --points 11 --seed 1 --series-only").err.find("1000 terms"),
              std::string::npos);
    EXPECT_NE(quorval("grid --nx 11 --ny 3 --y 0:0.1 --seed 1").err.find("570 terms"),
              std::string::npos);
    EXPECT_NE(quorval("grid --nx 11 --ny 3 --y 0:0.1 --seed 1 --series-only").err.find("1257 terms"),
              std::string::npos);
}

// Without --seed the run picks its own, and the message on standard error is the only way to
// repeat it.
TEST_F(QuorvalTool, TheClockSeedIsPrintedAndRepeatsTheRun)
{
    const ToolRun first = quorval("line --points 20 --terms 300");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto at = first.err.find("seed ");
    ASSERT_NE(at, std::string::npos) << first.err;
    // The seed is the text between "seed " (5 characters) and the next comma: with "seed 123,"
    // found at 0, the comma is at 8 and 8 - 0 - 5 = 3 digits are taken.
    const std::string seed = first.err.substr(at + 5, first.err.find(',', at) - at - 5);
    const ToolRun again = quorval("line --points 20 --terms 300 --seed " + seed);
    EXPECT_EQ(again.out, first.out);
}

// The tool's numbers are the library's: the CSV carries exact doubles, and
// feeding its t and h back to the kernel gives the same bits.
TEST_F(QuorvalTool, LineValuesAreTheSeededKernelsBits)
{
    const ToolRun run = quorval("line --points 33 --from -1 --to 2 --h 0.2:0.8 --terms 500 "
                                "--seed 4000000000 --exact");
    ASSERT_EQ(run.status, 0) << run.err;
    const Table table = parse_csv(run.out);
    const auto t = column(table, 0), h = column(table, 1), value = column(table, 2);
    std::vector<double> expected(t.size(), 0.0);
    const int terms = 500, points = static_cast<int>(t.size());
    const int seed = static_cast<int>(4000000000u);
    full_draws::core_1d_seeded(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    ASSERT_EQ(full_draws::core_1d_remainder(h.data(), t.data(), &terms, &points, expected.data(),
                                            &seed),
              0);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(h.front(), 0.2);
    EXPECT_EQ(h.back(), 0.8);
}

// --draws 15 gives the 15-bit law's functions' bits (the tool's earlier
// default); --draws full, the default, the full mode's.
TEST_F(QuorvalTool, DrawsFifteenIsTheFifteenBitLaw)
{
    const std::string run = "line --points 40 --h 0.3:0.7 --terms 300 --seed 12 --exact";
    const ToolRun fifteen = quorval(run + " --draws 15"), full = quorval(run + " --draws full");
    ASSERT_EQ(fifteen.status, 0) << fifteen.err;
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(quorval(run).out, full.out);
    const Table table = parse_csv(fifteen.out);
    const auto t = column(table, 0), h = column(table, 1);
    const int terms = 300, points = static_cast<int>(t.size()), seed = 12;
    std::vector<double> expected(t.size(), 0.0);
    core_1d_seeded(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &terms, &points, expected.data(), &seed), 0);
    EXPECT_EQ(column(table, 2), expected);
    EXPECT_NE(column(parse_csv(full.out), 2), expected);
    const ToolRun wrong = quorval(run + " --draws 53");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--draws: takes full or 15"), std::string::npos) << wrong.err;
}

TEST_F(QuorvalTool, GridValuesAreTheSeededKernelsBits)
{
    const ToolRun run =
        quorval("grid --nx 5 --ny 4 --x -1:1 --y 0:2 --h 0.3:0.7 --terms 400 --seed 9 --exact");
    ASSERT_EQ(run.status, 0) << run.err;
    const Table table = parse_csv(run.out);
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"x", "y", "h", "value"}));
    const auto xs = column(table, 0), ys = column(table, 1), h = column(table, 2);
    const std::vector<double> x{xs[0], xs[4], xs[8], xs[12], xs[16]}, y{ys[0], ys[1], ys[2], ys[3]};
    EXPECT_EQ(x, (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    EXPECT_EQ(y, (std::vector<double>{0, 2.0 / 3, 4.0 / 3, 2}));
    EXPECT_EQ(h[3], 0.3); // the ramp runs along x
    EXPECT_EQ(h[19], 0.7);
    std::vector<double> expected(20, 0.0);
    const int terms = 400, n_x = 5, n_y = 4, seed = 9;
    full_draws::core_2d_seeded(h.data(), x.data(), y.data(), &terms, &n_x, &n_y, expected.data(), &seed);
    ASSERT_EQ(full_draws::core_2d_remainder(h.data(), x.data(), y.data(), &terms, &n_x, &n_y, expected.data(),
                                &seed),
              0);
    EXPECT_EQ(column(table, 3), expected);
}

// The remainder beyond the last term is added unless --series-only; --verbose
// says which.
TEST_F(QuorvalTool, TheRemainderIsAddedUnlessSeriesOnly)
{
    const ToolRun complete = quorval("line --points 64 --h 0.3 --terms 200 --seed 2 --verbose");
    const ToolRun series =
        quorval("line --points 64 --h 0.3 --terms 200 --seed 2 --verbose --series-only");
    ASSERT_EQ(complete.status, 0) << complete.err;
    ASSERT_EQ(series.status, 0) << series.err;
    EXPECT_NE(complete.err.find("remainder added"), std::string::npos) << complete.err;
    EXPECT_NE(series.err.find("the series alone"), std::string::npos) << series.err;
    const Table table = parse_csv(series.out);
    const auto t = column(table, 0), h = column(table, 1);
    std::vector<double> expected(t.size(), 0.0);
    const int terms = 200, points = static_cast<int>(t.size()), seed = 2;
    full_draws::core_1d_fast(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    EXPECT_EQ(column(table, 2), expected);
    EXPECT_NE(column(parse_csv(complete.out), 2), expected);
}

// 1100 points from [0, 1) in no order and unevenly spaced, as a measured
// series would be: no remainder method applies to that many.
// 1100 points a hair apart and one far off: more points in one cluster
// than the scattered remainder draws together.
std::string crowded_points()
{
    std::ostringstream text;
    text.precision(17);
    for (int i = 0; i < 1100; ++i)
        text << 0.5 + i * 1e-12 << "\n";
    text << 1.0 << "\n";
    return text.str();
}

struct RemainderFailure {
    std::string arguments;
    int status;          // 2: refused before any work; 1: found once the series was summed
    std::string reason;  // a part of the message
};

// Where the remainder cannot be added the run fails with the reason and
// writes nothing (the output it would replace is kept); --series-only then
// gives the series alone. h outside (0, 2) and NaN are known before any
// work.
TEST_F(QuorvalTool, ARemainderThatCannotBeAddedFailsTheRun)
{
    write_file(work() / "scattered.txt", crowded_points());
    write_file(work() / "h_zero.txt", "0.5\n0\n0.5\n");
    write_file(work() / "h_nan.txt", "0.5\nnan\n0.5\n");
    const std::string not_applicable = quorval_status_message(QUORVAL_NOT_APPLICABLE);
    const std::vector<RemainderFailure> cases{
        {"line --t scattered.txt --terms 50", 1, not_applicable},
        {"line --t scattered.txt --terms 50 --paths 2", 1, "(path 1, seed 4)"},
        {"grid --nx 300 --ny 2 --y 0:1000 --terms 50", 1, not_applicable},
        {"grid --nx 1 --ny 1 --terms 10", 1, not_applicable},
        {"line --points 20 --h 2 --terms 50", 2, "--h: h = 2 is outside (0, 1)"},
        {"line --points 20 --h 1 --terms 50", 2, "--h: h = 1 is outside (0, 1)"},
        {"line --points 20 --h -0.4:0.5 --terms 50", 2, "--h: h = -0.4 is outside (0, 1)"},
        {"line --points 3 --h @h_zero.txt --terms 50", 2, "--h: h = 0 is outside (0, 1)"},
        {"grid --nx 4 --ny 5 --h 0.5:1.5 --terms 50", 2, "--h: h = 1.16666"},
        {"line --points 3 --h @h_nan.txt --terms 50", 2, "got 'nan' (a NaN)"},
        {"line --t h_nan.txt --terms 50", 2, "got 'nan' (a NaN)"},
        // h this close to 0 has no remainder in double precision.
        {"line --points 50 --h 1e-300 --terms 50", 1,
         quorval_status_message(QUORVAL_PRECISION)}};
    for (const auto &[arguments, status, reason] : cases) {
        SCOPED_TRACE(arguments);
        write_file(work() / "out.csv", "earlier\n");
        const ToolRun run = quorval(arguments + " --seed 4 --output out.csv");
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(read_file(work() / "out.csv"), "earlier\n");
        EXPECT_EQ(files_left(),
                  (std::set<std::string>{"out.csv", "scattered.txt", "h_zero.txt", "h_nan.txt"}));
        if (status == 1) {
            EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("--series-only"), std::string::npos) << run.err;
        }
        if (reason.find("outside") != std::string::npos || status == 1) {
            const ToolRun series = quorval(arguments + " --seed 4 --series-only --output out.csv");
            EXPECT_EQ(series.status, 0) << series.err;
        }
    }
}

// Evenly spaced points and points from a file go to the fast twins, and
// --exact to the direct kernel; --verbose says which.
TEST_F(QuorvalTool, RunsTakeTheFastTwinsUnlessExact)
{
    const ToolRun line =
        quorval("line --points 300 --from -1 --to 2 --h 0.2:0.8 --terms 5000 --seed 12 --verbose");
    ASSERT_EQ(line.status, 0) << line.err;
    EXPECT_NE(line.err.find("fast twin"), std::string::npos) << line.err;
    const Table table = parse_csv(line.out);
    const auto t = column(table, 0), h = column(table, 1);
    std::vector<double> expected(t.size(), 0.0);
    const int terms = 5000, points = static_cast<int>(t.size()), seed = 12;
    full_draws::core_1d_fast(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    ASSERT_EQ(full_draws::core_1d_remainder(h.data(), t.data(), &terms, &points, expected.data(),
                                            &seed),
              0);
    EXPECT_EQ(column(table, 2), expected);

    const ToolRun grid = quorval("grid --nx 40 --ny 30 --h 0.4 --terms 3000 --seed 5 --verbose");
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_NE(grid.err.find("fast twin"), std::string::npos) << grid.err;

    write_file(work() / "t.txt", "0.5\n-1\n2\n");
    const ToolRun file = quorval("line --t t.txt --terms 100 --seed 1 --verbose");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.err.find("fast twin"), std::string::npos) << file.err;
    const ToolRun exact = quorval("line --t t.txt --terms 100 --seed 1 --verbose --exact");
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_NE(exact.err.find("direct kernel"), std::string::npos) << exact.err;
}

TEST_F(QuorvalTool, ThreadCountNeverChangesTheBits)
{
    // Unsorted, unevenly spaced and with 0.3 twice, so a split that relied on order or on distinct
    // points would show.
    write_file(work() / "t.txt", "0.3\n-2\n0.3\n5e-3\n1\n7.25\n-0.5\n0\n2\n3\n0.01\n");
    // Line and grid each run with and without --exact, because threads are used differently: the
    // fast twins share one whole call among them, while the direct kernels are split into bands.
    // The file covers the direct kernel on uneven points.
    for (const std::string command :
         {"line --points 1001 --h 0.15:0.9 --terms 2000 --seed 3 --paths 2",
          "line --points 1001 --h 0.15:0.9 --terms 2000 --seed 3 --paths 2 --exact",
          "line --t t.txt --h 0.35 --terms 3000 --seed 8",
          "grid --nx 37 --ny 23 --x -1:3 --h 0.2:0.8 --terms 900 --seed 3",
          "grid --nx 37 --ny 23 --x -1:3 --h 0.2:0.8 --terms 900 --seed 3 --exact"}) {
        const ToolRun one = quorval(command + " --threads 1");
        ASSERT_EQ(one.status, 0) << one.err;
        // Neither 3 nor 8 divides 1001 points or 37 rows, so equal shares are impossible.
        // --verbose is given here but not in the reference run, which also checks that its
        // messages stay out of standard output.
        for (const char *threads : {"3", "8"})
            EXPECT_EQ(quorval(command + " --threads " + threads + " --verbose").out, one.out)
                << command << " --threads " << threads;
    }
}

// The first `count` CPUs this process may run on, or fewer where it has
// fewer.
cpu_set_t first_cpus(int count)
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &chosen);
    return chosen;
}

// Without --threads the tool runs on the CPUs its affinity mask allows (as
// under taskset or a batch system's cpuset), not on every core; --threads
// still overrides it, and neither changes the bits.
TEST_F(QuorvalTool, ThreadsDefaultToTheAffinityMask)
{
    const cpu_set_t three = first_cpus(3);
    if (CPU_COUNT(&three) < 3)
        GTEST_SKIP() << "fewer than 3 CPUs allowed";
    const std::string fast = "grid --nx 64 --ny 48 --h 0.2:0.8 --terms 3000 --seed 6 --verbose";
    const std::string exact = "line --points 2000 --terms 300 --seed 6 --exact --verbose";
    struct Case {
        std::string arguments;
        int cpus;
        std::string says;
    };
    const std::vector<Case> cases{
        {fast, 2, "1 call on 1 thread, each call on up to 2 threads"},
        {fast, 1, "1 call on 1 thread, each call on up to 1 thread\n"},
        {fast + " --threads 3", 2, "each call on up to 3 threads"},
        {exact, 2, "direct kernel, 2 calls on 2 threads"},
        {exact, 3, "direct kernel, 3 calls on 3 threads"},
        {exact + " --paths 2", 1, "direct kernel, 2 calls on 1 thread\n"}};
    for (const auto &[arguments, cpus, says] : cases) {
        SCOPED_TRACE(arguments + " on " + std::to_string(cpus) + " CPUs");
        const cpu_set_t mask = first_cpus(cpus);
        const ToolRun masked =
            quorval_with(arguments, [&] { sched_setaffinity(0, sizeof mask, &mask); });
        ASSERT_EQ(masked.status, 0) << masked.err;
        EXPECT_NE(masked.err.find(says), std::string::npos) << masked.err;
        EXPECT_TRUE(masked.out == quorval(arguments).out) << "the bits depend on the mask";
    }
    const ToolRun help = quorval("grid --help");
    EXPECT_NE(help.out.find("the CPUs this process may run on"), std::string::npos) << help.out;
}

// --progress writes plain lines for a batch job's log (standard error is
// not a terminal here, so no bar): one as each step ends, and the values
// are those of a run without it.
TEST_F(QuorvalTool, ProgressLinesForBatchLogs)
{
    const std::string run = "line --points 3000 --terms 300 --seed 4 --exact --threads 3";
    const ToolRun logged = quorval(run + " --progress");
    const ToolRun quiet = quorval(run);
    ASSERT_EQ(logged.status, 0) << logged.err;
    const std::size_t series = logged.err.find("quorval: series: ");
    ASSERT_NE(series, std::string::npos) << logged.err;
    EXPECT_NE(logged.err.find(" tasks done in ", series), std::string::npos) << logged.err;
    EXPECT_NE(logged.err.find("quorval: remainder: 1 task done in "), std::string::npos)
        << logged.err;
    EXPECT_EQ(quiet.err.find("done in"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << "a bar where no terminal is";
    EXPECT_TRUE(logged.out == quiet.out) << "--progress changed the values";
    const ToolRun grid = quorval("grid --nx 20 --ny 10 --terms 50 --seed 1 --progress");
    EXPECT_NE(grid.err.find("quorval: series: 1 task done in "), std::string::npos) << grid.err;
}

// The first seed is the largest 32-bit value, so the next two paths must wrap to 0 and 1 instead
// of being refused or widened.
TEST_F(QuorvalTool, PathsAreColumnsOfConsecutiveSeeds)
{
    const Table table =
        parse_csv(quorval("line --points 9 --terms 200 --seed 4294967295 --paths 3").out);
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"t", "h", "value_1", "value_2", "value_3"}));
    // Values start at column 2, after t and h. Each must equal a run of its own with that seed, so
    // a path does not depend on how many are drawn with it.
    for (const auto &[index, seed] :
         {std::pair<std::size_t, const char *>{2, "4294967295"}, {3, "0"}, {4, "1"}}) {
        const Table single =
            parse_csv(quorval(std::string("line --points 9 --terms 200 --seed ") + seed).out);
        EXPECT_EQ(column(table, index), column(single, 2)) << "seed " << seed;
    }
}

// Arguments to append to a working command, and the option that the message must name.
struct BadInput {
    const char *arguments;
    const char *option;
};

// Every refusal: status 2, one line naming the option, no output file, and
// nothing simulated (the streams stay empty apart from that line).
TEST_F(QuorvalTool, BadInputIsRefusedBeforeAnyWork)
{
    write_file(work() / "five.txt", "0.5\n0.5\n0.5\n0.5\n0.5\n");
    write_file(work() / "words.txt", "0.1\n0.2 zz\n");
    // The input files are there from the start; anything beyond them after a run is an output or a
    // temporary that was left behind.
    const std::set<std::string> inputs{"five.txt", "words.txt"};
    // Both base commands already name two outputs, so a refusal that came after opening them would
    // leave a file to find. A case may repeat an option of the base, such as --points, and the
    // repeated value is the one that must be refused.
    const std::string line = "line --points 4 --output out.csv --plot out.svg ";
    const std::string grid = "grid --nx 3 --ny 2 --output out.csv --image out.png ";
    // five.txt holds five values, which fits neither the 4 points of the line nor the 3 × 2 = 6
    // nodes of the grid. 4294967296 is 2^32, one past the largest seed. An option at the very end,
    // such as a bare --plot, has no value to take.
    const std::vector<std::pair<std::string, BadInput>> cases{
        {line, {"--points abc", "--points"}},
        {line, {"--points 0", "--points"}},
        {line, {"--points -4", "--points"}},
        {line, {"--points 2.5", "--points"}},
        {line, {"--terms 0", "--terms"}},
        {line, {"--terms 1e5", "--terms"}},
        {line, {"--paths 0", "--paths"}},
        {line, {"--threads 0", "--threads"}},
        {line, {"--from x", "--from"}},
        {line, {"--to nan", "--to"}},
        {line, {"--seed -1", "--seed"}},
        {line, {"--seed 4294967296", "--seed"}},
        {line, {"--h abc", "--h"}},
        {line, {"--h 0.2:x", "--h"}},
        {line, {"--h @five.txt", "--h"}},
        {line, {"--h @absent.txt", "--h"}},
        {line, {"--t absent.txt", "--t"}},
        {line, {"--t words.txt", "--t"}},
        {line, {"--t five.txt --from 0", "--t"}},
        {line, {"--bogus 3", "--bogus"}},
        {line, {"--points", "--points"}},
        {line, {"--plot", "--plot"}},
        {line, {"--plot absent/p.svg", "--plot"}},
        {line, {"--output absent/o.csv", "--output"}},
        {grid, {"--nx 0", "--nx"}},
        {grid, {"--ny x", "--ny"}},
        {grid, {"--x 1", "--x"}},
        {grid, {"--y 0:inf", "--y"}},
        {grid, {"--h @five.txt", "--h"}},
        {grid, {"--image", "--image"}},
        {grid, {"--image absent/f.png", "--image"}},
        {grid, {"--paths 2", "--paths"}}};
    for (const auto &[command, bad] : cases) {
        const ToolRun run = quorval(command + bad.arguments);
        SCOPED_TRACE(command + bad.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(bad.option), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files_left(), inputs);
    }
}

// The first run fails on a ramp without its second end and must leave the old contents; the second
// succeeds and replaces them.
TEST_F(QuorvalTool, AnOutputIsReplacedOnlyBySuccess)
{
    write_file(work() / "out.csv", "earlier\n");
    EXPECT_EQ(quorval("line --points 4 --output out.csv --h 2:").status, 2);
    EXPECT_EQ(read_file(work() / "out.csv"), "earlier\n");
    const ToolRun run = quorval("line --points 4 --terms 10 --seed 2 --output out.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    // With --output naming a file, the table must not appear on standard output as well.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(parse_csv(read_file(work() / "out.csv")).size(), 5u);
    // No temporary file may remain beside the result.
    EXPECT_EQ(files_left(), std::set<std::string>{"out.csv"});
}

// A run stopped by Ctrl-C takes its unfinished output with it.
TEST_F(QuorvalTool, AnInterruptedRunLeavesNoFile)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Between fork and exec the child must not return into the test framework, so each failure
    // leaves through _exit, which skips exit handlers and the flushing of inherited buffers.
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (chdir(work().c_str()) != 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
            _exit(127);
        // The size is chosen so that one thread is still at work when the signal arrives.
        execl(QUORVAL_CLI, "quorval", "line", "--points", "100000", "--terms", "2000000",
              "--threads", "1", "--output", "out.csv", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The temporary file exists from before the work starts until the end.
    bool started = false;
    // Waits up to 1000 × 10 ms = 10 s for a name that starts with ".out.csv."; a fixed sleep would
    // be too short on a slow machine and wasted on a fast one.
    for (int wait = 0; wait < 1000 && !started; ++wait) {
        for (const auto &name : files_left())
            started = started || name.rfind(".out.csv.", 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well into the work
    // If the file never appeared, SIGKILL makes sure that waitpid returns at once instead of after
    // the whole computation.
    kill(child, started ? SIGINT : SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Checked after waitpid, so that a failure does not leave the child running or unreaped.
    ASSERT_TRUE(started);
    // The process must die of SIGINT itself, not exit with a code, so that a calling shell can
    // tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(files_left(), std::set<std::string>{});
}

TEST_F(QuorvalTool, PlotAndImageAreWritten)
{
    ASSERT_EQ(quorval("line --points 50 --h 0.3:0.7 --paths 2 --terms 500 --seed 1 --output o.csv "
                      "--plot p.svg")
                  .status,
              0);
    const std::string svg = read_file(work() / "p.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    std::size_t curves = 0;
    // Each curve is one polyline, while the key's colour samples are plain line elements, so the
    // key for two paths does not add to the count.
    for (auto at = svg.find("<polyline"); at != std::string::npos;
         at = svg.find("<polyline", at + 1))
        ++curves;
    EXPECT_EQ(curves, 3u); // two paths and h

    ASSERT_EQ(
        quorval("grid --nx 12 --ny 9 --h 0.2:0.8 --terms 300 --seed 1 --output f.csv --raw-image f.png")
            .status,
        0);
    const Picture picture = decode_png(work() / "f.png");
    // --raw-image draws one pixel a node, so nx is the width and ny the height.
    EXPECT_EQ(picture.width, 12u);
    EXPECT_EQ(picture.height, 9u);
    const auto [darkest, brightest] = std::minmax_element(picture.rgb.begin(), picture.rgb.end());
    EXPECT_LT(*darkest, *brightest); // the colour map spans the values
    EXPECT_EQ(files_left(), (std::set<std::string>{"o.csv", "p.svg", "f.csv", "f.png"}));
}

// The demo takes no options here, so its sizes, seed and file names are all fixed by the tool and
// pinned below.
TEST_F(QuorvalTool, DemoWritesItsFourFiles)
{
    const ToolRun run = quorval("demo");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("seed 1,"), std::string::npos) << run.err;
    EXPECT_EQ(files_left(), std::set<std::string>{"demo"});
    const Table path = parse_csv(read_file(work() / "demo" / "path.csv"));
    // 1024 points and the header.
    ASSERT_EQ(path.size(), 1025u);
    EXPECT_EQ(column(path, 1).front(), 0.2);
    EXPECT_EQ(column(path, 1).back(), 0.8);
    // One line for each node of a 256 × 256 grid, and the header: 65537.
    EXPECT_EQ(line_count(read_file(work() / "demo" / "field.csv")), 256u * 256u + 1);
    EXPECT_NE(read_file(work() / "demo" / "path.svg").find("</svg>"), std::string::npos);
    const Picture field = decode_png(work() / "demo" / "field.png");
    EXPECT_GT(field.width, 512u); // the figure: the field at two pixels a node, with axes
    EXPECT_GT(field.height, 512u);
}

// The sanitizers reserve terabytes of address space at start-up, so a test
// that limits it (ulimit -v) cannot run the tool built with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_can_be_limited = false;
#else
constexpr bool address_space_can_be_limited = true;
#endif

// Sets the soft and the hard limit alike, so an unprivileged process cannot raise it again.
void limit(int resource, rlim_t bytes)
{
    const struct rlimit value{bytes, bytes};
    setrlimit(resource, &value);
}

// A thread that cannot be created leaves the run to those that could, or to
// the main thread, with the same bits. A stack limit beyond the address
// space makes every thread's stack (glibc takes its default size from it)
// impossible to map; a limit on the address space lets about a hundred in.
TEST_F(QuorvalTool, ThreadsThatCannotStartLeaveTheBitsAlone)
{
    const std::string command =
        "line --points 3000 --terms 200 --seed 6 --exact --output o.csv --threads ";
    // The reference comes from a single thread and is read back from the file, as the limited runs
    // write theirs.
    ASSERT_EQ(quorval(command + "1").status, 0);
    const std::string expected = read_file(work() / "o.csv");
    // `prepare` sets the limit for the run, and `started` is the part of the message that tells
    // how many threads came up.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *started;
    };
    // The run asks for 10000 threads, but the message counts against 3000, one for each point.
    // 2^47 bytes is 128 TiB a stack, so none can start. With 2^30 bytes of address space the
    // number that start varies, so that case checks only the total.
    std::vector<Case> cases{
        {"no thread", [] { limit(RLIMIT_STACK, rlim_t{1} << 47); }, "started 0 of 3000"}};
    if (address_space_can_be_limited)
        cases.push_back({"some threads", [] { limit(RLIMIT_AS, rlim_t{1} << 30); }, "of 3000"});
    for (const auto &one : cases) {
        SCOPED_TRACE(one.name);
        // Removes the previous result; otherwise a run that wrote nothing would pass on the old
        // file.
        fs::remove(work() / "o.csv");
        const ToolRun run = quorval_with(command + "10000", one.prepare);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(one.started), std::string::npos) << run.err;
        // Falling back is not silent: the message names the option that asked for too much.
        EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(work() / "o.csv"), expected);
        EXPECT_EQ(files_left(), std::set<std::string>{"o.csv"});
    }
}

// Inputs whose arithmetic would leave the doubles: a span wider than the
// largest double, phases t·Γ beyond it, exponents whose damping Γ^(h+1/2)
// would overflow, and default term counts beyond the largest count.
TEST_F(QuorvalTool, InputsThatWouldOverflowAreRefused)
{
    write_file(work() / "wide.txt", "-1e308\n1e308\n");
    write_file(work() / "far.txt", "0\n1e306\n");
    write_file(work() / "steep.txt", "0.5\n0.5\n1e300\n");
    const std::set<std::string> inputs{"wide.txt", "far.txt", "steep.txt"};
    const std::vector<std::pair<std::string, std::string>> cases{
        {"line --points 5 --from -1e308 --to 1e308", "--from, --to"},
        {"line --points 5 --from -8e307 --to 8e307 --terms 100", "--from, --to"},
        {"line --t wide.txt --terms 10", "--t"},
        {"line --t far.txt --terms 1000", "--t"},
        {"line --points 3 --from 0 --to 1e300 --terms 100000000", "--from, --to"},
        {"grid --x -1e308:1e308", "--x"},
        {"grid --nx 3 --ny 3 --y 0:1e308 --terms 10", "--x, --y"},
        {"line --points 5 --h 1e300", "--h"},
        {"line --points 5 --h -20.5", "--h"},
        {"line --points 5 --h 0.5:21", "--h"},
        {"line --points 5 --h -1e308:1e308", "--h"},
        {"line --points 3 --h @steep.txt", "--h"},
        {"grid --nx 3 --ny 3 --h 25", "--h"},
        {"line --points 5 --to 1e-310", "--terms"},
        // The complete process' default reaches one wavelength over the
        // span (2 pi 1e15 terms here); the series alone's, 100 / delta.
        {"line --points 100 --to 1e-15", "--terms"},
        {"line --points 100 --to 1e-7 --series-only", "--terms"},
        {"grid --nx 100 --ny 100 --x 0:1e-12", "--terms"},
        {"grid --nx 100 --ny 100 --x 0:1e-3 --series-only", "--terms"}};
    expect_refused(cases, inputs);
}

// Rejects NaN as well as both infinities; an empty list counts as finite.
bool all_finite(const std::vector<double> &values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// What is not refused stays finite: the extremes of h and of the
// coordinates, on both kernels. h outside (0, 1) draws one warning. The
// remainder exists for h in (0, 2) only, and not for spacings far beyond
// the head's last wavelength: those runs are the series alone.
TEST_F(QuorvalTool, TheLimitsThemselvesGiveFiniteValues)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"line --points 50 --h 20 --terms 20000 --series-only", true},
        {"line --points 50 --h -20 --terms 20000 --series-only", true},
        {"line --points 50 --h -20:20 --terms 20000 --exact --series-only", true},
        {"line --points 7 --from -1e300 --to 1e300 --terms 1000 --exact", false},
        {"line --points 7 --from -1.5e307 --to 1.5e307 --terms 1", false},
        {"grid --nx 9 --ny 8 --h -20:20 --terms 20000 --series-only", true},
        {"grid --nx 9 --ny 8 --x -1e300:1e300 --terms 1000 --exact --series-only", false},
        {"line --points 50 --h 0.999 --terms 2000", false}};
    for (const auto &[arguments, warned] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments + " --seed 3");
        ASSERT_EQ(run.status, 0) << run.err;
        const Table table = parse_csv(run.out);
        EXPECT_TRUE(all_finite(column(table, 0)));
        EXPECT_TRUE(all_finite(column(table, table[0].size() - 1)));
        const bool warning = run.err.find("warning: --h: h = ") != std::string::npos;
        EXPECT_EQ(warning, warned) << run.err;
        if (warned) {
            EXPECT_NE(run.err.find("outside (0, 1)"), std::string::npos) << run.err;
        }
    }
    EXPECT_NE(quorval("line --points 5 --h -0.4 --terms 10 --series-only").err.find("does not converge"),
              std::string::npos);
}

// Two outputs that are one file, by name, through a link, or both standard
// output: the later one would replace the earlier. An output that is an
// input would replace the input. /dev/null may take both.
TEST_F(QuorvalTool, OutputsThatAreOneFileAreRefused)
{
    write_file(work() / "t.txt", "0\n0.5\n1\n");
    write_file(work() / "kept.csv", "earlier\n");
    // The target is relative and is resolved from the link's own directory.
    fs::create_symlink("kept.csv", work() / "alias.csv");
    // A hard link has a path of its own that leads nowhere else, so comparing resolved names
    // cannot tell that it is the same file.
    fs::create_hard_link(work() / "kept.csv", work() / "twin.csv");
    // Needed so that ./sub/../same.txt is a valid path; same.txt itself does not exist yet, and
    // the clash must be seen all the same.
    fs::create_directory(work() / "sub");
    const std::set<std::string> inputs{"t.txt", "kept.csv", "alias.csv", "twin.csv", "sub"};
    const std::string line = "line --points 4 --terms 10 ";
    // With two outputs, the message must name the later option. When an output clashes with an
    // input, it is the output's option that is named.
    const std::vector<std::pair<std::string, std::string>> cases{
        {line + "--output same.txt --plot same.txt", "--plot"},
        {line + "--output same.txt --plot ./sub/../same.txt", "--plot"},
        {line + "--output kept.csv --plot alias.csv", "--plot"},
        {line + "--output twin.csv --plot kept.csv", "--plot"},
        {line + "--output - --plot -", "--plot"},
        {"line --t t.txt --terms 10 --output t.txt", "--output"},
        {"line --points 3 --h @t.txt --terms 10 --plot t.txt", "--plot"},
        {"grid --nx 2 --ny 2 --terms 10 --output f --image f", "--image"}};
    expect_refused(cases, inputs);
    // The refusals must also have come before kept.csv was touched, through any of its three
    // names.
    EXPECT_EQ(read_file(work() / "kept.csv"), "earlier\n");
    const ToolRun discarded = quorval(line + "--output /dev/null --plot /dev/null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
}

// libpng takes at most 10^6 pixels a side: a one-pixel-a-node picture that
// large is refused before the simulation, naming --raw-image, and nothing is
// written.
TEST_F(QuorvalTool, PicturesTooLargeForPngAreRefusedFirst)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"grid --nx 1000001 --ny 2 --raw-image wide.png --output f.csv", "--raw-image"},
        {"grid --nx 2 --ny 1000001 --raw-image tall.png --output f.csv", "--raw-image"}};
    expect_refused(cases, {});
    // Spacings 10^6 apart have no remainder: the series alone.
    EXPECT_EQ(quorval("grid --nx 1000001 --ny 2 --terms 1 --series-only --output f.csv").status, 0)
        << "without --raw-image the grid is fine";
}

// An output name that the tool writes no format for, and NetCDF to a
// device or a pipe, are refused before any work; /dev/null and a pipe of
// any name take CSV.
TEST_F(QuorvalTool, OutputsOfNoKnownFormatAreRefusedFirst)
{
    ASSERT_EQ(mkfifo((work() / "pipe.nc").c_str(), 0600), 0);
    fs::create_directory(work() / "folder.csv");
    fs::create_symlink("/dev/full", work() / "full.nc");
    const std::set<std::string> inputs{"pipe.nc", "folder.csv", "full.nc"};
    const std::string line = "line --points 5 --terms 10 --seed 1 ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {line + "--output f.tif", "--output: 'f.tif' names no format the tool writes"},
        {line + "--output f.zarr", "--output: 'f.zarr' names no format"},
        {line + "--output f", "--output: 'f' names no format"},
        {line + "--output f.npy.gz", "--output: 'f.npy.gz' names no format"},
        {"grid --nx 3 --ny 3 --terms 10 --output field.h5", "--output: 'field.h5'"},
        {line + "--output full.nc", "--output: 'full.nc' is not a regular file"},
        {line + "--output pipe.nc", "--output: 'pipe.nc' is not a regular file; NetCDF needs one"},
        {line + "--output folder.csv", "--output: cannot write 'folder.csv'"},
        {"join f.tif a.tif", "OUT: 'f.tif' names no format"}};
    expect_refused(cases, inputs);
    for (const char *accepted : {"/dev/null", "out.CSV", "out.nc4", "out.NPY"}) {
        SCOPED_TRACE(accepted);
        EXPECT_EQ(quorval(line + "--output " + accepted).status, 0);
    }
}

// A data file that outgrows what the process may write (a file size
// limit, as a full disk would) fails naming the option, the file and the
// cause, in every format, and leaves no file; NetCDF, whose library flushes
// its compressed chunks as the file closes, fails there without a crash.
TEST_F(QuorvalTool, AFileThatCannotGrowNamesItsOption)
{
    for (const char *name : {"f.csv", "f.npy", "f.npz", "f.nc"}) {
        SCOPED_TRACE(name);
        const ToolRun run = quorval_with(
            std::string("grid --nx 200 --ny 200 --terms 20 --seed 1 --output ") + name, [] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit small{64 * 1024, 64 * 1024};
                setrlimit(RLIMIT_FSIZE, &small);
            });
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(std::string("--output: cannot write '") + name + "': "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
}

// A picture that cannot be written says which option and file, with the
// system's reason, and the table written before it is kept.
TEST_F(QuorvalTool, AFullDiskNamesThePicture)
{
    // The two options must report the failure in the same form, although one draws a figure with
    // axes and the other bare pixels.
    for (const std::string picture : {"--image", "--raw-image"}) {
        // /dev/full opens normally and fails each write with "No space left on device", so the
        // error appears only once the picture is being written.
        const ToolRun run = quorval("grid --nx 200 --ny 200 --terms 200 --seed 1 --output f.csv " +
                                    picture + " /dev/full");
        // Status 1 is a run that failed, as opposed to 2 for input that was refused.
        EXPECT_EQ(run.status, 1) << picture;
        EXPECT_NE(run.err.find(picture + ": cannot write '/dev/full': No space left on device"),
                  std::string::npos)
            << run.err;
        // The picture libraries' own wording must not leak into the message.
        EXPECT_EQ(run.err.find("libpng error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Cairo"), std::string::npos) << run.err;
        // The table is complete, 40000 nodes and the header, because it was finished before the
        // picture failed.
        EXPECT_EQ(line_count(read_file(work() / "f.csv")), 200u * 200u + 1);
        EXPECT_EQ(files_left(), std::set<std::string>{"f.csv"});
    }
}

// Any signal that ends the run takes the unfinished outputs with it; a
// signal ignored when the tool starts (nohup) stays ignored.
TEST_F(QuorvalTool, EverySignalThatEndsTheRunLeavesNoFile)
{
    // Each of these ends a process by default. SIGKILL is absent because no process can catch it,
    // and SIGINT has its own test above.
    for (const int signal_number : {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal_number));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            if (chdir(work().c_str()) != 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
                _exit(127);
            // Two outputs are asked for, so the clean-up has to remove more than one temporary
            // file.
            execl(QUORVAL_CLI, "quorval", "line", "--points", "100000", "--terms", "2000000",
                  "--threads", "1", "--exact", "--output", "out.csv", "--plot", "out.svg",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        std::size_t temporaries = 0;
        // Waits until both temporaries exist; a signal sent after the first could miss a file that
        // is not yet registered for removal.
        for (int wait = 0; wait < 1000 && temporaries < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            temporaries = files_left().size();
        }
        // The signal under test is sent only when both files are there; otherwise SIGKILL ends the
        // child so that waitpid does not block for the whole run.
        kill(child, temporaries == 2 ? signal_number : SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // EXPECT rather than ASSERT, so one failing signal does not keep the remaining ones from
        // being tried.
        EXPECT_EQ(temporaries, 2u);
        // The original signal must still be the cause of death after the clean-up, so the parent
        // sees what really happened.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
}

// head leaves after two lines, and 200000 rows are far more than a pipe buffers, so the tool is
// still writing when the reader is gone. The unfinished plot must then disappear.
TEST_F(QuorvalTool, AClosedPipeLeavesNoFile)
{
    const ToolRun run = quorval("line --points 200000 --terms 10 --plot p.svg | head -n 2");
    EXPECT_EQ(line_count(run.out), 2u);
    EXPECT_EQ(files_left(), std::set<std::string>{});
}

TEST_F(QuorvalTool, AnIgnoredHangupStaysIgnored)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (chdir(work().c_str()) != 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
            _exit(127);
        // An ignored signal stays ignored across exec, so the tool starts as it would under nohup.
        signal(SIGHUP, SIG_IGN);
        // This run has to finish, so it is much smaller than those that are interrupted, yet long
        // enough to receive the signal while at work.
        execl(QUORVAL_CLI, "quorval", "line", "--points", "20000", "--terms", "20000",
              "--threads", "1", "--exact", "--output", "out.csv", static_cast<char *>(nullptr));
        _exit(127);
    }
    bool started = false;
    for (int wait = 0; wait < 1000 && !started; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        started = !files_left().empty();
    }
    // No SIGKILL fallback is needed here, since the child ends by itself either way.
    kill(child, SIGHUP);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(started);
    // A normal exit with status 0: a tool that installed its own SIGHUP handler regardless would
    // have died of the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(files_left(), std::set<std::string>{"out.csv"});
}

// Follows links, and masks out the file type that st_mode also holds, leaving the permission bits
// with set-id and sticky.
mode_t permissions(const fs::path &path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Replacing a file keeps who may read it; a link is written through to its
// target; a hard-linked file keeps its links.
TEST_F(QuorvalTool, AReplacedFileKeepsItsPermissionsAndLinks)
{
    const std::string run = "line --points 4 --terms 10 --seed 2 --output ";
    // 0444 is among them on purpose: even a read-only file is replaced, and stays read-only
    // afterwards.
    for (const mode_t mode : {0600, 0640, 0604, 0664, 0444}) {
        SCOPED_TRACE(mode);
        write_file(work() / "p.csv", "earlier\n");
        // Set explicitly after creation, so the umask of the test run has no influence.
        chmod((work() / "p.csv").c_str(), mode);
        ASSERT_EQ(quorval(run + "p.csv").status, 0);
        EXPECT_EQ(permissions(work() / "p.csv"), mode);
        EXPECT_EQ(line_count(read_file(work() / "p.csv")), 5u);
        // Each mode starts from a new file; an ordinary user could not write the next contents
        // over the 0444 one.
        fs::remove(work() / "p.csv");
    }

    fs::create_directory(work() / "real");
    write_file(work() / "real" / "target.csv", "earlier\n");
    fs::create_symlink("real/target.csv", work() / "link.csv");
    // A chain of two links: the tool must follow it to the end, not replace the link in the
    // middle.
    fs::create_symlink("link.csv", work() / "link_to_link.csv");
    // The target does not exist yet, so writing through this link has to create real/new.csv.
    fs::create_symlink("real/new.csv", work() / "dangling.csv");
    for (const char *name : {"link.csv", "link_to_link.csv", "dangling.csv"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(quorval(run + name).status, 0);
        // Looks at the name itself without following it: renaming a temporary over it would have
        // turned the link into a regular file.
        EXPECT_TRUE(fs::is_symlink(work() / name));
    }
    EXPECT_EQ(line_count(read_file(work() / "real" / "target.csv")), 5u);
    EXPECT_EQ(line_count(read_file(work() / "real" / "new.csv")), 5u);
    EXPECT_EQ(fs::directory_iterator(work() / "real")->path().filename().string().front(), 'n');

    write_file(work() / "a.csv", "earlier\n");
    fs::create_hard_link(work() / "a.csv", work() / "b.csv");
    chmod((work() / "a.csv").c_str(), 0640);
    ASSERT_EQ(quorval(run + "a.csv").status, 0);
    // Renaming a new file over a.csv would leave b.csv alone with the old contents and the count
    // at 1, so the data must go into the existing file.
    EXPECT_EQ(fs::hard_link_count(work() / "a.csv"), 2u);
    // True only when both names lead to the same file, not merely to equal contents.
    EXPECT_TRUE(fs::equivalent(work() / "a.csv", work() / "b.csv"));
    EXPECT_EQ(read_file(work() / "b.csv"), read_file(work() / "a.csv"));
    EXPECT_EQ(line_count(read_file(work() / "b.csv")), 5u);
    EXPECT_EQ(permissions(work() / "b.csv"), 0640u);
    EXPECT_EQ(files_left(), (std::set<std::string>{"real", "link.csv", "link_to_link.csv",
                                                   "dangling.csv", "a.csv", "b.csv"}));
}

// Input files are read within limits that the message names: a line of at
// most 4096 bytes, 1 GiB for --t, as many values as --h needs.
TEST_F(QuorvalTool, EndlessOrOversizedInputsAreRefused)
{
    // 5000 digits without a break, beyond the 4096 bytes that a line may have.
    write_file(work() / "long.txt", std::string(5000, '1') + "\n");
    write_file(work() / "four.txt", "0.5\n0.5\n0.5\n0.5\n");
    {
        // The inner block closes the stream, so its four bytes are on disk before the file is
        // resized.
        std::ofstream sparse(work() / "huge.txt");
        sparse << "0.5\n";
    }
    // One byte over 1 GiB. The file is extended, not written, so where holes are supported it
    // takes almost no disk space.
    fs::resize_file(work() / "huge.txt", (std::uintmax_t{1} << 30) + 1); // holes read as NULs
    fs::create_directory(work() / "folder");
    const std::set<std::string> inputs{"long.txt", "four.txt", "huge.txt", "folder"};
    // /dev/zero never ends and holds no newline, so the line limit must act while reading, not
    // after the line is complete. four.txt has one value more than the three points need. A folder
    // can be opened on Linux, but reading it fails, and the system's reason is passed on.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"line --t /dev/zero", "--t: '/dev/zero' line 1 is longer than 4096 bytes"},
        {"line --h @/dev/zero", "--h: '/dev/zero' line 1 is longer than 4096 bytes"},
        {"line --t long.txt", "--t: 'long.txt' line 1 is longer than 4096 bytes"},
        {"line --t huge.txt", "--t: 'huge.txt' is larger than 1 GiB"},
        {"line --points 3 --h @four.txt", "--h: 'four.txt' holds more than 3 values"},
        {"line --t folder", "--t: cannot read 'folder': Is a directory"}};
    expect_refused(cases, inputs);
}

// Counts that cannot fit in memory are refused before anything is
// allocated, naming the option and the memory needed: these need more than
// any machine has.
TEST_F(QuorvalTool, CountsBeyondAnyMemoryAreRefusedBeforeAllocating)
{
    // 2147483647 is the largest count an option accepts, so parsing succeeds and it is the memory
    // check that refuses. The paths' values alone take 1024 × 2^31 × 8 bytes, about 16 TiB; the
    // grid's take about 2^65 bytes, more than a 64-bit size can express.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"line --paths 2147483647 --terms 10", "--paths: 1024 points × 2147483647 paths"},
        {"grid --nx 2147483647 --ny 2147483647 --terms 10",
         "--nx, --ny: a 2147483647 × 2147483647 grid would need at least"}};
    expect_refused(cases, {});
}

// The same under ulimit -v, for counts that a large machine could hold.
TEST_F(QuorvalTool, CountsBeyondTheAddressSpaceLimitAreRefused)
{
    if (!address_space_can_be_limited)
        GTEST_SKIP() << "ulimit -v cannot limit a sanitizer build";
    // 268435456 is 2^28, so t, h and the values at 8 bytes each take 6 GiB, over the 4 GiB set
    // below. 46341² is 2147488281, just above INT_MAX, and its values alone need 16 GiB.
    for (const auto &[arguments, message] : std::vector<std::pair<std::string, std::string>>{
             {"line --points 2147483647 --terms 10", "--points: 2147483647 points"},
             {"line --points 268435456 --terms 10", "--points: 268435456 points"},
             {"grid --nx 46341 --ny 46341 --terms 10", "--nx, --ny: a 46341 × 46341 grid"}}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval_with(arguments, [] { limit(RLIMIT_AS, rlim_t{4} << 30); });
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // 4 GiB, or less on a smaller machine or under a control group's limit.
        EXPECT_NE(run.err.find(" of memory; this "), std::string::npos) << run.err;
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
}

bool printable(const std::string &text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // test, although the × in some messages is made of such bytes.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    });
}

// A leading plus is a number; a number too small or too large for a double
// says so; bytes from a file or the command line come back escaped, a NUL
// included.
TEST_F(QuorvalTool, MessagesSayWhyAndShowBytesEscaped)
{
    // Covers the sign on counts, reals and the seed at once by comparing whole outputs.
    EXPECT_EQ(quorval("line --points +4 --from +0.5 --terms +10 --seed +3").out,
              quorval("line --points 4 --from 0.5 --terms 10 --seed 3").out);
    const char garbage[] = "0.5\nab\x01\x1b[2J\xff\0tail\n";
    // The length is given because the text contains a NUL, at which a plain conversion would stop;
    // minus 1 drops the terminator that the compiler adds.
    write_file(work() / "binary.txt", std::string(garbage, sizeof garbage - 1));
    // The shell spells the bytes that an argument cannot carry in its text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"line --from 1e-400", "--from: '1e-400' is too small for a double and would read as 0"},
        {"line --to -1e400", "--to: '-1e400' is beyond the largest double"},
        {"line --h 1e-999", "--h: '1e-999' is too small for a double"},
        {"grid --x 0:1e999", "--x: in A:B, '1e999' is beyond the largest double"},
        {"line --from ++1", "--from: expected a finite number, got '++1'"},
        {"line --t binary.txt",
         R"(--t: 'binary.txt' line 2: expected a finite number, got 'ab\x01\x1b[2J\xff\x00tail')"},
        {R"sh(line --t "$(printf 'x\033y')")sh", R"(--t: cannot read 'x\x1by')"},
        {R"sh(line --h "@$(printf 'x\033y')")sh", R"(--h: cannot read 'x\x1by')"},
        {R"sh(line --points "$(printf '\001\002')")sh",
         R"(--points: expected a whole number from 1 to 2147483647, got '\x01\x02')"},
        {R"sh(line "$(printf -- '--\007bell')")sh", R"(--\x07bell)"}};
    // The expected texts are raw strings, so \x1b in them means the four visible characters of the
    // escape, not the byte. The sh delimiter is needed where the shell command itself contains a
    // closing parenthesis followed by a quote.
    for (const auto &[arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // An escape sequence from the input must not reach the terminal, where ESC [2J would clear
        // the screen.
        EXPECT_TRUE(printable(run.err)) << run.err;
        // A newline within the offending bytes would have broken the message in two.
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
    }
}

} // namespace
