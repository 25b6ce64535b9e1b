// `zelkshot install|uninstall --ms0 DIR`: the console module on a mounted
// memory stick, and our lines in the custom firmware's plugin lists.
//
// Installing copies the module first and edits the lists after, so that no
// list ever names a module that is not there; uninstalling goes the other
// way. Every file is replaced whole (card_files.h), and a file that needs no
// change is not written at all, so a second run changes nothing.
#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zelkshot/card_files.h"
#include "tools/zelkshot/commands.h"
#include "tools/zelkshot/plugin_list.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModuleName = "zelkshot.prx";
constexpr std::string_view kPluginsTxtName = "PLUGINS.TXT";
// Far more than any plugin list; a larger file is not one.
constexpr std::size_t kMaxListBytes = 1 << 20;
constexpr std::size_t kMaxModuleBytes = 16 << 20;
constexpr std::array kAllContexts{PluginContext::game, PluginContext::vsh, PluginContext::pops};

enum class ListStyle { per_context, plugins_txt };
constexpr std::string_view kPerContext = "per-context";
constexpr std::string_view kPluginsTxt = "plugins.txt";

struct InstallInputs {
    std::string ms0;
    std::string module;
    std::vector<std::string> contexts{"game"};
    std::string lists;  // kPerContext, kPluginsTxt, or empty: as the card has them
    bool any_folder = false;
};

// A failure that ends the command with its one-line message.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module next to the installed command, else the build tree's.
fs::path default_module() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = program.parent_path().parent_path() / "share" / "zelkshot" / kModuleName;
        if (fs::exists(installed, error)) {
            return installed;
        }
    }
    return ZELKSHOT_BUILD_MODULE;
}

// The module's bytes, once they look like a console module (an ELF file of
// the relocatable module type).
std::string read_module(const fs::path& module) {
    std::error_code error;
    if (!fs::exists(module, error)) {
        throw Refusal("the module " + module.string() + " is missing; give --module FILE");
    }
    std::string bytes = read_card_file(module, kMaxModuleBytes);
    const bool elf = bytes.size() > 18 && bytes.starts_with("\x7f" "ELF");
    if (!elf || static_cast<unsigned char>(bytes[16]) != 0xA0 || static_cast<unsigned char>(bytes[17]) != 0xFF) {
        throw Refusal(module.string() + " is not a console module (zelkshot.prx)");
    }
    return bytes;
}

// Refuses a folder that is not a mounted card's root, unless asked not to.
void check_card(const fs::path& ms0, bool any_folder) {
    std::error_code error;
    if (!fs::is_directory(ms0, error)) {
        throw Refusal(ms0.string() + " is not a folder; give the folder the memory stick is mounted on");
    }
    if (!any_folder && !card_entry(ms0, "PSP") && !card_entry(ms0, "seplugins")) {
        throw Refusal(ms0.string() + " has neither a PSP nor a seplugins folder, so it does not look like a memory "
                                     "stick; give --any-folder to use it all the same");
    }
}

std::string_view change_text(ListChange change) {
    switch (change) {
    case ListChange::added:
        return "added our line";
    case ListChange::enabled:
        return "turned our line on";
    case ListChange::removed:
        return "removed our line";
    case ListChange::unchanged:
        break;
    }
    return "unchanged";
}

// Reads `file` (empty when missing), applies `edit` and writes the result back
// when it differs; returns what happened.
template <typename Edit>
ListChange edit_list(const fs::path& file, Edit edit) {
    std::error_code error;
    const std::string before = fs::exists(file, error) ? read_card_file(file, kMaxListBytes) : std::string{};
    EditedList after = edit(before);
    if (after.text != before) {
        replace_card_file(file, after.text);
    }
    return after.change;
}

ListStyle style_on_card(const fs::path& seplugins) {
    const bool single = card_entry(seplugins, kPluginsTxtName).has_value();
    const bool per_context = std::any_of(kAllContexts.begin(), kAllContexts.end(), [&](PluginContext context) {
        return card_entry(seplugins, std::string(context_name(context)) + ".txt").has_value();
    });
    if (single && per_context) {
        throw Refusal(seplugins.string() + " holds both PLUGINS.TXT and per-context lists (game.txt, ...); "
                                           "choose one with --lists plugins.txt or --lists per-context");
    }
    return single ? ListStyle::plugins_txt : ListStyle::per_context;
}

PluginContext context_named(const std::string& name) {
    const auto found = std::find_if(kAllContexts.begin(), kAllContexts.end(),
                                    [&](PluginContext context) { return context_name(context) == name; });
    return *found;  // the option's check admits only these names
}

void install(const InstallInputs& inputs, std::ostream& out) {
    const fs::path ms0 = inputs.ms0;
    check_card(ms0, inputs.any_folder);
    const fs::path module = inputs.module.empty() ? default_module() : fs::path(inputs.module);
    const std::string module_bytes = read_module(module);

    const fs::path seplugins = card_entry_or_new(ms0, "seplugins");
    std::error_code error;
    fs::create_directory(seplugins, error);
    if (error) {
        throw Refusal("cannot create " + seplugins.string() + ": " + error.message());
    }
    std::string lists = inputs.lists;  // the option's check admits these names in any case
    std::transform(lists.begin(), lists.end(), lists.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const ListStyle style = lists.empty()             ? style_on_card(seplugins)
                            : lists == kPluginsTxt ? ListStyle::plugins_txt
                                                   : ListStyle::per_context;

    const fs::path target = card_entry_or_new(seplugins, kModuleName);
    const bool same = fs::exists(target, error) && read_card_file(target, kMaxModuleBytes) == module_bytes;
    if (!same) {
        replace_card_file(target, module_bytes);
    }
    out << target.string() << ": " << (same ? "unchanged" : "copied from " + module.string()) << "\n";

    for (const std::string& name : inputs.contexts) {
        const PluginContext context = context_named(name);
        const bool single = style == ListStyle::plugins_txt;
        const fs::path list = card_entry_or_new(seplugins, single ? std::string(kPluginsTxtName) : name + ".txt");
        const ListChange change =
            single ? edit_list(list, [context](std::string_view text) { return enable_in_plugins_txt(text, context); })
                   : edit_list(list, enable_in_context_list);
        out << list.string() << ": " << change_text(change) << (single ? " for " + name : "") << "\n";
    }
}

void uninstall(const InstallInputs& inputs, std::ostream& out) {
    const fs::path ms0 = inputs.ms0;
    check_card(ms0, inputs.any_folder);
    const auto seplugins = card_entry(ms0, "seplugins");
    bool found = false;
    // Our lines of either convention, wherever they are.
    const auto remove_lines = [&](const std::string& name, EditedList (*edit)(std::string_view)) {
        if (const auto list = seplugins ? card_entry(*seplugins, name) : std::nullopt) {
            if (edit_list(*list, edit) == ListChange::removed) {
                out << list->string() << ": " << change_text(ListChange::removed) << "\n";
                found = true;
            }
        }
    };
    remove_lines(std::string(kPluginsTxtName), remove_from_plugins_txt);
    for (const PluginContext context : kAllContexts) {
        remove_lines(std::string(context_name(context)) + ".txt", remove_from_context_list);
    }
    if (const auto module = seplugins ? card_entry(*seplugins, kModuleName) : std::nullopt) {
        std::error_code error;
        if (!fs::remove(*module, error) || error) {
            throw Refusal("cannot remove " + module->string() + ": " + error.message());
        }
        out << module->string() << ": removed\n";
        found = true;
    }
    if (!found) {
        out << "zelkshot is not installed on " << ms0.string() << "\n";
    }
}

// Runs `action` and turns a failure into its one line and exit status 1.
template <typename Action>
int reported(std::string_view command, Action action) {
    try {
        action();
        return 0;
    } catch (const std::runtime_error& failure) {
        std::cerr << "zelkshot " << command << ": " << failure.what() << "\n";
        return 1;
    }
}

void add_card_options(CLI::App& command, InstallInputs& inputs) {
    command.add_flag("--any-folder", inputs.any_folder,
                     "Use DIR even though it has neither a PSP nor a seplugins folder");
    command.add_option("--ms0", inputs.ms0, "The folder the memory stick is mounted on")
        ->required()
        ->type_name("DIR");
}

}  // namespace

void add_install_command(CLI::App& app, int& exit_status) {
    auto inputs = std::make_shared<InstallInputs>();
    auto* install_command = app.add_subcommand(
        "install", "Copy the console module to a memory stick and enable it in the plugin lists");
    add_card_options(*install_command, *inputs);
    install_command
        ->add_option("--module", inputs->module,
                     "The module to copy (default: the installed zelkshot.prx, or the build tree's)")
        ->type_name("FILE");
    install_command
        ->add_option("--contexts", inputs->contexts, "Where the plugin loads: game, vsh (system menu), pops")
        ->delimiter(',')
        ->check(CLI::IsMember({"game", "vsh", "pops"}))
        ->capture_default_str()
        ->type_name("LIST");
    install_command
        ->add_option("--lists", inputs->lists,
                     "Which plugin lists to edit: per-context (game.txt, vsh.txt, pops.txt) or plugins.txt "
                     "(default: the ones the card has, per-context on a card without lists)")
        ->check(CLI::IsMember({std::string(kPerContext), std::string(kPluginsTxt)}, CLI::ignore_case))
        ->type_name("KIND");
    install_command->callback([&exit_status, inputs] {
        exit_status = reported("install", [&] { install(*inputs, std::cout); });
    });

    auto uninstall_inputs = std::make_shared<InstallInputs>();
    auto* uninstall_command = app.add_subcommand(
        "uninstall", "Remove our lines from the plugin lists and the module from a memory stick; "
                     "the settings and the pictures stay");
    add_card_options(*uninstall_command, *uninstall_inputs);
    uninstall_command->callback([&exit_status, uninstall_inputs] {
        exit_status = reported("uninstall", [&] { uninstall(*uninstall_inputs, std::cout); });
    });
}

}  // namespace zelkshot
