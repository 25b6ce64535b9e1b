// The screenshots on a memory stick, as the plugin names and writes them.
//
// The plugin reads ms0:/seplugins/config.key for its folder and writes the
// series frmbuf000.bmp, frmbuf001.bmp, ... there: from the first free number
// when it starts, numbering on from there. These functions look at a mounted card the same way: names without
// regard to case, the folder as the plugin takes it from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelkshot/card/config_file.h"

namespace zelkshot {

// "ms0:/" and the folder.
std::string save_folder_path(const Settings& settings);

// The card path of the file the plugin would write next, or nothing when the
// next name would not fit the plugin's 64-byte path buffer (it then saves
// no further screenshot).
std::optional<std::string> next_shot_path(const std::filesystem::path& ms0, const Settings& settings);
// The same for people: the path, or why there is none.
std::string next_shot_text(const std::filesystem::path& ms0, const Settings& settings);

// One file of the series and what its header says.
struct ShotFile {
    std::filesystem::path file;
    std::uint64_t bytes = 0;
    int width = 0;
    int height = 0;                   // rows, whatever order they come in
    bool bmp = false;                 // a 24-bit BMP header the plugin could have written
    std::uint64_t expected_bytes = 0; // the file's size once all its rows are written
    bool complete() const { return bmp && bytes >= expected_bytes; }
};

// What the header of `file` says about it, and its size.
ShotFile describe_shot(const std::filesystem::path& file);

// The series in the plugin's folder on `ms0`, in number order; empty when the
// folder does not exist.
std::vector<ShotFile> list_shots(const std::filesystem::path& ms0, const Settings& settings);

// The picture of a complete shot as 8-bit red, green, blue rows, top row
// first. Throws std::runtime_error when the file cannot be read.
std::vector<std::uint8_t> read_shot_pixels(const ShotFile& shot);

}  // namespace zelkshot
