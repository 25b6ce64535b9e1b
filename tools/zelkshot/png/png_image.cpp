#include "tools/zelkshot/png/png_image.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zelkshot/cli/input_error.h"

namespace zelkshot {

namespace {

// No display mode is wider or taller; larger files are refused before decoding.
constexpr png_uint_32 kMaxSide = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng's reader and its info, freed together; libpng's message kept for the error.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "not a PNG file";

    Reader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        info = png != nullptr ? png_create_info_struct(png) : nullptr;
    }
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    static void on_error(png_structp png, png_const_charp text) {
        auto* self = static_cast<Reader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
};

// Decodes into `rgb` (sized by the caller from the header). Only plain data
// lives in this frame, as libpng leaves it by longjmp on an error.
bool decode(Reader& reader, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(reader.png)) != 0) {
        return false;
    }
    png_read_image(reader.png, rows.data());
    png_read_end(reader.png, nullptr);
    return true;
}

// Reads the header and sets the conversions to 8-bit RGB with any alpha
// dropped: palette and low-depth grey expanded, 16 bits scaled down, grey
// copied to all three channels, no gamma applied.
bool read_header(Reader& reader, std::FILE* file, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(reader.png)) != 0) {
        return false;
    }
    png_init_io(reader.png, file);
    png_read_info(reader.png, reader.info);
    width = png_get_image_width(reader.png, reader.info);
    height = png_get_image_height(reader.png, reader.info);
    if (width > kMaxSide || height > kMaxSide) {
        return true;  // the caller refuses it by its size
    }
    png_set_expand(reader.png);
    png_set_scale_16(reader.png);
    png_set_strip_alpha(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    return true;
}

}  // namespace

harness::RgbImage read_png(const std::filesystem::path& path) {
    const auto fail = [&path](const std::string& why) {
        return InputError("cannot read the PNG image " + path.string() + ": " + why);
    };
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw fail(std::strerror(errno));
    }
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        throw fail("not a PNG file");
    }
    Reader reader;
    if (reader.info == nullptr) {
        throw fail("out of memory");
    }
    png_set_sig_bytes(reader.png, sizeof signature);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!read_header(reader, file.get(), width, height)) {
        throw fail(reader.message);
    }
    if (width > kMaxSide || height > kMaxSide) {
        throw InputError("the PNG image " + path.string() + " is " + std::to_string(width) + "x" +
                                 std::to_string(height) + ", larger than any display");
    }
    harness::RgbImage result;
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    result.rgb.resize(std::size_t{width} * height * 3);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = result.rgb.data() + std::size_t{y} * width * 3;
    }
    if (png_get_rowbytes(reader.png, reader.info) != std::size_t{width} * 3) {
        throw fail("unexpected row layout");
    }
    if (!decode(reader, rows)) {
        throw fail(reader.message);
    }
    return result;
}

}  // namespace zelkshot
