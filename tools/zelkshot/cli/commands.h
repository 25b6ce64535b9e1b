// The zelkshot command's subcommands. Each adds itself to the application and
// sets `exit_status` when it runs: 0 done, 1 the work failed (an unwritable
// folder, a module the console would not load, a picture not converted), 2
// bad usage or unreadable input.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace zelkshot {


// Runs `action`; a std::runtime_error it throws becomes one line on the error
// output ("zelkshot COMMAND: what") and the result 1 (2 for an InputError,
// input_error.h), else the result is 0.
int report_failure(std::string_view command, const std::function<void()>& action);

void add_sim_command(CLI::App& app, int& exit_status);
void add_config_command(CLI::App& app, int& exit_status);
void add_inspect_command(CLI::App& app, int& exit_status);
void add_install_command(CLI::App& app, int& exit_status);  // install and uninstall
void add_shots_command(CLI::App& app, int& exit_status);
// `calibrate [CARD|RECORD]`; returns the subcommand so that subcommands of
// its own can be added to it (its record reading runs only without them).
CLI::App* add_calibrate_command(CLI::App& app, int& exit_status);

// The whole command line: parses `argv` (program name first), runs the
// subcommand and returns the exit status. A bad command line prints one line,
// the reason and where the usage of the subcommand it reached is, and gives 2.
int run_command_line(int argc, char** argv);

}  // namespace zelkshot
