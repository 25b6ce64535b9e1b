// `zelkshot install|uninstall --ms0 DIR`: the console module on a mounted
// memory stick, and our lines in the custom firmware's plugin lists.
//
// A command first works out every file it will change and checks each one
// (card_files.h), then makes the changes: the module before the lists on
// install, so that no list ever names a module that is not there, and the
// other way on uninstall. A failure midway undoes what was done. A file that
// needs no change is not written at all, so a second run changes nothing.
// The module is judged by the same verdict as `zelkshot inspect` before the
// card is touched: a kernel plugin the console cannot load can stop it from
// booting.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/card_options.h"
#include "tools/zelkshot/card/module_install.h"
#include "tools/zelkshot/card/plugin_list.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/cli/installation.h"
#include "tools/zelkshot/cli/parsed_option.h"
#include "tools/zelkshot/card/config_file.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

struct InstallOptions {
    fs::path ms0;
    std::string module;
    std::vector<PluginContext> contexts;  // each once; none: as installed, else game
    std::string lists;  // kPerContextLists, kPluginsTxtList, or empty: as the card has them
    std::optional<std::uint32_t> buttons;  // a combination to write to config.key, or none: the card's settings stay
    bool any_folder = false;
};

// The contexts named on the command line, each once, in the order given.
std::vector<PluginContext> named_contexts(const std::vector<std::string>& names) {
    std::vector<PluginContext> contexts;
    for (std::string name : names) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        const auto found = std::find_if(kAllContexts.begin(), kAllContexts.end(),
                                        [&](PluginContext context) { return context_name(context) == name; });
        // The option's check admits only these names, in any letter case.
        if (found != kAllContexts.end() && std::find(contexts.begin(), contexts.end(), *found) == contexts.end()) {
            contexts.push_back(*found);
        }
    }
    return contexts;
}

bool enabled_in(ListPlan& plan, ListStyle style, PluginContext context) {
    return style == ListStyle::plugins_txt
               ? enabled_in_plugins_txt(plan.list(std::string(kPluginsTxtName)).after, context)
               : enabled_in_context_list(plan.list(context_list_name(context)).after);
}

// With --buttons, the configuration file holding that combination and the
// folder the plugin uses now, as one of the command's changes. Returns what
// to say of the file, or nothing without --buttons.
std::optional<std::string> plan_settings(const fs::path& ms0, const fs::path& seplugins,
                                         std::optional<std::uint32_t> buttons, CardChanges& changes) {
    if (!buttons) {
        return std::nullopt;
    }
    const std::uint32_t mask = *buttons;
    const Settings settings{mask, read_card_settings(ms0).settings.folder};
    const std::vector<std::uint8_t> encoded = encode_config(settings);
    const std::string bytes(encoded.begin(), encoded.end());
    const fs::path file = card_entry_or_new(seplugins, "config.key");
    std::error_code error;
    if (fs::is_regular_file(file, error) && fs::file_size(file, error) == bytes.size() &&
        read_card_file(file, bytes.size()) == bytes) {
        return file.string() + ": unchanged";
    }
    changes.replace(file, bytes);
    return file.string() + ": written: buttons " + format_combo(mask) + ", folder " + printable(settings.folder);
}

// Which combination the plugin will answer on the card, and what is wrong
// with the settings there; above all a single button games use, which the
// plugin's built-in CIRCLE is.
void report_trigger(const fs::path& ms0, std::ostream& out, std::ostream& err) {
    const CardSettings card = read_card_settings(ms0);
    out << "buttons: " << format_combo(card.settings.mask);
    if (card.from_file) {
        out << " (from " << card.file->string() << ")\n";
    } else if (card.problem) {
        out << " (the plugin's built-in combination: it cannot read " << card.file->string() << ")\n";
    } else {
        out << " (the plugin's built-in combination: the card has no seplugins/config.key)\n";
    }
    std::vector<std::string> warnings = settings_warnings(card.settings);
    if (const auto warning = game_button_warning(card.settings.mask)) {
        warnings.push_back(*warning + ", with zelkshot install --buttons COMBO (or zelkshot config write)");
    }
    for (const std::string& warning : warnings) {
        err << "zelkshot install: warning: " << warning << "\n";
    }
}

void install(const InstallOptions& inputs, std::ostream& out, std::ostream& err) {
    const fs::path ms0 = inputs.ms0;
    check_card_root(ms0, inputs.any_folder);
    const fs::path module = inputs.module.empty() ? default_console_module() : fs::path(inputs.module);
    const std::string module_bytes = read_module(module, ModuleKind::Plugin, !inputs.module.empty());

    CardChanges changes;
    const fs::path seplugins = card_entry_or_new(ms0, "seplugins");
    changes.create_folder(seplugins);
    changes.check();  // a file named seplugins is refused before anything is read below it
    const ListStyle style = chosen_style(inputs.lists, seplugins, "install", err);
    const bool single = style == ListStyle::plugins_txt;
    ListPlan plan(seplugins);

    // Without --contexts the contexts stay as installed; a first install is for games.
    std::vector<PluginContext> wanted = inputs.contexts;
    if (wanted.empty()) {
        std::copy_if(kAllContexts.begin(), kAllContexts.end(), std::back_inserter(wanted),
                     [&](PluginContext context) { return enabled_in(plan, style, context); });
        if (wanted.empty()) {
            wanted.push_back(PluginContext::game);
        }
    }
    for (const PluginContext context : kAllContexts) {
        const bool on = std::find(wanted.begin(), wanted.end(), context) != wanted.end();
        const std::string name(context_name(context));
        if (single) {
            plan.edit(std::string(kPluginsTxtName), [&](std::string_view text) {
                return on ? enable_in_plugins_txt(text, context) : remove_from_plugins_txt(text, context);
            }, on, " for " + name);
        } else if (on) {
            plan.edit(context_list_name(context), [](std::string_view text) { return enable_in_context_list(text); },
                      true);
        } else if (card_entry(seplugins, context_list_name(context))) {
            plan.edit(context_list_name(context), [](std::string_view text) { return remove_from_context_list(text); },
                      false);
        }
    }

    const std::optional<std::string> settings = plan_settings(ms0, seplugins, inputs.buttons, changes);
    copy_module_and_apply(seplugins, kPluginModule, module, module_bytes, plan, changes, out);
    if (settings) {
        out << *settings << "\n";
    }
    report_trigger(ms0, out, err);
}

void uninstall(const InstallOptions& inputs, std::ostream& out) {
    const fs::path ms0 = inputs.ms0;
    check_card_root(ms0, inputs.any_folder);
    const auto seplugins = card_entry(ms0, "seplugins");
    if (!seplugins) {
        out << "zelkshot is not installed on " << ms0.string() << "\n";
        return;
    }
    CardChanges changes;
    changes.create_folder(*seplugins);
    changes.check();
    ListPlan plan(*seplugins);
    const std::vector<PluginContext>& named = inputs.contexts;
    const std::vector<PluginContext> contexts = named.empty() ? std::vector(kAllContexts.begin(), kAllContexts.end()) : named;
    // Our lines of either convention, wherever they are.
    for (const PluginContext context : contexts) {
        if (card_entry(*seplugins, kPluginsTxtName)) {
            plan.edit(std::string(kPluginsTxtName),
                      [context](std::string_view text) { return remove_from_plugins_txt(text, context); }, false,
                      " for " + std::string(context_name(context)));
        }
        if (card_entry(*seplugins, context_list_name(context))) {
            plan.edit(context_list_name(context), [](std::string_view text) { return remove_from_context_list(text); },
                      false);
        }
    }
    // Uninstalling everything takes the calibration module along.
    const bool calibration_goes = named.empty();
    std::optional<fs::path> calibration_module;
    if (calibration_goes) {
        calibration_module = plan_calibration_removal(plan, *seplugins, changes);
    }
    // The module goes with the last line that names it.
    const bool still_named =
        (card_entry(*seplugins, kPluginsTxtName) &&
         remove_from_plugins_txt(plan.list(std::string(kPluginsTxtName)).after).change == ListChange::removed) ||
        std::any_of(kAllContexts.begin(), kAllContexts.end(), [&](PluginContext context) {
            return card_entry(*seplugins, context_list_name(context)) &&
                   remove_from_context_list(plan.list(context_list_name(context)).after).change == ListChange::removed;
        });
    const auto module = card_entry(*seplugins, kPluginModule);
    if (module && !still_named) {
        changes.remove(*module);
    }
    plan.add_changes(changes);
    changes.apply();

    for (const std::string& line : plan.lines()) {
        out << line << "\n";
    }
    if (module && !still_named) {
        out << module->string() << ": removed\n";
    }
    if (calibration_module) {
        out << calibration_module->string() << ": removed\n";
    }
    if (plan.lines().empty() && !(module && !still_named) && !calibration_module) {
        out << "zelkshot is not installed on " << ms0.string() << "\n";
    } else {
        remove_if_empty(*seplugins, out);
    }
}

// --contexts LIST: the contexts, any case, each once (named_contexts); its
// check admits only their names.
void add_contexts_option(CLI::App& command, std::vector<PluginContext>& contexts, const std::string& description) {
    command
        .add_option_function<std::vector<std::string>>(
            "--contexts", [&contexts](const std::vector<std::string>& names) { contexts = named_contexts(names); },
            description)
        ->delimiter(',')
        ->check(CLI::IsMember({"game", "vsh", "pops"}, CLI::ignore_case))
        ->type_name("LIST");
}

// A combination to hold for a screenshot, or why the plugin would not take it.
std::variant<std::uint32_t, std::string> parse_install_buttons(const std::string& text) {
    const auto parsed = parse_combo(text);
    if (const auto* problem = std::get_if<ComboError>(&parsed)) {
        return problem->message;
    }
    const std::uint32_t mask = std::get<std::uint32_t>(parsed);
    if (mask == 0) {
        return "no buttons: give a combination to hold, e.g. " + std::string(kSuggestedCombo);
    }
    if (auto refusal = trigger_refusal(mask)) {
        return *refusal;
    }
    return mask;
}

}  // namespace

void add_install_command(CLI::App& app, ExitStatus& exit_status) {
    auto inputs = std::make_shared<InstallOptions>();
    auto* install_command = app.add_subcommand(
        "install", "Copy the console module to a memory stick and enable it in the plugin lists");
    add_card_options(*install_command, inputs->ms0, inputs->any_folder);
    install_command
        ->add_option("--module", inputs->module,
                     "The module to copy (default: the installed zelkshot.prx, or the build tree's)")
        ->type_name("FILE");
    add_contexts_option(*install_command, inputs->contexts,
                        "Where the plugin loads, and only there: game, vsh (system menu), pops "
                        "(default: where it loads now, or game on a first install)");
    add_lists_option(*install_command, inputs->lists,
                     "per-context (game.txt, vsh.txt, pops.txt) or plugins.txt "
                     "(default: the ones the card has, per-context on a card without lists)");
    add_parsed_option(*install_command, "--buttons", inputs->buttons, parse_install_buttons,
                      "Also write seplugins/config.key with this combination to hold for a screenshot, keeping "
                      "the folder (default: the card's settings stay; without a file the plugin uses CIRCLE)")
        ->type_name("COMBO");
    install_command->callback([&exit_status, inputs, install_command] {
        require_card(*install_command);
        exit_status = report_failure("install", [&] { install(*inputs, std::cout, std::cerr); });
    });

    auto uninstall_inputs = std::make_shared<InstallOptions>();
    auto* uninstall_command = app.add_subcommand(
        "uninstall", "Remove our lines from the plugin lists and the module from a memory stick, and the "
                     "calibration module (zelkcal.prx) and its line with them unless --contexts is given; the "
                     "settings, the pictures and a calibration record stay");
    add_card_options(*uninstall_command, uninstall_inputs->ms0, uninstall_inputs->any_folder);
    add_contexts_option(*uninstall_command, uninstall_inputs->contexts,
                        "Remove only these contexts' lines: game, vsh, pops; the module stays while a list names it "
                        "(default: all, and the module)");
    uninstall_command->callback([&exit_status, uninstall_inputs, uninstall_command] {
        require_card(*uninstall_command);
        exit_status = report_failure("uninstall", [&] { uninstall(*uninstall_inputs, std::cout); });
    });
}

}  // namespace zelkshot
