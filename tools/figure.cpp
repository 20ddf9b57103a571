#include "figure.h"

#include "axis_ticks.h"
#include "colour_map.h"
#include "numbers.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorval_cli {
namespace {

// The field's panel: its longer side, and its aspect ratio held within
// these bounds so that a very long grid still leaves a readable panel.
constexpr double panel_long_side = 512;
constexpr double widest_aspect = 4;
constexpr double margin_left = 80, margin_top = 58;
constexpr double h_panel_gap = 16, h_panel_height = 96;
constexpr double bar_gap = 20, bar_width = 18;
constexpr double margin_right = 110, margin_bottom = 62;
constexpr double text_size = 13, title_size = 15;
constexpr double quarter_turn = 1.5707963267948966;
constexpr double title_room = 12; // between the title and the canvas's edges

struct Interval {
    double low;
    double high;
};

constexpr Interval nothing_yet{HUGE_VAL, -HUGE_VAL};

Interval finite_range(const std::vector<double> &values)
{
    Interval range = nothing_yet;
    for (const double v : values)
        if (std::isfinite(v)) {
            range.low = std::min(range.low, v);
            range.high = std::max(range.high, v);
        }
    return range;
}

// Each node fills the cell of half a spacing on either side, so the first
// and last nodes are drawn as wide as the others. A single node, or nodes
// at one place, get a cell of width 1.
Interval cell_edges(const std::vector<double> &nodes)
{
    const double spacing =
        nodes.size() > 1 ? (nodes.back() - nodes.front()) / static_cast<double>(nodes.size() - 1)
                         : 0.0;
    const double half = spacing != 0.0 ? spacing / 2 : 0.5;
    return {nodes.front() - half, nodes.back() + half};
}

// Maps values of an axis to canvas pixels; `length` is negative for an
// axis that grows upwards.
struct Scale {
    Interval values;
    double start;
    double length;

    double operator()(double v) const
    {
        return start + (v - values.low) / (values.high - values.low) * length;
    }
    double lowest() const { return std::min(values.low, values.high); }
    double highest() const { return std::max(values.low, values.high); }
};

struct Layout {
    double width, height; // of the field's panel
    double canvas_width, canvas_height;
    double h_panel_top;
    double bar_left;
};

// `title_width` widens the canvas of a narrow panel so the title fits.
Layout layout_for(Interval x_cells, Interval y_cells, double title_width)
{
    const double aspect =
        std::clamp(std::fabs(x_cells.high - x_cells.low) / std::fabs(y_cells.high - y_cells.low),
                   1 / widest_aspect, widest_aspect);
    Layout layout{};
    layout.width = std::round(aspect >= 1 ? panel_long_side : panel_long_side * aspect);
    layout.height = std::round(aspect >= 1 ? panel_long_side / aspect : panel_long_side);
    layout.h_panel_top = margin_top + layout.height + h_panel_gap;
    layout.bar_left = margin_left + layout.width + bar_gap;
    layout.canvas_width = std::ceil(
        std::max(layout.bar_left + bar_width + margin_right, title_width + 2 * title_room));
    layout.canvas_height = layout.h_panel_top + h_panel_height + margin_bottom;
    return layout;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void check(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("Cairo: ") + cairo_status_to_string(status));
}

std::uint32_t packed(Rgb colour)
{
    return std::uint32_t{colour[0]} << 16 | std::uint32_t{colour[1]} << 8 | colour[2];
}

// The field at no more pixels than the panel has: where nodes outnumber
// pixels, each pixel shows the mean of the nodes it covers, so the picture
// costs one pass over the field and no full-size copy of it. Row 0 is the
// top, the highest y.
Surface raster_of(const FieldData &data, Interval values, std::size_t columns, std::size_t rows)
{
    Surface raster(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(columns),
                                              static_cast<int>(rows)),
                   cairo_surface_destroy);
    check(cairo_surface_status(raster.get()));
    cairo_surface_flush(raster.get());
    unsigned char *pixels = cairo_image_surface_get_data(raster.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(raster.get()));
    const std::size_t n_x = data.x.size(), n_y = data.y.size();
    const double scale = values.high > values.low ? 1 / (values.high - values.low) : 0.0;

    for (std::size_t column = 0; column < columns; ++column)
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t up = rows - 1 - row;
            double sum = 0;
            std::size_t count = 0;
            for (std::size_t k = column * n_x / columns; k < (column + 1) * n_x / columns; ++k)
                for (std::size_t l = up * n_y / rows; l < (up + 1) * n_y / rows; ++l) {
                    const double v = data.field[k * n_y + l];
                    if (std::isfinite(v)) {
                        sum += v;
                        ++count;
                    }
                }
            const double mean = sum / static_cast<double>(count);
            const Rgb colour = count == 0  ? not_finite_colour
                               : scale > 0 ? colour_at((mean - values.low) * scale)
                                           : colour_at(0.5); // a flat field: the middle colour
            const std::uint32_t pixel = packed(colour);
            std::memcpy(pixels + row * stride + 4 * column, &pixel, sizeof pixel);
        }
    cairo_surface_mark_dirty(raster.get());
    return raster;
}

enum class Anchor { start, middle, end };

// Text centred vertically on y.
void draw_text(cairo_t *cr, double x, double y, const std::string &text, Anchor anchor)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    const double shift = anchor == Anchor::start    ? 0
                         : anchor == Anchor::middle ? extents.x_advance / 2
                                                    : extents.x_advance;
    cairo_move_to(cr, x - shift, y - extents.y_bearing - extents.height / 2);
    cairo_show_text(cr, text.c_str());
}

void draw_upright_label(cairo_t *cr, double x, double y, const std::string &text)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -quarter_turn);
    draw_text(cr, 0, 0, text, Anchor::middle);
    cairo_restore(cr);
}

void italic(cairo_t *cr, bool on)
{
    cairo_select_font_face(cr, "sans-serif", on ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
}

// A hairline on whole pixels: offset by half a pixel so that a 1-pixel
// line covers one row of pixels instead of two half-grey rows.
double crisp(double position) { return std::floor(position) + 0.5; }

void line(cairo_t *cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void frame(cairo_t *cr, double left, double top, double width, double height)
{
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, crisp(left) - 1, crisp(top) - 1, width + 1, height + 1);
    cairo_stroke(cr);
}

// About one mark per 85 pixels across, so that labels never touch; up the
// side, where labels are one line high, three to six.
int marks_across(double pixels) { return std::max(2, static_cast<int>(std::fabs(pixels) / 85)); }
int marks_up(double pixels) { return std::clamp(static_cast<int>(pixels / 40), 3, 6); }

std::vector<double> marks_of(const Scale &x)
{
    return nice_ticks(x.lowest(), x.highest(), marks_across(x.length));
}

// Ticks below an edge at `bottom`, with labels where `labelled`.
void x_ticks(cairo_t *cr, const Scale &x, double bottom, bool labelled)
{
    for (const double mark : marks_of(x)) {
        const double at = crisp(x(mark));
        line(cr, at, bottom, at, bottom + 5);
        if (labelled)
            draw_text(cr, at, bottom + 16, tick_label(mark), Anchor::middle);
    }
}

void y_ticks(cairo_t *cr, const Scale &y, double left, int about)
{
    for (const double mark : nice_ticks(y.lowest(), y.highest(), about)) {
        const double at = crisp(y(mark));
        line(cr, left - 5, at, left, at);
        draw_text(cr, left - 8, at, tick_label(mark), Anchor::end);
    }
}

void draw_field(cairo_t *cr, const FieldData &data, const Layout &layout, Interval values,
                const Scale &x, const Scale &y)
{
    const auto columns = std::min(data.x.size(), static_cast<std::size_t>(layout.width));
    const auto rows = std::min(data.y.size(), static_cast<std::size_t>(layout.height));
    const Surface raster = raster_of(data, values, columns, rows);
    cairo_save(cr);
    cairo_translate(cr, margin_left, margin_top);
    cairo_scale(cr, layout.width / static_cast<double>(columns),
                layout.height / static_cast<double>(rows));
    cairo_set_source_surface(cr, raster.get(), 0, 0);
    // Blocks of one colour a node: smoothing would hide the roughness.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);

    frame(cr, margin_left, margin_top, layout.width, layout.height);
    x_ticks(cr, x, margin_top + layout.height, false);
    y_ticks(cr, y, margin_left, marks_up(layout.height));
    italic(cr, true);
    draw_upright_label(cr, 22, margin_top + layout.height / 2, "y");
    italic(cr, false);
}

// The bar's label gives the exact ends of the colour map, which the round
// tick values fall short of.
std::string range_label(Interval values)
{
    if (!(values.low <= values.high))
        return "value (none finite)";
    char text[80];
    std::snprintf(text, sizeof text, "value, %.4g to %.4g", values.low, values.high);
    return text;
}

void draw_colour_bar(cairo_t *cr, const Layout &layout, Interval values)
{
    const double top = margin_top, height = layout.height;
    for (int row = 0; row < static_cast<int>(height); ++row) {
        const Rgb colour = colour_at(1 - (row + 0.5) / height);
        cairo_set_source_rgb(cr, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
        cairo_rectangle(cr, layout.bar_left, top + row, bar_width, 1);
        cairo_fill(cr);
    }
    frame(cr, layout.bar_left, top, bar_width, height);
    const double right = layout.bar_left + bar_width;
    double widest = 0;
    const auto mark_at = [&](double at, double mark) {
        const std::string text = tick_label(mark);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        widest = std::max(widest, extents.x_advance);
        draw_text(cr, right + 8, at, text, Anchor::start);
    };
    if (values.low < values.high) {
        const Scale bar{values, top + height, -height};
        for (const double mark : nice_ticks(values.low, values.high, marks_up(height))) {
            const double at = crisp(bar(mark));
            line(cr, right, at, right + 5, at);
            mark_at(at, mark);
        }
    } else if (values.low == values.high) {
        mark_at(top + height / 2, values.low);
    }
    draw_upright_label(cr, right + 8 + widest + 16, top + height / 2, range_label(values));
}

// h over x: the mean over y as a line, and the band from its lowest to its
// highest value over y where h varies along y too.
void draw_h_panel(cairo_t *cr, const FieldData &data, const Layout &layout, Interval h_range,
                  const Scale &x)
{
    const double pad = h_range.high > h_range.low ? (h_range.high - h_range.low) * 0.1 : 0.05;
    const double top = layout.h_panel_top;
    const Scale up{{h_range.low - pad, h_range.high + pad}, top + h_panel_height, -h_panel_height};
    const std::size_t n_y = data.y.size();
    std::vector<double> low(data.x.size()), mean(data.x.size()), high(data.x.size());
    for (std::size_t k = 0; k < data.x.size(); ++k) {
        const auto first = data.h.begin() + static_cast<std::ptrdiff_t>(k * n_y);
        const auto [least, most] =
            std::minmax_element(first, first + static_cast<std::ptrdiff_t>(n_y));
        low[k] = *least;
        high[k] = *most;
        double sum = 0;
        for (auto h = first; h != first + static_cast<std::ptrdiff_t>(n_y); ++h)
            sum += *h;
        mean[k] = sum / static_cast<double>(n_y);
    }

    cairo_save(cr);
    cairo_rectangle(cr, margin_left, top, layout.width, h_panel_height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_set_line_width(cr, 1);
    for (const double mark : marks_of(x))
        line(cr, crisp(x(mark)), top, crisp(x(mark)), top + h_panel_height);
    for (std::size_t k = 0; k < data.x.size(); ++k)
        cairo_line_to(cr, x(data.x[k]), up(high[k]));
    for (std::size_t k = data.x.size(); k-- > 0;)
        cairo_line_to(cr, x(data.x[k]), up(low[k]));
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.83, 0.33, 0.0, 0.25);
    cairo_fill(cr);
    for (std::size_t k = 0; k < data.x.size(); ++k)
        cairo_line_to(cr, x(data.x[k]), up(mean[k]));
    cairo_set_source_rgb(cr, 0.83, 0.33, 0.0);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    cairo_restore(cr);

    frame(cr, margin_left, top, layout.width, h_panel_height);
    x_ticks(cr, x, top + h_panel_height, true);
    y_ticks(cr, up, margin_left, 4); // 0.2 apart for an h spanning about 0.6
    italic(cr, true);
    draw_upright_label(cr, 22, top + h_panel_height / 2, "h");
    draw_text(cr, margin_left + layout.width / 2, top + h_panel_height + 38, "x", Anchor::middle);
    italic(cr, false);
}

std::string title_of(const FieldData &data, Interval h_range)
{
    std::string exponent = h_range.low == h_range.high ? "h = " + format_number(h_range.low)
                                                       : "h from " + format_number(h_range.low) +
                                                             " to " + format_number(h_range.high);
    const char *terms = data.facts.remainder_added ? " terms + remainder, " : " terms, ";
    return "Multifractional field, seed " + std::to_string(data.facts.seed) + ", " +
           std::to_string(data.facts.terms) + terms + exponent;
}

void title_font(cairo_t *cr)
{
    italic(cr, false);
    cairo_set_font_size(cr, title_size);
}

// Measured before the canvas exists, on a scratch surface with the title's
// font.
double title_width(const std::string &title)
{
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), cairo_surface_destroy);
    Context context(cairo_create(scratch.get()), cairo_destroy);
    title_font(context.get());
    cairo_text_extents_t extents;
    cairo_text_extents(context.get(), title.c_str(), &extents);
    return extents.x_advance;
}

// Over the field's panel where it fits, else as near to that as the canvas
// allows.
void draw_title(cairo_t *cr, const Layout &layout, const std::string &title, double width)
{
    const double centre =
        std::clamp(margin_left + layout.width / 2, title_room + width / 2,
                   std::max(title_room + width / 2, layout.canvas_width - title_room - width / 2));
    cairo_set_source_rgb(cr, 0, 0, 0);
    title_font(cr);
    draw_text(cr, centre, margin_top / 2, title, Anchor::middle);
}

// The file a figure goes to, with the system's reason for the first write
// that failed (a full disk), which Cairo's own status would not tell.
struct figure_file {
    std::FILE *out;
    int system_error;
};

cairo_status_t write_to_file(void *closure, const unsigned char *bytes, unsigned int length)
{
    auto *file = static_cast<figure_file *>(closure);
    errno = 0;
    if (std::fwrite(bytes, 1, length, file->out) == length)
        return CAIRO_STATUS_SUCCESS;
    file->system_error = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

std::string write_field_figure(std::FILE *out, const FieldData &data)
{
    const Interval x_cells = cell_edges(data.x), y_cells = cell_edges(data.y);
    const Interval values = finite_range(data.field), h_range = finite_range(data.h);
    const std::string title = title_of(data, h_range);
    const double title_length = title_width(title);
    const Layout layout = layout_for(x_cells, y_cells, title_length);
    const Scale x{x_cells, margin_left, layout.width};
    const Scale y{y_cells, margin_top + layout.height, -layout.height};

    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                              static_cast<int>(layout.canvas_width),
                                              static_cast<int>(layout.canvas_height)),
                   cairo_surface_destroy);
    check(cairo_surface_status(canvas.get()));
    Context context(cairo_create(canvas.get()), cairo_destroy);
    cairo_t *cr = context.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    italic(cr, false);
    cairo_set_font_size(cr, text_size);

    draw_field(cr, data, layout, values, x, y);
    draw_colour_bar(cr, layout, values);
    draw_h_panel(cr, data, layout, h_range, x);
    draw_title(cr, layout, title, title_length);

    check(cairo_status(cr));
    figure_file file{out, 0};
    const cairo_status_t written = cairo_surface_write_to_png_stream(canvas.get(), write_to_file, &file);
    if (file.system_error != 0)
        return std::strerror(file.system_error);
    if (written != CAIRO_STATUS_SUCCESS)
        return std::string("Cairo: ") + cairo_status_to_string(written);
    return {};
}

} // namespace quorval_cli
