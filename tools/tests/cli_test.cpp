// The quorval tool, run as a separate process in a scratch directory.
#include <quorval.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <chrono>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

using Table = std::vector<std::vector<std::string>>;

std::string read_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

Table parse_csv(const std::string &text)
{
    Table rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<double> column(const Table &table, std::size_t index)
{
    std::vector<double> values;
    for (std::size_t row = 1; row < table.size(); ++row)
        values.push_back(std::stod(table[row].at(index)));
    return values;
}

std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a work directory (the tool's current directory) and a
// separate one for the captured streams, so that the work directory holds
// exactly the files the tool left.
class QuorvalTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("quorval_cli_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(work());
        fs::create_directories(root_ / "streams");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path work() const { return root_ / "work"; }

    ToolRun quorval(const std::string &arguments) const
    {
        const fs::path out = root_ / "streams" / "out", err = root_ / "streams" / "err";
        const std::string command = "cd '" + work().string() + "' && exec '" QUORVAL_CLI "' " +
                                    arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
    }

    std::set<std::string> files_left() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(work()))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path root_;
};

struct Picture {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<unsigned char> rgb;
};

Picture decode_png(const fs::path &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

TEST_F(QuorvalTool, VersionNamesTheLibraryAndItsPath)
{
    const ToolRun run = quorval("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("quorval ") + quorval_version_string() + "\n");
}

TEST_F(QuorvalTool, LineWritesOneRowAPointUnderItsHeader)
{
    const ToolRun run = quorval("line --points 7 --from -1 --to 2 --terms 50 --seed 5");
    ASSERT_EQ(run.status, 0) << run.err;
    const Table table = parse_csv(run.out);
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"t", "h", "value"}));
    for (const auto &row : table)
        EXPECT_EQ(row.size(), 3u);
    EXPECT_EQ(column(table, 0), (std::vector<double>{-1, -0.5, 0, 0.5, 1, 1.5, 2}));
    EXPECT_EQ(column(table, 1), std::vector<double>(7, 0.5));
    EXPECT_NE(run.err.find("seed 5, 50 terms"), std::string::npos) << run.err;
}

// Leading zeros are decimal, and reals keep the double they spell.
TEST_F(QuorvalTool, NumbersMeanWhatTheySay)
{
    const ToolRun padded = quorval("line --points 010 --from 0.1 --to 0.7 --terms 5 --seed 010");
    ASSERT_EQ(padded.status, 0) << padded.err;
    const Table table = parse_csv(padded.out);
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(column(table, 0).front(), 0.1);
    EXPECT_EQ(column(table, 0).back(), 0.7);
    EXPECT_EQ(padded.out, quorval("line --points 10 --from 0.1 --to 0.7 --terms 5 --seed 10").out);
}

TEST_F(QuorvalTool, DefaultTermsFollowTheSpacingAndArePrinted)
{
    // With the remainder 4 / delta and 1 / delta^2, the series alone 100 / delta and
    // pi / delta^2, delta the finer of the spacings (0.1 and 0.05 on the grid).
    EXPECT_NE(quorval("line --points 11 --seed 1").err.find("40 terms"), std::string::npos);
    EXPECT_NE(quorval("line --points 11 --seed 1 --series-only").err.find("1000 terms"),
              std::string::npos);
    EXPECT_NE(quorval("grid --nx 11 --ny 3 --y 0:0.1 --seed 1").err.find("400 terms"),
              std::string::npos);
    EXPECT_NE(quorval("grid --nx 11 --ny 3 --y 0:0.1 --seed 1 --series-only").err.find("1257 terms"),
              std::string::npos);
}

TEST_F(QuorvalTool, TheClockSeedIsPrintedAndRepeatsTheRun)
{
    const ToolRun first = quorval("line --points 20 --terms 300");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto at = first.err.find("seed ");
    ASSERT_NE(at, std::string::npos) << first.err;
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
    core_1d_seeded(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &terms, &points, expected.data(), &seed), 0);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(h.front(), 0.2);
    EXPECT_EQ(h.back(), 0.8);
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
    core_2d_seeded(h.data(), x.data(), y.data(), &terms, &n_x, &n_y, expected.data(), &seed);
    ASSERT_EQ(core_2d_remainder(h.data(), x.data(), y.data(), &terms, &n_x, &n_y, expected.data(),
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
    core_1d_fast(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    EXPECT_EQ(column(table, 2), expected);
    EXPECT_NE(column(parse_csv(complete.out), 2), expected);
}

// Evenly spaced points go to the fast twins, points from a file to the
// direct kernel; --verbose says which.
TEST_F(QuorvalTool, EvenlySpacedRunsTakeTheFastTwins)
{
    const ToolRun line =
        quorval("line --points 300 --from -1 --to 2 --h 0.2:0.8 --terms 5000 --seed 12 --verbose");
    ASSERT_EQ(line.status, 0) << line.err;
    EXPECT_NE(line.err.find("fast twin"), std::string::npos) << line.err;
    const Table table = parse_csv(line.out);
    const auto t = column(table, 0), h = column(table, 1);
    std::vector<double> expected(t.size(), 0.0);
    const int terms = 5000, points = static_cast<int>(t.size()), seed = 12;
    core_1d_fast(h.data(), t.data(), &terms, &points, expected.data(), &seed);
    ASSERT_EQ(core_1d_remainder(h.data(), t.data(), &terms, &points, expected.data(), &seed), 0);
    EXPECT_EQ(column(table, 2), expected);

    const ToolRun grid = quorval("grid --nx 40 --ny 30 --h 0.4 --terms 3000 --seed 5 --verbose");
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_NE(grid.err.find("fast twin"), std::string::npos) << grid.err;

    write_file(work() / "t.txt", "0.5\n-1\n2\n");
    const ToolRun file = quorval("line --t t.txt --terms 100 --seed 1 --verbose");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.err.find("direct kernel"), std::string::npos) << file.err;
}

TEST_F(QuorvalTool, ThreadCountNeverChangesTheBits)
{
    write_file(work() / "t.txt", "0.3\n-2\n0.3\n5e-3\n1\n7.25\n-0.5\n0\n2\n3\n0.01\n");
    for (const std::string command :
         {"line --points 1001 --h 0.15:0.9 --terms 2000 --seed 3 --paths 2",
          "line --points 1001 --h 0.15:0.9 --terms 2000 --seed 3 --paths 2 --exact",
          "line --t t.txt --h 0.35 --terms 3000 --seed 8",
          "grid --nx 37 --ny 23 --x -1:3 --h 0.2:0.8 --terms 900 --seed 3",
          "grid --nx 37 --ny 23 --x -1:3 --h 0.2:0.8 --terms 900 --seed 3 --exact"}) {
        const ToolRun one = quorval(command + " --threads 1");
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char *threads : {"3", "8"})
            EXPECT_EQ(quorval(command + " --threads " + threads + " --verbose").out, one.out)
                << command << " --threads " << threads;
    }
}

TEST_F(QuorvalTool, PathsAreColumnsOfConsecutiveSeeds)
{
    const Table table =
        parse_csv(quorval("line --points 9 --terms 200 --seed 4294967295 --paths 3").out);
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"t", "h", "value_1", "value_2", "value_3"}));
    for (const auto &[index, seed] :
         {std::pair<std::size_t, const char *>{2, "4294967295"}, {3, "0"}, {4, "1"}}) {
        const Table single =
            parse_csv(quorval(std::string("line --points 9 --terms 200 --seed ") + seed).out);
        EXPECT_EQ(column(table, index), column(single, 2)) << "seed " << seed;
    }
}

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
    const std::set<std::string> inputs{"five.txt", "words.txt"};
    const std::string line = "line --points 4 --output out.csv --plot out.svg ";
    const std::string grid = "grid --nx 3 --ny 2 --output out.csv --image out.png ";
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

TEST_F(QuorvalTool, AnOutputIsReplacedOnlyBySuccess)
{
    write_file(work() / "out.csv", "earlier\n");
    EXPECT_EQ(quorval("line --points 4 --output out.csv --h 2:").status, 2);
    EXPECT_EQ(read_file(work() / "out.csv"), "earlier\n");
    const ToolRun run = quorval("line --points 4 --terms 10 --seed 2 --output out.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(parse_csv(read_file(work() / "out.csv")).size(), 5u);
    EXPECT_EQ(files_left(), std::set<std::string>{"out.csv"});
}

// A run stopped by Ctrl-C takes its unfinished output with it.
TEST_F(QuorvalTool, AnInterruptedRunLeavesNoFile)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (chdir(work().c_str()) != 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
            _exit(127);
        execl(QUORVAL_CLI, "quorval", "line", "--points", "100000", "--terms", "2000000",
              "--threads", "1", "--output", "out.csv", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The temporary file exists from before the work starts until the end.
    bool started = false;
    for (int wait = 0; wait < 1000 && !started; ++wait) {
        for (const auto &name : files_left())
            started = started || name.rfind(".out.csv.", 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well into the work
    kill(child, started ? SIGINT : SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started);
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
    for (auto at = svg.find("<polyline"); at != std::string::npos;
         at = svg.find("<polyline", at + 1))
        ++curves;
    EXPECT_EQ(curves, 3u); // two paths and h

    ASSERT_EQ(
        quorval("grid --nx 12 --ny 9 --h 0.2:0.8 --terms 300 --seed 1 --output f.csv --raw-image f.png")
            .status,
        0);
    const Picture picture = decode_png(work() / "f.png");
    EXPECT_EQ(picture.width, 12u);
    EXPECT_EQ(picture.height, 9u);
    const auto [darkest, brightest] = std::minmax_element(picture.rgb.begin(), picture.rgb.end());
    EXPECT_LT(*darkest, *brightest); // the colour map spans the values
    EXPECT_EQ(files_left(), (std::set<std::string>{"o.csv", "p.svg", "f.csv", "f.png"}));
}

TEST_F(QuorvalTool, DemoWritesItsFourFiles)
{
    const ToolRun run = quorval("demo");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("seed 1,"), std::string::npos) << run.err;
    EXPECT_EQ(files_left(), std::set<std::string>{"demo"});
    const Table path = parse_csv(read_file(work() / "demo" / "path.csv"));
    ASSERT_EQ(path.size(), 1025u);
    EXPECT_EQ(column(path, 1).front(), 0.2);
    EXPECT_EQ(column(path, 1).back(), 0.8);
    EXPECT_EQ(line_count(read_file(work() / "demo" / "field.csv")), 256u * 256u + 1);
    EXPECT_NE(read_file(work() / "demo" / "path.svg").find("</svg>"), std::string::npos);
    const Picture field = decode_png(work() / "demo" / "field.png");
    EXPECT_GT(field.width, 512u); // the figure: the field at two pixels a node, with axes
    EXPECT_GT(field.height, 512u);
}

} // namespace
