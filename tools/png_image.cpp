/*
 * Turns a field of doubles into RGB bytes and has libpng encode them to an open stream, which
 * stays open. Colouring finishes before encoding starts, and a libpng failure comes back as false,
 * to be thrown as an exception only outside the function that libpng may jump out of.
 */
#include "png_image.h"

#include "colour_map.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <stdexcept>

namespace quorval_cli {
namespace {

std::vector<unsigned char> coloured_pixels(const std::vector<double> &field, std::size_t n_x,
                                           std::size_t n_y)
{
    // Infinities and NaN are kept out of the range, as one of them would spoil the scale for the
    // other nodes. With no finite value at all, high stays below low and scale becomes 0.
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
            // With n_x = 4 and n_y = 3, node (1, 0) is field[3] and lands in row 2, at byte 3 * (2
            // * 4 + 1) = 27.
            const std::size_t row = n_y - 1 - l; // y grows upwards
            std::copy(colour.begin(), colour.end(),
                      pixels.begin() + static_cast<std::ptrdiff_t>(3 * (row * n_x + k)));
        }
    return pixels;
}

// libpng reports errors by longjmp: nothing here has a destructor to skip.
bool encode_rgb_png(std::FILE *out, png_bytep *rows, png_uint_32 width, png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must come before the libpng calls below, whose errors return here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void write_field_png(std::FILE *out, const std::vector<double> &field, std::size_t n_x,
                     std::size_t n_y)
{
    auto pixels = coloured_pixels(field, n_x, n_y);
    // These pointers lead into pixels, which must not be resized or destroyed before encoding
    // ends.
    std::vector<png_bytep> rows(n_y);
    for (std::size_t row = 0; row < n_y; ++row)
        rows[row] = pixels.data() + 3 * n_x * row;
    if (!encode_rgb_png(out, rows.data(), static_cast<png_uint_32>(n_x),
                        static_cast<png_uint_32>(n_y)))
        throw std::runtime_error("libpng could not encode the picture");
}

} // namespace quorval_cli
