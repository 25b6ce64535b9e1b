/*
 * Reads a PNG file into 8-bit RGB with libpng's simplified API. ImageReader owns the png_image: it
 * zeroes it and sets the version the library requires, frees it on scope exit, and turns libpng's
 * message into an exception. read_png reads the header, refuses oversized pictures, then asks for
 * RGB and decodes into a buffer sized for it.
 */
#include "tools/zelkshot/png_image.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zelkshot {

namespace {

// No display mode is wider or taller; larger files are refused before decoding.
constexpr png_uint_32 kMaxSide = 4096;

struct ImageReader {
    png_image image;

    ImageReader() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~ImageReader() { png_image_free(&image); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    [[noreturn]] void fail(const std::filesystem::path& path) const {
        throw std::runtime_error("cannot read the PNG image " + path.string() + ": " + image.message);
    }
};

}  // namespace

sim::RgbImage read_png(const std::filesystem::path& path) {
    ImageReader reader;
    if (png_image_begin_read_from_file(&reader.image, path.c_str()) == 0) {
        reader.fail(path);
    }
    if (reader.image.width > kMaxSide || reader.image.height > kMaxSide) {
        throw std::runtime_error("the PNG image " + path.string() + " is " + std::to_string(reader.image.width) +
                                 "x" + std::to_string(reader.image.height) + ", larger than any display");
    }
    // Set after the header read, which fills in the file's own format, so the size below is width
    // × height × 3, e.g. 640×480 gives 921600 bytes.
    reader.image.format = PNG_FORMAT_RGB;
    sim::RgbImage result;
    result.width = static_cast<int>(reader.image.width);
    result.height = static_cast<int>(reader.image.height);
    result.rgb.resize(PNG_IMAGE_SIZE(reader.image));
    const png_color black{0, 0, 0};
    // A stride of 0 packs rows at width × 3, matching the buffer; black is the background for any
    // alpha dropped.
    if (png_image_finish_read(&reader.image, &black, result.rgb.data(), 0, nullptr) == 0) {
        reader.fail(path);
    }
    return result;
}

}  // namespace zelkshot
