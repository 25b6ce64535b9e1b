/*
 * Reads the screenshots a run left on a card, holds them against the game's frames and builds the
 * settings file's bytes. shots_on reads each frmbuf file. read_shot parses its BMP header into a
 * Shot, and frames_with_row finds the frames that match one of its rows. screen_words and
 * frame_words give the live frame buffer and an expected frame in the same shape, row by row and
 * one word per pixel, so the two can be compared.
 */
#include "harness/pictures.h"

#include <algorithm>

#include "harness/host_files.h"

namespace harness {

namespace {

// A BMP file header (14 bytes) plus an info header (40 bytes); the pixel rows follow.
constexpr std::size_t kHeaderBytes = 54;

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

Shot read_shot(const std::filesystem::path& path) {
    Shot shot{path, read_file(path)};
    const auto& b = shot.bytes;
    // A file that is too short or not a BMP is kept with its bytes, but width, height and complete
    // stay at their defaults.
    if (b.size() < kHeaderBytes || b[0] != 'B' || b[1] != 'M') {
        return shot;
    }
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // Rejects top-down BMPs (negative height) and bounds both sizes before they are multiplied.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        return shot;
    }
    const std::size_t image = bmp_stride(width) * static_cast<std::size_t>(height);
    shot.width = width;
    shot.height = height;
    // Example: width 480 and height 272 give stride 1440 and image 391680, so every size field and
    // the file itself must come to 391734 bytes, with 24 bits per pixel and no compression.
    shot.complete = le32(b, 2) == image + kHeaderBytes && le32(b, 10) == kHeaderBytes && le32(b, 14) == 40 &&
                    le16(b, 26) == 1 && le16(b, 28) == 24 && le32(b, 30) == 0 && le32(b, 34) == image &&
                    b.size() == image + kHeaderBytes;
    return shot;
}

}  // namespace

// Width 5 gives 15 bytes, then (15 + 3) & ~3 = 16.
std::size_t bmp_stride(int width) { return static_cast<std::size_t>((width * 3 + 3) & ~3); }

std::vector<std::uint8_t> config_file(std::uint32_t mask, std::string_view folder) {
    // Sized once and filled in place: GCC 12 at -O3 misreads a vector grown
    // by push_back and insert as written past its end (-Wstringop-overflow).
    std::vector<std::uint8_t> bytes(4 + folder.size() + 1, 0);
    // The mask is four little-endian bytes; the folder's closing zero comes from the vector's
    // initial fill.
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(mask >> (8 * i));
    }
    std::ranges::copy(folder, bytes.begin() + 4);
    return bytes;
}

std::vector<std::uint8_t> Shot::rows() const {
    if (bytes.size() <= kHeaderBytes) {
        return {};
    }
    return {bytes.begin() + kHeaderBytes, bytes.end()};
}

// Recursive, and every frmbuf file is read, whole or not; sorting by path fixes the order.
std::vector<Shot> shots_on(const std::filesystem::path& card) {
    std::vector<Shot> shots;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with("frmbuf")) {
            shots.push_back(read_shot(entry.path()));
        }
    }
    std::ranges::sort(shots, {}, &Shot::path);
    return shots;
}

std::string folder_of(const Shot& shot, const std::filesystem::path& card) {
    const std::string folder = shot.path.parent_path().lexically_relative(card).generic_string();
    return folder == "." ? std::string() : folder;
}

std::set<std::uint64_t> frames_with_row(const GameSettings& game, const Shot& shot, int y,
                                        std::uint64_t first, std::uint64_t last) {
    std::set<std::uint64_t> frames;
    const std::size_t stride = bmp_stride(game.width);
    // BMP rows run bottom up: with height 272, row 0 from the top is stored last, at 54 + stride ×
    // 271.
    const std::size_t at = kHeaderBytes + stride * static_cast<std::size_t>(game.height - 1 - y);
    // A shot of another size, or one cut short before this row, matches no frame.
    if (shot.width != game.width || shot.height != game.height || shot.bytes.size() < at + stride) {
        return frames;
    }
    const auto begin = shot.bytes.begin() + static_cast<std::ptrdiff_t>(at);
    for (std::uint64_t n = first; n <= last; ++n) {
        const std::vector<std::uint8_t> row = Game::bmp_row(game, y, n);
        if (std::equal(row.begin(), row.end(), begin)) {
            frames.insert(n);
        }
    }
    return frames;
}

std::vector<std::uint32_t> screen_words(sim::Console& console, const GameSettings& game) {
    const sim::FrameBufferSlot slot = console.display().frame_buffer(game.level);
    // Format 3 (8888) has four bytes per pixel; any other format is read as two.
    const int bytes = slot.pixel_format == 3 ? 4 : 2;
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(game.width * game.height));
    for (int y = 0; y < game.height; ++y) {
        // Rows lie buffer_width pixels apart, which may be wider than the game; each pixel is
        // assembled little-endian.
        const std::uint8_t* row = console.memory().host(
            slot.top + static_cast<std::uint32_t>(y * slot.buffer_width * bytes), static_cast<std::uint32_t>(game.width * bytes));
        for (int x = 0; x < game.width; ++x) {
            std::uint32_t value = 0;
            for (int b = 0; b < bytes; ++b) {
                value |= static_cast<std::uint32_t>(row[x * bytes + b]) << (8 * b);
            }
            words.push_back(value);
        }
    }
    return words;
}

std::vector<std::uint32_t> frame_words(const GameSettings& game, std::uint64_t frame) {
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(game.width * game.height));
    for (int y = 0; y < game.height; ++y) {
        for (int x = 0; x < game.width; ++x) {
            words.push_back(Game::pixel(game, x, y, frame));
        }
    }
    return words;
}

}  // namespace harness
