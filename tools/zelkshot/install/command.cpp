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
#include <array>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/module_format.h"
#include "tools/zelkshot/calibrate/install.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/card_options.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/cli/installation.h"
#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/cli/input_error.h"
#include "tools/zelkshot/inspect/module_verdict.h"
#include "tools/zelkshot/card/plugin_list.h"
#include "tools/zelkshot/config/config_file.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPluginsTxtName = "PLUGINS.TXT";
// Far more than any plugin list; a larger file is not one.
constexpr std::size_t kMaxListBytes = 1 << 20;
constexpr std::array kAllContexts{PluginContext::game, PluginContext::vsh, PluginContext::pops};

enum class ListStyle { per_context, plugins_txt };

struct InstallInputs {
    fs::path ms0;
    std::string module;
    std::vector<std::string> contexts;  // empty: as installed, else game
    std::string lists;  // kPerContextLists, kPluginsTxtList, or empty: as the card has them
    std::string buttons;  // a combination to write to config.key, or empty: the card's settings stay
    bool any_folder = false;
};

// A failure that ends the command with its one-line message.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

namespace {

// The module's bytes, once the console would load them and it is the module
// `wanted` (a module of someone else's is the user's to judge). `chosen`:
// the user named the file, else it is the installation's own.
std::string read_module(const fs::path& module, ModuleKind wanted, bool chosen) {
    std::error_code error;
    if (!chosen && !fs::exists(module, error)) {
        throw InputError("the module " + module.string() + " that comes with zelkshot is missing; give --module FILE");
    }
    // What cannot be read, or is larger than the console's memory, is no module: refused unread.
    auto head = read_file_head(module, format::kMaxModuleFileBytes);
    if (const auto* problem = std::get_if<std::string>(&head)) {
        throw InputError(*problem);
    }
    FileHead& file = std::get<FileHead>(head);
    if (file.size > format::kMaxModuleFileBytes) {
        throw InputError(module.string() + " is " + std::to_string(file.size) +
                         " bytes, more than the console's memory: not a module file");
    }
    std::string bytes(file.bytes.begin(), file.bytes.end());
    const ModuleReport verdict = judge_module(file.bytes);
    if (!verdict.loadable()) {
        const std::size_t more = verdict.problems.size() - 1;
        throw Refusal(module.string() + " is not a module the console would load: " + verdict.problems.front() +
                      (more == 0 ? "" : " (and " + std::to_string(more) + " more: zelkshot inspect " +
                                            module.string() + " lists them)"));
    }
    if (const auto wrong = wrong_module(verdict, module.string(), wanted)) {
        throw Refusal(*wrong);
    }
    return bytes;
}

std::string change_text(const EditedList& edited) {
    switch (edited.change) {
    case ListChange::added:
        return "added our line";
    case ListChange::removed:
        return edited.lines_removed == 1 ? "removed our line"
                                         : "removed our " + std::to_string(edited.lines_removed) + " lines";
    case ListChange::unchanged:
        break;
    }
    return "unchanged";
}

// One plugin list as the command found it and as it will leave it.
struct PlannedList {
    fs::path file;
    bool existed = false;
    std::string before;
    std::string after;
};

class ListPlan {
public:
    explicit ListPlan(fs::path seplugins) : seplugins_(std::move(seplugins)) {}

    // The list named `name` as it stands after the edits planned so far.
    PlannedList& list(const std::string& name) {
        const fs::path file = card_entry_or_new(seplugins_, name);
        for (PlannedList& planned : lists_) {
            if (planned.file == file) {
                return planned;
            }
        }
        PlannedList planned;
        planned.file = file;
        std::error_code error;
        planned.existed = fs::exists(fs::symlink_status(file, error));
        if (planned.existed) {
            planned.before = read_card_file(file, kMaxListBytes);  // a folder there is refused here
        }
        planned.after = planned.before;
        lists_.push_back(std::move(planned));
        return lists_.back();
    }

    // Applies `edit` to a list; says what it did, in the command's words,
    // when it did something or when `always_say`.
    template <typename Edit>
    void edit(const std::string& name, Edit change, bool always_say, const std::string& suffix = "") {
        PlannedList& planned = list(name);
        const EditedList edited = change(planned.after);
        planned.after = edited.text;
        if (edited.change != ListChange::unchanged || always_say) {
            lines_.push_back(planned.file.string() + ": " + change_text(edited) + suffix);
        }
    }

    // The changes. A list left empty by our edits goes: it held only our
    // lines (most often install made it), and a missing list is an empty one
    // to the firmware.
    void add_changes(CardChanges& changes) const {
        for (const PlannedList& planned : lists_) {
            if (planned.after == planned.before) {
                continue;
            }
            if (planned.after.empty()) {
                changes.remove(planned.file);
            } else {
                changes.replace(planned.file, planned.after);
            }
        }
    }

    const std::vector<std::string>& lines() const { return lines_; }

private:
    fs::path seplugins_;
    std::vector<PlannedList> lists_;
    std::vector<std::string> lines_;
};

std::string context_list_name(PluginContext context) { return std::string(context_name(context)) + ".txt"; }

bool has_context_lists(const fs::path& seplugins) {
    return std::any_of(kAllContexts.begin(), kAllContexts.end(),
                       [&](PluginContext context) { return card_entry(seplugins, context_list_name(context)).has_value(); });
}

ListStyle style_on_card(const fs::path& seplugins) {
    const bool single = card_entry(seplugins, kPluginsTxtName).has_value();
    if (single && has_context_lists(seplugins)) {
        throw Refusal(seplugins.string() + " holds both PLUGINS.TXT and per-context lists (game.txt, ...); "
                                           "choose one with --lists plugins.txt or --lists per-context");
    }
    return single ? ListStyle::plugins_txt : ListStyle::per_context;
}

ListStyle chosen_style(const std::string& option, const fs::path& seplugins, std::string_view command,
                       std::ostream& err) {
    std::string lists = option;  // the option's check admits these names in any case
    std::transform(lists.begin(), lists.end(), lists.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lists.empty()) {
        return style_on_card(seplugins);
    }
    const ListStyle style = lists == kPluginsTxtList ? ListStyle::plugins_txt : ListStyle::per_context;
    const bool has_txt = card_entry(seplugins, kPluginsTxtName).has_value();
    const bool has_context = has_context_lists(seplugins);
    const bool other = style == ListStyle::plugins_txt ? has_context : has_txt;
    if (other) {
        // Whether the card held both kinds before, or this command adds the second.
        const bool had_both = has_txt && has_context;
        err << "zelkshot " << command << ": note: " << seplugins.string()
            << (had_both ? " holds" : " now holds") << " both PLUGINS.TXT and per-context lists"
            << (had_both ? "" : ", as --lists asked") << "; the firmware reads only one of them, and a later "
            << "install asks which with --lists\n";
    }
    return style;
}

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

// The calibration module's lines go from every list, of either convention,
// and its file from the card. Returns the file when it is there.
// Copies the module into seplugins/ as `name` unless the card holds it
// already, applies the planned list edits with it as one change, and says
// what was done.
void copy_module_and_apply(const fs::path& seplugins, std::string_view name, const fs::path& module,
                           const std::string& module_bytes, const ListPlan& plan,
                           CardChanges& changes, std::ostream& out) {
    const fs::path target = card_entry_or_new(seplugins, name);
    std::error_code error;
    const bool same = fs::is_regular_file(target, error) &&
                      read_card_file(target, format::kMaxModuleFileBytes) == module_bytes;
    if (!same) {
        changes.replace(target, module_bytes);
    }
    plan.add_changes(changes);
    changes.apply();

    out << target.string() << ": " << (same ? "unchanged" : "copied from " + module.string()) << "\n";
    for (const std::string& line : plan.lines()) {
        out << line << "\n";
    }
}

std::optional<fs::path> plan_calibration_removal(ListPlan& plan, const fs::path& seplugins, CardChanges& changes) {
    const std::string suffix = " (" + std::string(kCalibrationModuleName) + ")";
    if (card_entry(seplugins, kPluginsTxtName)) {
        plan.edit(std::string(kPluginsTxtName), [](std::string_view text) {
            return remove_from_plugins_txt(text, std::nullopt, kCalibrationModuleName);
        }, false, suffix);
    }
    for (const PluginContext context : kAllContexts) {
        if (card_entry(seplugins, context_list_name(context))) {
            plan.edit(context_list_name(context), [](std::string_view text) {
                return remove_from_context_list(text, kCalibrationModuleName);
            }, false, suffix);
        }
    }
    auto module = card_entry(seplugins, kCalibrationModuleName);
    if (module) {
        changes.remove(*module);
    }
    return module;
}

// With --buttons, the configuration file holding that combination and the
// folder the plugin uses now, as one of the command's changes. Returns what
// to say of the file, or nothing without --buttons.
std::optional<std::string> plan_settings(const fs::path& ms0, const fs::path& seplugins, const std::string& buttons,
                                         CardChanges& changes) {
    if (buttons.empty()) {
        return std::nullopt;
    }
    const std::uint32_t mask = std::get<std::uint32_t>(parse_combo(buttons));  // the option's check admitted it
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

void install(const InstallInputs& inputs, std::ostream& out, std::ostream& err) {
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
    std::vector<PluginContext> wanted = named_contexts(inputs.contexts);
    if (inputs.contexts.empty()) {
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

// The seplugins folder, once an uninstall has left it empty: what install
// created is removed, so the card is as it was before the install.
void remove_if_empty(const fs::path& seplugins, std::ostream& out) {
    std::error_code error;
    if (fs::is_directory(seplugins, error) && fs::is_empty(seplugins, error) && fs::remove(seplugins, error)) {
        out << seplugins.string() << ": removed, as it was left empty\n";
    }
}

void uninstall(const InstallInputs& inputs, std::ostream& out) {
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
    const std::vector<PluginContext> named = named_contexts(inputs.contexts);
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

}  // namespace

void add_install_command(CLI::App& app, int& exit_status) {
    auto inputs = std::make_shared<InstallInputs>();
    auto* install_command = app.add_subcommand(
        "install", "Copy the console module to a memory stick and enable it in the plugin lists");
    add_card_options(*install_command, inputs->ms0, inputs->any_folder);
    install_command
        ->add_option("--module", inputs->module,
                     "The module to copy (default: the installed zelkshot.prx, or the build tree's)")
        ->type_name("FILE");
    install_command
        ->add_option("--contexts", inputs->contexts,
                     "Where the plugin loads, and only there: game, vsh (system menu), pops "
                     "(default: where it loads now, or game on a first install)")
        ->delimiter(',')
        ->check(CLI::IsMember({"game", "vsh", "pops"}, CLI::ignore_case))
        ->type_name("LIST");
    add_lists_option(*install_command, inputs->lists,
                     "per-context (game.txt, vsh.txt, pops.txt) or plugins.txt "
                     "(default: the ones the card has, per-context on a card without lists)");
    install_command
        ->add_option("--buttons", inputs->buttons,
                     "Also write seplugins/config.key with this combination to hold for a screenshot, keeping "
                     "the folder (default: the card's settings stay; without a file the plugin uses CIRCLE)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                const auto parsed = parse_combo(text);
                if (const auto* problem = std::get_if<ComboError>(&parsed)) {
                    return problem->message;
                }
                if (std::get<std::uint32_t>(parsed) == 0) {
                    return "no buttons: give a combination to hold, e.g. " + std::string(kSuggestedCombo);
                }
                return trigger_refusal(std::get<std::uint32_t>(parsed)).value_or("");
            },
            ""))
        ->type_name("COMBO");
    install_command->callback([&exit_status, inputs, install_command] {
        require_card(*install_command);
        exit_status = report_failure("install", [&] { install(*inputs, std::cout, std::cerr); });
    });

    auto uninstall_inputs = std::make_shared<InstallInputs>();
    auto* uninstall_command = app.add_subcommand(
        "uninstall", "Remove our lines from the plugin lists and the module from a memory stick, and the "
                     "calibration module (zelkcal.prx) and its line with them unless --contexts is given; the "
                     "settings, the pictures and a calibration record stay");
    add_card_options(*uninstall_command, uninstall_inputs->ms0, uninstall_inputs->any_folder);
    uninstall_command
        ->add_option("--contexts", uninstall_inputs->contexts,
                     "Remove only these contexts' lines: game, vsh, pops; the module stays while a list names it "
                     "(default: all, and the module)")
        ->delimiter(',')
        ->check(CLI::IsMember({"game", "vsh", "pops"}, CLI::ignore_case))
        ->type_name("LIST");
    uninstall_command->callback([&exit_status, uninstall_inputs, uninstall_command] {
        require_card(*uninstall_command);
        exit_status = report_failure("uninstall", [&] { uninstall(*uninstall_inputs, std::cout); });
    });
}

void install_calibration(const CalibrationInstall& inputs, std::ostream& out, std::ostream& err) {
    check_card_root(inputs.ms0, inputs.any_folder);
    const fs::path module = inputs.module.empty() ? default_calibration_module() : inputs.module;
    const std::string module_bytes = read_module(module, ModuleKind::Calibration, !inputs.module.empty());

    CardChanges changes;
    const fs::path seplugins = card_entry_or_new(inputs.ms0, "seplugins");
    changes.create_folder(seplugins);
    changes.check();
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
    copy_module_and_apply(seplugins, kCalibrationModuleName, module, module_bytes, plan, changes, out);
    out << "Boot the console to its menu once; it writes " << (seplugins / kCalibrationRecordFile).string()
        << " within about a minute. Then, with the card mounted again, read the record with zelkshot calibrate "
        << inputs.ms0.string() << " and remove the module with zelkshot calibrate uninstall --ms0 "
        << inputs.ms0.string() << ".\n";
}

void uninstall_calibration(const fs::path& ms0, bool any_folder, std::ostream& out) {
    check_card_root(ms0, any_folder);
    const auto seplugins = card_entry(ms0, "seplugins");
    std::optional<fs::path> module;
    ListPlan plan(seplugins.value_or(ms0 / "seplugins"));
    if (seplugins) {
        CardChanges changes;
        changes.create_folder(*seplugins);
        changes.check();
        module = plan_calibration_removal(plan, *seplugins, changes);
        plan.add_changes(changes);
        changes.apply();
    }
    for (const std::string& line : plan.lines()) {
        out << line << "\n";
    }
    if (module) {
        out << module->string() << ": removed\n";
    }
    if (plan.lines().empty() && !module) {
        out << "the calibration module is not installed on " << ms0.string() << "\n";
    } else {
        remove_if_empty(*seplugins, out);
    }
}

}  // namespace zelkshot
