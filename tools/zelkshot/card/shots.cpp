/*
 * Finds, names and reads the plugin's screenshot series on a mounted card. Every card path is
 * resolved through card_host_path, so a name means the same file here as in the simulated card's
 * lookup. next_shot_path tries frmbufNNN.bmp names from 0 upward until one is not a regular file,
 * and next_shot_text adds what on the card would make a capture there fail. list_shots gathers the
 * numbered files of the save folder, sorts them by number and hands each to describe_shot, which
 * checks the BMP header and derives the size the file should reach. read_shot_pixels then needs a
 * ShotFile whose complete() holds, and turns its rows into top-first RGB.
 */
#include "tools/zelkshot/card/shots.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/byte_io.h"
#include "contract/bmp_layout.h"
#include "contract/plugin_facts.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/config_file.h"

namespace zelkshot {

namespace fs = std::filesystem;

namespace {

// The plugin's path buffer, with its terminating zero.
constexpr std::size_t kShotPathBuffer = zelk_plugin::kShotPathBytes;
// describe_shot reads header fields as far as the four bytes at offset 30, so these many bytes
// must be present before any field is loaded.
constexpr std::size_t kBmpHeaderBytes = zelk_bmp::kHeaderBytes;

std::string lowercase(std::string text) {
    // Each char goes through unsigned char first, since std::tolower is undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The number of "frmbufNNN.bmp" (any case, at least three digits), or nothing.
std::optional<std::string> series_number(const std::string& name) {
    const std::string lower = lowercase(name);
    constexpr std::string_view kStem = "frmbuf";
    constexpr std::string_view kExtension = ".bmp";
    // Both ends are matched on the lowercased name, so "FrmBuf012.BMP" gives "012"; "frmbuf.bmp"
    // passes here and fails the digit check below.
    if (!lower.starts_with(kStem) || !lower.ends_with(kExtension)) {
        return std::nullopt;
    }
    // The digits stay a string so that the sort in list_shots can order by length first;
    // "frmbuf1000.bmp" gives "1000".
    std::string digits = lower.substr(kStem.size(), lower.size() - kStem.size() - kExtension.size());
    if (digits.size() < 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return digits;
}

// The first `size` bytes of `file` (fewer if it is shorter or unreadable).
std::vector<std::uint8_t> read_head(const fs::path& file, std::size_t size) {
    auto head = read_file_head(file, size);
    // Any reason read_file_head gives instead of bytes (a folder, a special file, an open or read
    // error) becomes an empty vector, which callers treat as a header too short.
    return std::holds_alternative<FileHead>(head) ? std::move(std::get<FileHead>(head).bytes) : std::vector<std::uint8_t>{};
}

// The regular file the card path names, found as the card finds it.
std::optional<fs::path> host_file(const fs::path& ms0, std::string_view card_path) {
    const auto at = card_host_path(ms0, card_path);
    std::error_code error;
    // A missing entry or a folder gives nothing; the error_code form keeps a failing stat from
    // throwing.
    return at && fs::is_regular_file(*at, error) ? at : std::nullopt;
}

// Of a width the header check let through (1 to zelk_bmp::kMaxSide).
std::uint64_t row_bytes(int width) { return zelk_bmp::row_bytes(static_cast<std::uint32_t>(width)); }

}  // namespace

ShotFile describe_shot(const fs::path& file) {
    ShotFile shot;
    shot.file = file;
    std::error_code error;
    shot.bytes = fs::file_size(file, error);
    // An unknown size counts as 0, so complete() stays false for a file whose header is otherwise
    // valid.
    if (error) {
        shot.bytes = 0;
    }
    const auto head = read_head(file, kBmpHeaderBytes);
    // Too short or without the "BM" signature: returned with bmp false and width, height and
    // expected_bytes left at 0.
    if (head.size() < kBmpHeaderBytes || head[0] != 'B' || head[1] != 'M') {
        return shot;
    }
    // Standard BMP offsets: 10 pixel data start, 14 info header size, 18 width, 22 height, 26
    // planes, 28 bits per pixel, 30 compression.
    const std::uint32_t pixels_at = format::load_u32(head, 10);
    const auto width = static_cast<std::int32_t>(format::load_u32(head, 18));
    const auto height = static_cast<std::int32_t>(format::load_u32(head, 22));
    // A negative height marks rows stored top first; the magnitude is taken in unsigned
    // arithmetic, so INT32_MIN becomes 0x80000000 instead of overflowing, and the side limit below
    // then rejects it.
    const std::uint32_t rows = height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    // Only one plane, 24 bits per pixel and compression 0 pass, with both sides from 1 to kMaxSide
    // and pixel data starting no earlier than the header's end.
    shot.bmp = pixels_at >= kBmpHeaderBytes && format::load_u32(head, 14) >= zelk_bmp::kInfoHeaderBytes && width > 0 &&
               static_cast<std::uint32_t>(width) <= zelk_bmp::kMaxSide && rows > 0 && rows <= zelk_bmp::kMaxSide &&
               format::load_u16(head, 26) == 1 && format::load_u16(head, 28) == 24 &&
               format::load_u32(head, 30) == 0;
    if (shot.bmp) {
        shot.width = width;
        shot.height = static_cast<int>(rows);
        // In 64 bits, so a large header value cannot wrap: with pixel data at 54, a stride of 1440
        // and 272 rows the file should hold 54 + 391680 = 391734 bytes.
        shot.expected_bytes = pixels_at + row_bytes(width) * rows;
    }
    return shot;
}

std::string save_folder_path(const Settings& settings) { return "ms0:/" + settings.folder; }

std::optional<std::string> next_shot_path(const fs::path& ms0, const Settings& settings) {
    const std::string folder = save_folder_path(settings);
    // Numbers are tried in turn; the search ends at the first name that is not a regular file, or
    // once the path no longer fits.
    for (std::uint64_t number = 0;; ++number) {
        std::array<char, 32> name{};
        // %03llu pads to three digits and grows past them: 7 gives "/frmbuf007.bmp", 1000 gives
        // "/frmbuf1000.bmp"; 32 chars hold even a 20-digit number.
        std::snprintf(name.data(), name.size(), "/frmbuf%03llu.bmp", static_cast<unsigned long long>(number));
        const std::string path = folder + name.data();
        // The buffer size counts the terminating zero, so a path one byte shorter than it is the
        // longest that still fits.
        if (path.size() >= kShotPathBuffer) {
            return std::nullopt;
        }
        // The plugin takes a name as free when it cannot open it for reading,
        // as with a folder of that name.
        if (!host_file(ms0, path)) {
            return path;
        }
    }
}

std::string next_shot_text(const fs::path& ms0, const Settings& settings) {
    const auto path = next_shot_path(ms0, settings);
    if (!path) {
        return "none: the next name would not fit the plugin's path of at most 63 characters, so it saves no "
               "further screenshot";
    }
    // What stands where the plugin creates the file stops every capture.
    std::error_code error;
    if (const auto there = card_host_path(ms0, *path); there && fs::is_directory(*there, error)) {
        return *path + ", but a folder of that name is there: every capture fails until it is removed";
    }
    // A folder the plugin's walk cannot make stays missing, unless made by hand.
    if (const auto stop = save_dir_walk_stop(settings.folder); stop && !card_host_path(ms0, save_folder_path(settings))) {
        return *path + ", but the plugin cannot make " + save_folder_path(settings) +
               ": it stops at the doubled separator after " + *stop +
               "; every capture fails until the folder is written with single separators (zelkshot config write "
               "--folder ...) or made by hand";
    }
    // Each level of the folder is checked in turn: "a//b" checks ms0:/a, skips the empty part,
    // then ms0:/a/b; a regular file at any level blocks the capture.
    std::string level = "ms0:";
    std::string_view rest = settings.folder;
    while (!rest.empty()) {
        // find gives npos for the last part, which the min turns into the rest's length.
        const std::size_t end = std::min(rest.find('/'), rest.size());
        if (end != 0) {
            level += '/';
            level.append(rest.substr(0, end));
            if (const auto there = host_file(ms0, level); there && !fs::is_directory(*there, error)) {
                return *path + ", but " + level + " is a file, not a folder: every capture fails until it is removed";
            }
        }
        // end + 1 steps past the '/', but for the last part it would pass the end, so it is capped
        // at the remaining size.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return *path;
}

std::vector<ShotFile> list_shots(const fs::path& ms0, const Settings& settings) {
    const auto folder = card_host_path(ms0, save_folder_path(settings));
    std::error_code error;
    // A missing save folder, or a file in its place, gives an empty series.
    if (!folder || !fs::is_directory(*folder, error)) {
        return {};
    }
    std::vector<std::pair<std::string, fs::path>> numbered;
    // With the error_code form, a folder that cannot be read yields no entries rather than
    // throwing.
    for (const auto& entry : fs::directory_iterator(*folder, error)) {
        const auto number = series_number(entry.path().filename().string());
        // Only regular files count; a folder named like a shot is skipped.
        if (number && entry.is_regular_file(error)) {
            numbered.emplace_back(*number, entry.path());
        }
    }
    // By number: fewer digits first, then the digits themselves.
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
        // Length first, because the digits are not padded beyond three: "999" comes before "1000".
        // Equal numbers, such as FRMBUF001.BMP and frmbuf001.bmp on a case-sensitive host, are
        // ordered by path.
        return std::pair{a.first.size(), a} < std::pair{b.first.size(), b};
    });
    std::vector<ShotFile> shots;
    for (const auto& [number, file] : numbered) {
        shots.push_back(describe_shot(file));
    }
    return shots;
}

std::vector<std::uint8_t> read_shot_pixels(const ShotFile& shot) {
    std::ifstream in(shot.file, std::ios::binary);
    const auto head = read_head(shot.file, kBmpHeaderBytes);
    // The file must be open and complete() must hold, so every row's bytes are known to lie inside
    // the file.
    if (!in || !shot.complete() || head.size() < kBmpHeaderBytes) {
        throw std::runtime_error("cannot read " + shot.file.string() + ": not a complete picture");
    }
    // The row order is read again from the header's sign, since ShotFile keeps only the row count.
    const bool top_row_first = static_cast<std::int32_t>(format::load_u32(head, 22)) < 0;
    const auto stride = row_bytes(shot.width);
    std::vector<char> row(stride);
    const auto width = static_cast<std::size_t>(shot.width);
    std::vector<std::uint8_t> rgb(width * 3 * static_cast<std::size_t>(shot.height));
    in.seekg(static_cast<std::streamoff>(format::load_u32(head, 10)));
    for (int r = 0; r < shot.height; ++r) {
        // Each row is read whole, padding included, but only its first width * 3 bytes are used.
        if (!in.read(row.data(), static_cast<std::streamsize>(stride))) {
            throw std::runtime_error("cannot read " + shot.file.string() + ": it ends early");
        }
        // A bottom-up file stores the last picture row first: with 272 rows, r = 0 fills y = 271.
        const int y = top_row_first ? r : shot.height - 1 - r;
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            // BMP pixels are blue, green, red; they are swapped into red, green, blue.
            out[x * 3] = static_cast<std::uint8_t>(row[x * 3 + 2]);
            out[x * 3 + 1] = static_cast<std::uint8_t>(row[x * 3 + 1]);
            out[x * 3 + 2] = static_cast<std::uint8_t>(row[x * 3]);
        }
    }
    return rgb;
}

}  // namespace zelkshot
