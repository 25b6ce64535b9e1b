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

// The writer hands the file to the card in pieces of this size, each at a
// file offset that is a multiple of it, the last one the rest. A card call
// costs about what 1 KB of transfer does (500 us against 2 MB/s), so a piece
// spends 3 % of its time on the call where a row of 1,440 bytes spent a
// quarter: a 480x272 picture takes 12 writes instead of 275. 32 KiB is a
// whole number of the card's 512-byte sectors and of the clusters cards are
// formatted with (at most 32 KiB), so no piece leaves the driver part of a
// sector or cluster to merge. A larger piece saves little more, and the
// writer's kernel block grows by the piece, in memory the game shares.
inline constexpr std::uint32_t kPieceBytes = 32 * 1024;

// A row of `width` pixels in the file: three bytes each (blue, green, red),
// padded to a whole number of 32-bit words.
constexpr std::uint32_t row_bytes(std::uint32_t width) { return (width * 3 + 3) & ~3u; }

}  // namespace zelk_bmp
