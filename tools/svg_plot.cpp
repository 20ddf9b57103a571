/*
 * Draws simulated paths and their exponent h as one SVG document, printed to a stream in painting
 * order, so later elements cover earlier ones. write_path_svg sorts the point indices by t once,
 * folds the data into intervals, widens those with padded and builds two panels from them. A Panel
 * joins a pixel rectangle to data intervals, and its x and y are the mapping that grid lines,
 * labels and curves share. The intervals must pass through padded first, because that mapping
 * divides by their width.
 */
#include "svg_plot.h"

#include "axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorval_cli {
namespace {

constexpr double canvas_width = 800;
constexpr double canvas_height = 540;
constexpr const char *path_colours[] = {"#1f5fa8", "#c0392b", "#27864a",
                                        "#7d3c98", "#d35400", "#5d6d7e"};
constexpr std::size_t colour_count = sizeof path_colours / sizeof path_colours[0];
// Room on the right for the key of several paths.
constexpr double key_width = 110;
constexpr const char *h_colour = "#d35400";

struct Interval {
    double low;
    double high;
};

// A rectangle of the canvas showing `across` horizontally and `up` vertically.
struct Panel {
    // Canvas units, with top measured downwards from the canvas edge; across and up are in data
    // units.
    double left, top, width, height;
    Interval across, up;

    double x(double value) const
    {
        return left + (value - across.low) / (across.high - across.low) * width;
    }
    double y(double value) const
    {
        // SVG's y grows downwards, so the value is measured up from the bottom edge. With top 40,
        // height 320 and up = [0, 2], 0 lands at 360, 0.5 at 280 and 2 at 40.
        return top + height - (value - up.low) / (up.high - up.low) * height;
    }
};

// Widens so_far by the finite values, so calls can be chained over several paths. NaN and
// infinities are skipped; with no finite value so_far comes back unchanged.
Interval finite_range(const std::vector<double> &values, Interval so_far)
{
    for (const double v : values)
        if (std::isfinite(v)) {
            so_far.low = std::min(so_far.low, v);
            so_far.high = std::max(so_far.high, v);
        }
    return so_far;
}

// Inverted on purpose: the first finite value replaces both ends, and low > high afterwards still
// means that nothing was found.
constexpr Interval nothing_yet{HUGE_VAL, -HUGE_VAL};

// Some room around the data; a flat or empty range gets a width of its own.
Interval padded(Interval range, double fraction, double flat_half_width)
{
    if (!(range.low <= range.high))
        return {-flat_half_width, flat_half_width};
    // A constant h of 0.5 with a half width of 0.05 is shown on [0.45, 0.55].
    if (range.low == range.high)
        return {range.low - flat_half_width, range.high + flat_half_width};
    // The fraction is added at each end: [0, 2] with 0.05 becomes [-0.1, 2.1], and a fraction of 0
    // keeps the range as it is.
    const double pad = (range.high - range.low) * fraction;
    return {range.low - pad, range.high + pad};
}

// Covers text between tags; quotes pass unchanged, so the result is not meant for attribute
// values.
std::string escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The name is printed as it stands, so it must hold no markup characters. t_labels is off for the
// upper panel, which shares its t axis with the one below.
void draw_frame(std::FILE *out, const Panel &panel, const char *name, bool t_labels)
{
    for (const double t : nice_ticks(panel.across.low, panel.across.high, 5)) {
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e3e3e3\"/>\n",
                     panel.x(t), panel.top, panel.x(t), panel.top + panel.height);
        if (t_labels)
            std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n",
                         panel.x(t), panel.top + panel.height + 18, tick_label(t).c_str());
    }
    for (const double v : nice_ticks(panel.up.low, panel.up.high, 5)) {
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#e3e3e3\"/>\n",
                     panel.left, panel.y(v), panel.left + panel.width, panel.y(v));
        // SVG places text by its baseline; the 4 units down centre the digits on their grid line.
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
                     panel.left - 6, panel.y(v) + 4, tick_label(v).c_str());
    }
    std::fprintf(out,
                 "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
                 "stroke=\"#333\"/>\n",
                 panel.left, panel.top, panel.width, panel.height);
    const double middle = panel.top + panel.height / 2;
    // Rotating about the text's own anchor keeps it centred on the panel while it reads upwards.
    std::fprintf(out,
                 "<text x=\"18\" y=\"%.2f\" text-anchor=\"middle\" font-style=\"italic\" "
                 "transform=\"rotate(-90 18 %.2f)\">%s</text>\n",
                 middle, middle, name);
}

// The points to draw, in t order. Where there are far more points than
// pixels, each pixel column keeps its lowest and highest value, so the
// picture shows the full swing of a rough path at a fraction of the size.
std::vector<std::size_t> drawn_points(const std::vector<std::size_t> &order,
                                      const std::vector<double> &values, std::size_t columns)
{
    // Two points a column are kept below, so up to that many there is nothing to save: 1400 points
    // for a panel 700 wide.
    if (order.size() <= 2 * columns)
        return order;
    std::vector<std::size_t> kept;
    for (std::size_t c = 0; c < columns; ++c) {
        // Columns are equal shares of positions in `order`, not of t. 3000 points in 700 columns
        // give [0, 4), [4, 8), [8, 12) and so on. More than two points a column means no share is
        // empty, so the iterators below can be dereferenced.
        const auto first = order.begin() + static_cast<std::ptrdiff_t>(order.size() * c / columns);
        const auto last =
            order.begin() + static_cast<std::ptrdiff_t>(order.size() * (c + 1) / columns);
        const auto [low, high] = std::minmax_element(
            first, last, [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        const bool low_first = low < high; // positions in `order`, so t order
        kept.push_back(low_first ? *low : *high);
        kept.push_back(low_first ? *high : *low);
    }
    return kept;
}

void draw_curve(std::FILE *out, const Panel &panel, const std::vector<double> &t,
                const std::vector<double> &values, const std::vector<std::size_t> &order,
                const char *colour)
{
    std::fprintf(out,
                 "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                 "stroke-linejoin=\"round\" points=\"",
                 colour);
    // A non-finite value is left out, and the polyline then joins its neighbours directly.
    for (const std::size_t j : drawn_points(order, values, static_cast<std::size_t>(panel.width)))
        if (std::isfinite(values[j]))
            std::fprintf(out, "%.2f,%.2f ", panel.x(t[j]), panel.y(values[j]));
    std::fprintf(out, "\"/>\n");
}

// Which seed each colour drew, and where there are more paths than colours,
// that the colours repeat.
void draw_key(std::FILE *out, const Panel &panel, std::size_t paths, std::uint32_t first_seed)
{
    const double left = panel.left + panel.width + 14;
    std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\">seed</text>\n", left, panel.top + 12);
    double y = panel.top + 14;
    for (std::size_t c = 0; c < std::min(paths, colour_count); ++c) {
        y += 18;
        std::fprintf(out,
                     "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                     "stroke-width=\"2\"/>\n",
                     left, y - 4, left + 16, y - 4, path_colours[c]);
        // Unsigned addition wraps as the simulation's seeds do: after 4294967295 comes 0.
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\">%u</text>\n", left + 21, y,
                     static_cast<unsigned>(first_seed + static_cast<std::uint32_t>(c)));
    }
    if (paths > colour_count)
        std::fprintf(out,
                     "<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\">colours repeat</text>\n"
                     "<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\">every %zu paths</text>\n",
                     left, y + 22, left, y + 36, colour_count);
}

} // namespace

// t, h and every path must have the same length, since one index order serves them all. The plot
// holds references, so its vectors must outlive the call.
void write_path_svg(std::FILE *out, const PathPlot &plot)
{
    std::vector<std::size_t> order(plot.t.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Points may come in any order, and a polyline would run back and forth over them. Equal t
    // keep their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return plot.t[a] < plot.t[b]; });

    // One range over all paths, so that they share a vertical scale.
    Interval value_range = nothing_yet;
    for (const auto &path : plot.paths)
        value_range = finite_range(path, value_range);
    const Interval t_range = padded(finite_range(plot.t, nothing_yet), 0.0, 0.5);
    const bool keyed = plot.paths.size() > 1;
    const double width = keyed ? 700 - key_width : 700;
    // Both panels take the same left edge, width and t_range, which puts a given t at the same x
    // in each.
    const Panel paths_panel{70, 40, width, 320, t_range, padded(value_range, 0.05, 1.0)};
    const Panel h_panel{70,  385,     width,
                        110, t_range, padded(finite_range(plot.h, nothing_yet), 0.08, 0.05)};

    std::fprintf(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 canvas_width, canvas_height, canvas_width, canvas_height);
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    std::fprintf(out, "<text x=\"%g\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">%s</text>\n",
                 canvas_width / 2, escaped(plot.title).c_str());
    draw_frame(out, paths_panel, "X(t)", false);
    for (std::size_t p = 0; p < plot.paths.size(); ++p)
        draw_curve(out, paths_panel, plot.t, plot.paths[p], order, path_colours[p % colour_count]);
    if (keyed)
        draw_key(out, paths_panel, plot.paths.size(), plot.first_seed);
    draw_frame(out, h_panel, "h", true);
    draw_curve(out, h_panel, plot.t, plot.h, order, h_colour);
    std::fprintf(out,
                 "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" font-style=\"italic\">t</text>\n",
                 h_panel.left + h_panel.width / 2, h_panel.top + h_panel.height + 36);
    std::fprintf(out, "</svg>\n");
}

} // namespace quorval_cli
