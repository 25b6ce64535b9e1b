// The plugin's configuration file (zelk_plugin::kConfigPath).
//
// The file is raw: the trigger mask as 4 bytes little-endian, then the save
// folder below "ms0:/" in at most 60 bytes, ended by a zero byte. The plugin
// reads it straight into its settings, so a short file replaces only the bytes
// it supplies; decoding here does the same over the built-in settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/plugin_facts.h"

namespace zelkshot {

inline constexpr std::size_t kMaxFolderBytes = zelk_plugin::kConfigFolderBytes;
// The bytes of the file the plugin reads: the mask and the folder.
inline constexpr std::size_t kConfigBytesRead = zelk_plugin::kConfigMaskBytes + kMaxFolderBytes;
// "ms0:/" + folder + "/frmbuf000.bmp" must fit the plugin's name buffer with
// its terminating zero.
inline constexpr std::size_t kMaxFolderForNames =
    zelk_plugin::kShotPathBytes - 1 - zelk_plugin::kDevicePrefixBytes -
    (zelk_plugin::kShotNameOverhead + zelk_plugin::kShotNameMinDigits);
inline constexpr std::string_view kDefaultFolder = zelk_plugin::kDefaultFolder;

struct Settings {
    std::uint32_t mask = 0;
    std::string folder;
};

// The settings the plugin has before it reads any file.
Settings default_settings();

std::vector<std::uint8_t> encode_config(const Settings& settings);

struct Decoded {
    Settings settings;
    std::vector<std::string> warnings;  // what in the file the plugin takes differently than it looks
};

// The settings the plugin holds after reading `bytes`, the start of a file of
// `file_size` bytes (default: `bytes` is the whole file), over its built-in ones.
Decoded decode_config(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> file_size = std::nullopt);

// The settings the plugin takes from the card mounted on `ms0`: the built-in
// ones without a file it can read. The file is found as the plugin finds it.
struct CardSettings {
    Settings settings;
    bool from_file = false;                     // whether a file supplied them
    std::optional<std::filesystem::path> file;  // the file the plugin opens, if any
    std::optional<std::string> problem;         // why the plugin cannot read that file
    std::vector<std::string> warnings;          // decode_config's, for the file
};
CardSettings read_card_settings(const std::filesystem::path& ms0);

// Where the plugin's walk that makes the save folder level by level
// (config/config.cpp) stops short of `folder`: the last folder it makes
// ("ms0:/A" for "A//B", "ms0:/" when none), or nothing when it makes them all.
// The walk ends at a doubled separator; a trailing one, a leading one and
// backslashes it takes in its stride.
std::optional<std::string> save_dir_walk_stop(std::string_view folder);

// What is wrong with a folder for the screenshots: the one rule `config
// write` refuses by and `config show` warns by. Refused: empty, longer than
// any picture's name allows, climbing a level (".."), holding a character the
// card's file system refuses, one the plugin's walk cannot make ("A//B").
// Only warned of: other empty or "." levels the card skips ("/PICTURE/x",
// "PICTURE/", "."). Lengths are in bytes.
struct FolderProblem {
    bool refused = false;
    std::string text;
};
std::vector<FolderProblem> folder_problems(std::string_view folder);

// The first refused problem of `folder_problems`, or nothing.
std::optional<std::string> folder_error(std::string_view folder);

// Settings that can be stored but will not work as one would expect, and
// settings that `config write` would refuse (a file written by other means).
std::vector<std::string> settings_warnings(const Settings& settings);

// "seplugins/config.key" below the memory stick's folder.
std::filesystem::path config_path(const std::filesystem::path& ms0);

// The folder for messages: printable ASCII and whole UTF-8 characters as
// they are, any other byte as \xNN.
std::string printable(std::string_view text);

}  // namespace zelkshot
