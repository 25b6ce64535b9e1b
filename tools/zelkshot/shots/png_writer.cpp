/*
 * Encodes 8-bit RGB pictures as PNG with libpng's simplified png_image interface. Both writers
 * start from rgb_image, which refuses a buffer whose size is not width × height × 3. write_png
 * lets libpng create or overwrite the file. write_new_png encodes in memory first, then creates
 * the file exclusively, so a name that is taken is reported instead of replaced.
 */
#include "tools/zelkshot/shots/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/descriptor.h"

namespace zelkshot {

namespace {

// libpng's description of `rgb` as a picture of width x height, checked against its size.
png_image rgb_image(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb) {
    // The simplified API needs the structure zeroed apart from version; PNG_IMAGE_SIZE is then
    // width × height × 3 bytes, e.g. 480×272 gives 391,680.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (rgb.size() != PNG_IMAGE_SIZE(image)) {
        throw std::runtime_error("cannot write " + path.string() + ": the picture has the wrong size");
    }
    return image;
}

}  // namespace

void write_png(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb) {
    png_image image = rgb_image(path, width, height, rgb);
    const int written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
    // The message is copied before png_image_free, and only the copy is read after it.
    const std::string message = image.message;
    png_image_free(&image);
    if (written == 0) {
        std::error_code ignored;
        // A failed write removes whatever libpng left under the name; an error from the removal is
        // ignored.
        std::filesystem::remove(path, ignored);
        throw std::runtime_error("cannot write " + path.string() + ": " + message);
    }
}

namespace {

std::vector<std::uint8_t> encode_png(const std::filesystem::path& path, int width, int height,
                                     std::span<const std::uint8_t> rgb) {
    png_image image = rgb_image(path, width, height, rgb);
    png_alloc_size_t size = 0;
    std::vector<std::uint8_t> bytes;
    // With a null buffer libpng only reports the encoded size; the second call fills that many
    // bytes and reports the real length, which the vector is cut to.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) != 0) {
        bytes.resize(size);
        if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr) != 0) {
            bytes.resize(size);
            png_image_free(&image);
            return bytes;
        }
    }
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot write " + path.string() + ": " + message);
}

}  // namespace

bool write_new_png(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb) {
    const std::vector<std::uint8_t> bytes = encode_png(path, width, height, rgb);
    // O_CREAT with O_EXCL fails with EEXIST when anything already has this name, even a symlink,
    // so checking and creating happen in one step.
    common::Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno == EEXIST) {
        return false;
    }
    const auto fail = [&path](int error) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
    };
    if (file.get() < 0) {
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw fail(errno);
        }
        done += static_cast<std::size_t>(count);
    }
    // close can report a write error too, so its result decides success, and a failure removes the
    // file.
    if (file.close() != 0) {
        throw fail(errno);
    }
    return true;
}

}  // namespace zelkshot
