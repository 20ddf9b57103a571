#include "commands.h"

#include "data_files.h"
#include "exponents.h"
#include "figure.h"
#include "history.h"
#include "messages.h"
#include "number_file.h"
#include "npz_file.h"
#include "numbers.h"
#include "output_file.h"
#include "pieces.h"
#include "png_image.h"
#include "run_limits.h"
#include "simulate.h"
#include "svg_plot.h"

#include <quorval.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace quorval_cli {
namespace {

// t (x) and h are the whole run's; a piece (--range, --rows) computes and
// writes only its own points (rows).
struct LineRun {
    std::vector<double> t;
    std::vector<double> h;
    std::string units; // --units
    std::string history; // NetCDF's history attribute
    RunSettings settings;
    int paths;
    std::optional<Piece> piece;
};

struct GridRun {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> h;
    std::string units; // --units
    std::string crs;   // --crs, as WKT
    std::string history; // NetCDF's history attribute
    RunSettings settings;
    std::optional<Piece> piece;
};

// The part of the run that is computed: the piece, or everything.
IndexRange computed(const std::optional<Piece> &piece, std::size_t total)
{
    return piece ? IndexRange{piece->first, piece->end} : IndexRange{0, total};
}

std::vector<double> slice(const std::vector<double> &values, std::size_t first, std::size_t end)
{
    return {values.begin() + static_cast<std::ptrdiff_t>(first),
            values.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The default term count is worked out only when --terms is not given: it
// can be refused for a spacing that --terms makes fine.
template <class DefaultTerms>
RunSettings settings_for(const RunOptions &options, DefaultTerms default_terms)
{
    // The clock seed is printed with every run, so any run can be repeated.
    const auto clock_seed = static_cast<std::uint32_t>(std::time(nullptr));
    return {options.terms ? *options.terms : default_terms(), options.seed.value_or(clock_seed),
            options.threads, options.exact, options.verbose, options.series_only,
            options.draws};
}

void announce(const char *command, const RunSettings &settings, bool default_terms,
              const std::optional<Piece> &piece = std::nullopt, const char *unit = "")
{
    std::string where;
    if (piece)
        where = std::string(", ") + unit + " " + std::to_string(piece->first) + ":" +
                std::to_string(piece->end) + " of " + std::to_string(piece->total);
    std::fprintf(stderr, "quorval %s: seed %" PRIu32 ", %d terms%s%s\n", command, settings.seed,
                 settings.terms,
                 default_terms ? (piece ? " (the default for the whole run's points)"
                                        : " (the default for these points)")
                               : "",
                 where.c_str());
}

std::string seeds_text(const LineRun &run)
{
    const std::string first = std::to_string(run.settings.seed);
    if (run.paths == 1)
        return "seed " + first;
    // Unsigned 32-bit addition wraps round: seed 4294967295 with 3 paths is shown as ending at
    // seed 1.
    const auto last = run.settings.seed + static_cast<std::uint32_t>(run.paths - 1);
    return std::to_string(run.paths) + " paths, seeds " + first + " to " + std::to_string(last);
}

// Each output is committed as soon as it is complete, so that a picture
// that cannot be written (a full disk) does not take the table with it.
void simulate_and_write(const LineRun &run, OutputFile &data, DataFormat format, OutputFile *svg)
{
    const bool remainder_added = !run.settings.series_only;
    const IndexRange points = computed(run.piece, run.t.size());
    const auto paths = simulate_paths(run.settings, run.h, run.t, run.paths, points);
    const RunFacts facts{run.settings.terms,       run.settings.seed,
                         line_kernel_name(run.settings), quorval_version_string(),
                         remainder_added,          run.units,
                         "",                       run.history};
    if (run.piece) {
        const auto t = slice(run.t, points.first, points.end);
        const auto h = slice(run.h, points.first, points.end);
        write_path_data(data, format, {t, h, paths, facts, run.piece});
    } else {
        write_path_data(data, format, {run.t, run.h, paths, facts, std::nullopt});
    }
    data.commit();
    if (svg == nullptr)
        return;
    write_path_svg(svg->stream(), {run.t, run.h, paths,
                                   "Multifractional path, " + seeds_text(run) + ", " +
                                       std::to_string(run.settings.terms) +
                                       (remainder_added ? " terms + remainder" : " terms"),
                                   run.settings.seed});
    svg->commit();
}

// Borrows its files, which the caller must keep alive during the call. The table is required and
// so a reference; a null figure or raw_image means that picture was not asked for.
struct GridOutputs {
    OutputFile &data;
    DataFormat format;
    OutputFile *figure;
    OutputFile *raw_image;
};

void simulate_and_write(const GridRun &run, const GridOutputs &outputs)
{
    const bool remainder_added = !run.settings.series_only;
    const IndexRange rows = computed(run.piece, run.x.size());
    const auto field = simulate_field(run.settings, run.h, run.x, run.y, rows);
    const std::size_t n_y = run.y.size();
    std::vector<double> piece_x, piece_h;
    if (run.piece) {
        piece_x = slice(run.x, rows.first, rows.end);
        piece_h = slice(run.h, rows.first * n_y, rows.end * n_y);
    }
    const FieldData data{run.piece ? piece_x : run.x,
                         run.y,
                         run.piece ? piece_h : run.h,
                         field,
                         {run.settings.terms, run.settings.seed, grid_kernel_name(run.settings),
                          quorval_version_string(), remainder_added, run.units, run.crs,
                          run.history},
                         run.piece};
    write_field_data(outputs.data, outputs.format, data);
    outputs.data.commit();
    if (outputs.figure != nullptr) {
        const std::string why = write_field_figure(outputs.figure->stream(), data);
        if (!why.empty())
            throw outputs.figure->failure(why);
        outputs.figure->commit();
    }
    if (outputs.raw_image != nullptr) {
        const std::string why =
            write_field_png(outputs.raw_image->stream(), field, run.x.size(), run.y.size());
        if (!why.empty())
            throw outputs.raw_image->failure(why);
        outputs.raw_image->commit();
    }
}

// The null result for an empty path is what simulate_and_write tests to skip a picture.
std::unique_ptr<OutputFile> optional_output(const char *option, const std::string &path)
{
    return path.empty() ? nullptr : std::make_unique<OutputFile>(option, path);
}

// The arrays of a line run that must fit for it to finish: t and h, one
// column a path, and the plot's drawing order. A piece of m of the n points
// holds its own t and h besides, and its columns are the whole run's while
// the remainder, drawn over every point, is added. The fast twins' working
// memory is left out: where it cannot be had they run the direct kernel.
void check_line_memory(const LineOptions &options, std::size_t points,
                       std::optional<IndexRange> piece, const char *option)
{
    const auto n = static_cast<double>(points), paths = static_cast<double>(options.paths);
    const double m = piece ? static_cast<double>(piece->end - piece->first) : n;
    const double column = piece && !options.run.series_only ? n : m;
    const double bytes = 16.0 * n + 8.0 * column * paths + (piece ? 16.0 * m : 0.0) +
                         (options.plot.empty() ? 0.0 : 8.0 * n);
    const bool paths_dominate = options.paths > 1 && 8.0 * column * paths > bytes / 2;
    check_memory(paths_dominate ? "--paths" : option,
                 std::to_string(points) + " points" +
                     (options.paths > 1 ? " × " + std::to_string(options.paths) + " paths" : ""),
                 bytes);
}

// h and the field, the axes, and the picture's pixels and row pointers. A
// piece's field is the whole grid while the remainder is added, and it
// holds its own rows of h and x besides.
void check_grid_memory(const GridOptions &options, std::optional<IndexRange> piece)
{
    const double n_x = options.nx, n_y = options.ny, nodes = n_x * n_y;
    const double rows = piece ? static_cast<double>(piece->end - piece->first) : n_x;
    const double field_rows = piece && !options.run.series_only ? n_x : rows;
    double bytes = 8.0 * nodes + 8.0 * field_rows * n_y + 8.0 * (n_x + n_y) +
                   (piece ? 8.0 * rows * (n_y + 1.0) : 0.0);
    if (!options.raw_image.empty())
        bytes += 3.0 * nodes + 8.0 * n_y;
    check_memory("--nx, --ny",
                 "a " + std::to_string(options.nx) + " × " + std::to_string(options.ny) + " grid",
                 bytes);
}

// The largest number of points a --t file may hold: as many as the run's
// arrays leave room for, and never more than a count can say.
std::size_t most_points_from_file(const LineOptions &options)
{
    // The same cost per point as in check_line_memory, less the plot: 24 bytes for one path. The
    // minimum is taken in double, so the value is within int range before it is converted.
    const double per_point = 8.0 * (2.0 + options.paths);
    return static_cast<std::size_t>(
        std::min(static_cast<double>(INT_MAX), usable_memory() / per_point));
}

// A --t file takes precedence over --from, --to and --points. An empty file is refused here, so
// the steps that follow have at least one point.
std::vector<double> abscissae(const LineOptions &options)
{
    if (options.t_file.empty()) {
        const Span span{options.from, options.to};
        check_span_width("--from, --to", span);
        return evenly_spaced(span, static_cast<std::size_t>(options.points));
    }
    // At most 1 GiB: over 40 million points of 25 characters, far more than
    // a run's arrays leave room for on most machines.
    const NumberFileLimits limits{std::uint64_t{1} << 30, most_points_from_file(options)};
    auto t = read_numbers("--t", options.t_file, limits);
    if (t.empty())
        throw UsageError("--t", in_quotes(options.t_file) + " holds no values");
    check_range_width("--t", t);
    return t;
}

// An --h value that starts with @ names a file, and the rest is its path: "@h.txt" yields "h.txt".
std::vector<NamedFile> input_files(const std::string &t_file, const std::string &h_spec)
{
    std::vector<NamedFile> inputs;
    if (!t_file.empty())
        inputs.push_back({"--t", t_file});
    if (!h_spec.empty() && h_spec[0] == '@')
        inputs.push_back({"--h", h_spec.substr(1)});
    return inputs;
}

std::optional<IndexRange> piece_range(const char *option, const std::optional<std::string> &text,
                                      std::size_t total, const char *what)
{
    if (!text)
        return std::nullopt;
    return parse_index_range(option, *text, total, what);
}

// A piece is one band of the whole run: everything that decides its values
// (the axes' spacing and so the default terms, the phases' check, h along a
// ramp, the remainder) is worked out on the whole run, so the band's values
// are those of the same rows of the whole run. Its note names the run by a
// fingerprint of those inputs.
Piece piece_of(IndexRange range, std::size_t total, std::uint64_t inputs, bool bare)
{
    return {range.first, range.end, total, inputs, bare};
}

// What the fingerprint takes of the settings: those the note also gives.
RunFacts fingerprinted(const RunSettings &settings, const char *kernel)
{
    return {settings.terms, settings.seed, kernel, "", !settings.series_only};
}

std::uint64_t line_inputs(const LineRun &run)
{
    LineInputs inputs(run.t.size(), static_cast<std::size_t>(run.paths));
    for (std::size_t j = 0; j < run.t.size(); ++j)
        inputs.point(run.t[j], run.h[j]);
    return inputs.value(fingerprinted(run.settings, line_kernel_name(run.settings)));
}

std::uint64_t grid_inputs(const GridRun &run)
{
    GridInputs inputs(run.x.size(), run.y);
    for (std::size_t k = 0; k < run.x.size(); ++k)
        inputs.row(run.x[k], run.h.data() + k * run.y.size());
    return inputs.value(fingerprinted(run.settings, grid_kernel_name(run.settings)));
}

// --bare is for CSV pieces only: the other formats have their note inside.
void check_bare(bool bare, bool piece, const char *piece_option, DataFormat format,
                const std::string &output)
{
    if (!bare)
        return;
    if (!piece)
        throw UsageError("--bare", std::string("leaves the note out of a CSV piece; give it with ") +
                                       piece_option + " A:B");
    if (format != DataFormat::csv)
        throw UsageError("--bare", "only a CSV piece goes without its note; " +
                                       in_quotes(output) + " is not CSV");
}

// A figure shows the whole run; a piece has only some of it.
void refuse_figure_of_piece(const char *piece_option, const char *figure_option,
                            const std::string &figure)
{
    if (!figure.empty())
        throw UsageError(figure_option, std::string("draws the whole run; a ") + piece_option +
                                            " piece holds only part of it");
}

// Drops options that were not given; otherwise two of them would be compared as the same empty
// name.
std::vector<NamedFile> output_files(const std::vector<NamedFile> &candidates)
{
    std::vector<NamedFile> named;
    for (const auto &file : candidates)
        if (!file.path.empty())
            named.push_back(file);
    return named;
}

// --units and --crs describe the coordinates of a NetCDF file; any other
// format has no place for them, and dropping them silently would lose them.
void check_netcdf_only(const char *option, const std::string &value, DataFormat format,
                       const std::string &output)
{
    if (!value.empty() && format != DataFormat::netcdf)
        throw UsageError(option, "is written into NetCDF files only; " + in_quotes(output) +
                                     " is not one (.nc)");
}

// The fewest bytes a data file of `rows` rows of `fields` numbers can take,
// `doubles` of them binary: CSV at least a character and a separator a
// number; NumPy its doubles; NetCDF, compressed, cannot be told beforehand.
double least_file_bytes(DataFormat format, double rows, double fields, double doubles)
{
    switch (format) {
    case DataFormat::csv:
        return 2.0 * rows * fields;
    case DataFormat::npy:
    case DataFormat::npz:
        return 8.0 * doubles;
    case DataFormat::netcdf:
        break;
    }
    return 0.0;
}

// A .npz is a whole run's archive: join takes CSV, .nc or .npy pieces.
void check_npz(const char *piece_option, bool piece, DataFormat format, double doubles)
{
    if (format != DataFormat::npz)
        return;
    if (piece)
        throw UsageError(piece_option, "writes a piece for quorval join, which takes CSV, .nc "
                                       "or .npy; a .npz holds a whole run");
    check_npz_size("--output", doubles);
}

// Text the file carries as given: printable, without control bytes (a
// line end only in WKT, which is often printed over several lines).
void check_attribute_text(const char *option, const std::string &text, bool lines)
{
    for (const unsigned char c : text)
        if ((c < 0x20 && !(lines && (c == '\n' || c == '\t' || c == '\r'))) || c == 0x7f)
            throw UsageError(option, "expected printable text, got " + in_quotes(text));
}

std::string checked_units(const std::string &units)
{
    if (units.empty())
        return units;
    if (units.size() > 256)
        throw UsageError("--units", "expected a unit of at most 256 bytes (m, km, degrees_east)");
    check_attribute_text("--units", units, false);
    return units;
}

// The WKT of --crs, given or read from @FILE (at most 64 KiB: WKT2 of the
// largest definitions is a few KiB). Only its outline is checked (a
// keyword, brackets that balance outside quoted names): the tool has no
// geodesy of its own to parse it with, and readers such as GDAL do.
std::string checked_crs(const std::string &spec)
{
    if (spec.empty())
        return spec;
    std::string wkt = spec;
    if (spec[0] == '@') {
        const std::string path = spec.substr(1);
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw UsageError("--crs", "cannot read " + in_quotes(path));
        wkt.assign(65537, '\0');
        file.read(wkt.data(), static_cast<std::streamsize>(wkt.size()));
        wkt.resize(static_cast<std::size_t>(file.gcount()));
        if (wkt.size() > 65536)
            throw UsageError("--crs", in_quotes(path) + " is longer than 64 KiB");
    }
    while (!wkt.empty() && std::isspace(static_cast<unsigned char>(wkt.back())))
        wkt.pop_back();
    wkt.erase(0, std::min(wkt.size(), wkt.find_first_not_of(" \t\r\n")));
    check_attribute_text("--crs", wkt, true);
    const std::size_t open = wkt.find('[');
    bool keyword = open != std::string::npos && open > 0;
    for (std::size_t i = 0; keyword && i < open; ++i)
        keyword = std::isupper(static_cast<unsigned char>(wkt[i])) || wkt[i] == '_' ||
                  std::isdigit(static_cast<unsigned char>(wkt[i]));
    long depth = 0;
    bool quoted = false, balanced = keyword;
    for (std::size_t i = open; balanced && i < wkt.size(); ++i) {
        if (wkt[i] == '"')
            quoted = !quoted;
        else if (!quoted && wkt[i] == '[')
            ++depth;
        else if (!quoted && wkt[i] == ']' && --depth == 0 && i + 1 != wkt.size())
            balanced = false;
        balanced = balanced && depth >= 0;
    }
    if (!balanced || depth != 0 || quoted)
        throw UsageError("--crs", "expected WKT such as `gdalsrsinfo -o wkt EPSG:32633` prints "
                                  "(PROJCS[...], GEOGCRS[...]), or @FILE of it; got " +
                                      in_quotes(spec));
    return wkt;
}

} // namespace

void run_line(const LineOptions &options)
{
    const char *what = options.t_file.empty() ? "points of --points" : "points of --t";
    std::optional<IndexRange> range;
    if (options.t_file.empty()) {
        range = piece_range("--range", options.range, static_cast<std::size_t>(options.points),
                            what);
        check_line_memory(options, static_cast<std::size_t>(options.points), range, "--points");
    }
    LineRun run;
    run.t = abscissae(options);
    if (!options.t_file.empty()) {
        range = piece_range("--range", options.range, run.t.size(), what);
        check_line_memory(options, run.t.size(), range, "--t");
    }
    if (range)
        refuse_figure_of_piece("--range", "--plot", options.plot);
    run.h = exponents_from_spec("--h", options.h, {run.t.size(), 1});
    run.settings = settings_for(
        options.run,
        [&] {
            return default_line_terms(run.t, options.run.series_only);
        });
    check_line_phases(options.t_file.empty() ? "--from, --to" : "--t", run.t, run.settings.terms);
    run.paths = options.paths;
    if (!options.plot.empty())
        require_extension("--plot", options.plot, ".svg");
    check_distinct_files(output_files({{"--output", options.output}, {"--plot", options.plot}}),
                         input_files(options.t_file, options.h));
    const DataFormat format = data_format_for("--output", options.output);
    check_bare(options.bare, range.has_value(), "--range", format, options.output);
    check_netcdf_only("--units", options.units, format, options.output);
    run.units = checked_units(options.units);
    if (format == DataFormat::netcdf)
        run.history = history_line();
    check_npz("--range", range.has_value(), format,
              static_cast<double>(run.t.size()) * (2.0 + static_cast<double>(run.paths)));
    check_remainder_exponents("--h", run.h, options.run.series_only);
    if (range)
        run.piece = piece_of(*range, run.t.size(), line_inputs(run), options.bare);
    const double points = static_cast<double>(range ? range->end - range->first : run.t.size());
    const double paths = static_cast<double>(run.paths);
    check_free_space("--output", options.output,
                     least_file_bytes(format, points, 2.0 + paths,
                                      points * (format == DataFormat::npz ? 2.0 + paths : paths)));
    OutputFile data("--output", options.output);
    const auto svg = optional_output("--plot", options.plot);

    warn_about_exponents("--h", run.h);
    announce("line", run.settings, !options.run.terms, run.piece, "points");
    simulate_and_write(run, data, format, svg.get());
}

void run_grid(const GridOptions &options)
{
    if (!options.raw_image.empty())
        check_png_size("--raw-image", static_cast<std::size_t>(options.nx),
                       static_cast<std::size_t>(options.ny));
    const auto rows =
        piece_range("--rows", options.rows, static_cast<std::size_t>(options.nx), "rows of --nx");
    if (rows) {
        refuse_figure_of_piece("--rows", "--image", options.image);
        refuse_figure_of_piece("--rows", "--raw-image", options.raw_image);
    }
    check_grid_memory(options, rows);
    GridRun run;
    const Span x_span = parse_span("--x", options.x), y_span = parse_span("--y", options.y);
    check_span_width("--x", x_span);
    check_span_width("--y", y_span);
    run.x = evenly_spaced(x_span, static_cast<std::size_t>(options.nx));
    run.y = evenly_spaced(y_span, static_cast<std::size_t>(options.ny));
    run.h = exponents_from_spec("--h", options.h, {run.x.size(), run.y.size()});
    run.settings = settings_for(
        options.run, [&] { return default_grid_terms(run.x, run.y, options.run.series_only); });
    check_grid_phases("--x, --y", run.x, run.y, run.settings.terms);
    if (!options.image.empty())
        require_extension("--image", options.image, ".png");
    if (!options.raw_image.empty())
        require_extension("--raw-image", options.raw_image, ".png");
    check_distinct_files(output_files({{"--output", options.output},
                                       {"--image", options.image},
                                       {"--raw-image", options.raw_image}}),
                         input_files("", options.h));
    const DataFormat format = data_format_for("--output", options.output);
    check_bare(options.bare, rows.has_value(), "--rows", format, options.output);
    check_netcdf_only("--units", options.units, format, options.output);
    check_netcdf_only("--crs", options.crs, format, options.output);
    check_npz("--rows", rows.has_value(), format,
              2.0 * static_cast<double>(options.nx) * static_cast<double>(options.ny));
    run.units = checked_units(options.units);
    run.crs = checked_crs(options.crs);
    if (format == DataFormat::netcdf)
        run.history = history_line();
    check_remainder_exponents("--h", run.h, options.run.series_only);
    if (rows)
        run.piece = piece_of(*rows, run.x.size(), grid_inputs(run), options.bare);
    const double nodes =
        static_cast<double>(rows ? rows->end - rows->first : run.x.size()) * options.ny;
    check_free_space("--output", options.output,
                     least_file_bytes(format, nodes, 4.0,
                                      format == DataFormat::npz ? 2.0 * nodes : nodes));
    OutputFile data("--output", options.output);
    const auto figure = optional_output("--image", options.image);
    const auto raw_image = optional_output("--raw-image", options.raw_image);

    warn_about_exponents("--h", run.h);
    announce("grid", run.settings, !options.run.terms, run.piece, "rows");
    simulate_and_write(run, {data, format, figure.get(), raw_image.get()});
}

// A path with h rising from 0.2 to 0.8 and a field whose h rises from 0.2 to
// 0.8 along x, each with the default number of terms for its spacing.
void run_demo(const RunOptions &options)
{
    RunOptions seeded = options;
    seeded.seed = options.seed.value_or(demo_seed);
    std::error_code error;
    std::filesystem::create_directories("demo", error);
    if (error)
        throw std::runtime_error("cannot create the directory 'demo': " + error.message());

    LineRun path;
    path.t = evenly_spaced({0.0, 1.0}, 1024);
    path.h = exponents_from_spec("--h", "0.2:0.8", {path.t.size(), 1});
    path.settings =
        settings_for(seeded,
                     [&] { return default_line_terms(path.t, seeded.series_only); });
    path.paths = 1;

    GridRun field;
    field.x = evenly_spaced({0.0, 1.0}, 256);
    field.y = field.x;
    field.h = exponents_from_spec("--h", "0.2:0.8", {field.x.size(), field.y.size()});
    field.settings = settings_for(
        seeded, [&] { return default_grid_terms(field.x, field.y, seeded.series_only); });

    OutputFile path_csv("demo", "demo/path.csv"), path_svg("demo", "demo/path.svg");
    OutputFile field_csv("demo", "demo/field.csv"), field_png("demo", "demo/field.png");
    announce("demo path", path.settings, !options.terms);
    simulate_and_write(path, path_csv, DataFormat::csv, &path_svg);
    announce("demo field", field.settings, !options.terms);
    simulate_and_write(field, {field_csv, DataFormat::csv, &field_png, nullptr});
    std::fprintf(stderr, "quorval demo: wrote demo/path.csv, demo/path.svg, demo/field.csv, "
                         "demo/field.png\n");
}

} // namespace quorval_cli
