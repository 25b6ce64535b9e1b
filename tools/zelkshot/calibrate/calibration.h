// What a console's calibration record says about the simulated console:
// where its kernel answered otherwise than the conformance rows state, the
// settings its measurements give, and how well the simulator with those
// settings predicts the other measured figures.
//
// Principle of operation: one table (calibration.cpp) names, for each
// setting the record decides, the measurement it comes from, the rule that
// turns one into the other, and the tolerance within which the measurement
// agrees with the setting. A setting the console agrees with keeps the
// simulator's value exactly, so a record measured on the simulated console
// gives back the settings it was measured with; one that differs takes the
// measured value to three significant figures (the measurements are good to
// about 1%), as a whole number of the setting's unit.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/console.h"
#include "tools/zelkshot/calibrate/calibration_record.h"

namespace zelkshot {

struct Finding {
    enum class Verdict { agrees, differs, not_measured };
    Verdict verdict = Verdict::agrees;
    std::string subject;  // "row 27 sceIoOpen", "io.call_latency_us", "time mkdir"
    std::string text;     // the whole line as printed, the subject first
};

struct Calibration {
    int rows_listed = 0;          // rows in this zelkshot's list
    int rows_agreeing = 0;
    std::vector<Finding> rows;    // the rows that differ or were not measured, in list order
    std::vector<Finding> settings;  // one per setting of the table, in its order
    std::vector<Finding> figures;   // other measured figures against the calibrated simulator's
    std::vector<std::string> notes;  // failed steps, thread counts, lines of names this zelkshot does not know
    // The record says the run before it was cut short, and measures nothing.
    bool previous_run_cut = false;
    sim::ConsoleSettings calibrated;  // the simulator's settings with the console's measurements
    std::map<std::string, std::string> sources;  // key -> where its value came from, for the settings file
};

// The record against the simulator's `settings`.
Calibration calibrate(const CalibrationRecord& record, const sim::ConsoleSettings& settings);

// The findings of `calibrate` that differ (rows first, then settings, then
// figures). Throws CalibrationRecordError for a text that is not a record.
std::vector<Finding> calibration_differences(std::string_view record_text, const sim::ConsoleSettings& settings);
// `settings` with what the record measured. Throws as above.
sim::ConsoleSettings calibrated_settings(std::string_view record_text, const sim::ConsoleSettings& settings);

// The index in the row list of the row that decides
// memstick.truncate_at_first_write (the one about TRUNC and the first write).
int truncation_row_index();

}  // namespace zelkshot
