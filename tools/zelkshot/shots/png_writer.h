// Writing a picture to a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zelkshot {

// Writes `rgb` (8-bit red, green, blue, top row first) as an RGB PNG file.
// Throws std::runtime_error with libpng's reason on failure.
void write_png(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb);

// The same as a new file: false, with nothing written, when `path` is taken
// (by a file, a folder or anything else), so no file is ever replaced.
bool write_new_png(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace zelkshot
