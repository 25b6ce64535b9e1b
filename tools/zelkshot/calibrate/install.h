// `zelkshot calibrate install|uninstall --ms0 CARD`: the calibration module
// (calibration/) on a memory stick, with its own line in the system menu's
// plugin list, so that it runs once when the console boots to its menu.
//
// Its line names ms0:/seplugins/zelkcal.prx, not the plugin's module, so the
// plugin's lines are never touched and either module goes without the other.
// `zelkshot uninstall` (without --contexts) removes it too. The record the
// module writes, ms0:/seplugins/zelkshot-calibration.txt, stays: it is what
// the owner sends back.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "calibration/record_path.h"

namespace zelkshot {

inline constexpr std::string_view kCalibrationModuleName = "zelkcal.prx";
// The record the module writes: its path below the card's root, and its file name.
inline constexpr std::string_view kCalibrationRecordPath = ZELK_CALIBRATION_RECORD_PATH;
inline constexpr std::string_view kCalibrationRecordOnCard = kCalibrationRecordPath.substr(kCalibrationRecordPath.find('/') + 1);
inline constexpr std::string_view kCalibrationRecordFile =
    kCalibrationRecordOnCard.substr(kCalibrationRecordOnCard.rfind('/') + 1);

struct CalibrationInstall {
    std::filesystem::path ms0;
    std::filesystem::path module;  // empty: default_calibration_module()
    std::string lists;             // "per-context", "plugins.txt", or empty: as the card has them
    bool any_folder = false;
};


// Copies the module to CARD/seplugins and turns its line on for the system
// menu (vsh.txt, or PLUGINS.TXT's vsh context). Throws std::runtime_error
// with the one-line reason; the card is then as it was.
void install_calibration(const CalibrationInstall& inputs, std::ostream& out, std::ostream& err);
// Removes the module's lines from every list and the module itself.
void uninstall_calibration(const std::filesystem::path& ms0, bool any_folder, std::ostream& out);

// Adds `install` and `uninstall` to the `calibrate` subcommand.
void add_calibrate_install_commands(CLI::App& calibrate, int& exit_status);

}  // namespace zelkshot
