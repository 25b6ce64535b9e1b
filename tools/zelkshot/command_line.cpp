// The command line of zelkshot: its subcommands, errors and exit status.
#include <iostream>
#include <string>

#include "tools/zelkshot/commands.h"

namespace zelkshot {

namespace {

// The usage line of the subcommand the words reached (or of zelkshot itself).
std::string usage_of(const CLI::App& app) {
    const CLI::App* reached = &app;
    std::string name = app.get_name();
    while (!reached->get_subcommands().empty()) {
        reached = reached->get_subcommands().front();
        name += " " + reached->get_name();
    }
    return CLI::Formatter{}.make_usage(reached, name);
}

}  // namespace

int run_command_line(int argc, char** argv) {
    CLI::App app{"zelkshot: the screenshot plugin on the desktop"};
    app.require_subcommand(1);
    int exit_status = 0;
    add_sim_command(app, exit_status);
    add_config_command(app, exit_status);
    add_inspect_command(app, exit_status);
    add_install_command(app, exit_status);
    add_shots_command(app, exit_status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        std::cerr << usage_of(app);
        return 2;
    }
    return exit_status;
}

}  // namespace zelkshot
