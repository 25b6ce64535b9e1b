/*
 * Turns a card path into the host file the card would find. split_card_path checks the length,
 * strips leading spaces and requires the ms0 device. It then reduces the rest to levels, with "."
 * and ".." applied, and refuses names the card's file system would not take. host_path walks those
 * levels from the root folder, and look_up resolves each one: the exact host name when it exists,
 * else the case-folded match that matching_name picks. The same folder contents therefore always
 * give the same file.
 */
#include "common/card_names.h"

#include <algorithm>
#include <system_error>

namespace card {

namespace {

// Folds only A to Z. Bytes above 0x7F and every other character compare as they are, so an
// accented capital and its small letter stay different names.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kFatForbidden = "\"*:<>?|";

// Both limits are refused at equality, so a 1023-character path or a 31-character device name is
// too long. The whole path is measured before leading spaces are stripped.
constexpr std::size_t kMaxPath = 1023;  // whole path, in characters
constexpr std::size_t kMaxDeviceName = 31;
constexpr std::size_t kMaxName = 255;  // one FAT long name
constexpr std::string_view kDevice = "ms0";

bool fat_accepts(std::string_view name) {
    return name.size() <= kMaxName && std::none_of(name.begin(), name.end(), refused_in_name);
}

// The host name that `name` stands for in `folder`, and what it is there
// (without following a link); `name` itself when nothing matches.
std::pair<std::filesystem::path, std::filesystem::file_type> look_up(const std::filesystem::path& folder,
                                                                     std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_type exact = fs::symlink_status(folder / name, error).type();
    // An error other than not found reports none. It is treated like not found, so the folder is
    // listed instead.
    if (exact != fs::file_type::not_found && exact != fs::file_type::none) {
        return {folder / name, exact};
    }
    std::vector<std::string> names;
    // A listing error ends the loop without a report, so only the names read so far take part in
    // the match.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    const auto best = matching_name(names, name);
    if (!best) {
        return {folder / name, fs::file_type::not_found};
    }
    return {folder / *best, fs::symlink_status(folder / *best, error).type()};
}

}  // namespace

bool refused_in_name(char c) {
    return static_cast<unsigned char>(c) < 0x20 || kFatForbidden.find(c) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::string> matching_name(const std::vector<std::string>& names, std::string_view name) {
    std::optional<std::string> best;
    for (const std::string& candidate : names) {
        // An exact byte match wins at once; otherwise the smallest case-insensitive match in byte
        // order is kept. For example, of "Shot.bmp" and "SHOT.BMP", the name "shot.bmp" gets
        // "SHOT.BMP", since 'H' (0x48) sorts before 'h' (0x68).
        if (candidate == name) {
            return candidate;
        }
        if (same_name(candidate, name) && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    return best;
}

CardPath split_card_path(std::string_view path) {
    CardPath split;
    if (path.size() >= kMaxPath) {
        split.refused = PathRefusal::too_long;
        return split;
    }
    path.remove_prefix(std::min(path.find_first_not_of(' '), path.size()));
    const std::size_t colon = path.find(':');
    if (colon == std::string_view::npos) {
        split.refused = PathRefusal::no_device;
        return split;
    }
    const std::string_view device = path.substr(0, colon);
    if (device.size() >= kMaxDeviceName) {
        split.refused = PathRefusal::too_long;
        return split;
    }
    if (!same_name(device, kDevice)) {
        split.refused = PathRefusal::unknown_device;
        return split;
    }
    std::string_view rest = path.substr(colon + 1);
    // Either separator splits, and empty and "." levels are skipped. For example,
    // "ms0:/PSP//./X/../a.txt" gives the levels "PSP" and "a.txt", the ".." removing "X".
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("/\\");
        const std::string_view level = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (level.empty() || level == ".") {
            continue;
        }
        if (level == "..") {
            if (split.levels.empty()) {
                split.refused = PathRefusal::climbs_out;
                return split;
            }
            split.levels.pop_back();
            continue;
        }
        if (!fat_accepts(level)) {
            split.refused = PathRefusal::bad_name;
            return split;
        }
        split.levels.emplace_back(level);
    }
    return split;
}

std::optional<std::filesystem::path> host_path(const std::filesystem::path& root, std::string_view path) {
    namespace fs = std::filesystem;
    const CardPath split = split_card_path(path);
    std::error_code error;
    if (split.refused || !fs::is_directory(root, error)) {
        return std::nullopt;
    }
    fs::path at = root;
    for (std::size_t i = 0; i < split.levels.size(); ++i) {
        const auto [found, type] = look_up(at, split.levels[i]);
        const bool last = i + 1 == split.levels.size();
        // symlink_status reports a link as a symlink, not a folder, so any link ends the walk with
        // nothing. An empty level list returns root itself.
        if (type != fs::file_type::directory && !(last && type == fs::file_type::regular)) {
            return std::nullopt;
        }
        at = found;
    }
    return at;
}

}  // namespace card
