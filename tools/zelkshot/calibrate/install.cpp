// The command line of `zelkshot calibrate install|uninstall`; the work is in
// install/command.cpp, beside the plugin's own install, whose list editing it shares.
#include "tools/zelkshot/calibrate/install.h"

#include <iostream>
#include <memory>

#include "tools/zelkshot/card/card_options.h"
#include "tools/zelkshot/cli/commands.h"

namespace zelkshot {

void add_calibrate_install_commands(CLI::App& calibrate, int& exit_status) {
    auto inputs = std::make_shared<CalibrationInstall>();
    auto* install = calibrate.add_subcommand(
        "install", "Copy the calibration module to a memory stick; it runs once when the console boots to its menu");
    add_card_options(*install, inputs->ms0, inputs->any_folder);
    install->add_option("--module", inputs->module, "The module to copy (default: the installed zelkcal.prx)")
        ->type_name("FILE");
    add_lists_option(*install, inputs->lists, "per-context (vsh.txt) or plugins.txt (default: the ones the card has)");
    install->callback([&exit_status, inputs, install] {
        require_card(*install);
        exit_status = report_failure("calibrate install", [&] { install_calibration(*inputs, std::cout, std::cerr); });
    });

    auto removal = std::make_shared<CalibrationInstall>();
    auto* uninstall = calibrate.add_subcommand(
        "uninstall", "Remove the calibration module and its line; the record it wrote stays");
    add_card_options(*uninstall, removal->ms0, removal->any_folder);
    uninstall->callback([&exit_status, removal, uninstall] {
        require_card(*uninstall);
        exit_status = report_failure("calibrate uninstall",
                                     [&] { uninstall_calibration(removal->ms0, removal->any_folder, std::cout); });
    });
}

}  // namespace zelkshot
