#include "tools/zelkshot/card/card_options.h"

namespace zelkshot {

void add_card_options(CLI::App& command, std::filesystem::path& ms0, bool& any_folder) {
    command.add_flag("--any-folder", any_folder, "Use DIR even though it has neither a PSP nor a seplugins folder");
    command.add_option("--ms0", ms0, "The folder the memory stick is mounted on")->required()->type_name("DIR");
}

void add_lists_option(CLI::App& command, std::string& lists, std::string_view which) {
    command.add_option("--lists", lists, "Which plugin lists to edit: " + std::string(which))
        ->check(CLI::IsMember({std::string(kPerContextLists), std::string(kPluginsTxtList)}, CLI::ignore_case))
        ->type_name("KIND");
}

}  // namespace zelkshot
