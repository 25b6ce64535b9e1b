// zelkshot: runs the screenshot plugin in the simulated console, writes and
// reads its configuration file, and inspects the console module.
#include <iostream>

#include "tools/zelkshot/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"zelkshot: the screenshot plugin on the desktop"};
    app.require_subcommand(1);
    int exit_status = 0;
    zelkshot::add_sim_command(app, exit_status);
    zelkshot::add_config_command(app, exit_status);
    zelkshot::add_inspect_command(app, exit_status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return 2;
    }
    return exit_status;
}
