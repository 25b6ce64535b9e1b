// The zelkshot command's subcommands. Each adds itself to the application and
// sets `exit_status` when it runs: 0 success, 1 a failure the user must fix
// (an unwritable folder, a broken module), 2 a usage error.
#pragma once

#include <CLI/CLI.hpp>

namespace zelkshot {

void add_sim_command(CLI::App& app, int& exit_status);
void add_config_command(CLI::App& app, int& exit_status);
void add_inspect_command(CLI::App& app, int& exit_status);
void add_install_command(CLI::App& app, int& exit_status);  // install and uninstall
void add_shots_command(CLI::App& app, int& exit_status);

// The whole command line: parses `argv` (program name first), runs the
// subcommand and returns the exit status. A bad command line prints the
// reason and the usage of the subcommand it reached, and gives 2.
int run_command_line(int argc, char** argv);

}  // namespace zelkshot
