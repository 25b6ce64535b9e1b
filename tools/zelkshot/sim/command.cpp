// `zelkshot sim`: its command line, parsed once into SimOptions (options.h)
// and checked once before the run (run.h).
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/cli/installation.h"
#include "tools/zelkshot/cli/parsed_option.h"
#include "tools/zelkshot/sim/options.h"
#include "tools/zelkshot/sim/run.h"

namespace zelkshot {

namespace {

constexpr const char* kExamples = R"(Examples:
  zelkshot sim
      the game, the card's combination held once at 1.5 s, one screenshot
  zelkshot sim --ms0 card --hold CIRCLE@1.5 --hold L+R+CIRCLE@3+0.5
  zelkshot sim --image picture.png --format 1
  zelkshot sim --module MODULE
      the console module itself, on the simulated console's emulated CPU
  zelkshot sim --size 720x480 --buffer-width 768 --hold CIRCLE@2 --seconds 5
  zelkshot sim --game-card stream --seconds 10 --hold CIRCLE@2
      a game that reads its image on the card all the time while it plays
  zelkshot sim --timeline capture.svg
      and a picture of what every thread did around each capture
  zelkshot sim --module CALIBRATION
      the calibration module, as at the console's menu: the record it writes

Prints one line per screenshot: the virtual time the file was created, its
path on the card, its size, and how long the other threads were frozen. With
the calibration module, the record it wrote and how to read it.)";

// CLI11's check for an existing file, without the word it adds to the option's name in --help.
CLI::Validator existing_file() { return CLI::Validator(CLI::ExistingFile).description(""); }

// The whole text as a number, or nothing.
template <typename Number>
std::optional<Number> number_of(const std::string& text) {
    const char* end = text.data() + text.size();
    Number value = 0;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end) {
        return std::nullopt;
    }
    return value;
}

// A number between `low` and `high`, or the plain reason why the text is
// none: "\"abc\" is not <what>: give <range>".
template <typename Number>
auto number_in(Number low, Number high, const std::string& what, const std::string& range) {
    return [=](const std::string& text) -> std::variant<Number, std::string> {
        const auto value = number_of<Number>(text);
        if (!value || !(*value >= low && *value <= high)) {
            return "\"" + text + "\" is not " + what + ": give " + range;
        }
        return *value;
    };
}

// A file name given to an option, which must not be empty.
CLI::Validator named_file() {
    return CLI::Validator([](const std::string& text) { return text.empty() ? "the file name is empty" : ""; }, "");
}

// An option that names a file, kept as given.
CLI::Option* add_file_option(CLI::App& command, const std::string& name, std::optional<std::filesystem::path>& file,
                             const std::string& description) {
    return command.add_option_function<std::string>(
        name, [&file](const std::string& text) { file = text; }, description);
}

}  // namespace

void add_sim_command(CLI::App& app, ExitStatus& exit_status) {
    auto options = std::make_shared<SimOptions>();
    auto* command = app.add_subcommand("sim", "Run the plugin in the simulated console and take screenshots");
    command
        ->add_option_function<std::string>(
            "--ms0", [options](const std::string& folder) { options->ms0 = folder; },
            "Host folder that is the memory stick (created if missing)")
        ->default_str(options->ms0.string())
        ->type_name("DIR");
    add_file_option(*command, "--module", options->module,
                    "Plugin module to load: the console module (.prx, run on an emulated CPU) or the "
                    "desktop build (.so), or the calibration module (zelkcal.prx); default: the installed "
                    "desktop build")
        ->check(named_file())  // what is wrong with the file, the run says in its own words
        ->type_name("FILE");
    add_file_option(*command, "--image", options->image, "Show this PNG picture instead of the built-in game")
        ->check(existing_file())
        ->type_name("FILE.png");
    add_parsed_option(*command, "--format", options->pixel_format, number_in(0, 3, "a pixel format", "0, 1, 2 or 3"),
                      "Pixel format of the frame buffer: 0 565, 1 5551, 2 4444, 3 8888 (default 3)")
        ->type_name("0-3");
    add_parsed_option(*command, "--size", options->size, parse_size, "Display size (default 480x272)")
        ->type_name("WxH");
    add_parsed_option(*command, "--buffer-width", options->buffer_width,
                      number_in(1, 4096, "a number of pixels", "a whole number from 1 to 4096"),
                      "Pixels per frame-buffer row (default 512, or the width rounded up to 64 if wider)")
        ->type_name("N");
    add_parsed_option(*command, "--hold", options->holds, parse_hold,
                      "Hold buttons from SECONDS of virtual time for DURATION seconds (default 0.2); "
                      "repeatable. Default: the card's combination at 1.5")
        ->type_name("COMBO@SECONDS[+DURATION]");
    add_parsed_option(*command, "--seconds", options->seconds,
                      number_in(0.000001, 3600.0, "a number of virtual seconds",
                                "decimal seconds, more than 0 and at most 3600, e.g. 5 or 2.5"),
                      "Virtual seconds to run (default: until 2 s after the last hold, and on until the last "
                      "capture is over)")
        ->type_name("N");
    add_parsed_option(*command, "--game-card", options->game_card, parse_game_card,
                      "What the built-in game does with the card: none; stream (reads its image in 32 KiB "
                      "chunks, all the time); save (writes 256 KiB in 8 KiB writes every 3 s). Its files go "
                      "to ms0:/ZELKGAME, removed after the run unless the folder was there before")
        ->type_name("none|stream|save");
    // The module's path as this installation has it (/usr/share/... from the
    // package, /usr/local/share/... from `cmake --install` to /usr/local).
    std::string examples = kExamples;
    examples.replace(examples.find("MODULE"), 6, default_console_module().string());
    examples.replace(examples.find("CALIBRATION"), 11, default_calibration_module().string());
    add_file_option(*command, "--timeline", options->timeline,
                    "Draw what every thread did around each capture into this SVG file")
        ->check(named_file())
        ->type_name("FILE.svg");
    add_parsed_option(*command, "--timeline-window", options->timeline_window, parse_time_window,
                      "Draw this stretch of virtual time instead, in milliseconds (default: one panel per "
                      "capture, from 100 ms before the game froze to 100 ms after it ran again)")
        ->type_name("FROM_MS:TO_MS");
    add_file_option(*command, "--settings", options->settings,
                    "Run with the simulated console's settings in FILE (as zelkshot calibrate writes it from "
                    "a console's measurements); a setting not in it keeps its default")
        ->check(named_file())
        ->type_name("FILE");
    command->footer(examples);
    command->callback([&exit_status, options] {
        if (const auto problem = check_options(*options)) {
            throw CLI::ValidationError(*problem);
        }
        exit_status = run_sim(*options, std::cout, std::cerr);
    });
}

}  // namespace zelkshot
