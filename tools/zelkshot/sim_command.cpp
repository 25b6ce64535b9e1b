/*
 * Registers a `sim` subcommand whose callback only sets the exit status to 1.
 */
#include "tools/zelkshot/commands.h"

namespace zelkshot {

void add_sim_command(CLI::App& app, int& exit_status) {
    auto* command = app.add_subcommand("sim", "(not yet)");
    command->callback([&exit_status] { exit_status = 1; });
}

}  // namespace zelkshot
