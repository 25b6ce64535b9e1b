#include "tools/zelkshot/shots/png_writer.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace zelkshot {

void write_png(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (rgb.size() != PNG_IMAGE_SIZE(image)) {
        throw std::runtime_error("cannot write " + path.string() + ": the picture has the wrong size");
    }
    const int written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
    const std::string message = image.message;
    png_image_free(&image);
    if (written == 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw std::runtime_error("cannot write " + path.string() + ": " + message);
    }
}

}  // namespace zelkshot
