// What the plugin leaves for a test or the campaign to judge: its pictures on
// the card and the screen, held against the game's frames; and the bytes of
// the settings file it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness/game.h"
#include "sim/console.h"

namespace harness {

// The bytes of a configuration file: the mask, then the folder and its zero.
std::vector<std::uint8_t> config_file(std::uint32_t mask, std::string_view folder);

// The bytes of one row of a 24-bit BMP `width` pixels wide, padded to four.
std::size_t bmp_stride(int width);

// A screenshot file as found on the card.
struct Shot {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    // The header is a 24-bit BMP's and the file holds every byte it announces.
    bool complete = false;
    int width = 0;
    int height = 0;
    // The pixel rows after the 54-byte header (whatever the file holds).
    std::vector<std::uint8_t> rows() const;
};

// The screenshots anywhere on the card, in path order.
std::vector<Shot> shots_on(const std::filesystem::path& card);
// The folder of a screenshot below the card's root ("" for the root itself).
std::string folder_of(const Shot& shot, const std::filesystem::path& card);

// The frames in [first, last] whose row `y` (counted from the top) equals that
// row of `shot`.
std::set<std::uint64_t> frames_with_row(const GameSettings& game, const Shot& shot, int y, std::uint64_t first,
                                        std::uint64_t last);

// The game's frame buffer as it is now, one word per pixel, row by row.
std::vector<std::uint32_t> screen_words(sim::Console& console, const GameSettings& game);
// Frame `frame` of the game in the same shape.
std::vector<std::uint32_t> frame_words(const GameSettings& game, std::uint64_t frame);

}  // namespace harness
