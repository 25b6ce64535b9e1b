// `zelkshot inspect`: checks a console module file against the loader's rules.
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/inspect/module_verdict.h"

namespace zelkshot {

void add_inspect_command(CLI::App& app, ExitStatus& exit_status) {
    // Shared with the callback, which runs after parsing has filled it.
    auto path = std::make_shared<std::string>();
    auto* command = app.add_subcommand(
        "inspect", "Describe a console module file (.prx) and check it against the console loader's rules");
    command->add_option("FILE", *path, "The module file")->required()->type_name("FILE.prx");
    command->footer(
        "Exit status: 0 when every rule holds, 1 when a rule is broken, 2 when the file cannot be read.");
    // Runs only when inspect was the subcommand given. The exit status is whatever run_inspect
    // returns.
    command->callback([&exit_status, path] { exit_status = run_inspect(*path, std::cout, std::cerr); });
}

}  // namespace zelkshot
