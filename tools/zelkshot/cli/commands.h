// The zelkshot command's subcommands, the one list the command line knows
// them by. Each adds itself to the application and sets `exit_status`
// (exit_status.h) when it runs.
#pragma once

#include "tools/zelkshot/cli/exit_status.h"

namespace CLI {
class App;
}

namespace zelkshot {

void add_sim_command(CLI::App& app, ExitStatus& exit_status);
void add_config_command(CLI::App& app, ExitStatus& exit_status);
void add_inspect_command(CLI::App& app, ExitStatus& exit_status);
void add_install_command(CLI::App& app, ExitStatus& exit_status);  // install and uninstall
void add_shots_command(CLI::App& app, ExitStatus& exit_status);
// `calibrate [CARD|RECORD]`, with its own `install` and `uninstall`.
void add_calibrate_command(CLI::App& app, ExitStatus& exit_status);

// The whole command line: parses `argv` (program name first), runs the
// subcommand and returns the exit status. A bad command line prints one line,
// the reason and where the usage of the subcommand it reached is, and gives 2.
int run_command_line(int argc, char** argv);

}  // namespace zelkshot
