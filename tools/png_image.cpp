#include "png_image.h"

#include "colour_map.h"

#include <png.h>

#include "numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>

namespace quorval_cli {
namespace {

std::vector<unsigned char> coloured_pixels(const std::vector<double> &field, std::size_t n_x,
                                           std::size_t n_y)
{
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const double v : field)
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const double scale = high > low ? 1.0 / (high - low) : 0.0;
    std::vector<unsigned char> pixels(3 * n_x * n_y);
    for (std::size_t k = 0; k < n_x; ++k)
        for (std::size_t l = 0; l < n_y; ++l) {
            const double v = field[k * n_y + l];
            const double s = scale > 0.0 ? (v - low) * scale : 0.5; // a flat field: mid colour
            const Rgb colour = std::isfinite(v) ? colour_at(s) : not_finite_colour;
            const std::size_t row = n_y - 1 - l; // y grows upwards
            std::copy(colour.begin(), colour.end(),
                      pixels.begin() + static_cast<std::ptrdiff_t>(3 * (row * n_x + k)));
        }
    return pixels;
}

// What went wrong, kept for the exception thrown once libpng's longjmp has
// unwound: its own handlers would print to standard error without the file
// name, and its own writer would drop the system's reason (a full disk).
struct PngOutput {
    std::FILE *file;
    char message[160] = "could not set up the encoder";
    int system_error = 0;
};

extern "C" void keep_png_error(png_structp png, png_const_charp message)
{
    auto *output = static_cast<PngOutput *>(png_get_error_ptr(png));
    std::snprintf(output->message, sizeof output->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void ignore_png_warning(png_structp, png_const_charp) {}

extern "C" void write_png_bytes(png_structp png, png_bytep bytes, png_size_t count)
{
    auto *output = static_cast<PngOutput *>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, count, output->file) != count) {
        output->system_error = errno;
        png_error(png, "write failed");
    }
}

extern "C" void flush_png_bytes(png_structp png)
{
    auto *output = static_cast<PngOutput *>(png_get_io_ptr(png));
    if (std::fflush(output->file) != 0) {
        output->system_error = errno;
        png_error(png, "write failed");
    }
}

// libpng reports errors by longjmp: nothing here has a destructor to skip.
bool encode_rgb_png(PngOutput &output, png_bytep *rows, png_uint_32 width, png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, keep_png_error,
                                              ignore_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, write_png_bytes, flush_png_bytes);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void check_png_size(const std::string &option, std::size_t n_x, std::size_t n_y)
{
    if (n_x > PNG_USER_WIDTH_MAX || n_y > PNG_USER_HEIGHT_MAX)
        throw UsageError(option, "a PNG picture holds at most " +
                                     std::to_string(PNG_USER_WIDTH_MAX) + " × " +
                                     std::to_string(PNG_USER_HEIGHT_MAX) +
                                     " pixels, one a node; this grid is " + std::to_string(n_x) +
                                     " × " + std::to_string(n_y));
}

std::string write_field_png(std::FILE *out, const std::vector<double> &field, std::size_t n_x,
                            std::size_t n_y)
{
    auto pixels = coloured_pixels(field, n_x, n_y);
    std::vector<png_bytep> rows(n_y);
    for (std::size_t row = 0; row < n_y; ++row)
        rows[row] = pixels.data() + 3 * n_x * row;
    PngOutput output{out};
    if (encode_rgb_png(output, rows.data(), static_cast<png_uint_32>(n_x),
                       static_cast<png_uint_32>(n_y)))
        return "";
    return output.system_error != 0 ? std::strerror(output.system_error)
                                    : "libpng: " + std::string(output.message);
}

} // namespace quorval_cli
