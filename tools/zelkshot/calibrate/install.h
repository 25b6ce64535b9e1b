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

#include "tools/zelkshot/cli/exit_status.h"

namespace CLI {
class App;
}

namespace zelkshot {

// Adds `install` and `uninstall` to the `calibrate` subcommand.
void add_calibrate_install_commands(CLI::App& calibrate, ExitStatus& exit_status);

}  // namespace zelkshot
