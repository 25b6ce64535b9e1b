// The layout of the pictures the plugin writes: the writer makes it, and the
// host's readers of a card (and the tests' expected pictures) take it from
// here. Freestanding, like the plugin; constants only.
#pragma once

#include <cstdint>

namespace zelk_bmp {

// The file header (signature, size, reserved, where the pixels start) and the
// 40-byte information header behind it; the pixels follow at once.
inline constexpr std::uint32_t kFileHeaderBytes = 14;
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

// The largest side the writer takes from the display driver: far beyond any
// display mode, yet small enough that a row's size and the picture's size fit
// 32 bits. A header that says more is not the plugin's.
inline constexpr std::uint32_t kMaxSide = 4096;

// A row of `width` pixels in the file: three bytes each (blue, green, red),
// padded to a whole number of 32-bit words.
constexpr std::uint32_t row_bytes(std::uint32_t width) { return (width * 3 + 3) & ~3u; }

}  // namespace zelk_bmp
