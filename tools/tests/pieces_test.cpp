// Pieces for batch schedulers: `grid --rows A:B` and `line --range A:B`,
// joined by `quorval join` (or cat) into the file of the single run.
//
// With the direct kernels (--exact) the joined file is the single run's,
// byte for byte, in CSV and NumPy, with and without the remainder; a NetCDF
// file's history alone differs (it names the steps that made the file), and
// everything else it holds is the same to the bit.
// With the fast twins each piece is a regular grid of its own and agrees
// with the direct kernels within the twins' bound, as the single run does.
// Pieces that overlap, leave a gap or belong to other runs are refused.
#include "literal.h"
#include "netcdf_contents.h"
#include "tool_runner.h"

#include <quorval.h>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace quorval_tool_tests;

class Pieces : public ToolInScratch {
protected:
    Pieces() : ToolInScratch("quorval_pieces_") {}

    // A run that must succeed, at a fixed time for the NetCDF history.
    void make(const std::string &arguments) const
    {
        const ToolRun run =
            quorval_with(arguments, [] { setenv("SOURCE_DATE_EPOCH", "1700000000", 1); });
        ASSERT_EQ(run.status, 0) << arguments << "\n" << run.err;
    }

    // Read in binary mode, so that comparing two results compares the files byte for byte.
    std::string file(const std::string &name) const { return read_file(work() / name); }

    std::string history(const std::string &name) const
    {
        int id = 0;
        std::size_t length = 0;
        std::string text;
        if (nc_open((work() / name).c_str(), NC_NOWRITE, &id) != NC_NOERR)
            return "(no NetCDF file)";
        if (nc_inq_attlen(id, NC_GLOBAL, "history", &length) == NC_NOERR) {
            text.resize(length);
            nc_get_att_text(id, NC_GLOBAL, "history", text.data());
        }
        nc_close(id);
        return text;
    }

    // The joined NetCDF file holds what the single run's does, but for its
    // history.
    void expect_same_but_history(const std::string &joined, const std::string &whole) const
    {
        EXPECT_EQ(netcdf_contents(work() / joined, "history"),
                  netcdf_contents(work() / whole, "history"));
        EXPECT_NE(file(joined), file(whole)); // the histories do differ
    }
};

// 1700000000 seconds after 1970-01-01T00:00:00Z, as `date -u -d @1700000000`.
constexpr const char *fixed_stamp = "2023-11-14T22:13:20Z: ";

// One run and the way it is cut. The ranges are half open, A:B holding rows A to B-1, and must
// cover the run without gap or overlap: 0:3, 3:7 and 7:10 give 3 + 4 + 3 = 10 rows.
struct Split {
    const char *command; // everything but --output and the piece's option
    const char *piece_option;
    // Kept in ascending order: the cat test appends the pieces as listed, and the join test walks
    // the list backwards to get them out of order.
    std::vector<std::string> ranges;
};

// Uneven pieces: 3 of a 10-row grid, 3 of 10 points with two paths.
const std::vector<Split> splits{
    {"grid --nx 10 --ny 6 --x -0.5:1 --y 0:0.5 --h 0.2:0.8 --seed 11", "--rows",
     {"0:3", "3:7", "7:10"}},
    {"line --points 10 --from 0 --to 2 --h 0.3:0.7 --paths 2 --seed 12", "--range",
     {"0:3", "3:7", "7:10"}}};

TEST_F(Pieces, JoinedExactPiecesAreTheSingleRunsFile)
{
    for (const auto &split : splits)
        for (const std::string remainder : {"", " --series-only"})
            for (const std::string extension : {"csv", "nc", "npy"}) {
                const std::string command = split.command + remainder + " --exact";
                SCOPED_TRACE(command + " ." + extension);
                make(command + " --output whole." + extension);
                // Given to join out of order: each piece's note says where it lies.
                std::string pieces, first_piece;
                for (std::size_t i = split.ranges.size(); i-- > 0;) {
                    const std::string name = "piece" + std::to_string(i) + "." + extension;
                    const std::string piece = command + " " + split.piece_option + " " +
                                              split.ranges[i] + " --threads 2 --output " + name;
                    make(piece);
                    pieces += " " + name;
                    first_piece = piece;
                }
                make("join joined." + extension + pieces);
                if (extension != "nc") {
                    EXPECT_EQ(file("joined." + extension), file("whole." + extension));
                } else {
                    expect_same_but_history("joined.nc", "whole.nc");
                    // The run's own line (the piece at row 0's), then the join's.
                    EXPECT_EQ(history("joined.nc"), fixed_stamp + ("quorval " + first_piece) +
                                                        "\n" + fixed_stamp + "quorval join joined.nc" +
                                                        pieces);
                    EXPECT_EQ(history("whole.nc"),
                              fixed_stamp + ("quorval " + command) + " --output whole.nc");
                }
                EXPECT_GT(file("whole." + extension).size(), 200u);
                for (const auto &name : files_left())
                    fs::remove(work() / name);
            }
}

TEST_F(Pieces, BareCsvPiecesCatIntoTheSingleRunsFile)
{
    for (const auto &split : splits) {
        // The command is a plain C string, so it becomes a std::string before anything can be
        // added to it.
        const std::string command = std::string(split.command) + " --exact";
        SCOPED_TRACE(command);
        make(command + " --output whole.csv");
        std::string cat;
        // Ascending order matters here: cat has no note to sort by, unlike join.
        for (std::size_t i = 0; i < split.ranges.size(); ++i) {
            const std::string name = "bare" + std::to_string(i) + ".csv";
            make(command + " " + split.piece_option + " " + split.ranges[i] + " --bare --output " +
                 name);
            cat += file(name);
        }
        EXPECT_EQ(cat, file("whole.csv"));
        // Only the piece that starts the table has the header, and bare
        // pieces have no note.
        EXPECT_EQ(file("bare1.csv").rfind("x,", 0), std::string::npos);
        // rfind from position 0 matches only at the very start of the text. Both first letters are
        // tried on either table, as the loop covers the grid (x) and the line (t).
        EXPECT_EQ(file("bare1.csv").rfind("t,", 0), std::string::npos);
        EXPECT_EQ(file("bare0.csv").find('#'), std::string::npos);
    }
}

// The piece reads the whole run's points for its default term count, the
// whole run's ramp of h, and the whole run's remainder.
TEST_F(Pieces, APieceIsTheSameRowsOfTheSingleRun)
{
    make("grid --nx 12 --ny 5 --h 0.25:0.75 --seed 3 --exact --output whole.csv");
    make("grid --nx 12 --ny 5 --h 0.25:0.75 --seed 3 --exact --rows 5:6 --bare --output row.csv");
    const Table whole = parse_csv(file("whole.csv"));
    const Table row = parse_csv(file("row.csv"));
    ASSERT_EQ(row.size(), 5u);
    for (std::size_t l = 0; l < 5; ++l)
        EXPECT_EQ(row[l], whole[1 + 5 * 5 + l]);
    const ToolRun run = quorval("grid --nx 12 --ny 5 --seed 3 --rows 5:6 --output r.npy");
    EXPECT_NE(run.err.find("459 terms (the default for the whole run's points), rows 5:6 of 12"),
              std::string::npos)
        << run.err;
}

// Points from a file take the direct kernels, and the remainder's dense
// path over every point.
TEST_F(Pieces, PiecesOfPointsFromAFileJoinIntoTheSingleRun)
{
    // Eight points at uneven distances, from 0.01 to 0.75 apart, with one h for each in the file
    // below.
    write_file(work() / "t.txt", "0\n0.05\n0.3\n0.31\n0.7\n1.2\n1.25\n2\n");
    write_file(work() / "h.txt", "0.3\n0.4\n0.5\n0.6\n0.5\n0.4\n0.3\n0.35\n");
    const std::string command = "line --t t.txt --h @h.txt --seed 9 --paths 3";
    make(command + " --output whole.npy");
    // The later half is made first and also named first in the join, so the order has to come from
    // the notes.
    make(command + " --range 5:8 --output b.npy");
    make(command + " --range 0:5 --output a.npy");
    make("join joined.npy b.npy a.npy");
    EXPECT_EQ(file("joined.npy"), file("whole.npy"));
}

// --- The fast twins: each piece within the twins' bound ---

struct Values {
    std::vector<double> h, value; // one value a node (the first path on the line)
};

// The doubles of a .npy file the tool writes, after its header.
std::vector<double> npy_doubles(const std::string &bytes)
{
    const std::size_t header = 10 + (static_cast<unsigned char>(bytes[8]) |
                                     static_cast<std::size_t>(static_cast<unsigned char>(bytes[9]))
                                         << 8);
    std::vector<double> values((bytes.size() - header) / 8);
    std::memcpy(values.data(), bytes.data() + header, values.size() * 8);
    return values;
}

// h and the first path's value, from the CSV of a run.
Values csv_values(const std::string &text, std::size_t h_at)
{
    Values values;
    const Table table = parse_csv(text);
    for (std::size_t row = 1; row < table.size(); ++row) {
        values.h.push_back(std::stod(table[row].at(h_at)));
        values.value.push_back(std::stod(table[row].at(h_at + 1)));
    }
    return values;
}

// Evenly spaced values with both ends included. The count must be at least 2, because the step
// divides by count - 1.
std::vector<double> spaced(std::size_t count, double from, double to)
{
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1);
    // Set outright, so that rounding in the formula cannot leave the last value a little off the
    // end.
    values.back() = to;
    return values;
}

TEST_F(Pieces, FastPiecesAgreeWithinTheTwinsBound)
{
    constexpr double agreement = 1e-11;
    constexpr double pi = 3.141592653589793;
    constexpr double eps = std::numeric_limits<double>::epsilon();
    // Grid: 48 x 32 on [0, 1]^2, the default 47^2 terms; large enough that
    // the twins take the fast sum for the whole grid and for each piece.
    const std::string grid = "grid --nx 48 --ny 32 --h 0.2:0.8 --seed 5";
    make(grid + " --exact --output exact.csv");
    make(grid + " --output fast.npy");
    make(grid + " --rows 30:48 --output c.npy");
    make(grid + " --rows 0:11 --output a.npy");
    make(grid + " --rows 11:30 --output b.npy");
    make("join joined.npy a.npy b.npy c.npy");
    const Values exact = csv_values(file("exact.csv"), 2);
    const Values fast{{}, npy_doubles(file("fast.npy"))};
    const Values joined{{}, npy_doubles(file("joined.npy"))};
    ASSERT_EQ(exact.value.size(), 48u * 32u);
    ASSERT_EQ(joined.value.size(), exact.value.size());
    // The sum of the terms' magnitudes at each node, which scales the bound.
    const std::vector<double> x = spaced(48, 0.0, 1.0), y = spaced(32, 0.0, 1.0);
    std::vector<double> literal(exact.h.size(), 0.0), magnitude(exact.h.size(), 0.0);
    quorval::SplitMix64 draws(5);
    quorval_test::literal_grid(draws, exact.h.data(), x.data(), y.data(), 47 * 47, 48, 32,
                               literal.data(), magnitude.data());
    bool some_differ = false;
    double worst = 0.0, worst_single = 0.0; // of the bound
    for (std::size_t j = 0; j < exact.value.size(); ++j) {
        const double bound = agreement * 2.0 * std::pow(pi, (exact.h[j] + 1.0) / 2.0) * 2.0 *
                             magnitude[j];
        const double rounding = 4.0 * eps * std::fabs(exact.value[j]); // the remainder's addition
        EXPECT_LE(std::fabs(joined.value[j] - exact.value[j]), bound + rounding) << "node " << j;
        EXPECT_LE(std::fabs(fast.value[j] - exact.value[j]), bound + rounding) << "node " << j;
        EXPECT_LE(std::fabs(joined.value[j] - fast.value[j]), 2.0 * bound + rounding)
            << "node " << j;
        some_differ = some_differ || joined.value[j] != exact.value[j];
        worst = std::max(worst, std::fabs(joined.value[j] - exact.value[j]) / bound);
        worst_single = std::max(worst_single, std::fabs(joined.value[j] - fast.value[j]) / bound);
    }
    EXPECT_TRUE(some_differ) << "the fast sum did not run: the test shows nothing";
    RecordProperty("grid_worst_against_exact", testing::PrintToString(worst));
    RecordProperty("grid_worst_against_single_fast", testing::PrintToString(worst_single));

    // Line: 600 points with the default 4/spacing terms, two paths.
    const std::string line = "line --points 600 --h 0.2:0.8 --seed 6 --paths 2";
    make(line + " --exact --output exact_line.csv");
    make(line + " --range 0:150 --output p.npy");
    make(line + " --range 150:420 --output q.npy");
    make(line + " --range 420:600 --output r.npy");
    make("join joined_line.npy r.npy q.npy p.npy");
    const Values exact_line = csv_values(file("exact_line.csv"), 1);
    std::vector<double> both = npy_doubles(file("joined_line.npy"));
    both.resize(600); // the first path
    const Values joined_line{{}, both};
    ASSERT_EQ(exact_line.value.size(), 600u);
    const std::vector<double> t = spaced(600, 0.0, 1.0);
    std::vector<double> line_literal(600, 0.0), line_magnitude(600, 0.0);
    quorval::SplitMix64 line_draws(6);
    const int line_terms = static_cast<int>(std::ceil(4.0 * 599.0));
    quorval_test::literal_line(line_draws, exact_line.h.data(), t.data(), line_terms, 600,
                               line_literal.data(), line_magnitude.data());
    some_differ = false;
    worst = 0.0;
    for (std::size_t j = 0; j < 600; ++j) {
        const double bound = agreement * 2.0 * line_magnitude[j];
        const double rounding = 4.0 * eps * std::fabs(exact_line.value[j]);
        EXPECT_LE(std::fabs(joined_line.value[j] - exact_line.value[j]), bound + rounding)
            << "point " << j;
        some_differ = some_differ || joined_line.value[j] != exact_line.value[j];
        worst = std::max(worst, std::fabs(joined_line.value[j] - exact_line.value[j]) / bound);
    }
    RecordProperty("line_worst_against_exact", testing::PrintToString(worst));
    EXPECT_TRUE(some_differ) << "the fast sum did not run: the test shows nothing";
}

// --- Refusals ---

struct Refusal {
    // Passed through a shell, so that '' in a case reaches the tool as an empty argument.
    std::string arguments;
    std::string says; // a part of the one line of the message
};

TEST_F(Pieces, BadRangesAreRefusedBeforeAnyWork)
{
    // Both base commands are complete and end in a space, so that each case can append its faulty
    // option. They name an output, which would show up in the directory if the tool had begun to
    // write.
    const std::string grid = "grid --nx 10 --ny 4 --seed 1 --output o.csv ";
    const std::string line = "line --points 10 --seed 1 --output o.csv ";
    // With 10 rows or points a range must satisfy 0 <= A < B <= 10. So 3:3 is empty, 7:3 reversed,
    // and both 0:11 and 10:11 reach past the end.
    const std::vector<Refusal> cases{
        {grid + "--rows 3:3", "--rows: '3:3' is empty"},
        {grid + "--rows 7:3", "--rows: '7:3' is reversed"},
        {grid + "--rows 0:11", "--rows: '0:11' reaches past the 10 rows of --nx"},
        {grid + "--rows 10:11", "reaches past"},
        {grid + "--rows 3", "--rows: expected A:B"},
        {grid + "--rows ''", "--rows: expected A:B"},
        {grid + "--rows -1:3", "--rows: in A:B, expected whole numbers"},
        {grid + "--rows 1:2:3", "--rows: in A:B, expected whole numbers"},
        {grid + "--rows a:b", "--rows: in A:B, expected whole numbers"},
        {grid + "--rows 0:2 --image f.png", "--image: draws the whole run"},
        {grid + "--rows 0:2 --raw-image f.png", "--raw-image: draws the whole run"},
        {grid + "--bare", "--bare: leaves the note out of a CSV piece; give it with --rows"},
        {"grid --nx 10 --rows 0:2 --bare --output o.nc", "--bare: only a CSV piece"},
        {line + "--range 5:5", "--range: '5:5' is empty"},
        {line + "--range 6:2", "--range: '6:2' is reversed"},
        {line + "--range 0:11", "--range: '0:11' reaches past the 10 points of --points"},
        {line + "--range 0:2 --plot p.svg", "--plot: draws the whole run"},
        {line + "--bare", "--bare: leaves the note out of a CSV piece; give it with --range"}};
    for (const auto &[arguments, says] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        // Status 2 is the refusal itself; a crash by signal would give -1, and a tool that could
        // not be started 127.
        EXPECT_EQ(run.status, 2) << run.err;
        // Counts newlines, so the message must be a single line and must end with one.
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        // The work directory starts empty and no case adds an input, so any name in it would come
        // from the tool.
        EXPECT_TRUE(files_left().empty());
    }
}

TEST_F(Pieces, JoinRefusesPiecesThatDoNotMakeOneRun)
{
    // Each variant differs from the run in one thing.
    const auto grid_with = [](const std::string &nx, const std::string &h, const std::string &seed,
                              const std::string &terms, const std::string &kernel) {
        return "grid --nx " + nx + " --ny 4 --h " + h + " --seed " + seed + " --terms " + terms +
               " " + kernel + " ";
    };
    const std::string exact = "--exact --series-only";
    const std::string grid = grid_with("10", "0.3:0.6", "7", "100", exact);
    for (const std::string extension : {".csv", ".npy"}) {
        make(grid + "--rows 0:3 --output a" + extension);
        make(grid + "--rows 3:7 --output b" + extension);
        make(grid + "--rows 7:10 --output c" + extension);
        make(grid + "--rows 2:7 --output overlap" + extension);
        make(grid + "--rows 4:7 --output late" + extension);
        make(grid_with("10", "0.3:0.6", "8", "100", exact) + "--rows 3:7 --output seed8" +
             extension);
        make(grid_with("10", "0.3:0.6", "7", "50", exact) + "--rows 3:7 --output terms" +
             extension);
        make(grid_with("10", "0.3:0.7", "7", "100", exact) + "--rows 3:7 --output ramp" +
             extension);
        make(grid + "--y 0:2 --rows 3:7 --output extent" + extension);
        make(grid_with("10", "0.3:0.6", "7", "100", "--series-only") +
             "--rows 3:7 --output fast" + extension);
        make(grid_with("10", "0.3:0.6", "7", "100", "--exact") +
             "--rows 3:7 --output remainder" + extension);
        make(grid_with("12", "0.3:0.6", "7", "100", exact) + "--rows 3:7 --output wider" +
             extension);
        make(grid + "--output whole" + extension);
    }
    make(grid + "--rows 3:7 --output b.nc");
    make(grid + "--rows 3:7 --bare --output bare.csv");
    write_file(work() / "cut.csv", file("b.csv").substr(0, file("b.csv").size() - 9));
    write_file(work() / "cut.npy", file("b.npy").substr(0, file("b.npy").size() - 9));
    write_file(work() / "longer.csv", file("b.csv") + file("b.csv").substr(file("b.csv").find('\n') + 1));
    write_file(work() / "word.csv", file("b.csv").replace(file("b.csv").find('\n') + 1, 1, "x"));
    fs::create_directory(work() / "folder.csv");
    const std::set<std::string> inputs = files_left();

    const std::vector<Refusal> cases{
        {"join o.csv a.csv overlap.csv c.csv",
         "PIECE: 'overlap.csv' (rows 2:7 of 10) overlaps 'a.csv' (rows 0:3 of 10)"},
        {"join o.csv a.csv late.csv c.csv",
         "PIECE: rows 3:4 of 10 are in no piece, between 'a.csv' (rows 0:3 of 10) and "
         "'late.csv' (rows 4:7 of 10)"},
        {"join o.csv a.csv b.csv", "PIECE: rows 7:10 of 10 are in no piece (the last is 'b.csv'"},
        {"join o.csv c.csv b.csv", "PIECE: rows 0:3 of 10 are in no piece (the first is 'b.csv'"},
        {"join o.csv a.csv b.csv b.csv c.csv", "PIECE: 'b.csv' (rows 3:7 of 10) overlaps 'b.csv'"},
        {"join o.csv a.csv seed8.csv c.csv", "PIECE: 'seed8.csv' has seed 8, 'a.csv' seed 7"},
        {"join o.npy a.npy seed8.npy c.npy", "PIECE: 'seed8.npy' has seed 8, 'a.npy' seed 7"},
        {"join o.csv a.csv terms.csv c.csv", "PIECE: 'terms.csv' has 50 terms, 'a.csv' 100 terms"},
        {"join o.csv a.csv ramp.csv c.csv", "PIECE: 'ramp.csv' has other inputs"},
        {"join o.csv a.csv extent.csv c.csv", "PIECE: 'extent.csv' has other inputs"},
        {"join o.npy a.npy ramp.npy c.npy", "PIECE: 'ramp.npy' has other inputs"},
        {"join o.csv a.csv fast.csv c.csv", "PIECE: 'fast.csv' ran core_2d_fast_draws, 'a.csv' "
                                            "core_2d_seeded_draws"},
        {"join o.csv a.csv remainder.csv c.csv",
         "PIECE: 'remainder.csv' has the remainder added, 'a.csv' not added"},
        {"join o.csv a.csv wider.csv c.csv",
         "PIECE: 'wider.csv' is a piece of a 12 × 4 grid, 'a.csv' of a 10 × 4 grid"},
        {"join o.csv a.csv b.npy c.csv",
         "PIECE: 'b.npy' is named as a NumPy file, 'o.csv' as CSV"},
        {"join o.nc a.csv", "PIECE: 'a.csv' is named as a CSV file, 'o.nc' as NetCDF"},
        {"join - a.npy b.npy c.npy", "PIECE: 'a.npy' is named as a NumPy file, '-' as CSV"},
        {"join o.csv a.csv bare.csv c.csv", "PIECE: 'bare.csv' does not begin with a piece's note"},
        {"join o.csv a.csv whole.csv c.csv", "PIECE: 'whole.csv' does not begin with a piece's"},
        {"join o.npy a.npy whole.npy c.npy", "PIECE: 'whole.npy' has no piece's note"},
        {"join o.csv a.csv cut.csv c.csv", "PIECE: 'cut.csv' ends in the middle of line"},
        {"join o.npy a.npy cut.npy c.npy", "PIECE: 'cut.npy' is "},
        {"join o.csv a.csv longer.csv c.csv", "PIECE: 'longer.csv' has more lines than the 16"},
        {"join o.csv a.csv word.csv c.csv", "PIECE: 'word.csv' line 2: expected 4 finite numbers"},
        {"join o.csv a.csv absent.csv c.csv", "PIECE: cannot read 'absent.csv'"},
        {"join o.csv a.csv folder.csv c.csv", "PIECE: 'folder.csv' is not a regular file"},
        {"join o.csv a.csv /dev/zero c.csv", "PIECE: '/dev/zero' is not a regular file"},
        {"join o.nc b.nc /dev/zero", "PIECE: '/dev/zero' is named as a CSV"},
        {"join o.csv - a.csv", "PIECE: '-': a piece is a file"},
        {"join b.csv a.csv b.csv c.csv", "OUT: 'b.csv' is the input of PIECE"},
        {"join o.csv", "PIECE is required"},
        {"join", "OUT is required"}};
    expect_refused(cases, inputs);
    // An output that was there is left as it was.
    write_file(work() / "o.csv", "earlier\n");
    EXPECT_EQ(quorval("join o.csv a.csv seed8.csv c.csv").status, 2);
    EXPECT_EQ(file("o.csv"), "earlier\n");
    const ToolRun good = quorval("join o.csv c.csv a.csv b.csv");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(file("o.csv"), file("whole.csv"));
}

// One double of a NetCDF piece's variable changed in place, through the
// NetCDF library: the file stays a valid NetCDF file.
void put_netcdf_value(const fs::path &path, const char *variable, std::size_t y, std::size_t x,
                      double value)
{
    int id = 0, var = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, variable, &var), NC_NOERR);
    const std::size_t at[2] = {y, x};
    EXPECT_EQ(nc_put_var1_double(id, var, at, &value), NC_NOERR);
    EXPECT_EQ(nc_close(id), NC_NOERR);
}

std::string with_byte(std::string bytes, std::size_t at, char byte)
{
    bytes.at(at) = byte;
    return bytes;
}

// Damage after a piece was written, in its values, its coordinates or its
// h, in any format, is refused: each piece's note carries a checksum of its
// values and the run's fingerprint, which join recomputes. A NaN is refused
// in every format, and so is content appended to a piece.
TEST_F(Pieces, JoinRefusesDamagedPieces)
{
    const std::string grid = "grid --nx 10 --ny 4 --h 0.3:0.6 --seed 7 --terms 100 --exact "
                             "--series-only";
    for (const std::string extension : {".csv", ".npy", ".nc"}) {
        make(grid + " --rows 0:3 --output a" + extension);
        make(grid + " --rows 3:7 --output b" + extension);
        make(grid + " --rows 7:10 --output c" + extension);
    }
    const std::string line = "line --points 30 --seed 3 --terms 100 --paths 2 --series-only";
    for (const std::string extension : {".csv", ".npy"}) {
        make(line + " --range 0:10 --output p" + extension);
        make(line + " --range 10:30 --output q" + extension);
    }
    // CSV: b.csv's lines after its note, 4 nodes a row from row 3 on.
    const std::string b = file("b.csv");
    const auto line_at = [&](std::size_t number) {
        std::size_t at = 0;
        for (std::size_t i = 1; i < number; ++i)
            at = b.find('\n', at) + 1;
        return at;
    };
    const std::size_t row4_node1 = line_at(7); // note, row 3's 4 lines, row 4 node 0
    write_file(work() / "x.csv", with_byte(b, row4_node1, '4')); // x = 0.44... -> 4.44...
    write_file(work() / "x0.csv", with_byte(b, line_at(2), '4')); // the row's first node
    const std::size_t y_at = b.find(',', row4_node1) + 1;
    write_file(work() / "y.csv", with_byte(b, y_at, '7'));
    const std::size_t h_at = b.find(',', y_at) + 1;
    write_file(work() / "h.csv", with_byte(b, h_at + 3, b[h_at + 3] == '1' ? '2' : '1'));
    const std::size_t value_end = b.find('\n', row4_node1) - 1;
    write_file(work() / "value.csv",
               with_byte(b, value_end, b[value_end] == '1' ? '2' : '1'));
    const std::string q = file("q.csv");
    const std::size_t t_at = q.find('\n', q.find('\n') + 1) + 1; // the second point's t
    write_file(work() / "t.csv", with_byte(q, t_at + 3, q[t_at + 3] == '1' ? '2' : '1'));
    // NumPy: a bit of one value, or a NaN in its place.
    const std::string b_npy = file("b.npy");
    const std::size_t value_npy = b_npy.size() - 8 * 5;
    write_file(work() / "bit.npy", with_byte(b_npy, value_npy, static_cast<char>(b_npy[value_npy] ^ 1)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string nan_npy = b_npy;
    std::memcpy(nan_npy.data() + value_npy, &nan, sizeof nan);
    write_file(work() / "nan.npy", nan_npy);
    const std::string q_npy = file("q.npy");
    write_file(work() / "path2.npy", with_byte(q_npy, q_npy.size() - 1, static_cast<char>(q_npy.back() ^ 1)));
    // NetCDF, through its library; and a second copy appended.
    for (const char *name : {"value.nc", "h.nc", "x.nc", "nan.nc"})
        fs::copy_file(work() / "b.nc", work() / name);
    put_netcdf_value(work() / "value.nc", "value", 1, 2, 0.25);
    put_netcdf_value(work() / "h.nc", "h", 3, 0, 0.45);
    put_netcdf_value(work() / "nan.nc", "value", 0, 1, nan);
    {
        int id = 0, var = 0;
        ASSERT_EQ(nc_open((work() / "x.nc").c_str(), NC_WRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(id, "x", &var), NC_NOERR);
        const std::size_t at[1] = {2};
        const double x = 4.5;
        EXPECT_EQ(nc_put_var1_double(id, var, at, &x), NC_NOERR);
        EXPECT_EQ(nc_close(id), NC_NOERR);
    }
    write_file(work() / "twice.nc", file("b.nc") + file("b.nc"));
    const std::set<std::string> inputs = files_left();

    const std::string values = "has values that do not give its note's checksum";
    const std::string fingerprint = "do not give the inputs fingerprint of their notes";
    const std::vector<Refusal> cases{
        {"join o.csv a.csv x.csv c.csv", "'x.csv' line 7: x = 4.4"},
        {"join o.csv a.csv x0.csv c.csv", "'x0.csv' line 3: x = 0.3"},
        {"join o.csv a.csv y.csv c.csv", "'y.csv' line 7: y = "},
        {"join o.csv a.csv h.csv c.csv", "PIECE: the pieces' x, y and h " + fingerprint},
        {"join o.csv a.csv value.csv c.csv", "'value.csv' (rows 3:7 of 10) " + values},
        {"join o.csv p.csv t.csv", "PIECE: the pieces' t and h " + fingerprint},
        {"join o.npy a.npy bit.npy c.npy", "'bit.npy' (rows 3:7 of 10) " + values},
        {"join o.npy a.npy nan.npy c.npy", "'nan.npy' holds a NaN at row 5, node 3"},
        {"join o.npy p.npy path2.npy", "'path2.npy' (points 10:30 of 30) " + values},
        {"join o.nc a.nc value.nc c.nc", "'value.nc' (rows 3:7 of 10) " + values},
        {"join o.nc a.nc nan.nc c.nc", "'nan.nc' holds a NaN at row 4, node 0"},
        {"join o.nc a.nc h.nc c.nc", "PIECE: the pieces' x, y and h " + fingerprint},
        {"join o.nc a.nc x.nc c.nc", "PIECE: the pieces' x, y and h " + fingerprint},
        {"join o.nc a.nc twice.nc c.nc", "'twice.nc' is "}};
    expect_refused(cases, inputs);
    for (const std::string extension : {".csv", ".npy", ".nc"})
        EXPECT_EQ(quorval("join o" + extension + " a" + extension + " b" + extension + " c" +
                          extension)
                      .status,
                  0)
            << extension;
}

// A NetCDF piece checked against its note before a value is read.
TEST_F(Pieces, JoinRefusesNetcdfFilesThatAreNotPieces)
{
    const std::string grid = "grid --nx 6 --ny 3 --seed 2 --exact";
    make(grid + " --rows 0:2 --output a.nc");
    make(grid + " --rows 2:6 --output b.nc");
    make(grid + " --output whole.nc");
    write_file(work() / "text.nc", "not a NetCDF file\n");
    write_file(work() / "cut.nc", file("b.nc").substr(0, 4000));
    // The history join carries on from the piece at row 0: text in lines,
    // as the tool writes it, or none (a piece written before there was one).
    fs::copy_file(work() / "a.nc", work() / "control.nc");
    fs::copy_file(work() / "a.nc", work() / "long.nc");
    fs::copy_file(work() / "a.nc", work() / "none.nc");
    const auto set_history = [&](const char *name, const std::string &text) {
        int id = 0;
        ASSERT_EQ(nc_open((work() / name).c_str(), NC_WRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_redef(id), NC_NOERR);
        if (text.empty())
            EXPECT_EQ(nc_del_att(id, NC_GLOBAL, "history"), NC_NOERR);
        else
            EXPECT_EQ(nc_put_att_text(id, NC_GLOBAL, "history", text.size(), text.data()),
                      NC_NOERR);
        EXPECT_EQ(nc_close(id), NC_NOERR);
    };
    set_history("control.nc", "2023-11-14T22:13:20Z: quorval grid \x1b[2J");
    set_history("long.nc", std::string(70000, 'a'));
    set_history("none.nc", "");
    const std::set<std::string> inputs = files_left();
    const std::string not_text = "has a history attribute that is not lines of printable ASCII";
    const std::vector<Refusal> cases{
        {"join o.nc control.nc b.nc", "PIECE: 'control.nc' " + not_text},
        {"join o.nc long.nc b.nc", "PIECE: 'long.nc' " + not_text},
        {"join o.nc a.nc whole.nc", "PIECE: 'whole.nc' has no quorval_piece attribute"},
        {"join o.nc a.nc text.nc", "PIECE: 'text.nc' does not begin as the NetCDF-4 files"},
        {"join o.nc a.nc cut.nc", "PIECE: 'cut.nc' is 4000 bytes; its HDF5 superblock gives"},
        {"join o.nc a.nc", "PIECE: rows 2:6 of 6 are in no piece"}};
    for (const auto &[arguments, says] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = quorval(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(files_left(), inputs);
    }
    make("join o.nc b.nc a.nc");
    expect_same_but_history("o.nc", "whole.nc");
    make("join older.nc b.nc none.nc");
    EXPECT_EQ(history("older.nc"), std::string(fixed_stamp) + "quorval join older.nc b.nc none.nc");
}

} // namespace
