// The one verdict on a console module file, given alike by `zelkshot inspect`,
// by `zelkshot install` before it touches a card and by `zelkshot sim` before
// it boots a module.
//
// Principle of operation: the inspector reads the file rule by rule and names
// every broken one; then the simulated console's loader places the module in
// a scratch kernel partition and links it, as the console would. A refusal of
// the loader that the inspector did not foresee is added to the report, so the
// verdict never says "loads" of a module the console refuses. A module that
// loads but imports a NID the kernel does not export is refused too: the
// console links it to a stub that stops the plugin when it is called. The
// verdict takes the module's image (sim/module_image.h), read once, which the
// loader reads as the module host does.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calibration/record_path.h"
#include "contract/plugin_facts.h"
#include "sim/module_image.h"
#include "tools/zelkshot/cli/exit_status.h"
#include "tools/zelkshot/inspect/inspect.h"

namespace zelkshot {

ModuleReport judge_module(const sim::ModuleImage& image);
// The verdict on module file bytes held in memory.
ModuleReport judge_module(std::span<const std::uint8_t> bytes);

// The names our modules give themselves in their module records.
inline constexpr std::string_view kPluginModuleRecordName = ZELK_PLUGIN_MODULE_NAME;
inline constexpr std::string_view kCalibrationModuleRecordName = ZELK_CALIBRATION_MODULE_NAME;

// Which of our modules a console module is, by the name in its record:
// the screenshot plugin, the calibration module, or neither (a module of
// someone else's, which the tools leave to the user's judgement).
enum class ModuleKind { Plugin, Calibration, Other };
ModuleKind module_kind(const ModuleReport& report);

// Why the module `report` describes, read from `file`, must not go where
// `wanted` goes (the calibration module where the plugin belongs, or the
// plugin where the calibration module does), or nothing.
std::optional<std::string> wrong_module(const ModuleReport& report, const std::string& file, ModuleKind wanted);

// `zelkshot inspect FILE`: reads, judges and prints the module at `path`.
// Returns the command's exit code: 0 when every rule holds, 1 when a rule is
// broken, 2 when the file cannot be read or cannot be a module (a folder, a
// device, more bytes than the console's memory), said in one line on `err`.
ExitStatus run_inspect(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace zelkshot
