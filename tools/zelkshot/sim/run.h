// `zelkshot sim`: the plugin in the simulated console, with the built-in game
// or a still picture on the screen and buttons held at given virtual times.
//
// Principle of operation: everything the user named is checked first (the
// picture, the module file, the settings on the card), so a wrong option
// leaves nothing behind. Then the console boots on a host folder that stands
// in for the memory stick and loads the plugin module, whose start routine
// runs before anything else is started; only then does the game start, as a
// game is launched after the plugins. The controller's timeline gets the
// holds and the console runs for the virtual time asked for, in slices after
// each of which the records of kernel calls and CPU turns are dropped, so a run of an hour
// needs no more memory than one of a second: the captures are followed call
// by call as they are made (report.h). A run of the default length goes
// on, a slice at a time, until the last capture is over (bounded, for a card
// that never answers). The plugin is then stopped through its module_stop
// export, as the module manager stops it, which lets a capture in progress
// finish; a module that exports no stop routine is not called, and its run
// simply ends.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>

#include "tools/zelkshot/cli/exit_status.h"
#include "tools/zelkshot/sim/options.h"

namespace sim {
class Console;
}
namespace harness {
class CaptureLog;
}

namespace zelkshot {

// Where the plugin module is: $ZELKSHOT_PLUGIN, else the installation's
// private library folder (<prefix>/lib/<triplet>/zelkshot), else the build tree's.
std::filesystem::path plugin_module_path();

// Ways for tests to reach the console of a run: `prepare` is called once the
// plugin is loaded, before the game starts; `finished` after the run, with
// the run's capture log.
struct SimHooks {
    std::function<void(sim::Console&)> prepare;
    std::function<void(sim::Console&, const harness::CaptureLog&)> finished;
};

// Runs the simulation with options check_options accepts (the command line
// checks them once, as it parses them); returns the command's exit status:
// 0 when at least one screenshot was saved and none was left incomplete on
// the card, 1 when none was saved, one was left incomplete or the run
// failed, 2 when a file or folder named in the options cannot be used.
ExitStatus run_sim(const SimOptions& options, std::ostream& out, std::ostream& err, const SimHooks& hooks = {});

}  // namespace zelkshot
