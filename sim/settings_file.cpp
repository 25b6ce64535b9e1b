/*
 * Reads, checks and writes the console's settings files: a header line, then one "key = value"
 * line per setting, each key taken from the fixed table kKeys. The table holds each setting's
 * name, whether it is true/false, its inclusive range, and a getter and setter that reach into
 * ConsoleSettings; find_key, parse_settings, set_setting_number and settings_text all go through
 * it. parse_settings starts from a given base and changes only the keys the text names, so unnamed
 * settings keep the base's values. read_settings_file adds checks on the file itself and puts its
 * name in front of each complaint, and settings_text writes every key in table order, in the form
 * parse_settings reads.
 */
#include "sim/settings_file.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <type_traits>

namespace sim {

namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

// One setting a file may name: low and high bound the accepted number inclusively (0 to 1 for a
// true/false key), and get and set carry the value as a 64-bit number, whatever the field's own
// type.
struct Key {
    std::string_view name;
    bool yes_no;  // true/false rather than a number
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t (*get)(const ConsoleSettings&);
    void (*set)(ConsoleSettings&, std::uint64_t);
};

// The key for field `Field` of the part `Group` of ConsoleSettings.
template <auto Group, auto Field>
constexpr Key field(std::string_view name, std::uint64_t low, std::uint64_t high) {
    using Value = std::remove_cvref_t<decltype(std::declval<ConsoleSettings&>().*Group.*Field)>;
    // Value is the field's own type: a bool field becomes a true/false key whose setter turns any
    // nonzero number into true, and any other field gets the number cast to its type.
    return Key{name, std::is_same_v<Value, bool>, low, high,
               [](const ConsoleSettings& settings) { return static_cast<std::uint64_t>(settings.*Group.*Field); },
               [](ConsoleSettings& settings, std::uint64_t value) {
                   if constexpr (std::is_same_v<Value, bool>) {
                       settings.*Group.*Field = value != 0;
                   } else {
                       settings.*Group.*Field = static_cast<Value>(value);
                   }
               }};
}

// The settings a console's measurements decide (see tools/zelkshot/calibration.cpp),
// and the ones that describe what runs on it; ranges keep the models'
// arithmetic sound (no division by zero, no overflow).
const Key kKeys[] = {
    field<&ConsoleSettings::io, &IoTiming::call_latency_us>("io.call_latency_us", 0, 10'000'000),
    field<&ConsoleSettings::io, &IoTiming::read_bytes_per_second>("io.read_bytes_per_second", 1, 10'000'000'000),
    field<&ConsoleSettings::io, &IoTiming::write_bytes_per_second>("io.write_bytes_per_second", 1, 10'000'000'000),
    field<&ConsoleSettings::scheduler, &SchedulerSettings::create_thread_us>("scheduler.create_thread_us", 0,
                                                                              1'000'000),
    field<&ConsoleSettings::scheduler, &SchedulerSettings::minimum_delay_us>("scheduler.minimum_delay_us", 0,
                                                                              1'000'000),
    field<&ConsoleSettings::cpu, &CpuCostModel::clock_mhz>("cpu.clock_mhz", 1, 1'000),
    field<&ConsoleSettings::cpu, &CpuCostModel::uncached_video_access_cycles>("cpu.uncached_video_access_cycles", 0,
                                                                               10'000),
    field<&ConsoleSettings::memstick, &MemoryStickSettings::driver_lock>("memstick.driver_lock", 0, 1),
    field<&ConsoleSettings::memstick, &MemoryStickSettings::truncate_at_first_write>(
        "memstick.truncate_at_first_write", 0, 1),
    field<&ConsoleSettings::memstick, &MemoryStickSettings::honours_exclusive>("memstick.honours_exclusive", 0, 1),
    // Kept well inside the thread manager's room and the kernel partition.
    field<&ConsoleSettings::threads, &KernelThreads::kernel>("threads.kernel", 0, 400),
    field<&ConsoleSettings::game, &GameLoad::threads>("game.threads", 1, 400),
};

const Key& find_key(std::string_view name) {
    // Names match exactly and are case-sensitive; an unknown name throws, and the message lists
    // every known key in table order.
    const auto* key = std::ranges::find(kKeys, name, &Key::name);
    if (key == std::end(kKeys)) {
        std::string names;
        for (const Key& known : kKeys) {
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        }
        throw SettingsFileError("unknown key \"" + std::string(name) + "\"; the keys are " + names);
    }
    return *key;
}

std::string_view trimmed(std::string_view text) {
    // Only spaces, tabs and carriage returns are trimmed, so a line ending in \r\n reads like one
    // ending in \n; all-blank text gives an empty view.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::uint64_t> parse_value(const Key& key, std::string_view text) {
    if (key.yes_no) {
        // Only these exact lowercase words count: "True", "1" or "yes" are refused.
        if (text == "true" || text == "false") {
            return text == "true" ? 1 : 0;
        }
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // from_chars takes no sign, space or base prefix, and the whole text must be used: "12ms"
    // stops at "ms" and is refused, and a number past 2^64-1 fails as an overflow; then the range
    // applies, so io.read_bytes_per_second = 0 is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < key.low || value > key.high) {
        return std::nullopt;
    }
    return value;
}

std::string value_text(const Key& key, std::uint64_t value) {
    return key.yes_no ? (value != 0 ? "true" : "false") : std::to_string(value);
}

std::string range_text(const Key& key) {
    return key.yes_no ? "true or false"
                      : "a whole number from " + std::to_string(key.low) + " to " + std::to_string(key.high);
}

// The first line's complaint, or nothing when it is this version's header.
std::optional<std::string> header_problem(std::string_view line) {
    // The trimmed first line must equal the header exactly; a line naming another version gets its
    // own complaint, e.g. "zelkshot-settings 2" gives "a settings file of version 2".
    if (line == kSettingsFileHeader) {
        return std::nullopt;
    }
    constexpr std::string_view kName = "zelkshot-settings ";
    if (line.starts_with(kName)) {
        return "a settings file of version " + std::string(line.substr(kName.size())) +
               "; this zelkshot reads version 1";
    }
    return "not a settings file: its first line is not \"" + std::string(kSettingsFileHeader) + "\"";
}

}  // namespace

// Names come in table order, the order settings_text writes them.
std::vector<std::string_view> settings_keys() {
    std::vector<std::string_view> names;
    for (const Key& key : kKeys) {
        names.push_back(key.name);
    }
    return names;
}

// An unknown key throws SettingsFileError here, as every lookup through find_key does.
std::uint64_t setting_number(const ConsoleSettings& settings, std::string_view key) { return find_key(key).get(settings); }

SettingRange setting_range(std::string_view name) {
    const Key& key = find_key(name);
    return {key.low, key.high};
}

void set_setting_number(ConsoleSettings& settings, std::string_view name, std::uint64_t value) {
    const Key& key = find_key(name);
    // This is the same inclusive range a file's value must meet, so a true/false key takes only 0
    // or 1 here: memstick.driver_lock = 2 is refused.
    if (value < key.low || value > key.high) {
        throw SettingsFileError(std::string(name) + " = " + std::to_string(value) + ": not " + range_text(key));
    }
    key.set(settings, value);
}

SettingsFile parse_settings(std::string_view text, const ConsoleSettings& base) {
    // settings starts as a copy of base; keys collects the names given, in the order given.
    SettingsFile file{base, {}};
    std::map<std::string, int, std::less<>> given;  // key -> line
    int number = 0;
    // number == 0 makes the loop run once even for empty text, so an empty file fails on its
    // missing header instead of passing.
    while (!text.empty() || number == 0) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line with no newline is still read; text ending in \n stops after that line,
        // because the remaining text is then empty.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        const std::string_view line = trimmed(raw);
        const std::string at = "line " + std::to_string(number) + ": ";
        if (number == 1) {
            if (const auto problem = header_problem(line)) {
                throw SettingsFileError(*problem);
            }
            continue;
        }
        // Blank lines and lines whose first non-blank character is # are skipped; a # after a
        // value is not a comment and makes that value unreadable.
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        // The first = splits the line and both sides are trimmed, so "io.call_latency_us=500" and
        // "io.call_latency_us = 500" read alike.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            throw SettingsFileError(at + "not \"key = value\": \"" + std::string(line) + "\"");
        }
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value_part = trimmed(line.substr(equals + 1));
        const Key* key = nullptr;
        // The unknown-key complaint is thrown again with the line number in front.
        try {
            key = &find_key(name);
        } catch (const SettingsFileError& unknown) {
            throw SettingsFileError(at + unknown.what());
        }
        // A key given twice is refused, naming the line where it first appeared; the later value
        // never replaces the earlier one.
        if (const auto earlier = given.find(name); earlier != given.end()) {
            throw SettingsFileError(at + std::string(name) + " is given twice (first on line " +
                                    std::to_string(earlier->second) + ")");
        }
        const auto value = parse_value(*key, value_part);
        if (!value) {
            throw SettingsFileError(at + std::string(name) + " = " + std::string(value_part) + ": not " +
                                    range_text(*key));
        }
        // The value is set only after the key, the duplicate check and the range have all passed.
        key->set(file.settings, *value);
        given.emplace(std::string(name), number);
        file.keys.emplace_back(name);
    }
    return file;
}

SettingsFile read_settings_file(const std::filesystem::path& file, const ConsoleSettings& base) {
    const std::string name = file.string();
    std::error_code error;
    // With an error_code, is_regular_file reports false instead of throwing; exists then tells a
    // missing path from a folder or other non-file.
    if (!std::filesystem::is_regular_file(file, error)) {
        throw SettingsFileError(name + ": " + (std::filesystem::exists(file, error) ? "not a file" : "no such file"));
    }
    // A file over 64 KiB, or one whose size cannot be read, is refused before any byte is read.
    if (std::filesystem::file_size(file, error) > kMaxFileBytes || error) {
        throw SettingsFileError(name + ": not a settings file (larger than " + std::to_string(kMaxFileBytes) +
                                " bytes)");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw SettingsFileError(name + ": cannot be read");
    }
    // Binary mode keeps any \r bytes, and trimmed strips them from each line.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        return parse_settings(bytes, base);
    } catch (const SettingsFileError& problem) {
        throw SettingsFileError(name + ": " + problem.what());
    }
}

std::string settings_text(const ConsoleSettings& settings, const std::map<std::string, std::string>& comments,
                          std::string_view title) {
    // The header comes first so the text reads as a settings file; the title and each key's
    // comment become # lines, which parse_settings skips, and a comment whose name is not in the
    // table is never written.
    std::string text = std::string(kSettingsFileHeader) + "\n";
    if (!title.empty()) {
        text += "# " + std::string(title) + "\n";
    }
    for (const Key& key : kKeys) {
        if (const auto comment = comments.find(std::string(key.name)); comment != comments.end()) {
            text += "# " + comment->second + "\n";
        }
        // Every key is written in table order with the value it holds in settings; true/false keys
        // are written as words.
        text += std::string(key.name) + " = " + value_text(key, key.get(settings)) + "\n";
    }
    return text;
}

}  // namespace sim
