/*
 * Judges a parsed calibration record against the simulator's console settings and gathers the
 * findings and notes a report prints. calibrate first checks that the record was made with this
 * program's row list. It then compares each recorded conformance row with the list, and runs a
 * fixed table of setting rules, each turning measured lines into one setting's value and writing
 * it into a copy of the settings when it falls outside tolerance. Last, a second table predicts
 * measured times from that updated copy, so figures are judged against the calibrated settings,
 * not the ones passed in. The remaining record lines (failed, kept and cleared steps, memory,
 * threads, unknown names) become notes.
 */
#include "tools/zelkshot/calibrate/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common/hex.h"
#include "contract/bmp_layout.h"
#include "sim/display.h"
#include "sim/settings_file.h"
#include "conformance/conformance.h"
#include "kernel/errors.h"
#include "tools/zelkshot/cli/byte_count.h"

namespace zelkshot {

namespace {

using Verdict = Finding::Verdict;

// The clock reads whole microseconds at both ends of an interval.
constexpr double kClockUs = 2;
// Card timings wander from call to call, and the module's own code runs
// between the calls it times: a card figure agrees within 1%.
constexpr double kCardRelative = 0.01;
// Row writes per picture: the write_picture_1440 and write_picture_2880 predictions make this many
// card calls, and each call adds a microsecond to their tolerance.
constexpr int kPictureRows = 272;
// Bytes moved in a single call by the write_391734 and read_391734 timings, and the numerator of
// the throughput figures.
constexpr std::uint64_t kWholePictureBytes = 391'734;
// The picture in the capture writer's pieces: the whole ones, then the rest.
constexpr std::uint64_t kWholePieces = kWholePictureBytes / zelk_bmp::kPieceBytes;
// The remainder after the whole pieces; write_picture_32768 is predicted as kWholePieces
// full-piece calls plus one call of this size, so it counts kWholePieces + 1 calls.
constexpr std::uint64_t kLastPieceBytes = kWholePictureBytes % zelk_bmp::kPieceBytes;

// "16683.3", "500": a figure as the report prints it.
std::string figure(double value) {
    // Whole values below 1e15 print with no decimals and all others with one, e.g. 500.0 gives
    // "500" and 16683.33 gives "16683.3"; snprintf cuts anything past 31 characters.
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.1f", value);
    }
    return text;
}

// To three significant figures, then to a whole number.
std::uint64_t three_figures(double value) {
    // Values under 1 have no leading digit to count: below 0.5 gives 0, otherwise 1.
    if (value < 1) {
        return value < 0.5 ? 0 : 1;
    }
    // digits counts the digits before the point, and scale keeps only the top three, e.g. 16683.3
    // has 5 digits, scale 100, round(166.833) = 167, giving 16700; up to 999 the scale is 1 and
    // the value is just rounded, so 222.4 gives 222.
    const int digits = static_cast<int>(std::floor(std::log10(value))) + 1;
    const double scale = std::pow(10.0, std::max(0, digits - 3));
    return static_cast<std::uint64_t>(std::llround(std::round(value / scale) * scale));
}

// A time's recorded median in microseconds, or nothing when the record has no time of that name.
std::optional<double> median(const CalibrationRecord& record, std::string_view name) {
    const auto time = record.times.find(name);
    if (time == record.times.end()) {
        return std::nullopt;
    }
    return static_cast<double>(time->second.median_us);
}

// ---- Measurements: a value in a setting's unit, and the lines it came from ----

struct Measured {
    double value;
    std::string from;
};

// The named time's median together with the text that cites it, e.g. "close 480 µs", which the
// finding's text and the settings file's sources both show.
std::optional<Measured> time_line(const CalibrationRecord& record, std::string_view name) {
    const auto value = median(record, name);
    if (!value) {
        return std::nullopt;
    }
    return Measured{*value, std::string(name) + " " + figure(*value) + " µs"};
}

// The card's per-call latency: the mean of the medians of an open of an
// existing file and of a close, the two card calls that move no data.
std::optional<Measured> call_latency(const CalibrationRecord& record) {
    const auto open = time_line(record, "open_existing");
    const auto close = time_line(record, "close");
    // Example: open_existing 520 µs and close 480 µs give 500 µs, citing both lines. With only one
    // of them, that one alone stands; with neither, nothing is returned and the setting is not
    // measured.
    if (open && close) {
        return Measured{(open->value + close->value) / 2, open->from + ", " + close->from};
    }
    return open ? open : close;
}

// Bytes per second of a whole picture's write or read in one call, its
// latency taken off.
std::optional<Measured> throughput(const CalibrationRecord& record, std::string_view name) {
    const auto whole = time_line(record, name);
    const auto latency = call_latency(record);
    // Without the latency, or with a whole-picture time no longer than it, no rate is derived and
    // the setting stays not measured; this also keeps the divisor below positive.
    if (!whole || !latency || whole->value <= latency->value) {
        return std::nullopt;
    }
    // Example: write_391734 at 40500 µs with a latency of 500 µs gives 391734 × 1e6 / 40000 =
    // 9793350 bytes per second.
    return Measured{static_cast<double>(kWholePictureBytes) * 1e6 / (whole->value - latency->value),
                    whole->from + " less the call latency " + figure(latency->value) + " µs"};
}

// A cost line's decimal value as it stands, with its citing text.
std::optional<Measured> cost_line(const CalibrationRecord& record, std::string_view name) {
    const auto cost = record.costs.find(name);
    if (cost == record.costs.end()) {
        return std::nullopt;
    }
    return Measured{cost->second, std::string(name) + " " + figure(cost->second)};
}

// Whether a card call waited for a thread suspended inside another: either
// kind of call waiting is enough for the driver to keep its lock.
std::optional<Measured> driver_lock(const CalibrationRecord& record) {
    // Failed and unknown outcomes say nothing about the lock and are passed over; if every entry
    // is one of them, or there are none, the result is nothing and the setting is not measured.
    std::optional<Measured> found;
    for (const auto& [kind, lock] : record.locks) {
        if (lock.outcome == RecordedLock::Outcome::failed || lock.outcome == RecordedLock::Outcome::unknown) {
            continue;
        }
        const bool waited = lock.outcome == RecordedLock::Outcome::waited;
        const std::string line = "lock " + kind + (waited ? " waited " : " free ") + std::to_string(lock.microseconds) + " µs";
        // Once any counted entry has waited, the value stays 1, so a waited write and a free read
        // give 1 (true); each counted entry's line is appended to the citing text.
        found = Measured{found && found->value == 1 ? 1.0 : (waited ? 1.0 : 0.0), found ? found->from + ", " + line : line};
    }
    return found;
}

// The record's row at `index`, only when this program's list also has a row there for the same
// service; a mismatch means the record's row is about something else and is not judged.
const RecordedRow* recorded_row(const CalibrationRecord& record, int index) {
    const auto row = std::ranges::find(record.rows, index, &RecordedRow::index);
    const auto* listed = conformance_row(index);
    if (row == record.rows.end() || listed == nullptr || row->service != listed->service) {
        return nullptr;
    }
    return &*row;
}

// The row stating that TRUNC cuts where the first write lands holds on the console.
std::optional<Measured> truncation(const CalibrationRecord& record) {
    const int index = truncation_row_index();
    const RecordedRow* row = recorded_row(record, index);
    // A skipped row, or one that is missing or about another service, leaves
    // memstick.truncate_at_first_write not measured; a pass gives 1 (true), a fail 0 (false).
    if (row == nullptr || row->outcome == RecordedRow::Outcome::skipped) {
        return std::nullopt;
    }
    const bool holds = row->outcome == RecordedRow::Outcome::pass;
    return Measured{holds ? 1.0 : 0.0, "row " + std::to_string(index) + (holds ? " passes" : " fails")};
}

// ---- The table: setting, measurement, rule ----

struct SettingRule {
    std::string_view key;       // a key of the settings file (sim/settings_file.h)
    std::string_view unit;      // "" for a yes/no setting
    double absolute_tolerance;  // in the unit
    double relative_tolerance;  // of the setting's value
    // Turns the record into the setting's value in its unit, or nothing when the lines it needs
    // are absent.
    std::function<std::optional<Measured>(const CalibrationRecord&)> measure;
};

const std::vector<SettingRule>& setting_rules() {
    // Built once on first use; its order is the order of Calibration::settings. The yes/no
    // settings have both tolerances 0, so their measured 0 or 1 must match exactly, and the two
    // card rates take only the 1% relative tolerance.
    static const std::vector<SettingRule> rules = {
        {"io.call_latency_us", "µs", kClockUs, kCardRelative, call_latency},
        {"io.write_bytes_per_second", "bytes/s", 0, kCardRelative,
         [](const CalibrationRecord& r) { return throughput(r, "write_391734"); }},
        {"io.read_bytes_per_second", "bytes/s", 0, kCardRelative,
         [](const CalibrationRecord& r) { return throughput(r, "read_391734"); }},
        {"scheduler.create_thread_us", "µs", kClockUs, 0.01,
         [](const CalibrationRecord& r) { return time_line(r, "create_thread"); }},
        {"scheduler.minimum_delay_us", "µs", kClockUs, 0.01,
         [](const CalibrationRecord& r) { return time_line(r, "delay_1"); }},
        {"cpu.clock_mhz", "MHz", 0.5, 0.01, [](const CalibrationRecord& r) { return cost_line(r, "clock_mhz"); }},
        {"cpu.uncached_video_access_cycles", "cycles", 0.5, 0.01,
         [](const CalibrationRecord& r) { return cost_line(r, "uncached_video_access_cycles"); }},
        {"memstick.driver_lock", "", 0, 0, driver_lock},
        {"memstick.truncate_at_first_write", "", 0, 0, truncation},
    };
    return rules;
}

std::string setting_text(const SettingRule& rule, double value) {
    if (rule.unit.empty()) {
        // Yes/no settings print as true or false, any non-zero value being true; others as the
        // figure and its unit, e.g. "500 µs".
        return value != 0 ? "true" : "false";
    }
    return figure(value) + " " + std::string(rule.unit);
}

Finding judge_setting(const SettingRule& rule, const CalibrationRecord& record, Calibration& out) {
    const std::string key(rule.key);
    // Read from out.calibrated, which calibrate set to the passed settings; each rule writes only
    // its own key, so earlier rules do not change this value.
    const auto simulator = static_cast<double>(sim::setting_number(out.calibrated, key));
    const auto measured = rule.measure(record);
    if (!measured) {
        out.sources[key] = "not measured: the simulator's value";
        return {Verdict::not_measured, key,
                key + " not measured: the simulator's " + setting_text(rule, simulator) + " stands"};
    }
    // Example: io.call_latency_us at 500 µs allows 2 + 0.01 × 500 = 7 µs, so a measured 505 agrees
    // and keeps 500 exactly, while 510 differs.
    const double tolerance = rule.absolute_tolerance + rule.relative_tolerance * simulator;
    if (std::fabs(measured->value - simulator) <= tolerance) {
        out.sources[key] = "as the simulator: " + measured->from;
        return {Verdict::agrees, key,
                key + " as the simulator: " + setting_text(rule, simulator) + " (" + measured->from + ")"};
    }
    // Yes/no values are 0 or 1 and pass through as they are; others are rounded to three
    // significant figures, e.g. 9793350 bytes per second becomes 9790000.
    const std::uint64_t console = rule.unit.empty() ? static_cast<std::uint64_t>(measured->value)
                                                    : three_figures(measured->value);
    // The settings file refuses a value outside a key's range; then the simulator's value stays in
    // out.calibrated, but the finding still reports a difference and the source says why.
    try {
        sim::set_setting_number(out.calibrated, key, console);
    } catch (const sim::SettingsFileError& outside) {
        out.sources[key] = "measured " + measured->from + ", which no setting can hold";
        return {Verdict::differs, key,
                key + " differs: the console measured " + measured->from + ", which the simulator cannot take (" +
                    outside.what() + "); its " + setting_text(rule, simulator) + " stands"};
    }
    out.sources[key] = "measured: " + measured->from;
    return {Verdict::differs, key,
            key + " differs: the console's " + setting_text(rule, static_cast<double>(console)) +
                " against the simulator's " + setting_text(rule, simulator) + " (" + measured->from + ")"};
}

// ---- Figures the settings predict ----

struct FigureRule {
    std::string_view time;
    int calls;  // card calls inside the interval: each adds a microsecond of rounding
    // Whether the time is of card calls, which adds 1% of the prediction to the tolerance.
    bool card;
    // The predicted median in microseconds from the calibrated settings.
    std::function<double(const sim::ConsoleSettings&)> predict;
};

// One card call's predicted time: the latency plus the transfer time in whole microseconds by
// integer division, e.g. 1440 bytes at 1000000 bytes/s add 1440 µs. Calls that move no data pass 0
// bytes and a rate of 1, so the transfer term is zero.
double card_call(const sim::ConsoleSettings& s, std::uint64_t bytes, std::uint64_t bytes_per_second) {
    return static_cast<double>(s.io.call_latency_us + bytes * 1'000'000 / bytes_per_second);
}

const std::vector<FigureRule>& figure_rules() {
    using S = sim::ConsoleSettings;
    // Built once. Each time name must match the record's time lines, since judge_figure looks the
    // median up by that name, and note_unknown_names treats these names as known.
    static const std::vector<FigureRule> rules = {
        {"open_existing", 1, true, [](const S& s) { return card_call(s, 0, 1); }},
        {"open_missing", 1, true, [](const S& s) { return card_call(s, 0, 1); }},
        {"close", 1, true, [](const S& s) { return card_call(s, 0, 1); }},
        {"mkdir", 1, true, [](const S& s) { return card_call(s, 0, 1); }},
        {"remove", 1, true, [](const S& s) { return card_call(s, 0, 1); }},
        {"write_1440", 1, true, [](const S& s) { return card_call(s, 1440, s.io.write_bytes_per_second); }},
        {"write_2880", 1, true, [](const S& s) { return card_call(s, 2880, s.io.write_bytes_per_second); }},
        {"write_picture_1440", kPictureRows, true,
         [](const S& s) { return kPictureRows * card_call(s, 1440, s.io.write_bytes_per_second); }},
        {"write_picture_2880", kPictureRows, true,
         [](const S& s) { return kPictureRows * card_call(s, 2880, s.io.write_bytes_per_second); }},
        {"write_391734", 1, true,
         [](const S& s) { return card_call(s, kWholePictureBytes, s.io.write_bytes_per_second); }},
        {"write_picture_32768", static_cast<int>(kWholePieces) + 1, true,
         [](const S& s) {
             // The full pieces cost kWholePieces calls of kPieceBytes each, then the remainder
             // goes in one last call.
             return static_cast<double>(kWholePieces) *
                        card_call(s, zelk_bmp::kPieceBytes, s.io.write_bytes_per_second) +
                    card_call(s, kLastPieceBytes, s.io.write_bytes_per_second);
         }},
        {"read_1440", 1, true, [](const S& s) { return card_call(s, 1440, s.io.read_bytes_per_second); }},
        {"read_391734", 1, true,
         [](const S& s) { return card_call(s, kWholePictureBytes, s.io.read_bytes_per_second); }},
        // A delay wakes after what it asked, or the shortest delay if that is longer.
        {"delay_100000", 0, false,
         [](const S& s) { return static_cast<double>(std::max<sim::Micros>(100'000, s.scheduler.minimum_delay_us)); }},
        // The display's period is fixed: 1001/60 ms.
        {"vblank_period", 0, false,
         [](const S&) { return static_cast<double>(sim::Display::vblank_time(60'000)) / 60'000; }},
    };
    return rules;
}

Finding judge_figure(const FigureRule& rule, const CalibrationRecord& record, const sim::ConsoleSettings& settings) {
    const std::string subject = "time " + std::string(rule.time);
    const double predicted = rule.predict(settings);
    const auto measured = median(record, rule.time);
    // A missing time is still reported with the prediction, so the reader sees the simulator's
    // figure.
    if (!measured) {
        return {Verdict::not_measured, subject, subject + " not measured (the simulator's " + figure(predicted) + " µs)"};
    }
    // Two clock microseconds, one per card call inside the interval, and 1% of the prediction for
    // card times. Example: write_1440 with a latency of 500 µs and 1000000 bytes/s predicts 1940
    // µs and allows 2 + 1 + 19.4 = 22.4 µs; delay_100000 allows only 2.
    const double tolerance = kClockUs + rule.calls + (rule.card ? kCardRelative * predicted : 0);
    const bool agrees = std::fabs(*measured - predicted) <= tolerance;
    return {agrees ? Verdict::agrees : Verdict::differs, subject,
            subject + (agrees ? " as the simulator: " : " differs: ") + "the console's " + figure(*measured) +
                " µs against the simulator's " + figure(predicted) + " µs"};
}

// ---- Rows ----

std::string file_name(const char* path) { return std::filesystem::path(path).filename().string(); }

using common::hex_digits;

void judge_rows(const CalibrationRecord& record, Calibration& out) {
    // Walks this program's list rather than the record, so every listed row gets a verdict; a
    // passing row only counts towards rows_agreeing and makes no finding.
    out.rows_listed = conformance_row_count();
    for (int index = 0; index < out.rows_listed; ++index) {
        const conformance::Row* listed = conformance_row(index);
        const std::string subject = "row " + std::to_string(index) + " " + listed->service;
        const auto found = std::ranges::find(record.rows, index, &RecordedRow::index);
        if (found == record.rows.end()) {
            out.rows.push_back({Verdict::not_measured, subject,
                                subject + " not measured (not in the record): " + listed->statement});
        } else if (found->service != listed->service) {
            out.rows.push_back({Verdict::not_measured, subject,
                                subject + " not measured: the record's row " + std::to_string(index) + " is about " +
                                    found->service + " (another list of rows)"});
        } else if (found->outcome == RecordedRow::Outcome::skipped) {
            out.rows.push_back({Verdict::not_measured, subject,
                                subject + " not measured (" + found->reason + "): " + listed->statement});
        } else if (found->outcome == RecordedRow::Outcome::fail) {
            // A failing row cites the list's source file, the recorded line there, and the got and
            // want words in hexadecimal.
            out.rows.push_back({Verdict::differs, subject,
                                subject + " differs: " + listed->statement + " -- not on the console (" +
                                    file_name(conformance_row_file(index)) + " line " + std::to_string(found->line) +
                                    ": got " + hex_digits(found->got) + ", want " + hex_digits(found->want) + ")"});
        } else {
            ++out.rows_agreeing;
        }
    }
    // Record rows past the end of this list cannot be judged at all and become notes, after the
    // findings.
    for (const RecordedRow& row : record.rows) {
        if (row.index >= out.rows_listed) {
            out.notes.push_back("row " + std::to_string(row.index) + " " + row.service +
                                ": not in this zelkshot's list of rows; left out");
        }
    }
}

// Names of time and cost lines that no rule reads.
void note_unknown_names(const CalibrationRecord& record, Calibration& out) {
    // Times read only by setting rules; open_existing, close and the whole-picture times are
    // already names in figure_rules.
    static const char* const kKnownTimes[] = {"create_thread", "delay_1"};
    static const char* const kKnownCosts[] = {"clock_mhz", "uncached_video_access_cycles"};
    for (const auto& [name, time] : record.times) {
        const bool known = std::ranges::any_of(figure_rules(), [&](const FigureRule& r) { return r.time == name; }) ||
                           std::ranges::any_of(kKnownTimes, [&](const char* k) { return name == k; });
        if (!known) {
            out.notes.push_back("time " + name + ": not known to this zelkshot; left out");
        }
    }
    for (const auto& [name, value] : record.costs) {
        // cached_access_cycles feeds no setting, but it is reported with its value rather than as
        // unknown.
        if (name == "cached_access_cycles") {
            out.notes.push_back("cost cached_access_cycles " + figure(value) +
                                " (the simulator counts every instruction as one cycle)");
        } else if (!std::ranges::any_of(kKnownCosts, [&](const char* k) { return name == k; })) {
            out.notes.push_back("cost " + name + ": not known to this zelkshot; left out");
        }
    }
}

// " (the card is full)": what the card's results the module meets most say.
// The step the module records as kept on every run: its own thread.
constexpr std::string_view kOwnThreadStep = "own_thread";

// Known card results get a short reading appended after their hexadecimal value; any other result
// gets nothing added.
std::string result_meaning(std::uint32_t result) {
    switch (static_cast<int>(result)) {
        case psp::err::kNoSpace:
            return " (the card is full)";
        case psp::err::kFileExists:
            return " (the name is taken)";
        case psp::err::kNoDevice:
            return " (no card in the slot)";
        case psp::err::kIo:
            return " (the card's driver failed)";
        case psp::err::kFileNotFound:
            return " (not found)";
        default:
            return "";
    }
}

// What the owner can do about what kept the run from measuring: one note
// each, its remedy included.
void note_remedies(const CalibrationRecord& record, Calibration& out) {
    // Shared by every remedy: measuring again needs a fresh record.
    constexpr const char* kAgain = "delete the record and switch the console on to its menu once more";
    if (const auto scratch = record.failed_steps.find("scratch"); scratch != record.failed_steps.end()) {
        // kFileExists on the scratch step gets its own advice, to move or rename the folder; any
        // other result is cited with its reading.
        if (static_cast<int>(scratch->second) == psp::err::kFileExists) {
            out.notes.push_back(std::string("the card's timings were not measured: ms0:/ZELKCAL on the card is not the "
                                            "module's, and it never touches a folder of that name it did not make; "
                                            "move or rename that folder, ") + kAgain);
        } else {
            out.notes.push_back("the card's timings were not measured: the card answered " + hex_digits(scratch->second) +
                                result_meaning(scratch->second) + " when the module checked or made ms0:/ZELKCAL; " +
                                kAgain);
        }
    }
    // A full card on any step gives one note, however many steps failed that way.
    if (std::ranges::any_of(record.failed_steps,
                            [](const auto& step) { return static_cast<int>(step.second) == psp::err::kNoSpace; })) {
        out.notes.push_back(std::string("the card was full during the run: free some space on it, then ") + kAgain +
                            " to measure what it could not");
    }
    if (const auto rename = record.failed_steps.find("record_rename"); rename != record.failed_steps.end()) {
        out.notes.push_back("the console refused to rename the record from ms0:/ZELKCAL into seplugins/ (" +
                            hex_digits(rename->second) + "): the module wrote it in place instead");
    }
}

}  // namespace

int truncation_row_index() {
    // Scans the list on each call for the first sceIoOpen row whose statement begins with the 10
    // characters "TRUNC cuts". The truncation setting rule calls this, so the throw can come out
    // of calibrate.
    for (int index = 0; index < conformance_row_count(); ++index) {
        const conformance::Row* row = conformance_row(index);
        if (std::strcmp(row->service, "sceIoOpen") == 0 && std::strncmp(row->statement, "TRUNC cuts", 10) == 0) {
            return index;
        }
    }
    throw std::logic_error("the row list has no row about TRUNC and the first write");
}

// A record is held only against the row list it was made with.
void check_row_list(const CalibrationRecord& record) {
    // Both the row count and the fingerprint must match; a record made against another list is
    // refused as a whole rather than judged row by row.
    const auto count = static_cast<std::uint64_t>(conformance_row_count());
    const std::uint32_t fingerprint = conformance_fingerprint();
    if (record.row_list.count != count || record.row_list.fingerprint != fingerprint) {
        throw CalibrationRecordError(CalibrationRecordError::Kind::other_version,
                                     "the calibration record was made by another version of the calibration module: "
                                     "its row list is " + std::to_string(record.row_list.count) + " rows, " +
                                     hex_digits(record.row_list.fingerprint) + "; this zelkshot's is " +
                                     std::to_string(count) + " rows, " + hex_digits(fingerprint));
    }
}

Calibration calibrate(const CalibrationRecord& record, const sim::ConsoleSettings& settings) {
    // Checked first, so no finding is made against a record of another row list.
    check_row_list(record);
    Calibration out;
    // A copy the setting rules overwrite key by key; judge_figure then reads it, so figures are
    // predicted with the calibrated settings.
    out.calibrated = settings;
    judge_rows(record, out);
    for (const SettingRule& rule : setting_rules()) {
        out.settings.push_back(judge_setting(rule, record, out));
    }
    for (const FigureRule& rule : figure_rules()) {
        out.figures.push_back(judge_figure(rule, record, out.calibrated));
    }
    // Each failed step gets a note here; note_remedies adds advice for some of them at the end.
    for (const auto& [step, result] : record.failed_steps) {
        out.notes.push_back("step " + step + " failed on the console: " + hex_digits(result) + result_meaning(result));
    }
    for (const auto& [step, amount] : record.kept_steps) {
        // Every run keeps its own thread: the thread cannot delete itself.
        out.notes.push_back(step == kOwnThreadStep
                                ? "step " + step + ": the module's own thread ended and stays, dormant, until the "
                                  "console is switched off, as a thread cannot delete itself; this is expected"
                                : "step " + step + ": the run could not give back " + hex_digits(amount));
    }
    for (const auto& [name, bytes] : record.memory) {
        out.notes.push_back("memory " + name + ": " + byte_count(bytes));
    }
    for (const auto& [name, count] : record.threads) {
        out.notes.push_back(name == "menu_listed"
                                ? "threads menu_listed: the console listed " + std::to_string(count) +
                                      " threads at its menu (the kernel's and the menu's, every plugin's, and the "
                                      "calibration module's one)"
                                : "threads " + name + ": " + std::to_string(count));
    }
    // Only the presence of a cut previous_run step is kept; other cut steps leave no trace in the
    // result.
    out.previous_run_cut = record.cut_steps.contains("previous_run");
    for (const auto& [step, count] : record.cleared_steps) {
        out.notes.push_back("step " + step + ": the run cleared what an interrupted run left (" +
                            std::to_string(count) + " names)");
    }
    // Unknown names and remedies come last, after the notes on measured things.
    note_unknown_names(record, out);
    note_remedies(record, out);
    return out;
}

std::vector<Finding> calibration_differences(std::string_view record_text, const sim::ConsoleSettings& settings) {
    // Only differing findings are kept, rows, then settings, then figures; agreeing and
    // not-measured ones are dropped.
    const Calibration calibration = calibrate(parse_calibration_record(record_text), settings);
    std::vector<Finding> differences;
    for (const auto* findings : {&calibration.rows, &calibration.settings, &calibration.figures}) {
        std::ranges::copy_if(*findings, std::back_inserter(differences),
                             [](const Finding& f) { return f.verdict == Verdict::differs; });
    }
    return differences;
}

sim::ConsoleSettings calibrated_settings(std::string_view record_text, const sim::ConsoleSettings& settings) {
    // The whole calibration runs and only the updated settings are kept, so a setting whose
    // measured value the settings file refused keeps the passed value.
    return calibrate(parse_calibration_record(record_text), settings).calibrated;
}

}  // namespace zelkshot
