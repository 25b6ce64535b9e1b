#include "tools/zelkshot/card/card_options.h"

namespace zelkshot {

void add_card_options(CLI::App& command, std::filesystem::path& ms0, bool& any_folder) {
    command.add_flag("--any-folder", any_folder, "Use DIR even though it has neither a PSP nor a seplugins folder");
    command.add_option("--ms0", ms0, "The folder the memory stick is mounted on")->type_name("DIR");
    // Not declared as excluding --ms0: CLI11 checks that before it reports an
    // unknown option, whose value would then stand here as the card.
    command.add_option("CARD", ms0, "The same as --ms0 CARD")->type_name("CARD");
}

void require_card(const CLI::App& command) {
    const std::size_t given = command.count("--ms0") + command.count("CARD");
    if (given == 0) {
        throw CLI::ValidationError("give the folder the memory stick is mounted on, as CARD or with --ms0 DIR");
    }
    if (given > 1) {
        throw CLI::ValidationError("give the card once, as CARD or with --ms0 DIR");
    }
}

void add_lists_option(CLI::App& command, std::string& lists, std::string_view which) {
    command.add_option("--lists", lists, "Which plugin lists to edit: " + std::string(which))
        ->check(CLI::IsMember({std::string(kPerContextLists), std::string(kPluginsTxtList)}, CLI::ignore_case))
        ->type_name("KIND");
}

}  // namespace zelkshot
