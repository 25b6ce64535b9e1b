/*
 * Adds the `calibrate install` and `calibrate uninstall` subcommands beneath `calibrate`. Install
 * checks the card root, reads the module and refuses a card that already holds a record. It then
 * makes sure seplugins/ exists, plans the vsh list edit in the list style it chose, and copies the
 * module while applying that plan. Uninstall plans the module's removal from each list and the
 * module file itself, applies it, and prints each change made. Both hand their work to
 * report_failure, which sets the exit status.
 */
#include "tools/zelkshot/calibrate/install.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/card/calibration_files.h"
#include "tools/zelkshot/card/card_options.h"
#include "tools/zelkshot/card/module_install.h"
#include "tools/zelkshot/cli/installation.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// Install fills every field; uninstall reads only ms0 and any_folder.
struct CalibrateInstallOptions {
    fs::path ms0;
    fs::path module;    // empty: default_calibration_module()
    std::string lists;  // "per-context", "plugins.txt", or empty: as the card has them
    bool any_folder = false;
};

// Copies the module to CARD/seplugins and turns its line on for the system
// menu (vsh.txt, or PLUGINS.TXT's vsh context). Throws std::runtime_error
// with the one-line reason; the card is then as it was.
void install_calibration(const CalibrateInstallOptions& inputs, std::ostream& out, std::ostream& err) {
    check_card_root(inputs.ms0, inputs.any_folder);
    const fs::path module = inputs.module.empty() ? default_calibration_module() : inputs.module;
    // The last argument is true only when --module named a file, rather than taking the default
    // module.
    const std::string module_bytes = read_module(module, ModuleKind::Calibration, !inputs.module.empty());
    // The module measures only on a card without a record, so that it never
    // writes over one: installed beside one, it would do nothing at all.
    if (const auto record = card_host_path(inputs.ms0, kCalibrationRecordPath)) {
        throw Refusal(record->string() + " holds a calibration record already, and the module measures nothing "
                      "while one is there: read it with zelkshot calibrate " + inputs.ms0.string() +
                      ", then move it off the card to measure again (or keep it, and leave the module off)");
    }

    // The seplugins folder is recorded and checked as a change first, because chosen_style and
    // ListPlan both look inside it.
    CardChanges changes;
    const fs::path seplugins = card_entry_or_new(inputs.ms0, "seplugins");
    changes.create_folder(seplugins);
    changes.check();
    // An empty `lists` keeps whichever list style the card already uses, as the field's comment
    // says.
    const ListStyle style = chosen_style(inputs.lists, seplugins, "calibrate install", err);
    ListPlan plan(seplugins);
    // It runs at the system menu, whatever the plugin's own lines say.
    if (style == ListStyle::plugins_txt) {
        plan.edit(std::string(kPluginsTxtName), [](std::string_view text) {
            return enable_in_plugins_txt(text, PluginContext::vsh, kCalibrationModuleName);
        }, true, " for vsh (" + std::string(kCalibrationModuleName) + ")");
    } else {
        plan.edit(context_list_name(PluginContext::vsh), [](std::string_view text) {
            return enable_in_context_list(text, kCalibrationModuleName);
        }, true, " (" + std::string(kCalibrationModuleName) + ")");
    }
    // The module copy and the planned list edit are applied together, after every refusal above
    // has had its chance to throw.
    copy_module_and_apply(seplugins, kCalibrationModuleName, module, module_bytes, plan, changes, out);
    out << "Boot the console to its menu once; it writes " << (seplugins / kCalibrationRecordFile).string()
        << " within about a minute. Then, with the card mounted again, read the record with zelkshot calibrate "
        << inputs.ms0.string() << " and remove the module with zelkshot calibrate uninstall --ms0 "
        << inputs.ms0.string() << ".\n";
}

// Removes the module's lines from every list and the module itself.
void uninstall_calibration(const fs::path& ms0, bool any_folder, std::ostream& out) {
    check_card_root(ms0, any_folder);
    const auto seplugins = card_entry(ms0, "seplugins");
    std::optional<fs::path> module;
    // The plan gets a folder even when the card has none, so plan.lines() can be read below in
    // both cases.
    ListPlan plan(seplugins.value_or(ms0 / "seplugins"));
    if (seplugins) {
        CardChanges changes;
        changes.create_folder(*seplugins);
        changes.check();
        module = plan_calibration_removal(plan, *seplugins, changes);
        plan.add_changes(changes);
        changes.apply();
    }
    // Each list change is printed before the module's removal line.
    for (const std::string& line : plan.lines()) {
        out << line << "\n";
    }
    if (module) {
        out << module->string() << ": removed\n";
    }
    // With no list lines and no module found, nothing was installed; only otherwise is seplugins/
    // offered to remove_if_empty.
    if (plan.lines().empty() && !module) {
        out << "the calibration module is not installed on " << ms0.string() << "\n";
    } else {
        remove_if_empty(*seplugins, out);
    }
}

}  // namespace

void add_calibrate_install_commands(CLI::App& calibrate, ExitStatus& exit_status) {
    // CLI binds options to members of this shared object, which the callback keeps alive after
    // this function returns; exit_status is captured by reference, so it must outlive command-line
    // parsing.
    auto inputs = std::make_shared<CalibrateInstallOptions>();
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

    // A second options object, so install's and uninstall's --ms0 values are stored separately.
    auto removal = std::make_shared<CalibrateInstallOptions>();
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
