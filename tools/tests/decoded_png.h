// A PNG file read back into RGB bytes with libpng, for the tool's tests.
#ifndef QUORVAL_TOOLS_TESTS_DECODED_PNG_H
#define QUORVAL_TOOLS_TESTS_DECODED_PNG_H

#include <png.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace quorval_tool_tests {

struct Picture {
    png_uint_32 width = 0; // 0 when the file could not be read
    png_uint_32 height = 0;
    std::vector<unsigned char> rgb;

    bool has_colour(unsigned char r, unsigned char g, unsigned char b) const
    {
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b)
                return true;
        return false;
    }
};

inline Picture decode_png(const std::filesystem::path &path)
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

} // namespace quorval_tool_tests

#endif
