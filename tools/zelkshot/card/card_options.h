// The options every command that edits a memory stick takes, declared once:
// the card (--ms0 DIR, --any-folder) and, for the installs, which plugin
// lists to edit (--lists KIND).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace zelkshot {

// The two kinds of plugin list a card may use, as --lists names them.
inline constexpr std::string_view kPerContextLists = "per-context";
inline constexpr std::string_view kPluginsTxtList = "plugins.txt";

// The card as --ms0 DIR or as the positional CARD (one of them is needed:
// require_card), and --any-folder.
void add_card_options(CLI::App& command, std::filesystem::path& ms0, bool& any_folder);

// Refuses (CLI::ValidationError) a command line that names no card.
void require_card(const CLI::App& command);

// --lists KIND, one of the two kinds above, any case; `which` says which
// files each kind means for this command.
void add_lists_option(CLI::App& command, std::string& lists, std::string_view which);

}  // namespace zelkshot
