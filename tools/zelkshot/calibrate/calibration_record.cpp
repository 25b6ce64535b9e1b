/*
 * Parses the text calibration record into a CalibrationRecord, refusing any text that breaks its
 * format with a CalibrationRecordError that names the line. parse_calibration_record strips an
 * editor's byte-order mark and one extra empty line, and checks the header against the expected
 * name and version. It then finds the end line, checks that it counts the lines before it, and
 * hands every line in between, except those starting with '#', to a LineReader that dispatches on
 * the first field. The reader checks field counts, number formats, ranges and duplicates, and one
 * rows line is required. mark_simulated reuses the parser before inserting the simulated note as
 * the second line.
 */
#include "tools/zelkshot/calibrate/calibration_record.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>

#include "sim/settings_file.h"

namespace zelkshot {

namespace {

// Splits on '\n' only, and a final newline makes no empty line: "a\nb\n" gives {"a","b"}, but
// "a\nb\n\n" gives {"a","b",""}. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A record opened and saved again in an editor may have gained CRs.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// Splits at each single space, so two spaces give an empty field and a leading space an empty
// first field; a trailing space adds no field. Empty fields fail every number parser below.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
    }
    return fields;
}

// Digits only: from_chars takes no sign or spaces, the whole text must be consumed, and a value
// past 2^64-1 fails as out of range.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "0x80010002": 0x and up to 8 hexadecimal digits.
std::optional<std::uint32_t> hex_word(std::string_view text) {
    // The lower-case 0x prefix and 1 to 8 digits; the length bound keeps the value within 32 bits,
    // and from_chars takes digits of either case.
    if (!text.starts_with("0x") || text.size() < 3 || text.size() > 10) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "10.0", "222": a finite decimal number, not negative.
std::optional<double> decimal(std::string_view text) {
    double value = 0;
    // Fixed format only, so "1e3" stops at 'e' and is refused; the isfinite test rejects an inf or
    // nan spelling.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || !std::isfinite(value) ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

// The console's clock and the module's figures are 32-bit words: a time in
// microseconds, a cost in tenths.
constexpr std::uint64_t kMaxRecordedTime = UINT32_MAX;
// Costs are kept in tenths in a 32-bit word, so the largest is 429496729.5.
constexpr double kMaxRecordedCost = UINT32_MAX / 10.0;

// The setting a time's median or a cost gives its value to, whose range the
// value must be in (tools/zelkshot/calibration.cpp reads them so).
struct FeedsSetting {
    std::string_view line;  // "time create_thread", "cost clock_mhz"
    std::string_view key;   // a key of the settings file
};
// Only these lines are checked against a setting's range while parsing; open_existing and close
// both feed the call latency, as calibration.cpp averages them.
constexpr FeedsSetting kFeeds[] = {
    {"time open_existing", "io.call_latency_us"},
    {"time close", "io.call_latency_us"},
    {"time create_thread", "scheduler.create_thread_us"},
    {"time delay_1", "scheduler.minimum_delay_us"},
    {"cost clock_mhz", "cpu.clock_mhz"},
    {"cost uncached_video_access_cycles", "cpu.uncached_video_access_cycles"},
};

// Why `value` of the line `kind name` cannot be the setting it feeds, or nothing.
std::optional<std::string> outside_setting(std::string_view kind, std::string_view name, double value) {
    // Example: kind "time" and name "delay_1" give "time delay_1", whose value must lie within the
    // inclusive range of scheduler.minimum_delay_us; a line not in kFeeds is never refused here.
    const std::string line = std::string(kind) + " " + std::string(name);
    const auto* feeds = std::ranges::find(kFeeds, line, &FeedsSetting::line);
    if (feeds == std::end(kFeeds)) {
        return std::nullopt;
    }
    const sim::SettingRange range = sim::setting_range(feeds->key);
    if (value >= static_cast<double>(range.low) && value <= static_cast<double>(range.high)) {
        return std::nullopt;
    }
    return line + " is outside what " + std::string(feeds->key) + " takes, " + std::to_string(range.low) + " to " +
           std::to_string(range.high);
}

// Reads one line of the record into `record`; the complaint, or nothing.
class LineReader {
public:
    // Writes into `record`, which must outlive it, and remembers row indices, step names and
    // whether a rows line came, across the lines of one record.
    explicit LineReader(CalibrationRecord& record) : record_(record) {}

    std::optional<std::string> read(const std::vector<std::string_view>& f) {
        // The first field is never missing: the caller refuses an empty line before reading.
        const std::string_view kind = f.front();
        if (kind == "row") {
            return row(f);
        }
        if (kind == "time") {
            return time(f);
        }
        if (kind == "cost") {
            return cost(f);
        }
        if (kind == "lock") {
            return lock(f);
        }
        if (kind == "step") {
            return step(f);
        }
        if (kind == "rows") {
            return row_list(f);
        }
        if (kind == "memory") {
            return memory(f);
        }
        if (kind == "threads") {
            return threads(f);
        }
        return "unknown kind of line \"" + std::string(kind) + "\"";
    }

private:
    std::optional<std::string> row(const std::vector<std::string_view>& f) {
        const auto index = f.size() >= 4 ? whole_number(f[1]) : std::nullopt;
        // The bound keeps the index within an int for the cast below.
        if (!index || *index > 100'000) {
            return "a row line is \"row <index> <service> pass|fail|skipped ...\"";
        }
        // The index is claimed before its outcome is checked; any later problem on the line ends
        // the parse anyway.
        if (!row_indices_.insert(*index).second) {
            return "row " + std::to_string(*index) + " is given twice";
        }
        RecordedRow row;
        row.index = static_cast<int>(*index);
        row.service = f[2];
        // Each outcome has its own field count: pass 4, fail 7, skipped 5, the skip reason being
        // one word without spaces.
        if (f[3] == "pass" && f.size() == 4) {
            row.outcome = RecordedRow::Outcome::pass;
        } else if (f[3] == "fail" && f.size() == 7) {
            const auto line = whole_number(f[4]);
            const auto got = hex_word(f[5]);
            const auto want = hex_word(f[6]);
            if (!line || *line > UINT32_MAX || !got || !want) {
                return "a failing row is \"row <index> <service> fail <line> <got> <want>\" with 0x-prefixed values";
            }
            row.outcome = RecordedRow::Outcome::fail;
            row.line = static_cast<std::uint32_t>(*line);
            row.got = *got;
            row.want = *want;
        } else if (f[3] == "skipped" && f.size() == 5) {
            row.outcome = RecordedRow::Outcome::skipped;
            row.reason = f[4];
        } else {
            return "a row line is \"row <index> <service> pass|fail|skipped ...\"";
        }
        record_.rows.push_back(std::move(row));
        return std::nullopt;
    }

    std::optional<std::string> time(const std::vector<std::string_view>& f) {
        std::optional<std::uint64_t> n[4];
        // The loop guard reads fields only when there are exactly six, so f[2 + i] never runs past
        // the line.
        for (std::size_t i = 0; i < 4 && f.size() == 6; ++i) {
            n[i] = whole_number(f[2 + i]);
        }
        // Samples must be non-zero and min ≤ median ≤ max, e.g. "time close 20 470 480 510" passes
        // this test.
        if (f.size() != 6 || !n[0] || !n[1] || !n[2] || !n[3] || *n[0] == 0 || *n[1] > *n[2] || *n[2] > *n[3]) {
            return "a time line is \"time <name> <samples> <min_us> <median_us> <max_us>\", min <= median <= max";
        }
        // Only the maximum needs the clock bound, as the others are no larger.
        if (*n[3] > kMaxRecordedTime) {
            return "time " + std::string(f[1]) + ": " + std::to_string(*n[3]) + " µs is more than the console's clock counts (" +
                   std::to_string(kMaxRecordedTime) + ")";
        }
        // Only the median is checked, as it is the value a setting takes.
        if (const auto outside = outside_setting("time", f[1], static_cast<double>(*n[2]))) {
            return *outside;
        }
        // Duplicates are found after the range tests, so a repeated out-of-range line reports its
        // range.
        if (!record_.times.emplace(std::string(f[1]), RecordedTime{*n[0], *n[1], *n[2], *n[3]}).second) {
            return "time " + std::string(f[1]) + " is given twice";
        }
        return std::nullopt;
    }

    std::optional<std::string> cost(const std::vector<std::string_view>& f) {
        // A cost of 0 is accepted here; the settings-bearing costs get their limits from
        // outside_setting.
        const auto value = f.size() == 3 ? decimal(f[2]) : std::nullopt;
        if (!value) {
            return "a cost line is \"cost <name> <value>\", a decimal number";
        }
        if (*value > kMaxRecordedCost) {
            return "cost " + std::string(f[1]) + " " + std::string(f[2]) + " is more than the module records (" +
                   std::to_string(UINT32_MAX / 10) + ".5)";
        }
        if (const auto outside = outside_setting("cost", f[1], *value)) {
            return *outside;
        }
        if (!record_.costs.emplace(std::string(f[1]), *value).second) {
            return "cost " + std::string(f[1]) + " is given twice";
        }
        return std::nullopt;
    }

    std::optional<std::string> lock(const std::vector<std::string_view>& f) {
        const auto us = f.size() == 4 ? whole_number(f[3]) : std::nullopt;
        const bool kind = f.size() == 4 && (f[1] == "write" || f[1] == "read");
        const bool outcome =
            f.size() == 4 && (f[2] == "waited" || f[2] == "free" || f[2] == "failed" || f[2] == "unknown");
        if (!us || !kind || !outcome) {
            return "a lock line is \"lock <write|read> <waited|free|failed|unknown> <microseconds>\"";
        }
        // The words were checked above, so the last branch can only be "unknown".
        const auto result = f[2] == "waited"   ? RecordedLock::Outcome::waited
                            : f[2] == "free"   ? RecordedLock::Outcome::free
                            : f[2] == "failed" ? RecordedLock::Outcome::failed
                                               : RecordedLock::Outcome::unknown;
        if (!record_.locks.emplace(std::string(f[1]), RecordedLock{result, *us}).second) {
            return "lock " + std::string(f[1]) + " is given twice";
        }
        return std::nullopt;
    }

    std::optional<std::string> step(const std::vector<std::string_view>& f) {
        // Either three fields ending in "cut", or four with failed, kept or cleared and a 0x
        // value; "step x cut 0x1" matches neither.
        const bool cut = f.size() == 3 && f[2] == "cut";
        const bool outcome = f.size() == 4 && (f[2] == "failed" || f[2] == "kept" || f[2] == "cleared");
        const auto value = outcome ? hex_word(f[3]) : std::nullopt;
        if (!value && !cut) {
            return "a step line is \"step <name> failed|kept|cleared <value>\", the value 0x-prefixed, or "
                   "\"step <name> cut\"";
        }
        // One name set covers all outcomes, so a step appears once whatever its outcome; failed
        // and then kept for the same name is refused.
        if (!step_names_.emplace(f[1]).second) {
            return "step " + std::string(f[1]) + " is given twice";
        }
        if (cut) {
            record_.cut_steps.emplace(f[1]);
            return std::nullopt;
        }
        // Reached only with a valid four-field line, so `value` holds and f[2] is one of the three
        // words.
        auto& steps = f[2] == "failed" ? record_.failed_steps
                      : f[2] == "kept" ? record_.kept_steps
                                       : record_.cleared_steps;
        steps.emplace(std::string(f[1]), *value);
        return std::nullopt;
    }

    std::optional<std::string> memory(const std::vector<std::string_view>& f) {
        const auto bytes = f.size() == 3 ? whole_number(f[2]) : std::nullopt;
        if (!bytes) {
            return "a memory line is \"memory <name> <bytes>\"";
        }
        if (!record_.memory.emplace(std::string(f[1]), *bytes).second) {
            return "memory " + std::string(f[1]) + " is given twice";
        }
        return std::nullopt;
    }

    std::optional<std::string> threads(const std::vector<std::string_view>& f) {
        const auto count = f.size() == 3 ? whole_number(f[2]) : std::nullopt;
        if (!count) {
            return "a threads line is \"threads <name> <count>\"";
        }
        if (!record_.threads.emplace(std::string(f[1]), *count).second) {
            return "threads " + std::string(f[1]) + " is given twice";
        }
        return std::nullopt;
    }

    std::optional<std::string> row_list(const std::vector<std::string_view>& f) {
        const auto count = f.size() == 3 ? whole_number(f[1]) : std::nullopt;
        const auto fingerprint = f.size() == 3 ? hex_word(f[2]) : std::nullopt;
        if (!count || !fingerprint) {
            return "a rows line is \"rows <count> <fingerprint>\", the fingerprint 0x-prefixed";
        }
        // A second rows line is refused even when it equals the first.
        if (has_row_list_) {
            return "the rows line is given twice";
        }
        has_row_list_ = true;
        record_.row_list = RecordedRowList{*count, *fingerprint};
        return std::nullopt;
    }

public:
    bool has_row_list() const { return has_row_list_; }

private:
    CalibrationRecord& record_;
    std::set<std::uint64_t> row_indices_;
    std::set<std::string, std::less<>> step_names_;
    bool has_row_list_ = false;
};

void check_header(const std::vector<std::string_view>& lines) {
    // Example: if the expected line were the name and "3", then the name and "2" reports another
    // version, while the name and a space alone, 12 or more characters after it, or anything else
    // is just not a record.
    const std::string wanted = std::string(kCalibrationRecordName) + " " + std::to_string(kCalibrationRecordVersion);
    const std::string_view first = lines.empty() ? std::string_view{} : lines.front();
    if (first == wanted) {
        return;
    }
    const std::string name = std::string(kCalibrationRecordName) + " ";
    if (first.starts_with(name) && first.size() > name.size() && first.size() < name.size() + 12) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::other_version, "a calibration record of version " + std::string(first.substr(name.size())) +
                                     "; this zelkshot reads version " + std::to_string(kCalibrationRecordVersion));
    }
    throw CalibrationRecordError(CalibrationRecordError::Kind::malformed, "not a calibration record: its first line is not \"" + wanted + "\"");
}

// The number of lines before the `end` line, which must be the last.
std::size_t counted_lines(const std::vector<std::string_view>& lines) {
    // The first line that is "end" or starts with "end " is taken as the end line, and nothing may
    // follow it.
    std::size_t end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("end ") || lines[i] == "end") {
            end = i;
            break;
        }
    }
    // A missing end line is reported as an incomplete record, a different kind from a malformed
    // one.
    if (end == lines.size()) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::not_whole, "the calibration record is truncated: it has no end line (" +
                                     std::to_string(lines.size()) + " lines)");
    }
    const auto fields = split_fields(lines[end]);
    const auto count = fields.size() == 2 ? whole_number(fields[1]) : std::nullopt;
    if (!count) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::malformed, "line " + std::to_string(end + 1) + ": the end line is \"end <lines>\"");
    }
    // The count is the end line's index, which includes the header: a header, a rows line and
    // three row lines need "end 5".
    if (*count != end) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::not_whole, "the calibration record is truncated: its end line counts " +
                                     std::to_string(*count) + " lines before it, there are " + std::to_string(end));
    }
    if (end + 1 != lines.size()) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::malformed, "line " + std::to_string(end + 2) + ": a line after the end line");
    }
    return end;
}

}  // namespace

CalibrationRecord parse_calibration_record(std::string_view text) {
    // What editors add: a UTF-8 byte-order mark, one empty line at the end.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    auto lines = split_lines(text);
    // split_lines already ignores a single final newline, so this pop removes one further blank
    // line.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    check_header(lines);
    const std::size_t count = counted_lines(lines);
    CalibrationRecord record;
    // The record counts as simulated only when its second line is exactly the note; the loop below
    // then treats that line like any other.
    record.simulated = count > 1 && lines[1] == kSimulatedRecordNote;
    LineReader reader(record);
    // Starts after the header and stops before the end line; errors cite i + 1, the line's number
    // counted from 1.
    for (std::size_t i = 1; i < count; ++i) {
        if (lines[i].starts_with('#')) {
            continue;
        }
        const auto fields = split_fields(lines[i]);
        const auto problem = fields.empty() ? std::optional<std::string>("an empty line") : reader.read(fields);
        if (problem) {
            throw CalibrationRecordError(CalibrationRecordError::Kind::malformed, "line " + std::to_string(i + 1) + ": " + *problem);
        }
    }
    // The rows line is required so check_row_list can compare the record with this program's list.
    if (!reader.has_row_list()) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::malformed, "the calibration record has no rows line: it does not name its row list");
    }
    return record;
}

std::string mark_simulated(std::string_view text) {
    // Text the parser refuses is handed back unchanged.
    try {
        parse_calibration_record(text);
    } catch (const CalibrationRecordError&) {
        return std::string(text);
    }
    const std::size_t second = text.find('\n') + 1;
    const std::size_t end_line = text.rfind("\nend ") + 1;
    // The digits between "end " and the next newline; with CRLF line ends the '\r' stays in, the
    // parse fails, and the text goes back unchanged.
    const auto lines = whole_number(text.substr(end_line + 4, text.find('\n', end_line) - end_line - 4));
    if (!lines || text.starts_with("\xEF\xBB\xBF")) {
        return std::string(text);  // not as the module writes it (an editor's line ends or mark)
    }
    return std::string(text.substr(0, second)) + std::string(kSimulatedRecordNote) + "\n" +
           std::string(text.substr(second, end_line - second)) + "end " + std::to_string(*lines + 1) + "\n";
}

}  // namespace zelkshot
