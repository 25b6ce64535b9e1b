// The command line of zelkshot: its subcommands, errors and exit status.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/cli/commands.h"

namespace zelkshot {

namespace {

// "zelkshot" and the subcommands the words reached, e.g. "zelkshot config write".
std::string reached_name(const CLI::App& app) {
    const CLI::App* reached = &app;
    std::string name = "zelkshot";
    while (!reached->get_subcommands().empty()) {
        reached = reached->get_subcommands().front();
        name += " " + reached->get_name();
    }
    return name;
}

// What stood where a subcommand was expected, said plainly: an unknown word
// or option rather than only that a subcommand is required.
// At any level: `zelkshot config bogus` as `zelkshot bogus`.
std::string unknown_words(const CLI::App& app) {
    const CLI::App* reached = &app;
    while (!reached->get_subcommands().empty()) {
        reached = reached->get_subcommands().front();
    }
    const std::string name = reached_name(app);
    const auto choices = reached->get_subcommands([](const CLI::App*) { return true; });
    auto rest = reached->remaining();
    if (rest.empty()) {
        rest = app.remaining();
    }
    if (choices.empty() || rest.empty()) {
        return {};
    }
    const std::string word = rest.front();
    std::string names;
    for (const CLI::App* command : choices) {
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    const bool option = word.starts_with("-");
    return name + ": " + std::string(option ? "unknown option " : "unknown subcommand ") + "\"" + word +
           "\"; the subcommands are " + names;
}

// What stood on the command line where nothing more was expected: the first
// such word, an option the subcommand does not take or a word too many.
std::string unexpected_words(const CLI::App& app) {
    const CLI::App* reached = &app;
    while (!reached->get_subcommands().empty()) {
        reached = reached->get_subcommands().front();
    }
    auto rest = reached->remaining();
    if (rest.empty()) {
        rest = app.remaining(true);
    }
    if (rest.empty()) {
        return {};
    }
    const std::string& word = rest.front();
    return reached_name(app) + ": " +
           (word.starts_with("-") ? "unknown option \"" + word + "\"" : "\"" + word + "\" was not expected");
}

// The subcommands `app`'s words reached can go on with: "write, show".
std::string next_choices(const CLI::App& app) {
    const CLI::App* reached = &app;
    while (!reached->get_subcommands().empty()) {
        reached = reached->get_subcommands().front();
    }
    std::string names;
    for (const CLI::App* command : reached->get_subcommands([](const CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    return names;
}

// The parser's own words for a count that is wrong, said as the tool says
// things, with what to do: a missing subcommand, an option given twice or
// without its value. Empty for an error whose words need no rewording.
// (Read with find and sscanf: GCC 12 reports a false maybe-uninitialized
// inside <regex> under the sanitizers.)
std::string counted_words(const CLI::App& app, const CLI::ParseError& error) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
        (what == "A subcommand is required" || what.starts_with("Requires at least"))) {
        const std::string choices = next_choices(app);
        return "say what to do" + (choices.empty() ? std::string() : ": " + choices);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) {
        return {};
    }
    const std::string name = what.substr(0, what.find(": "));
    int wanted = 0;
    int given = 0;
    if (const auto at = what.find(": At Most "); at != std::string::npos &&
        std::sscanf(what.c_str() + at + 10, "%d required but received %d", &wanted, &given) == 2) {
        return name + " takes " + (wanted == 1 ? std::string("one value") : std::to_string(wanted) + " values") +
               ", and was given " + std::to_string(given) + "; give it once";
    }
    if (what.find(": At least ") != std::string::npos || what.ends_with(" missing")) {
        return name + " needs a value after it";
    }
    return {};
}

}  // namespace

int run_command_line(int argc, char** argv) {
    CLI::App app{"zelkshot: the screenshot plugin on the desktop"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zelkshot " ZELKSHOT_VERSION);
    ExitStatus exit_status = kDone;
    add_sim_command(app, exit_status);
    add_config_command(app, exit_status);
    add_inspect_command(app, exit_status);
    add_install_command(app, exit_status);
    add_shots_command(app, exit_status);
    add_calibrate_command(app, exit_status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // One line, with the subcommand the words reached and where its usage is.
        std::string problem = unknown_words(app);
        if (problem.empty() && dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            problem = unexpected_words(app);
        }
        if (problem.empty()) {
            const std::string counted = counted_words(app, error);
            problem = reached_name(app) + ": " + (counted.empty() ? std::string(error.what()) : counted);
        }
        std::cerr << problem << " (" << reached_name(app) << " --help shows the usage)\n";
        return kUnusable;
    }
    return exit_status;
}

}  // namespace zelkshot
