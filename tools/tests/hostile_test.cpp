// The tool driven with hostile command lines and files. Each run draws, from
// a fixed seed, values for every option out of palettes that mix sensible
// values with broken, extreme and malicious ones (binary bytes, overflowing
// numbers, endless files, links, clashing outputs, full disks). Whatever it
// is given, the tool must either run and write only finite numbers (exit 0),
// refuse with one printable line that names an option (exit 2), or, for an
// output on a full device, say which file it could not write (exit 1), or
// say why the remainder could not be added and write nothing (exit 1). It
// must never crash, and must leave no temporary file and no output of a
// refused run.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/stat.h>

namespace {

using namespace quorval_tool_tests;

struct Palette {
    const char *option; // "" for words given without an option
    std::vector<std::string> sensible; // "" leaves the option out
    std::vector<std::string> hostile;
};

// Sizes stay small whenever they are accepted, so that each run is quick:
// no palette holds a count that only the machine's memory would refuse.
const std::vector<Palette> line_palettes{
    {"--points", {"", "1", "2", "5", "+7"},
     {"0", "-3", "2.5", "1e3", "abc", "2147483648", "0x10", "'\001\377'"}},
    {"--from", {"", "0", "-1", "+0.5"},
     {"1e-400", "1e400", "-1e308", "-1.5e307", "nan", "-inf", "1,5", "--1", "'\033[2J'"}},
    {"--to", {"", "1", "2"}, {"1e308", "1.5e307", "1e-310", "4.9e-324", "1e-3", "inf", "0x1p3"}},
    {"--t", {"", "", "", "t.txt", "link_to_t.txt"},
     {"binary.txt", "/dev/zero", "missing.txt", "folder", "empty.txt", "wide.txt", "long.txt",
      "far.txt"}},
    {"--h", {"", "0.5", "0.2:0.8", "+0.3"},
     {"-0.4", "1.5", "20", "-20", "20.5", "1e300", "nan", ":", "0:", "0.1:0.2:0.3", "@h3.txt",
      "@binary.txt", "@/dev/zero", "@missing.txt", "@folder", "@t.txt", "@empty.txt",
      "1e-999"}},
    {"--terms", {"1", "20", "65", "+100"}, {"", "0", "-1", "1e5", "2147483648", "abc"}},
    {"--seed", {"", "0", "4294967295", "+7"}, {"-1", "4294967296", "1.5"}},
    {"--paths", {"", "1", "3"}, {"0", "-1", "x", "1e3"}},
    {"--threads", {"", "1", "2", "64"}, {"2147483647", "0", "-2", "x"}},
    {"--output", {"", "o.csv", "-"},
     {"folder", "missing/o.csv", "t.txt", "link_out.csv", "/dev/null", "/dev/full", "p.svg",
      "''"}},
    {"--plot", {"", "", "p.svg"},
     {"o.csv", "-", "folder", "/dev/full", "missing/p.svg", "link_out.csv", "t.txt"}},
    {"--range", {"", "", "", "0:1"}, {"0:0", "2:1", "0:99999", "x:y", "''", "1e3:2000", "-1:1"}},
    {"--units", {"", "", "", "s"}, {"\"$(printf 'a\\033[2J')\"", "''", "\"$(printf '%0300d' 0)\""}},
    {"", {"", "--exact", "--verbose", "--progress"},
     {"--bogus", "stray", "--", "--nx 3", "--image f.png", "--crs x"}}};

const std::vector<Palette> grid_palettes{
    {"--nx", {"", "1", "2", "4", "+5"}, {"0", "-1", "x", "2147483648"}},
    {"--ny", {"", "1", "3", "+4"}, {"0", "1.5", "1e2"}},
    {"--x", {"", "0:1", "-1:1"},
     {"1e308:-1e308", "0:1e400", "a:b", "1", "0:0", "-1.5e307:1.5e307", "0:1e-310", ":",
      "1:2:3"}},
    {"--y", {"", "0:1", "0:2"}, {"-inf:0", "0:1e300", "0:1e-3"}},
    {"--h", {"", "0.5", "0.2:0.8"},
     {"-0.4", "1.5", "-20:20", "21", "nan", "@h12.txt", "@binary.txt", "@/dev/zero",
      "@missing.txt", "@h3.txt"}},
    {"--terms", {"1", "20", "65", "+100"}, {"", "0", "-5", "1e5", "abc"}},
    {"--seed", {"", "1", "+2"}, {"-1", "x"}},
    {"--threads", {"", "1", "3"}, {"2147483647", "0"}},
    {"--output", {"", "o.csv", "-", "o.nc"},
     {"folder", "missing/o.csv", "/dev/full", "f.png", "link_out.csv", "f.tif", "pipe.nc",
      "o.npz"}},
    {"--crs", {"", "", "", ""},
     {"EPSG:4326", "@missing.txt", "@/dev/zero", "@binary.txt", "'GEOGCS[\"a\"]'",
      "'GEOGCS[\"a\"]]'", "@folder"}},
    {"--units", {"", "", "m"}, {"''", "\"$(printf 'm\\001')\""}},
    {"--image", {"", "", "f.png"}, {"o.csv", "-", "/dev/full", "folder", "missing/f.png"}},
    {"--rows", {"", "", "", "0:1"}, {"0:0", "1:0", "0:99", "a:b", "0:1:2", "+0:+1", "--bare"}},
    {"", {"", "--exact"}, {"--paths 2", "--plot p.svg", "--bogus", "stray"}}};

// `quorval join OUT PIECE...`: the output, then the pieces, all without options.
const std::vector<Palette> join_palettes{
    {"", {"o.csv", "o.csv", "-"},
     {"folder", "missing/o.csv", "/dev/full", "p0.csv", "link_out.csv", "o.npy", "''"}},
    {"", {"p0.csv p1.csv", "p1.csv p0.csv"},
     {"p0.csv", "p1.csv p0.csv p1.csv", "binary.txt", "/dev/zero", "folder", "missing.csv",
      "t.txt", "p0.npy p1.npy", "whole.csv", "''", "p0.csv bare1.csv", "p0.csv p1.csv cut.csv",
      "p0.csv value1.csv", "p0.npy nan1.npy", "p0.nc twice1.nc", "p0.nc p1.nc"}},
    {"", {"", ""}, {"--bogus", "--", "p1.npy"}}};

// Pieces for join, written once by the tool itself: points 0:2 and 2:5 of
// one line, a bare piece, a piece cut short and the whole run.
std::map<std::string, std::string> piece_fixtures(const fs::path &scratch)
{
    const fs::path work = scratch / "pieces";
    fs::create_directories(work);
    const std::string line = "line --points 5 --seed 3 --terms 20 ";
    for (const std::string arguments :
         {"--range 0:2 --output p0.csv", "--range 2:5 --output p1.csv",
          "--range 0:2 --output p0.npy", "--range 2:5 --output p1.npy",
          "--range 2:5 --bare --output bare1.csv", "--output whole.csv",
          "--range 0:2 --output p0.nc", "--range 2:5 --output p1.nc"})
        run_tool(work, scratch / "streams", line + arguments, [] {});
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(work))
        files[entry.path().filename().string()] = read_file(entry.path());
    files["cut.csv"] = files["p1.csv"].substr(0, files["p1.csv"].size() / 2);
    // Damage after the pieces were written: a value's last digit, a NaN in
    // a value's place, a second copy appended.
    std::string value = files["p1.csv"];
    const std::size_t end = value.find('\n', value.find('\n') + 1) - 1;
    value[end] = value[end] == '1' ? '2' : '1';
    files["value1.csv"] = value;
    std::string nan = files["p1.npy"];
    const double not_a_number = std::nan("");
    std::memcpy(nan.data() + nan.size() - 8, &not_a_number, 8);
    files["nan1.npy"] = nan;
    files["twice1.nc"] = files["p1.nc"] + files["p1.nc"];
    return files;
}

// The files the palettes name, made afresh for every run.
void make_fixtures(const fs::path &work, const std::map<std::string, std::string> &pieces)
{
    for (const auto &[name, bytes] : pieces)
        write_file(work / name, bytes);
    fs::create_directories(work / "folder");
    write_file(work / "t.txt", "0\n0.25\n+0.5\n1\n");
    write_file(work / "far.txt", "-1e300\n1e300\n");
    write_file(work / "wide.txt", "-1e308\n1e308\n");
    write_file(work / "h3.txt", "0.3 0.4\n0.5\n");
    write_file(work / "h12.txt", std::string(12 * 4, ' ').replace(0, 4, "0.5\n"));
    write_file(work / "empty.txt", "");
    write_file(work / "long.txt", std::string(5000, '7'));
    const char garbage[] = "0.5\n\x01\x02\xff\x1b]0;title\x07\0rest\n";
    write_file(work / "binary.txt", std::string(garbage, sizeof garbage - 1));
    fs::create_symlink("t.txt", work / "link_to_t.txt");
    fs::create_symlink("linked.csv", work / "link_out.csv");
    mkfifo((work / "pipe.nc").c_str(), 0600);
}

std::set<std::string> names_in(const fs::path &directory)
{
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(directory))
        names.insert(fs::relative(entry.path(), directory).string());
    return names;
}

bool is_printable_lines(const std::string &text)
{
    for (const char c : text)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
            return false;
    return true;
}

// Every cell of a CSV that the tool wrote is a finite number, past its
// header and, in a piece, its note.
bool only_finite_numbers(const std::string &csv)
{
    std::string values;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = std::min(csv.find('\n', at), csv.size());
        if (csv[at] != '#')
            values += csv.substr(at, end + 1 - at);
        at = end + 1;
    }
    const Table table = parse_csv(values);
    for (std::size_t row = 1; row < table.size(); ++row)
        for (const auto &cell : table[row]) {
            char *end = nullptr;
            const double value = std::strtod(cell.c_str(), &end);
            if (cell.empty() || *end != '\0' || !std::isfinite(value))
                return false;
        }
    return table.size() > 1;
}

// Each option is hostile one time in ten, so that about a third of the
// runs are well formed and the rest break one or two things at once.
std::string draw_command(std::mt19937 &random, const char *command,
                         const std::vector<Palette> &palettes)
{
    std::string line = command;
    for (const auto &palette : palettes) {
        const auto &values = random() % 10 == 0 ? palette.hostile : palette.sensible;
        const auto &value = values[random() % values.size()];
        if (value.empty())
            continue;
        line += " ";
        if (*palette.option != '\0')
            line += std::string(palette.option) + " ";
        line += value;
    }
    return line;
}

class HostileCommandLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("quorval_hostile_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "streams");
        pieces_ = piece_fixtures(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Each run under an affinity mask of `cpus` of the CPUs this test may
    // use (0: the test's own), as a batch system's cpuset would set it.
    void check(const std::string &arguments, int cpus = 0)
    {
        SCOPED_TRACE(arguments);
        const fs::path work = root_ / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        make_fixtures(work, pieces_);
        const std::set<std::string> fixtures = names_in(work);
        cpu_set_t mask;
        CPU_ZERO(&mask);
        sched_getaffinity(0, sizeof mask, &mask);
        for (int cpu = CPU_SETSIZE - 1; cpus > 0 && cpu >= 0 && CPU_COUNT(&mask) > cpus; --cpu)
            CPU_CLR(cpu, &mask);
        const ToolRun run = run_tool(work, root_ / "streams", arguments,
                                     [&] { sched_setaffinity(0, sizeof mask, &mask); });

        ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 2)
            << "status " << run.status << ": " << run.err;
        EXPECT_TRUE(is_printable_lines(run.err)) << run.err;
        const std::set<std::string> left = names_in(work);
        for (const auto &name : left)
            EXPECT_EQ(fs::path(name).filename().string().front() == '.', false)
                << "temporary file " << name << " left";
        if (run.status == 2) {
            EXPECT_EQ(line_count(run.err), 1u) << run.err;
            EXPECT_EQ(run.err.rfind("quorval: ", 0), 0u) << run.err;
            EXPECT_TRUE(run.err.find("--") != std::string::npos ||
                        run.err.find("stray argument") != std::string::npos ||
                        run.err.find("quorval: PIECE") == 0 ||
                        run.err.find("quorval: OUT") == 0)
                << "no option named: " << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(left, fixtures) << "a refused run wrote a file";
        } else if (run.status == 1) {
            // A full device, or a run whose remainder cannot be added or
            // whose values came out non-finite: that run writes nothing.
            const bool full = run.err.find("cannot write '/dev/full'") != std::string::npos;
            const bool unwritten = run.err.find("; nothing written") != std::string::npos;
            EXPECT_TRUE(full || unwritten) << run.err;
            if (unwritten) {
                EXPECT_EQ(left, fixtures) << "a failed run wrote a file";
            }
        } else if (arguments.find("--output o.csv") != std::string::npos ||
                   arguments.rfind("join o.csv ", 0) == 0) {
            EXPECT_TRUE(only_finite_numbers(read_file(work / "o.csv")));
        } else if (arguments.rfind("join", 0) == 0) {
            if (arguments.rfind("join - ", 0) == 0) {
                EXPECT_TRUE(only_finite_numbers(run.out)) << run.out.substr(0, 400);
            }
        } else if (arguments.find("--output") == std::string::npos ||
                   arguments.find("--output -") != std::string::npos) {
            EXPECT_TRUE(only_finite_numbers(run.out)) << run.out.substr(0, 400);
        }
        ++outcomes_[run.status];
    }

    std::map<int, int> outcomes_;

private:
    fs::path root_;
    std::map<std::string, std::string> pieces_;
};

// A sanitizer build runs the tool about seven times slower: a third of the
// draws keeps that stage's time near 15 s.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int command_pairs = 100;
#else
constexpr int command_pairs = 300;
#endif

TEST_F(HostileCommandLines, NeverCrashNeverLeaveTemporariesNeverWriteNonFiniteValues)
{
    std::mt19937 random(20261222);
    for (int run = 0; run < command_pairs; ++run) {
        const int cpus = static_cast<int>(random() % 4);
        check(draw_command(random, "line", line_palettes), cpus);
        check(draw_command(random, "grid", grid_palettes), cpus);
        check(draw_command(random, "join", join_palettes), cpus);
        if (HasFatalFailure())
            return;
    }
    std::printf("outcomes: %d runs, %d refused, %d failures (a full device, no remainder)\n",
                outcomes_[0], outcomes_[2], outcomes_[1]);
    // The palettes are meant to reach every outcome; a change that made
    // them all refusals would test little.
    EXPECT_GT(outcomes_[0], command_pairs / 2);
    EXPECT_GT(outcomes_[2], command_pairs);
}

} // namespace
