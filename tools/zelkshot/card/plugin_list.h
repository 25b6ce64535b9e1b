// The custom firmware's plugin lists, edited as text.
//
// Two conventions are in use. Per-context lists (seplugins/game.txt, vsh.txt,
// pops.txt) hold one module a line, its path and a flag:
//     ms0:/seplugins/zelkshot.prx 1
// A single list (seplugins/PLUGINS.TXT) holds the context, the path and a
// state, separated by commas:
//     game, ms0:/SEPLUGINS/zelkshot.prx, on
//
// Every edit works on the text alone and changes only our own lines: other
// lines, comments, a byte-order mark and the file's line endings stay as they
// are, byte for byte. Our line is the one whose path names our module (by
// default zelkshot.prx; the calibration module has lines of its own) in
// ms0:/seplugins, compared without regard to case as the console does. An
// edit that finds nothing to do returns the text unchanged.
//
// Only a line of ours that is on is ever ours to change: one that is off (or
// has no state) is the owner's, who turned the module off there, and stays
// as it is, byte for byte. Install adds a line that is on after it, and
// uninstall takes only the lines that are on, so removing what install added
// gives back the very bytes install found.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/plugin_facts.h"

namespace zelkshot {

enum class PluginContext { game, vsh, pops };

// The plugin's module file in ms0:/seplugins.
inline constexpr std::string_view kPluginModule =
    std::string_view(zelk_plugin::kModulePath).substr(std::string_view(zelk_plugin::kModulePath).rfind('/') + 1);

// "game", "vsh", "pops": the context's name in PLUGINS.TXT and, with ".txt",
// its per-context list.
std::string_view context_name(PluginContext context);

enum class ListChange { unchanged, added, removed };

struct EditedList {
    std::string text;
    ListChange change = ListChange::unchanged;
    std::size_t lines_removed = 0;
};

// A per-context list with our module enabled: unchanged when a line of ours
// is on, else our line is added at the end.
EditedList enable_in_context_list(std::string_view text, std::string_view module = kPluginModule);

// PLUGINS.TXT with our module enabled for `context`, likewise.
EditedList enable_in_plugins_txt(std::string_view text, PluginContext context,
                                 std::string_view module = kPluginModule);

// The list without our lines that are on. In PLUGINS.TXT, only the lines of
// `context` when one is given, else those of every context. A list whose last
// line was ours and had no line ending ends without one again, so that
// removing what install added gives back the bytes install found.
EditedList remove_from_context_list(std::string_view text, std::string_view module = kPluginModule);
EditedList remove_from_plugins_txt(std::string_view text, std::optional<PluginContext> context = std::nullopt,
                                   std::string_view module = kPluginModule);

// Whether a line of ours turns the module on (for `context` in PLUGINS.TXT).
bool enabled_in_context_list(std::string_view text, std::string_view module = kPluginModule);
bool enabled_in_plugins_txt(std::string_view text, PluginContext context, std::string_view module = kPluginModule);

}  // namespace zelkshot
