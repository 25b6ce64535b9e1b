// The calibration record a console writes (docs/calibration-record.md), read
// into its facts.
//
// Only a whole record of version 3 is read: a text that is not a record,
// one of another version, one without its `end` line or whose count
// disagrees, one without its `rows` line, a line that does not follow the
// format and a second `row`, `step`, `time`, `cost`, `memory`, `threads` or `lock` line about the
// same thing are refused with one line saying which. `time` and `cost` names this reader does not know
// are kept (later modules may measure more) and left to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelkshot {

inline constexpr std::string_view kCalibrationRecordName = "zelkshot-calibration";
inline constexpr int kCalibrationRecordVersion = 3;

// Where `zelkshot sim --module zelkcal.prx` puts the record the module wrote
// in the simulated console (below the card's root), so that the console's
// module, which looks for a record at ZELK_CALIBRATION_RECORD_PATH, still runs.
inline constexpr std::string_view kSimulatedRecordOnCard = "seplugins/zelkshot-calibration-sim.txt";
// The comment that host puts as the record's second line: a record with it
// was made in the simulated console (older readers skip it as a comment).
inline constexpr std::string_view kSimulatedRecordNote = "# made in the simulated console by zelkshot sim, not on a console";

// A text that is not a usable record; what() is one line without a newline.
class CalibrationRecordError : public std::runtime_error {
public:
    // What an owner can do about it.
    enum class Kind {
        not_whole,      // cut short: written while the console was switched off
        other_version,  // another version of the format or of the row list
        malformed,      // not as the module writes it
    };
    CalibrationRecordError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct RecordedRow {
    enum class Outcome { pass, fail, skipped };
    int index = 0;
    std::string service;
    Outcome outcome = Outcome::pass;
    // fail: the first failing check's source line and values
    std::uint32_t line = 0;
    std::uint32_t got = 0;
    std::uint32_t want = 0;
    std::string reason;  // skipped
};

struct RecordedTime {
    std::uint64_t samples = 0;
    std::uint64_t min_us = 0;
    std::uint64_t median_us = 0;
    std::uint64_t max_us = 0;
};

struct RecordedLock {
    enum class Outcome { waited, free, failed, unknown };
    Outcome outcome = Outcome::failed;
    std::uint64_t microseconds = 0;
};

// The row list a record was made with.
struct RecordedRowList {
    std::uint64_t count = 0;
    std::uint32_t fingerprint = 0;
};

struct CalibrationRecord {
    bool simulated = false;  // made in the simulated console (kSimulatedRecordNote)
    RecordedRowList row_list;
    std::vector<RecordedRow> rows;  // in the record's order
    std::map<std::string, RecordedTime, std::less<>> times;
    std::map<std::string, double, std::less<>> costs;
    std::map<std::string, RecordedLock, std::less<>> locks;  // "write", "read"
    std::map<std::string, std::uint64_t, std::less<>> memory;  // name -> bytes
    std::map<std::string, std::uint32_t, std::less<>> failed_steps;  // name -> the kernel's result
    std::map<std::string, std::uint32_t, std::less<>> kept_steps;    // name -> what was not given back
    std::map<std::string, std::uint32_t, std::less<>> cleared_steps;  // name -> the names removed
    std::map<std::string, std::uint64_t, std::less<>> threads;  // name -> threads counted
    // `step <name> cut`: "previous_run", a run cut short found at the next
    // boot, after which the module measured nothing.
    std::set<std::string, std::less<>> cut_steps;
};

// Throws CalibrationRecordError.
CalibrationRecord parse_calibration_record(std::string_view text);

// `text` with kSimulatedRecordNote as its second line and its end line's
// count mended; a text that is not a whole record comes back as it was.
std::string mark_simulated(std::string_view text);

}  // namespace zelkshot
