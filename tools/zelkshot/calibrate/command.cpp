// `zelkshot calibrate [CARD | RECORD] [--write-settings FILE]`: a console's
// calibration record against the simulated console, and the settings file
// that lets the simulator run with what the console measured.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "sim/settings_file.h"
#include "tools/zelkshot/card/calibrate_install.h"
#include "tools/zelkshot/calibrate/calibration.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/cli/commands.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// A record is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
// Written in the current folder unless --write-settings names another file.
constexpr std::string_view kDefaultSettingsFile = "zelkshot-settings.txt";

struct CalibrateInputs {
    std::string source = "ms0";
    std::string settings_file = std::string(kDefaultSettingsFile);
};

// The record file `source` names: the file itself, or the one on the card
// folder. Throws std::runtime_error when there is none.
fs::path record_file(const fs::path& source) {
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        if (!fs::exists(source, error)) {
            throw std::runtime_error(source.string() + ": no such card folder or record file");
        }
        return source;
    }
    const std::string record(kCalibrationRecordOnCard);
    if (auto file = card_host_path(source, kCalibrationRecordPath)) {
        return *file;
    }
    throw std::runtime_error(source.string() + " holds no " + record +
                             ": run the calibration module on the console with this card first");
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

int run_calibrate(const CalibrateInputs& inputs, std::ostream& out, std::ostream& err) {
    Calibration calibration;
    try {
        const fs::path file = record_file(inputs.source);
        const std::string text = read_card_file(file, kMaxRecordBytes);
        try {
            calibration = calibrate(parse_calibration_record(text), sim::ConsoleSettings{});
        } catch (const CalibrationRecordError& problem) {
            throw std::runtime_error(file.string() + ": " + problem.what());
        }
        out << "record: " << file.string() << "\n";
    } catch (const std::runtime_error& problem) {
        err << "zelkshot calibrate: " << problem.what() << "\n";
        return 2;
    }
    print_report(calibration, out);
    std::ofstream settings(inputs.settings_file, std::ios::binary | std::ios::trunc);
    settings << sim::settings_text(calibration.calibrated, calibration.sources,
                                   "the simulated console's settings as a console measured them (zelkshot calibrate)");
    settings.close();
    if (!settings) {
        err << "zelkshot calibrate: cannot write " << inputs.settings_file << "\n";
        return 1;
    }
    out << "wrote " << inputs.settings_file << ": zelkshot sim --settings " << inputs.settings_file
        << " runs with the console's measurements\n";
    return 0;
}

}  // namespace

CLI::App* add_calibrate_command(CLI::App& app, int& exit_status) {
    auto inputs = std::make_shared<CalibrateInputs>();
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
    return command;
}

}  // namespace zelkshot
