// quorval: the library's main job from the command line.
#include "commands.h"
#include "history.h"
#include "messages.h"
#include "netcdf_file.h"
#include "numbers.h"
#include "progress.h"

#include <quorval.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

using namespace quorval_cli;

// CLI11 checks each value as text before converting it. These checks give
// the message for a value that is not a number or out of range, and hand
// the value on in a form that CLI11 converts exactly: it reads integers in
// base 0 (010 would be octal) and reals through long double (a second
// rounding), so counts go on in plain decimal and reals in hexadecimal.
CLI::Validator whole_check(std::int64_t low, std::int64_t high)
{
    // The lambda copies both bounds, because the validator is kept by the option and runs during
    // parsing, long after this function has returned. An empty result accepts the value; any other
    // text is the message of the refusal.
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            const auto value = to_whole(text, low, high);
            if (!value)
                return "expected a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", got " + in_quotes(text);
            // Writing the parsed number back drops leading zeros, so the base 0 conversion that
            // follows sees the value that was checked against the range.
            text = std::to_string(*value);
            return "";
        },
        "");
}

// 0 is refused along with negative numbers, and the upper end is the largest int.
CLI::Validator count_check() { return whole_check(1, INT_MAX); }

// 0 is a valid seed. The bounds travel as 64-bit signed integers, so 4294967295 passes through
// whole_check unchanged.
CLI::Validator seed_check() { return whole_check(0, UINT32_MAX); }

// --draws: the word full or the number 15, read as the library's mode.
CLI::Validator draws_check()
{
    // The match is on the exact text: "Full" and "015" are both refused, although the second would
    // convert to a number.
    return CLI::Validator(
        [](std::string &text) -> std::string {
            if (text == "full")
                text = std::to_string(QUORVAL_DRAWS_FULL);
            else if (text != "15")
                return "takes full or 15, got '" + text + "'";
            // "15" passes through untouched and converts to 15 itself, while full has become the
            // number of the library's constant. The option's variable therefore receives a number
            // in both cases.
            return "";
        },
        "");
}

CLI::Validator number_check()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            const auto value = to_finite(text);
            if (!value)
                return why_not_finite(text);
            // The longest finite double in this form, such as -0x1.fffffffffffffp+1023, takes 24
            // characters and a NUL, so 40 bytes hold any value.
            char exact[40];
            // Hexadecimal digits carry all 53 bits of the significand: 0.1 goes on as
            // 0x1.999999999999ap-4. Reading that back through long double rounds nothing, and the
            // narrowing to double returns the same bits.
            std::snprintf(exact, sizeof exact, "%a", *value);
            text = exact;
            return "";
        },
        "");
}

// The CPUs this process may run on (its affinity mask: taskset, numactl, a
// batch system's cpuset), not every core of the machine, so that a job
// given two cores of a node runs on two threads by default.
int usable_cpus()
{
#if defined(__linux__)
    // The set starts at 1024 CPUs and doubles up to 1048576, eleven sizes at most. The kernel
    // refuses a set smaller than its own mask, and the size it needs is not known beforehand.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        // The size is in bytes, rounded up to whole words of the set: 128 for 1024 CPUs. The _S
        // macros and the system call all need this figure, not the number of CPUs.
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        // The set is freed here, after the count is taken and ahead of the return and the break
        // below, so no size tried leaks.
        CPU_FREE(set);
        if (count > 0)
            return count;
        // A larger set helps only against EINVAL. Any other error, or a mask that was read but
        // counts no CPU, leaves the loop for the fallback below.
        if (read || errno != EINVAL) // EINVAL: a set smaller than the kernel's
            break;
    }
#endif
    // hardware_concurrency() may return 0 when the number is not known; the maximum turns that
    // into one thread.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The options are bound to the fields of `run` by reference and written during parsing, so `run`
// has to outlive the parse; main keeps it on its own stack. Without `with_terms` the command has
// no --terms at all, and giving it is an error.
void add_run_options(CLI::App &command, RunOptions &run, bool with_terms)
{
    if (with_terms)
        command.add_option("--terms", run.terms,
                           "Series terms (default: the library's rule, quorval_default_terms)")
            ->transform(count_check())
            ->type_name("N");
    command.add_option("--seed", run.seed, "Generator seed (default: the clock; always printed)")
        ->transform(seed_check())
        ->type_name("S");
    // Set before parsing, so that the value stays unless --threads is given and overwrites it.
    run.threads = usable_cpus();
    // No default shown: it is this machine's and this job's, and the man
    // page is made from this help.
    command.add_option("--threads", run.threads,
                       "Threads: the direct kernels' bands, or shared by the fast calls "
                       "(default: the CPUs this process may run on, its affinity mask)")
        ->transform(count_check())
        ->type_name("N");
    command.add_flag("--exact", run.exact, "Run the direct kernels only");
    command.add_flag("--verbose", run.verbose,
                     "Name the kernel, the split and the remainder on standard error");
    command.add_flag("--series-only", run.series_only,
                     "The series alone: no Gaussian remainder for the terms beyond the last");
    command
        .add_option("--draws", run.draws,
                    "Arrival times: full (each at a double's full resolution, right up to h "
                    "near 1) or 15 (the 15-bit law of core_1d and core_2d, the earlier default)")
        ->transform(draws_check())
        ->type_name("full|15");
    command.add_flag("--progress", run.progress,
                     "Progress as plain lines on standard error (for a batch job's log), at "
                     "most every 10 s and when each step ends");
}

CLI::App *add_line_command(CLI::App &app, LineOptions &line)
{
    auto *command = app.add_subcommand("line", "Simulate a path: CSV t,h,value");
    // The pointers to --points, --from and --to are kept for the exclusions of --t below. The
    // default in the help is the value `line` holds at this moment, so a changed initial value in
    // LineOptions shows up by itself.
    auto *points = command->add_option("--points", line.points, "Evenly spaced points")
                       ->transform(count_check())
                       ->type_name("N")
                       ->capture_default_str();
    auto *from = command->add_option("--from", line.from, "First point")
                     ->transform(number_check())
                     ->type_name("A")
                     ->capture_default_str();
    auto *to = command->add_option("--to", line.to, "Last point")
                   ->transform(number_check())
                   ->type_name("B")
                   ->capture_default_str();
    // The exclusion looks at options given on the command line, not at defaults: --t alone is fine
    // although --points has a default, while --t with --from is refused by the parse.
    command->add_option("--t", line.t_file, "File of points, one a line (instead of --points)")
        ->type_name("FILE")
        ->excludes(points)
        ->excludes(from)
        ->excludes(to);
    command->add_option("--h", line.h, "Exponent: constant, ramp A:B across the points, or @FILE")
        ->type_name("SPEC")
        ->capture_default_str();
    command->add_option("--paths", line.paths, "Independent paths, seeds S, S+1, ...")
        ->transform(count_check())
        ->type_name("M")
        ->capture_default_str();
    command->add_option("--output", line.output,
                        "CSV file (- for standard output); .nc NetCDF-4, .npy NumPy values, "
                        ".npz NumPy archive")
        ->type_name("FILE")
        ->capture_default_str();
    command->add_option("--plot", line.plot, "SVG plot of the paths and h")->type_name("FILE.svg");
    // B is not included, so neighbouring pieces share a bound without sharing a point: 0:100 holds
    // points 0 to 99 and 100:200 goes on at 100. The text is stored as given, with no check at
    // this stage.
    command
        ->add_option("--range", line.range,
                     "Only points A to B-1 of the whole run: a piece for quorval join")
        ->type_name("A:B");
    command->add_flag("--bare", line.bare,
                      "A CSV piece without its note line, so that the pieces cat together");
    command->add_option("--units", line.units, "Unit of t in a NetCDF file (default: none)")
        ->type_name("UNIT");
    add_run_options(*command, line.run, true);
    return command;
}

CLI::App *add_grid_command(CLI::App &app, GridOptions &grid)
{
    auto *command = app.add_subcommand("grid", "Simulate a field: CSV x,y,h,value");
    command->add_option("--nx", grid.nx, "Nodes along x")
        ->transform(count_check())
        ->type_name("N")
        ->capture_default_str();
    command->add_option("--ny", grid.ny, "Nodes along y")
        ->transform(count_check())
        ->type_name("N")
        ->capture_default_str();
    // The extents have no validator here, unlike the counts: the text A:B is stored as it stands,
    // and a malformed one gets past the parse.
    command->add_option("--x", grid.x, "Extent along x")->type_name("A:B")->capture_default_str();
    command->add_option("--y", grid.y, "Extent along y")->type_name("A:B")->capture_default_str();
    command
        ->add_option("--h", grid.h,
                     "Exponent: constant, ramp A:B along x, or @FILE of nx*ny values, y fastest")
        ->type_name("SPEC")
        ->capture_default_str();
    command->add_option("--output", grid.output,
                        "CSV file (- for standard output); .nc NetCDF-4, .npy NumPy values, "
                        ".npz NumPy archive")
        ->type_name("FILE")
        ->capture_default_str();
    command->add_option("--image", grid.image, "Figure: the field with axes, colour bar and h")
        ->type_name("FILE.png");
    command->add_option("--raw-image", grid.raw_image, "The field alone, one pixel a node")
        ->type_name("FILE.png");
    command
        ->add_option("--rows", grid.rows,
                     "Only rows A to B-1 (of x) of the whole run: a piece for quorval join")
        ->type_name("A:B");
    command->add_flag("--bare", grid.bare,
                      "A CSV piece without its note line, so that the pieces cat together");
    command->add_option("--units", grid.units, "Unit of x and y in a NetCDF file (default: none)")
        ->type_name("UNIT");
    command
        ->add_option("--crs", grid.crs,
                     "Coordinate reference system of x and y in a NetCDF file, as WKT or @FILE "
                     "of WKT (gdalsrsinfo -o wkt EPSG:N); default: none, and the file says so")
        ->type_name("WKT");
    add_run_options(*command, grid.run, true);
    return command;
}

CLI::App *add_demo_command(CLI::App &app, RunOptions &demo)
{
    auto *command = app.add_subcommand(
        "demo", "Write demo/path.csv, demo/path.svg, demo/field.csv and demo/field.png");
    add_run_options(*command, demo, false);
    // This replaces the description that add_run_options has just set, whose default is the clock.
    // It must come after that call, since get_option throws for an option that does not exist yet.
    command->get_option("--seed")->description(
        "Generator seed (default: " + std::to_string(demo_seed) + "; always printed)");
    return command;
}

CLI::App *add_join_command(CLI::App &app, JoinOptions &join)
{
    auto *command = app.add_subcommand(
        "join", "Join the pieces of --rows or --range runs into the whole run's file");
    // Positional arguments are filled in the order they are added, so OUT must be added before
    // PIECE: `join all.csv a.csv b.csv` writes all.csv from the other two.
    command
        ->add_option("OUT", join.output,
                     "The whole run's file: CSV (- for standard output), .nc or .npy")
        ->required();
    command->add_option("PIECE", join.pieces, "The pieces, in any order, in OUT's format")
        ->required();
    return command;
}

// One line on standard error, whatever bytes the message echoes.
void complain(std::string message)
{
    // Line breaks of the message itself become spaces, as escaping would show them as \n. Those in
    // text that went through in_quotes() are already a backslash and an n, and stay visible.
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "quorval: %s\n", escaped(message).c_str());
}

// Every refusal is one line on standard error and exit status 2.
int refuse(const std::string &message)
{
    complain(message);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    record_command_line(argc, argv);
    CLI::App app{"Simulate multifractional random paths and fields with the Quorval library.",
                 "quorval"};
    // -h as everywhere else; the exponent is the long option --h.
    app.set_help_flag("-h,--help", "Print this help and stop");
    app.set_version_flag("--version", std::string("quorval ") + quorval_version_string(),
                         "Print the version and the instruction-set path");
    // Exactly one subcommand: the dispatch after the parse relies on it when it takes its last
    // branch for join without asking.
    app.require_subcommand(1);
    app.footer("Environment:\n"
               "  SOURCE_DATE_EPOCH           whole seconds since 1970-01-01T00:00:00Z: the time "
               "in a NetCDF\n"
               "                              file's history, so that a command writes the same "
               "bytes twice");
    // One set of options per subcommand, all bound before the parse; only those of the subcommand
    // given are filled and then run.
    LineOptions line;
    GridOptions grid;
    RunOptions demo;
    JoinOptions join;
    const auto *line_command = add_line_command(app, line);
    const auto *grid_command = add_grid_command(app, grid);
    const auto *demo_command = add_demo_command(app, demo);
    add_join_command(app, join);

    // `quorval help [COMMAND]` is `quorval [COMMAND] --help`; any other word
    // where the subcommand goes is named, rather than CLI11's "a subcommand
    // is required".
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == "help") {
        words.erase(words.begin());
        // At most one word after help is kept: `help grid --nx 5` becomes `grid --help`, and
        // `help` alone becomes `--help`.
        words.resize(std::min<std::size_t>(words.size(), 1));
        words.push_back("--help");
    }
    // These names must match those passed to add_subcommand. One missing here would be refused
    // below before CLI11 saw it.
    const std::vector<std::string> subcommands{"line", "grid", "demo", "join"};
    // Options and an empty first word are left to CLI11. The test comes after the rewriting of
    // help, so `help foo` is refused as an unknown subcommand too.
    if (!words.empty() && !words[0].empty() && words[0][0] != '-' &&
        std::find(subcommands.begin(), subcommands.end(), words[0]) == subcommands.end())
        return refuse("unknown subcommand " + in_quotes(words[0]) +
                      "; expected line, grid, demo, join or help");
    std::reverse(words.begin(), words.end()); // CLI11 takes them last first
    try {
        app.parse(words);
    } catch (const CLI::ExtrasError &) {
        // CLI11 lists the strays last first; name them in the order given.
        std::string strays;
        // `true` also collects the strays held by the subcommands, where most would land once a
        // subcommand is recognised.
        for (const auto &word : app.remaining(true))
            strays += " " + word;
        return refuse("unknown option or stray argument:" + strays);
    } catch (const CLI::ParseError &error) {
        // CLI11 reports --help and --version by throwing as well, with a success code; app.exit()
        // prints their text and returns 0. Real errors get status 2 here instead of CLI11's own
        // codes.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error); // --help, --version
        return refuse(error.what());
    }
    // Each subcommand has its own RunOptions, and at most one of them was filled, so the three
    // flags can be joined with "or". join has no such flag.
    log_progress(line.run.progress || grid.run.progress || demo.progress);
    try {
        if (line_command->parsed())
            run_line(line);
        else if (grid_command->parsed())
            run_grid(grid);
        else if (demo_command->parsed())
            run_demo(demo);
        else
            run_join(join);
    } catch (const UsageError &error) {
        // A mistake in the request that only shows once the run starts gets the same status 2 as a
        // parse error; failures of the run itself return 1.
        return refuse(error.what());
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return 1;
    } catch (const std::exception &error) {
        complain(error.what());
        // When closing a NetCDF file has failed, HDF5 still holds it open, and a normal return
        // from main would run its exit handler into a crash.
        if (netcdf_file_left_open()) {
            // The outputs' temporary files are gone already (their
            // destructors ran as the error left them).
            std::fflush(nullptr);
            // _Exit skips the exit handlers, HDF5's among them, but also the flushing of stdio,
            // which is why the streams are flushed just before.
            std::_Exit(1);
        }
        return 1;
    }
    return 0;
}
