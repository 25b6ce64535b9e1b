// Putting a module on a card and its lines in the plugin lists, and taking
// them off: what `install`, `uninstall`, `calibrate install` and `calibrate
// uninstall` share. The edits of the lists are planned first (ListPlan) and
// then made with the module as one change (card_files.h), all or none.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/plugin_list.h"
#include "tools/zelkshot/inspect/module_verdict.h"

namespace zelkshot {

inline constexpr std::string_view kPluginsTxtName = "PLUGINS.TXT";
inline constexpr std::array kAllContexts{PluginContext::game, PluginContext::vsh, PluginContext::pops};

enum class ListStyle { per_context, plugins_txt };

// A failure that ends the command with its one-line message.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module's bytes, once the console would load them and it is the module
// `wanted` (a module of someone else's is the user's to judge). `chosen`:
// the user named the file, else it is the installation's own.
std::string read_module(const std::filesystem::path& module, ModuleKind wanted, bool chosen);

// One plugin list as the command found it and as it will leave it.
struct PlannedList {
    std::filesystem::path file;
    bool existed = false;
    std::string before;
    std::string after;
    // Begins with a UTF-16 byte-order mark: "FF FE" or "FE FF", else empty.
    std::string utf16_mark;
    // No write permission for its owner: replacing it (which its folder allows) is said.
    bool read_only = false;
};

class ListPlan {
public:
    using Edit = std::function<EditedList(std::string_view)>;

    explicit ListPlan(std::filesystem::path seplugins) : seplugins_(std::move(seplugins)) {}

    // The list named `name` as it stands after the edits planned so far.
    PlannedList& list(const std::string& name);

    // Applies `change` to a list; says what it did, in the command's words,
    // when it did something or when `always_say`. A change to a list in
    // UTF-16 is refused (Refusal): the firmware reads a list a byte a
    // character, so it would never read our line.
    void edit(const std::string& name, const Edit& change, bool always_say, const std::string& suffix = "");

    // The changes. A list left empty by our edits goes: it held only our
    // lines (most often install made it), and a missing list is an empty one
    // to the firmware.
    void add_changes(CardChanges& changes) const;

    // What the edits did, and after them what happens to each list changed:
    // removed as it was left empty, or replaced although it was read-only.
    std::vector<std::string> lines() const;

private:
    std::filesystem::path seplugins_;
    std::vector<PlannedList> lists_;
    std::vector<std::string> lines_;
};

// "game.txt", "vsh.txt", "pops.txt".
std::string context_list_name(PluginContext context);

// Whether seplugins/ holds any per-context list.
bool has_context_lists(const std::filesystem::path& seplugins);

// The lists to edit: the kind --lists names (`option`, any case), else the
// kind the card has; a note on `err` when the card then holds both kinds.
ListStyle chosen_style(const std::string& option, const std::filesystem::path& seplugins, std::string_view command,
                       std::ostream& err);

// Copies the module into seplugins/ as `name` unless the card holds it
// already, applies the planned list edits with it as one change, and says
// what was done.
void copy_module_and_apply(const std::filesystem::path& seplugins, std::string_view name,
                           const std::filesystem::path& module, const std::string& module_bytes, const ListPlan& plan,
                           CardChanges& changes, std::ostream& out);

// The calibration module's lines go from every list, of either convention,
// and its file from the card. Returns the file when it is there.
std::optional<std::filesystem::path> plan_calibration_removal(ListPlan& plan, const std::filesystem::path& seplugins,
                                                              CardChanges& changes);

// The seplugins folder, once an uninstall has left it empty: what install
// created is removed, so the card is as it was before the install.
void remove_if_empty(const std::filesystem::path& seplugins, std::ostream& out);

}  // namespace zelkshot
