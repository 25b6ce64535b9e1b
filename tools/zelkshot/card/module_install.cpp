/*
 * Vets a module file and installs or removes it together with its lines in the plugin lists.
 * ListPlan keeps one PlannedList per list file, holding its text as found and as edited, so
 * successive edits of one list build on each other. Nothing is written while planning.
 * copy_module_and_apply queues the module copy and every changed list into CardChanges and applies
 * them in one apply call, then prints the plan's messages. plan_calibration_removal plans the same
 * kind of edits for the calibration module across both list conventions, and leaves the apply to
 * its caller.
 */
#include "tools/zelkshot/card/module_install.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "common/module_format.h"
#include "tools/zelkshot/card/calibration_files.h"
#include "tools/zelkshot/card/card_options.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/input_error.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// Far more than any plugin list; a larger file is not one.
constexpr std::size_t kMaxListBytes = 1 << 20;

// Only a removal reports a count, e.g. lines_removed 2 gives "removed our 2 lines"; unchanged, or
// any value outside the switch, falls through to "unchanged".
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

// Used only when --lists is empty: a card with neither PLUGINS.TXT nor a per-context list gets
// per_context, and a card holding both kinds is refused.
ListStyle style_on_card(const fs::path& seplugins) {
    const bool single = card_entry(seplugins, kPluginsTxtName).has_value();
    if (single && has_context_lists(seplugins)) {
        throw Refusal(seplugins.string() + " holds both PLUGINS.TXT and per-context lists (game.txt, ...); "
                                           "choose one with --lists plugins.txt or --lists per-context");
    }
    return single ? ListStyle::plugins_txt : ListStyle::per_context;
}

}  // namespace

// The existence check runs only for the installation's own module; a missing file named by the
// user is reported by read_file_head instead.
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
    // The size reported for the file is checked after the bounded read, so a file larger than the
    // limit is refused by its size whatever part of it was read.
    if (file.size > format::kMaxModuleFileBytes) {
        throw InputError(module.string() + " is " + std::to_string(file.size) +
                         " bytes, more than the console's memory: not a module file");
    }
    std::string bytes(file.bytes.begin(), file.bytes.end());
    const ModuleReport verdict = judge_module(file.bytes);
    if (!verdict.loadable()) {
        // Only the first problem goes into the message; with three problems it ends "(and 2 more:
        // zelkshot inspect FILE lists them)".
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

// Looks a list up by the path card_entry_or_new gives, so each file gets one entry however often
// it is asked for; the returned reference stays valid only until a later call appends a new list.
PlannedList& ListPlan::list(const std::string& name) {
    const fs::path file = card_entry_or_new(seplugins_, name);
    for (PlannedList& planned : lists_) {
        if (planned.file == file) {
            return planned;
        }
    }
    PlannedList planned;
    planned.file = file;
    std::error_code error;
    // symlink_status makes a symbolic link count as existing even when its target is missing.
    planned.existed = fs::exists(fs::symlink_status(file, error));
    if (planned.existed) {
        planned.before = read_card_file(file, kMaxListBytes);  // a folder there is refused here
        const std::string_view head = std::string_view(planned.before).substr(0, 2);
        // Only the first two bytes are checked, for either byte order; a list without such a mark
        // leaves utf16_mark empty.
        planned.utf16_mark = head == "\xFF\xFE" ? "FF FE" : head == "\xFE\xFF" ? "FE FF" : "";
        // Its mode bits, not a refused open: root may write any file.
        planned.read_only = (fs::status(file, error).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    // after starts equal to before, so a list that is never edited compares equal and is skipped
    // by lines() and add_changes.
    planned.after = planned.before;
    lists_.push_back(std::move(planned));
    return lists_.back();
}

void ListPlan::edit(const std::string& name, const Edit& change, bool always_say, const std::string& suffix) {
    PlannedList& planned = list(name);
    // The edit runs on after, not before, so a second edit of the same list sees the first one's
    // result.
    const EditedList edited = change(planned.after);
    // A UTF-16 list is refused only when this edit would change it; an edit that finds nothing to
    // do passes it.
    if (!planned.utf16_mark.empty() && edited.change != ListChange::unchanged) {
        throw Refusal(planned.file.string() + " is in UTF-16 (it begins with " + planned.utf16_mark +
                      "), which the firmware does not read: it reads a plugin list a byte a character, so it "
                      "would never see our line; save the list as plain text (ASCII or UTF-8), e.g. with iconv -f "
                      "UTF-16 -t UTF-8, then run the command again");
    }
    planned.after = edited.text;
    if (edited.change != ListChange::unchanged || always_say) {
        lines_.push_back(planned.file.string() + ": " + change_text(edited) + suffix);
    }
}

// The edit messages come first, then one note per changed list; a list that does not exist and
// stays empty equals its before and gets no note.
std::vector<std::string> ListPlan::lines() const {
    std::vector<std::string> all = lines_;
    for (const PlannedList& planned : lists_) {
        if (planned.after == planned.before) {
            continue;
        }
        if (planned.after.empty()) {
            all.push_back(planned.file.string() + ": removed, as it was left empty");
        } else if (planned.read_only) {
            all.push_back(planned.file.string() + ": replaced although it was read-only (its folder lets files be "
                          "replaced); it stays read-only");
        }
    }
    return all;
}

void ListPlan::add_changes(CardChanges& changes) const {
    for (const PlannedList& planned : lists_) {
        if (planned.after == planned.before) {
            continue;
        }
        // An empty result means the file is removed rather than written empty; every other changed
        // list is replaced whole.
        if (planned.after.empty()) {
            changes.remove(planned.file);
        } else {
            changes.replace(planned.file, planned.after);
        }
    }
}

std::string context_list_name(PluginContext context) { return std::string(context_name(context)) + ".txt"; }

bool has_context_lists(const fs::path& seplugins) {
    return std::any_of(kAllContexts.begin(), kAllContexts.end(),
                       [&](PluginContext context) { return card_entry(seplugins, context_list_name(context)).has_value(); });
}

ListStyle chosen_style(const std::string& option, const fs::path& seplugins, std::string_view command,
                       std::ostream& err) {
    // Lower-casing lets "PLUGINS.TXT" or "Per-Context" compare equal to the lower-case names.
    std::string lists = option;  // the option's check admits these names in any case
    std::transform(lists.begin(), lists.end(), lists.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lists.empty()) {
        return style_on_card(seplugins);
    }
    // Any name other than the plugins.txt one means per_context, since the option's check admits
    // only those two.
    const ListStyle style = lists == kPluginsTxtList ? ListStyle::plugins_txt : ListStyle::per_context;
    const bool has_txt = card_entry(seplugins, kPluginsTxtName).has_value();
    const bool has_context = has_context_lists(seplugins);
    // other is true when the card already holds the kind that was not chosen, e.g. --lists
    // per-context on a card holding PLUGINS.TXT.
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

void copy_module_and_apply(const fs::path& seplugins, std::string_view name, const fs::path& module,
                           const std::string& module_bytes, const ListPlan& plan,
                           CardChanges& changes, std::ostream& out) {
    const fs::path target = card_entry_or_new(seplugins, name);
    std::error_code error;
    // An identical module already on the card is not queued, so the card keeps it and the output
    // says "unchanged".
    const bool same = fs::is_regular_file(target, error) &&
                      read_card_file(target, format::kMaxModuleFileBytes) == module_bytes;
    if (!same) {
        changes.replace(target, module_bytes);
    }
    // The module copy and the list edits are queued first and then written in a single apply.
    plan.add_changes(changes);
    changes.apply();

    // Messages are printed only after apply returns, so a failing apply prints none of them.
    out << target.string() << ": " << (same ? "unchanged" : "copied from " + module.string()) << "\n";
    for (const std::string& line : plan.lines()) {
        out << line << "\n";
    }
}

// Every list present on the card is edited, in both conventions, and PLUGINS.TXT with no context,
// so lines of every context go; always_say is false, so lists holding no such line stay silent.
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
    // The module's removal is only queued here; the caller applies the changes.
    if (module) {
        changes.remove(*module);
    }
    return module;
}

void remove_if_empty(const fs::path& seplugins, std::ostream& out) {
    std::error_code error;
    // The short-circuit removes only a folder that exists and is empty; every failure lands in
    // error instead of throwing, and the message is printed only when remove succeeds.
    if (fs::is_directory(seplugins, error) && fs::is_empty(seplugins, error) && fs::remove(seplugins, error)) {
        out << seplugins.string() << ": removed, as it was left empty\n";
    }
}

}  // namespace zelkshot
