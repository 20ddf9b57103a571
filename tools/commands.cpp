#include "commands.h"

#include "data_files.h"
#include "exponents.h"
#include "figure.h"
#include "numbers.h"
#include "output_file.h"
#include "png_image.h"
#include "simulate.h"
#include "svg_plot.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace quorval_cli {
namespace {

struct LineRun {
    std::vector<double> t;
    std::vector<double> h;
    RunSettings settings;
    int paths;
};

struct GridRun {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> h;
    RunSettings settings;
};

RunSettings settings_for(const RunOptions &options, int default_terms, bool evenly_spaced)
{
    // The clock seed is printed with every run, so any run can be repeated.
    const auto clock_seed = static_cast<std::uint32_t>(std::time(nullptr));
    return {options.terms.value_or(default_terms), options.seed.value_or(clock_seed),
            options.threads, options.exact, options.verbose, evenly_spaced, options.series_only};
}

void announce(const char *command, const RunSettings &settings, bool default_terms)
{
    std::fprintf(stderr, "quorval %s: seed %" PRIu32 ", %d terms%s\n", command, settings.seed,
                 settings.terms, default_terms ? " (the default for this spacing)" : "");
}

std::string seeds_text(const LineRun &run)
{
    const std::string first = std::to_string(run.settings.seed);
    if (run.paths == 1)
        return "seed " + first;
    const auto last = run.settings.seed + static_cast<std::uint32_t>(run.paths - 1);
    return std::to_string(run.paths) + " paths, seeds " + first + " to " + std::to_string(last);
}

void simulate_and_write(const LineRun &run, OutputFile &data, DataFormat format, OutputFile *svg)
{
    bool remainder_added = false;
    const auto paths = simulate_paths(run.settings, run.h, run.t, run.paths, remainder_added);
    const RunFacts facts{run.settings.terms, run.settings.seed, line_kernel_name(run.settings),
                         remainder_added};
    write_path_data(data, format, {run.t, run.h, paths, facts});
    if (svg != nullptr)
        write_path_svg(svg->stream(), {run.t, run.h, paths,
                                       "Multifractional path, " + seeds_text(run) + ", " +
                                           std::to_string(run.settings.terms) +
                                           (remainder_added ? " terms + remainder" : " terms"),
                                       run.settings.seed});
    data.commit();
    if (svg != nullptr)
        svg->commit();
}

struct GridOutputs {
    OutputFile &data;
    DataFormat format;
    OutputFile *figure;
    OutputFile *raw_image;
};

void simulate_and_write(const GridRun &run, const GridOutputs &outputs)
{
    bool remainder_added = false;
    const auto field = simulate_field(run.settings, run.h, run.x, run.y, remainder_added);
    const FieldData data{run.x, run.y, run.h, field,
                         {run.settings.terms, run.settings.seed, grid_kernel_name(run.settings),
                          remainder_added}};
    write_field_data(outputs.data, outputs.format, data);
    if (outputs.figure != nullptr)
        write_field_figure(outputs.figure->stream(), data);
    if (outputs.raw_image != nullptr)
        write_field_png(outputs.raw_image->stream(), field, run.x.size(), run.y.size());
    outputs.data.commit();
    for (OutputFile *picture : {outputs.figure, outputs.raw_image})
        if (picture != nullptr)
            picture->commit();
}

std::unique_ptr<OutputFile> optional_output(const char *option, const std::string &path)
{
    return path.empty() ? nullptr : std::make_unique<OutputFile>(option, path);
}

int grid_terms(const std::vector<double> &x, const std::vector<double> &y, bool series_only)
{
    const auto x_spacing = mean_spacing(x), y_spacing = mean_spacing(y);
    double spacing = 1.0;
    if (x_spacing && y_spacing)
        spacing = std::min(*x_spacing, *y_spacing);
    else if (x_spacing || y_spacing)
        spacing = x_spacing ? *x_spacing : *y_spacing;
    return default_grid_terms(spacing, series_only);
}

std::vector<double> abscissae(const LineOptions &options)
{
    if (options.t_file.empty())
        return evenly_spaced({options.from, options.to}, static_cast<std::size_t>(options.points));
    auto t = read_numbers("--t", options.t_file);
    if (t.empty())
        throw UsageError("--t", "'" + options.t_file + "' holds no values");
    if (t.size() > static_cast<std::size_t>(INT_MAX))
        throw UsageError("--t", "'" + options.t_file + "' holds more than 2147483647 values");
    return t;
}

} // namespace

void run_line(const LineOptions &options)
{
    LineRun run;
    run.t = abscissae(options);
    run.h = exponents_from_spec("--h", options.h, {run.t.size(), 1});
    run.settings = settings_for(options.run,
                                default_line_terms(mean_spacing(run.t).value_or(1.0),
                                                   options.run.series_only),
                                options.t_file.empty());
    run.paths = options.paths;
    const DataFormat format = data_format_for(options.output);
    if (!options.plot.empty())
        require_extension("--plot", options.plot, ".svg");
    OutputFile data("--output", options.output);
    const auto svg = optional_output("--plot", options.plot);

    announce("line", run.settings, !options.run.terms);
    simulate_and_write(run, data, format, svg.get());
}

void run_grid(const GridOptions &options)
{
    GridRun run;
    run.x = evenly_spaced(parse_span("--x", options.x), static_cast<std::size_t>(options.nx));
    run.y = evenly_spaced(parse_span("--y", options.y), static_cast<std::size_t>(options.ny));
    run.h = exponents_from_spec("--h", options.h, {run.x.size(), run.y.size()});
    run.settings =
        settings_for(options.run, grid_terms(run.x, run.y, options.run.series_only), true);
    const DataFormat format = data_format_for(options.output);
    if (!options.image.empty())
        require_extension("--image", options.image, ".png");
    if (!options.raw_image.empty())
        require_extension("--raw-image", options.raw_image, ".png");
    OutputFile data("--output", options.output);
    const auto figure = optional_output("--image", options.image);
    const auto raw_image = optional_output("--raw-image", options.raw_image);

    announce("grid", run.settings, !options.run.terms);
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
        settings_for(seeded, default_line_terms(*mean_spacing(path.t), seeded.series_only), true);
    path.paths = 1;

    GridRun field;
    field.x = evenly_spaced({0.0, 1.0}, 256);
    field.y = field.x;
    field.h = exponents_from_spec("--h", "0.2:0.8", {field.x.size(), field.y.size()});
    field.settings = settings_for(seeded, grid_terms(field.x, field.y, seeded.series_only), true);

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
