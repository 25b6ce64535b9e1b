// `zelkshot calibrate [CARD | RECORD] [--write-settings FILE]`: a console's
// calibration record against the simulated console, and the settings file
// that lets the simulator run with what the console measured.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "calibration/record_path.h"
#include "common/file_replace.h"
#include "sim/settings_file.h"
#include "tools/zelkshot/calibrate/calibration.h"
#include "tools/zelkshot/calibrate/install.h"
#include "tools/zelkshot/card/calibration_files.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/cli/commands.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// A record is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
// Written in the current folder unless --write-settings names another file.
constexpr std::string_view kDefaultSettingsFile = "zelkshot-settings.txt";

struct CalibrateOptions {
    std::string source = "ms0";
    std::string settings_file = std::string(kDefaultSettingsFile);
};

// A record found, and what the report says of where it was.
struct FoundRecord {
    fs::path file;
    bool on_card = false;  // looked up on a card folder (its remedies name the card)
    std::string whence;    // "", or why the record is not where the console puts it
};

constexpr const char* kBootAgain = "switch the console on to its menu once more";
// What a record with `step previous_run cut` says.
constexpr const char* kCutRunMeaning =
    "the calibration module's previous run on this console was cut short (the console was switched off, or "
    "it hung or crashed at its menu while the module ran), so at the next boot the module cleared its scratch "
    "folder, measured nothing and wrote this record, rather than risk the same at every boot";

// What the module's scratch folder on `card` says of a run that left no
// record in seplugins/: the record it left aside, or a refusal with its
// remedy (std::runtime_error); nothing for a card without the folder or
// with an owner's folder of that name.
std::optional<FoundRecord> left_by_the_module(const fs::path& card) {
    const auto marker = card_host_path(card, ZELK_CALIBRATION_MARKER);
    if (!marker) {
        return std::nullopt;
    }
    std::string text;
    try {
        text = read_card_file(*marker, 4096);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const auto scratch = card_host_path(card, ZELK_CALIBRATION_SCRATCH)->string();
    const bool ours = text == ZELK_CALIBRATION_MARKER_TEXT;
    if (!ours && text != ZELK_CALIBRATION_EARLIER_MARKER_TEXT) {
        return std::nullopt;
    }
    if (!ours || card_host_path(card, ZELK_CALIBRATION_RUNNING)) {
        throw std::runtime_error(card.string() + " holds no calibration record: the module's run was cut short (" +
                                 scratch + " is left); " + kBootAgain +
                                 " and leave it there a minute: the module clears that folder and, measuring "
                                 "nothing, writes a record that says the run was cut; delete that record and " +
                                 kBootAgain + " to measure");
    }
    if (const auto aside = card_host_path(card, ZELK_CALIBRATION_RECORD_ASIDE)) {
        return FoundRecord{*aside, true,
                           "left in " + scratch + ": the console did not let the module put it in seplugins/; the "
                           "module does nothing at later boots while that folder stays"};
    }
    throw std::runtime_error(card.string() + " holds no calibration record: the module finished, but the card did not "
                             "take its record (a full card?); free some space, delete " + scratch + " and " +
                             kBootAgain);
}

// The record `source` names: the file itself, or the one on the card folder
// (the console's, else one made in the simulated console, else one the
// module could not put in place). Throws std::runtime_error when there is none.
FoundRecord record_file(const fs::path& source) {
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        if (!fs::exists(source, error)) {
            throw std::runtime_error(source.string() + ": no such card folder or record file");
        }
        return {source, false, ""};
    }
    if (auto file = card_host_path(source, kCalibrationRecordPath)) {
        return {*file, true, ""};
    }
    if (auto file = card_host_path(source, "ms0:/" + std::string(kSimulatedRecordOnCard))) {
        return {*file, true, ""};
    }
    if (auto left = left_by_the_module(source)) {
        return *left;
    }
    throw std::runtime_error(source.string() + " holds no " + std::string(kCalibrationRecordOnCard) +
                             ": run the calibration module on the console with this card first (zelkshot calibrate "
                             "install --ms0 " + source.string() + ", then switch the console on to its menu once)");
}

// What an owner can do about a record that cannot be read.
std::string remedy(const CalibrationRecordError& problem, const FoundRecord& found) {
    switch (problem.kind()) {
        case CalibrationRecordError::Kind::not_whole:
            return found.on_card ? std::string("the console was switched off while it was written? delete it and ") +
                                       kBootAgain + " to measure again"
                                 : "copy the whole record off the card again";
        case CalibrationRecordError::Kind::other_version:
            return std::string("install this zelkshot's calibration module (zelkshot calibrate install --ms0 CARD), "
                               "delete the record and ") + kBootAgain + "; or read it with the zelkshot that installed "
                               "the module that wrote it";
        case CalibrationRecordError::Kind::malformed:
            break;
    }
    return found.on_card ? std::string("it is not as the module writes it: delete it and ") + kBootAgain
                         : "it is not as the module writes it: copy the record off the card again";
}

// Why the settings cannot be written to `file`, before any work is shown.
std::optional<std::string> settings_destination_problem(const fs::path& file) {
    std::error_code error;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) {
        return "cannot write " + file.string() + ": the folder " + folder.string() +
               (fs::exists(folder, error) ? " is not a folder" : " does not exist") +
               "; create it, or name another file with --write-settings";
    }
    if (fs::is_directory(file, error)) {
        return "cannot write " + file.string() + ": it is a folder, where a file belongs; name a file with "
               "--write-settings";
    }
    return std::nullopt;
}

void print_findings(const std::vector<Finding>& findings, std::ostream& out) {
    for (const Finding& finding : findings) {
        out << finding.text << "\n";
    }
}

int count(const std::vector<Finding>& findings, Finding::Verdict verdict) {
    return static_cast<int>(std::ranges::count(findings, verdict, &Finding::verdict));
}

void print_report(const Calibration& calibration, std::ostream& out) {
    const int rows_differ = count(calibration.rows, Finding::Verdict::differs);
    out << "Kernel results: " << calibration.rows_listed << " rows; " << calibration.rows_agreeing
        << " as the simulator, " << rows_differ << (rows_differ == 1 ? " differs, " : " differ, ") << calibration.rows.size() - rows_differ
        << " not measured\n";
    print_findings(calibration.rows, out);
    out << "Settings (the console's measurements against the simulator's settings):\n";
    print_findings(calibration.settings, out);
    out << "Timings (the console's against the simulator's with the console's settings):\n";
    print_findings(calibration.figures, out);
    for (const std::string& note : calibration.notes) {
        out << "note: " << note << "\n";
    }
}

ExitStatus run_calibrate(const CalibrateOptions& inputs, std::ostream& out, std::ostream& err) {
    if (const auto problem = settings_destination_problem(inputs.settings_file)) {
        err << "zelkshot calibrate: " << *problem << "\n";
        // A folder named where the file belongs is a mistake in the command, as for every command.
        std::error_code error;
        return fs::is_directory(inputs.settings_file, error) ? kUnusable : kFailed;
    }
    Calibration calibration;
    bool simulated = false;
    try {
        const FoundRecord found = record_file(inputs.source);
        const std::string text = read_card_file(found.file, kMaxRecordBytes);
        try {
            const CalibrationRecord record = parse_calibration_record(text);
            simulated = record.simulated;
            calibration = calibrate(record, sim::ConsoleSettings{});
        } catch (const CalibrationRecordError& problem) {
            throw std::runtime_error(found.file.string() + ": " + problem.what() + "; " + remedy(problem, found));
        }
        if (calibration.previous_run_cut) {
            throw std::runtime_error(found.file.string() + ": no measurements: " + kCutRunMeaning + "; " +
                                     (found.on_card ? std::string("to try once more, delete this record and ")
                                                    : "to try once more, delete " +
                                                          std::string(kCalibrationRecordPath) + " on the card and ") +
                                     kBootAgain + " (if the run is cut short again, the module writes this record again)");
        }
        out << "record: " << found.file.string() << (found.whence.empty() ? "" : " (" + found.whence + ")") << "\n";
    } catch (const std::runtime_error& problem) {
        err << "zelkshot calibrate: " << problem.what() << "\n";
        return kUnusable;
    }
    if (simulated) {
        out << "made in the simulated console by zelkshot sim: the simulator's own figures, not a console's\n";
    }
    print_report(calibration, out);
    try {
        common::replace_file(inputs.settings_file,
                             sim::settings_text(calibration.calibrated, calibration.sources,
                                                "the simulated console's settings as a console measured them "
                                                "(zelkshot calibrate)"));
    } catch (const std::runtime_error& problem) {
        err << "zelkshot calibrate: " << problem.what() << "\n";
        return kFailed;
    }
    out << "wrote " << inputs.settings_file << ": zelkshot sim --settings " << inputs.settings_file
        << " runs with the console's measurements\n";
    return kDone;
}

}  // namespace

void add_calibrate_command(CLI::App& app, ExitStatus& exit_status) {
    auto inputs = std::make_shared<CalibrateOptions>();
    auto* command = app.add_subcommand(
        "calibrate", "Compare a console's calibration record with the simulated console, and write its settings");
    command->add_option("source", inputs->source,
                        "The card folder (its seplugins/zelkshot-calibration.txt) or the record file itself")
        ->capture_default_str()
        ->type_name("CARD|RECORD");
    command->add_option("--write-settings", inputs->settings_file,
                        "Write the settings the console measured to FILE, for zelkshot sim --settings")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string& file) { return file.empty() ? "the file name is empty" : ""; }, ""))
        ->type_name("FILE");
    command->callback([&exit_status, inputs, command] {
        // The subcommands of `calibrate` (install, uninstall) do their own work.
        if (command->get_subcommands().empty()) {
            exit_status = run_calibrate(*inputs, std::cout, std::cerr);
        }
    });
    add_calibrate_install_commands(*command, exit_status);
}

}  // namespace zelkshot
