// The zelkshot command's subcommands. Each adds itself to the application and
// sets `exit_status` when it runs: 0 success, 1 a failure the user must fix
// (an unwritable folder, a broken module), 2 a usage error.
#pragma once

#include <CLI/CLI.hpp>

namespace zelkshot {

void add_sim_command(CLI::App& app, int& exit_status);
void add_config_command(CLI::App& app, int& exit_status);
void add_inspect_command(CLI::App& app, int& exit_status);

}  // namespace zelkshot
