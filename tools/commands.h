// The subcommands of quorval, once their options are read. Each throws
// UsageError for input it refuses, before any simulation starts.
#ifndef QUORVAL_TOOLS_COMMANDS_H
#define QUORVAL_TOOLS_COMMANDS_H

#include <quorval.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorval_cli {

struct RunOptions {
    std::optional<int> terms;          // default: quorval_default_terms
    std::optional<std::uint32_t> seed; // default: the clock
    int threads = 1;
    bool exact = false;
    bool verbose = false;
    bool series_only = false; // no Gaussian remainder beyond the last term
    int draws = QUORVAL_DRAWS_FULL; // --draws 15: the 15-bit law
    bool progress = false;    // log lines of the progress, for batch jobs
};

struct LineOptions {
    int points = 1024;
    double from = 0.0;
    double to = 1.0;
    std::string t_file;
    std::string h = "0.5";
    int paths = 1;
    std::string output = "-";
    std::string plot;
    std::optional<std::string> range; // "A:B": only points A to B − 1 of the whole run
    bool bare = false; // a CSV piece without its note line
    std::string units; // of t, in a NetCDF file
    RunOptions run;
};

struct GridOptions {
    int nx = 256;
    int ny = 256;
    std::string x = "0:1";
    std::string y = "0:1";
    std::string h = "0.5";
    std::string output = "-";
    std::string image;     // the figure
    std::string raw_image; // one pixel a node
    std::optional<std::string> rows; // "A:B": only rows A to B − 1 of x of the whole run
    bool bare = false;     // a CSV piece without its note line
    std::string units;     // of x and y, in a NetCDF file
    std::string crs;       // WKT or @FILE of WKT, for a NetCDF file
    RunOptions run;
};

// quorval join OUT PIECE...: the pieces of --rows or --range runs, in any
// order (each piece's note says where it lies), into the file the whole run
// writes.
struct JoinOptions {
    std::string output;
    std::vector<std::string> pieces;
};

// The seed of `quorval demo` unless --seed is given: the same pictures on
// every machine.
constexpr std::uint32_t demo_seed = 1;

void run_line(const LineOptions &options);
void run_grid(const GridOptions &options);
void run_demo(const RunOptions &options);
void run_join(const JoinOptions &options);

} // namespace quorval_cli

#endif
