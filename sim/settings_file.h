// A settings file: some of the simulated console's settings, as text that a
// person can read and edit, and that `zelkshot calibrate` writes from what a
// real console measured.
//
// Principle of operation: the first line names the format and its version
// ("zelkshot-settings 1"); every other line is `key = value`, a comment
// starting with '#', or blank. Keys name fields of ConsoleSettings
// ("io.call_latency_us"); a field the file does not name keeps the value of
// the settings the file is read over. Unknown keys, a key given twice, and
// values that are not whole numbers in the key's range (or true/false) are
// refused, with the line and the reason in one message.
//
// Internal design: one table of keys, each with its field and its range, is
// used for reading, writing and the numeric access the calibration uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/console.h"

namespace sim {

inline constexpr std::string_view kSettingsFileHeader = "zelkshot-settings 1";

// A settings file that cannot be used; what() is one line, without a newline.
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SettingsFile {
    ConsoleSettings settings;
    std::vector<std::string> keys;  // the keys the file gave, in its order
};

// Every key a settings file may give, in the order settings_text writes them.
std::vector<std::string_view> settings_keys();

// The value of `key` in `settings`, as a number (a yes/no setting as 1 or 0).
// Throws SettingsFileError for a key that is not in the table.
std::uint64_t setting_number(const ConsoleSettings& settings, std::string_view key);
// Sets `key` to `value`; throws SettingsFileError for an unknown key or a
// value outside the key's range.
void set_setting_number(ConsoleSettings& settings, std::string_view key, std::uint64_t value);

// The values `key` takes, [low, high] (0 and 1 for a yes/no setting). Throws
// SettingsFileError for a key that is not in the table.
struct SettingRange {
    std::uint64_t low;
    std::uint64_t high;
};
SettingRange setting_range(std::string_view key);

// `text` read over `base`. Throws SettingsFileError ("line 3: ...").
SettingsFile parse_settings(std::string_view text, const ConsoleSettings& base = {});
// The file read over `base`; the message names the file.
SettingsFile read_settings_file(const std::filesystem::path& file, const ConsoleSettings& base = {});

// Every key of the table with its value in `settings`, after the header and
// `title` as a comment; `comments` puts a comment line above a key's line.
std::string settings_text(const ConsoleSettings& settings, const std::map<std::string, std::string>& comments = {},
                          std::string_view title = {});

}  // namespace sim
