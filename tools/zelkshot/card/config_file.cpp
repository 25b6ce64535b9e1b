/*
 * Converts between the plugin's settings (a button mask and a save folder) and the bytes of its
 * config file, and judges folders the way the plugin and the card will treat them. encode_config
 * writes the mask low byte first, then the folder and a terminating zero. decode_config lays a
 * file's leading bytes over the encoded built-in settings and warns wherever the result depends on
 * that overlay. folder_problems gathers every complaint about a folder, each marked as refused or
 * as a warning; folder_error and settings_warnings draw on it. read_card_settings finds the card's
 * file, reads its head and decodes it.
 */
#include "tools/zelkshot/card/config_file.h"
#include "tools/zelkshot/cli/byte_count.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "common/card_names.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/card/card_files.h"

namespace zelkshot {

namespace {

constexpr std::size_t kMaskBytes = zelk_plugin::kConfigMaskBytes;
constexpr std::size_t kFileBytesRead = kConfigBytesRead;

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string hex_byte(unsigned char c) {
    char text[8];
    // Four characters and the terminator fit the buffer; byte 0x1B becomes \x1B.
    std::snprintf(text, sizeof text, "\\x%02X", c);
    return text;
}

// The first refused character of `folder`, described; empty when there is none.
std::string first_refused(std::string_view folder) {
    const auto found = std::find_if(folder.begin(), folder.end(), card::refused_in_name);
    if (found == folder.end()) {
        return {};
    }
    const auto c = static_cast<unsigned char>(*found);
    // Control bytes are shown in hex because they would not print; any other refused character is
    // quoted as it is.
    return c < 0x20 ? "the control byte " + hex_byte(c) : std::string("'") + *found + "'";
}

// Whether a level of `folder` is "..", which would climb out of where the folder is meant to be.
bool climbs(std::string_view folder) {
    while (!folder.empty()) {
        const auto end = std::find_if(folder.begin(), folder.end(), is_separator);
        // Only a level that is exactly ".." counts; "a..b" and "..." are ordinary names here.
        if (std::string_view(folder.begin(), end) == "..") {
            return true;
        }
        // Skips the separator too, except after the last level, which has none.
        folder.remove_prefix(static_cast<std::size_t>(end - folder.begin()) + (end == folder.end() ? 0 : 1));
    }
    return false;
}

// The levels of `folder`, split at either separator.
std::vector<std::string_view> levels_of(std::string_view folder) {
    std::vector<std::string_view> levels;
    for (;;) {
        const auto end = std::find_if(folder.begin(), folder.end(), is_separator);
        // Empty levels are kept: "A//B/" gives "A", "", "B", "", and an empty folder gives one
        // empty level.
        levels.emplace_back(folder.begin(), end);
        if (end == folder.end()) {
            return levels;
        }
        folder.remove_prefix(static_cast<std::size_t>(end - folder.begin()) + 1);
    }
}

bool skipped(std::string_view level) { return level.empty() || level == "."; }

// The folder without the empty and "." levels the card skips.
std::string plain_folder(std::string_view folder) {
    // E.g. "./PICTURE//Shots/" becomes "PICTURE/Shots", and backslashes come out as "/".
    std::string plain;
    for (const std::string_view level : levels_of(folder)) {
        if (!skipped(level)) {
            if (!plain.empty()) {
                plain += '/';
            }
            plain.append(level);
        }
    }
    return plain;
}

bool has_skipped_level(std::string_view folder) {
    const auto levels = levels_of(folder);
    // A trailing separator counts, as it leaves an empty last level.
    return std::any_of(levels.begin(), levels.end(), skipped);
}

// The folders the plugin asks the card to make for `folder`, in order: a
// mirror of its walk (config/config.cpp, ensure_save_dir), byte for byte,
// which the tests hold against the plugin itself. The setting is "ms0:/" and
// the folder in 68 bytes; the work copy takes the levels one by one, a
// backslash as "/", and a doubled separator ends the work string there.
std::vector<std::string> save_dir_walk(std::string_view folder) {
    constexpr std::size_t kDevice = zelk_plugin::kDevicePrefixBytes;
    // The folder is cut to kMaxFolderBytes and the buffer padded with zero bytes to the plugin's
    // size, so the walk stops at a zero as the plugin's C string does.
    std::string dir = "ms0:/" + std::string(folder.substr(0, kMaxFolderBytes));
    dir.resize(zelk_plugin::kSaveDirBytes, '\0');
    std::string work(dir.size(), '\0');
    std::copy_n(dir.begin(), kDevice, work.begin());
    const auto ends_level = [](char c) { return is_separator(c) || c == '\0'; };
    std::vector<std::string> made;
    // p is the last byte already copied, and each separator or the end closes one folder to make.
    // Traced: for "A/B" the walk reaches ms0:/A/B; for "A//B" no entry ever goes past ms0:/A.
    for (std::size_t p = kDevice - 1; dir[p] != '\0'; ++p) {
        const char c = dir[p + 1];
        if (!ends_level(c)) {
            work[p + 1] = c;
            continue;
        }
        made.emplace_back(work.c_str());
        // A separator followed by another separator or the end writes a zero instead of "/", which
        // ends the work string: bytes copied after it never show in c_str().
        work[p + 1] = ends_level(dir[p + 2]) ? '\0' : '/';
    }
    return made;
}

}  // namespace

std::optional<std::string> save_dir_walk_stop(std::string_view folder) {
    std::vector<std::string> made;
    // The plugin's paths are brought to plain form so they compare with the levels the card keeps.
    for (const std::string& path : save_dir_walk(folder)) {
        made.push_back(plain_folder(std::string_view(path).substr(zelk_plugin::kDevicePrefixBytes)));
    }
    std::string level;
    std::string reached;
    for (const std::string_view name : levels_of(folder)) {
        if (skipped(name)) {
            continue;
        }
        level += (level.empty() ? "" : "/") + std::string(name);
        // The first plain prefix the walk never made is where the plugin stops, and the answer is
        // the last one it did make. For "A//B", made has no "A/B", so the result is "ms0:/A".
        if (std::find(made.begin(), made.end(), level) == made.end()) {
            return "ms0:/" + reached;
        }
        reached = level;
    }
    // Every level was made, or the folder has no level at all (empty, or only separators and
    // dots).
    return std::nullopt;
}

Settings default_settings() { return Settings{kDefaultTriggerMask, std::string(kDefaultFolder)}; }

std::vector<std::uint8_t> encode_config(const Settings& settings) {
    // Sized once and filled in place: growing the vector piece by piece makes
    // GCC 12 at -O3 warn of writes past its end that cannot happen.
    // A folder that fills all 60 bytes needs no end: the plugin reads no further.
    const std::size_t end = settings.folder.size() < kMaxFolderBytes ? 1 : 0;
    std::vector<std::uint8_t> bytes(kMaskBytes + settings.folder.size() + end, 0);
    for (std::size_t i = 0; i < kMaskBytes; ++i) {
        // Low byte first: a mask of 0x0210 starts 0x10, 0x02.
        bytes[i] = static_cast<std::uint8_t>(settings.mask >> (8 * i));
    }
    std::transform(settings.folder.begin(), settings.folder.end(), bytes.begin() + kMaskBytes,
                   [](char c) { return static_cast<std::uint8_t>(c); });
    return bytes;
}

Decoded decode_config(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> file_size) {
    const std::uint64_t size = file_size.value_or(bytes.size());
    // The plugin's settings as bytes: the mask, then the folder's 60 bytes.
    std::vector<std::uint8_t> image = encode_config(default_settings());
    // The file's bytes overwrite the start of the built-in image, so any part the file does not
    // cover keeps the built-in value, which the warnings below describe.
    image.resize(kFileBytesRead, 0);
    // Only the first kFileBytesRead bytes count; `bytes` may be just the head of a longer file,
    // whose whole length comes as file_size.
    const std::size_t used = std::min(bytes.size(), kFileBytesRead);
    std::copy_n(bytes.begin(), used, image.begin());

    Decoded decoded;
    for (std::size_t i = 0; i < kMaskBytes; ++i) {
        decoded.settings.mask |= static_cast<std::uint32_t>(image[i]) << (8 * i);
    }
    const auto folder_begin = image.begin() + kMaskBytes;
    // Without a zero the folder runs to the image's end, which covers a folder that fills its
    // whole field.
    const auto folder_end = std::find(folder_begin, image.end(), std::uint8_t{0});
    decoded.settings.folder.assign(folder_begin, folder_end);

    auto& warnings = decoded.warnings;
    // The file's own folder bytes, from after the mask up to `used`; empty when the file is no
    // longer than the mask.
    const auto file_folder = bytes.subspan(std::min(bytes.size(), kMaskBytes), used - std::min(used, kMaskBytes));
    if (bytes.empty()) {
        warnings.push_back("the file is empty: the plugin keeps its settings (shown: the built-in ones)");
    } else if (bytes.size() < kMaskBytes) {
        warnings.push_back("the file has only " + byte_count(bytes.size()) +
                           ": the plugin replaces only the low " + (bytes.size() == 1 ? "byte" : "bytes") +
                           " of its button mask and keeps "
                           "its folder (shown: over the built-in settings)");
    } else if (bytes.size() == kMaskBytes) {
        warnings.push_back("the file holds no folder: the plugin keeps its folder (shown: the built-in one)");
    } else if (file_folder.size() < kMaxFolderBytes &&
               std::find(file_folder.begin(), file_folder.end(), std::uint8_t{0}) == file_folder.end()) {
        // Only a folder shorter than kMaxFolderBytes needs the zero; without it, the decoded
        // folder continues with the rest of the built-in one.
        warnings.push_back("the folder has no terminating zero byte: the plugin keeps the tail of its previous, "
                           "longer folder (shown: after the built-in \"" + std::string(kDefaultFolder) + "\")");
    }
    // size is the file's whole length, so bytes past what the plugin reads are counted even when
    // only the head was read.
    if (size > kFileBytesRead) {
        warnings.push_back(byte_count(size - kFileBytesRead) + " after offset 63 " +
                           (size - kFileBytesRead == 1 ? "is" : "are") + " ignored by the plugin");
    }
    return decoded;
}

std::vector<FolderProblem> folder_problems(std::string_view folder) {
    std::vector<FolderProblem> problems;
    // An empty plain folder, such as "", "/" or "./.", ends the checks at once with this single
    // refusal.
    if (plain_folder(folder).empty()) {
        problems.push_back({true, "the folder is empty, so the pictures would go to ms0:/frmbuf000.bmp; give a "
                                  "folder below ms0:/, e.g. PICTURE/Shots"});
        return problems;
    }
    // Measured on the bytes as given, separators and skipped levels included.
    if (folder.size() > kMaxFolderForNames) {
        problems.push_back({true, "the folder \"" + printable(folder) + "\" is " + std::to_string(folder.size()) +
                                      " bytes long: \"ms0:/<folder>/frmbuf000.bmp\" would not fit the plugin's "
                                      "64-byte name buffer, so no picture could ever be saved (at most " +
                                      std::to_string(kMaxFolderForNames) + " bytes)"});
    }
    if (climbs(folder)) {
        problems.push_back(
            {true, "the folder \"" + printable(folder) + "\" climbs a level with \"..\"; give a folder below ms0:/"});
    }
    if (const std::string refused = first_refused(folder); !refused.empty()) {
        std::string message = "the folder \"" + printable(folder) + "\" contains " + refused +
                              ", which the card's file system refuses in names (\" : | < > * ? and control bytes)";
        // Only these two spellings get the hint, for a folder given with the device prefix written
        // in.
        if (folder.substr(0, 4) == "ms0:" || folder.substr(0, 4) == "MS0:") {
            message += "; give the folder below ms0:/, e.g. PICTURE/Shots";
        }
        problems.push_back({true, std::move(message)});
    }
    // The stop is reported only for a folder that fits the setting whole and does not climb; when
    // it is reported, the skipped-level note is left out, as this message already gives the plain
    // form.
    if (const auto stop = save_dir_walk_stop(folder); stop && folder.size() <= kMaxFolderBytes && !climbs(folder)) {
        problems.push_back({true, "the plugin cannot make the folder \"" + printable(folder) +
                                      "\": it makes it a level at a time and stops at the doubled separator after \"" +
                                      printable(*stop) + "\", so no picture could be saved there; write it with "
                                      "single separators, \"" + printable(plain_folder(folder)) + "\""});
    } else if (has_skipped_level(folder)) {
        // false: the card reads the folder in its plain form, so this is a warning, not a refusal.
        problems.push_back({false, "the folder \"" + printable(folder) + "\" has a level that is empty or \".\", "
                                   "which the card skips; written plainly it is \"" + printable(plain_folder(folder)) + "\""});
    }
    return problems;
}

std::optional<std::string> folder_error(std::string_view folder) {
    // The first refused problem, in the order folder_problems adds them; warnings alone give
    // nothing.
    for (const FolderProblem& problem : folder_problems(folder)) {
        if (problem.refused) {
            return problem.text;
        }
    }
    return std::nullopt;
}

std::vector<std::string> settings_warnings(const Settings& settings) {
    std::vector<std::string> warnings;
    if (settings.mask == 0) {
        warnings.push_back("no buttons: the plugin captures on every cycle, one screenshot after another");
    }
    if (const auto refusal = trigger_refusal(settings.mask)) {
        warnings.push_back(*refusal);
    }
    if (const auto overlay = overlay_warning(settings.mask)) {
        warnings.push_back(*overlay);
    }
    // Refused problems are listed here too, unlike folder_error, which returns only the first
    // refused one.
    for (const FolderProblem& problem : folder_problems(settings.folder)) {
        warnings.push_back(problem.text);
    }
    return warnings;
}

// The path is joined as written, without the case-insensitive lookup that read_card_settings does
// through card_host_path.
std::filesystem::path config_path(const std::filesystem::path& ms0) { return ms0 / "seplugins" / "config.key"; }

std::string printable(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            result += text[i++];
            continue;
        }
        // A whole UTF-8 character is shown as itself, as the other commands
        // and the file manager show the folder's name.
        const std::size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xF0 && byte <= 0xF4                                  ? 4
                                                                                                   : 0;
        // A sequence counts only when its lead byte gives a length (0xC2–0xDF two, 0xE0–0xEF
        // three, 0xF0–0xF4 four), it fits in the text, and each following byte is a continuation
        // byte 10xxxxxx. For example, C3 A9 is kept, while a lone C3 at the end, or C3 followed by
        // 'A', shows as \xC3, and the next byte is judged on its own.
        const bool whole = length != 0 && i + length <= text.size() &&
                           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       text.begin() + static_cast<std::ptrdiff_t>(i + length), [](char c) {
                                           return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                                       });
        if (whole) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result += hex_byte(byte);
            ++i;
        }
    }
    return result;
}

CardSettings read_card_settings(const std::filesystem::path& ms0) {
    CardSettings card;
    card.settings = default_settings();
    // Looked up by the card's own name rules, so a config file whose name differs only in case is
    // found.
    card.file = card_host_path(ms0, zelk_plugin::kConfigPath);
    if (!card.file) {
        // No file gives the built-in settings, with from_file left false and no problem.
        return card;
    }
    const auto head = read_file_head(*card.file, kConfigBytesRead);
    if (const auto* problem = std::get_if<std::string>(&head)) {
        // An unreadable file keeps the built-in settings and reports why, with no warnings.
        card.problem = *problem;
        return card;
    }
    const FileHead& bytes = std::get<FileHead>(head);
    // The head's size goes in as the file's length, so bytes beyond what was read still count
    // toward the trailing-bytes warning.
    Decoded decoded = decode_config(bytes.bytes, bytes.size);
    card.settings = std::move(decoded.settings);
    card.warnings = std::move(decoded.warnings);
    card.from_file = true;
    return card;
}

}  // namespace zelkshot
