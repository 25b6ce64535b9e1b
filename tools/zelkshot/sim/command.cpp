// `zelkshot sim`: command-line options of the simulation (see run.h).
#include <charconv>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelkshot/card/calibrate_install.h"
#include "tools/zelkshot/cli/commands.h"
#include "tools/zelkshot/cli/installation.h"
#include "tools/zelkshot/sim/options.h"
#include "tools/zelkshot/sim/run.h"

namespace zelkshot {

namespace {

// The --help footer of sim. MODULE and CALIBRATION are replaced with this installation's module
// paths, so each must stay in the text: replace at npos throws std::out_of_range.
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

// A check that reports what `parse` finds wrong with an option's text.
template <typename Parse>
CLI::Validator text_check(Parse parse) {
    // parse returns a variant whose std::string alternative is the error, and an empty string
    // tells CLI11 the text passed. to_options calls the same parse functions again, which is why
    // its std::get calls find the value.
    return CLI::Validator(
        [parse](std::string& text) {
            const auto parsed = parse(text);
            const auto* problem = std::get_if<std::string>(&parsed);
            return problem != nullptr ? *problem : std::string{};
        },
        "");
}

// The whole text as a number (a whole one when `whole`), or nothing.
std::optional<double> number_of(const std::string& text, bool whole) {
    // from_chars must consume the whole text: "5s" parses 5 but leaves ptr short of end, and an
    // empty or out-of-range text gives an error, so each of these yields nothing.
    const char* end = text.data() + text.size();
    double value = 0;
    std::from_chars_result result{};
    if (whole) {
        long long number = 0;
        // A whole number is read as long long, so "2.5" stops at the dot and is refused by the end
        // check instead of being truncated.
        result = std::from_chars(text.data(), end, number);
        value = static_cast<double>(number);
    } else {
        // std::from_chars accepts no leading '+' or whitespace, so " 5" and "+5" are refused.
        result = std::from_chars(text.data(), end, value);
    }
    if (text.empty() || result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// A number between `low` and `high`, or the plain reason why the text is
// none: "\"abc\" is not <what>: give <range>".
CLI::Validator number_check(double low, double high, bool whole, const std::string& what, const std::string& range) {
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            const auto value = number_of(text, whole);
            // The negated comparison refuses a NaN too, which fails every comparison; "7" for
            // --format gives "\"7\" is not a pixel format: give 0, 1, 2 or 3".
            if (!value || !(*value >= low && *value <= high)) {
                return "\"" + text + "\" is not " + what + ": give " + range;
            }
            return {};
        },
        "");
}

// A file name given to an option, which must not be empty.
CLI::Validator named_file() {
    // Only an empty name is refused; whether the file exists or can be written is left to the run.
    return CLI::Validator([](const std::string& text) { return text.empty() ? "the file name is empty" : ""; }, "");
}

// The option texts as CLI11 stores them. A field whose default cannot be told apart from a given
// value is copied into SimOptions only when command.count shows the option was given.
struct SimInputs {
    std::string ms0 = "ms0";
    std::string module;
    std::string image;
    // Copied unconditionally, so this default must match SimOptions' own.
    int pixel_format = 3;
    std::string size;
    // 0 is outside --buffer-width's accepted 1 to 4096, so it never reaches SimOptions unless the
    // option was given.
    int buffer_width = 0;
    std::vector<std::string> holds;
    double seconds = 0;
    std::string game_card = "none";
    std::string timeline;
    std::string timeline_window;
    std::string settings;
};

// Each given option already passed its own check; the rules that involve several options are left
// to check_options.
SimOptions to_options(const SimInputs& inputs, const CLI::App& command) {
    SimOptions options;
    options.ms0 = inputs.ms0;
    if (!inputs.module.empty()) {
        options.module = inputs.module;
    }
    if (!inputs.image.empty()) {
        options.image = inputs.image;
    }
    options.pixel_format = inputs.pixel_format;
    // When --size is absent, options.size stays unset and display_size falls back to its default.
    if (command.count("--size") != 0) {
        options.size = std::get<DisplaySize>(parse_size(inputs.size));
    }
    if (command.count("--buffer-width") != 0) {
        options.buffer_width = inputs.buffer_width;
    }
    // Each --hold is parsed again in the order given; an empty list lets holds_to_run fall back to
    // the card's combination.
    for (const auto& hold : inputs.holds) {
        options.holds.push_back(std::get<Hold>(parse_hold(hold)));
    }
    if (command.count("--seconds") != 0) {
        options.seconds = inputs.seconds;
    }
    // Parsed even when --game-card is absent, since its text then defaults to "none", which
    // parses.
    options.game_card = std::get<harness::GameCard>(parse_game_card(inputs.game_card));
    if (command.count("--timeline") != 0) {
        options.timeline = inputs.timeline;
    }
    if (command.count("--timeline-window") != 0) {
        options.timeline_window = std::get<TimeWindow>(parse_time_window(inputs.timeline_window));
    }
    if (command.count("--settings") != 0) {
        options.settings = inputs.settings;
    }
    return options;
}

}  // namespace

// inputs is shared with the callback, which runs during parsing after this function has returned;
// exit_status is captured by reference, so it must outlive the parse.
void add_sim_command(CLI::App& app, int& exit_status) {
    auto inputs = std::make_shared<SimInputs>();
    auto* command = app.add_subcommand("sim", "Run the plugin in the simulated console and take screenshots");
    command->add_option("--ms0", inputs->ms0, "Host folder that is the memory stick (created if missing)")
        ->capture_default_str()
        ->type_name("DIR");
    command->add_option("--module", inputs->module,
                        "Plugin module to load: the console module (.prx, run on an emulated CPU) or the "
                        "desktop build (.so), or the calibration module (zelkcal.prx); default: the installed "
                        "desktop build")
        ->check(named_file())  // what is wrong with the file, the run says in its own words
        ->type_name("FILE");
    command->add_option("--image", inputs->image, "Show this PNG picture instead of the built-in game")
        ->check(existing_file())
        ->type_name("FILE.png");
    // check_options tests the range 0 to 3 again on the SimOptions it is given.
    command->add_option("--format", inputs->pixel_format,
                        "Pixel format of the frame buffer: 0 565, 1 5551, 2 4444, 3 8888 (default 3)")
        ->check(number_check(0, 3, true, "a pixel format", "0, 1, 2 or 3"))
        ->type_name("0-3");
    command->add_option("--size", inputs->size, "Display size (default 480x272)")
        ->check(text_check(parse_size))
        ->type_name("WxH");
    // Only the bounds here; check_options also requires at least the display's width and a frame
    // that fits video memory.
    command->add_option("--buffer-width", inputs->buffer_width,
                        "Pixels per frame-buffer row (default 512, or the width rounded up to 64 if wider)")
        ->check(number_check(1, 4096, true, "a number of pixels", "a whole number from 1 to 4096"))
        ->type_name("N");
    command->add_option("--hold", inputs->holds,
                        "Hold buttons from SECONDS of virtual time for DURATION seconds (default 0.2); "
                        "repeatable. Default: the card's combination at 1.5")
        ->check(text_check(parse_hold))
        ->type_name("COMBO@SECONDS[+DURATION]");
    // 0.000001 as the low end refuses 0, so the accepted range is more than 0 up to 3600, as the
    // message says; check_options tests the same range.
    command->add_option("--seconds", inputs->seconds,
                        "Virtual seconds to run (default: until 2 s after the last hold, and on until the last "
                        "capture is over)")
        ->check(number_check(0.000001, 3600.0, false, "a number of virtual seconds",
                             "decimal seconds, more than 0 and at most 3600, e.g. 5 or 2.5"))
        ->type_name("N");
    command->add_option("--game-card", inputs->game_card,
                        "What the built-in game does with the card: none; stream (reads its image in 32 KiB "
                        "chunks, all the time); save (writes 256 KiB in 8 KiB writes every 3 s). Its files go "
                        "to ms0:/ZELKGAME, removed after the run unless the folder was there before")
        ->check(text_check(parse_game_card))
        ->type_name("none|stream|save");
    // The module's path as this installation has it (/usr/share/... from the
    // package, /usr/local/share/... from `cmake --install` to /usr/local).
    std::string examples = kExamples;
    // 6 and 11 are the lengths of "MODULE" and "CALIBRATION"; only the first occurrence of each is
    // replaced.
    examples.replace(examples.find("MODULE"), 6, default_console_module().string());
    examples.replace(examples.find("CALIBRATION"), 11, default_calibration_module().string());
    command->add_option("--timeline", inputs->timeline,
                        "Draw what every thread did around each capture into this SVG file")
        ->check(named_file())
        ->type_name("FILE.svg");
    command->add_option("--timeline-window", inputs->timeline_window,
                        "Draw this stretch of virtual time instead, in milliseconds (default: one panel per "
                        "capture, from 100 ms before the game froze to 100 ms after it ran again)")
        ->check(text_check(parse_time_window))
        ->type_name("FROM_MS:TO_MS");
    command->add_option("--settings", inputs->settings,
                        "Run with the simulated console's settings in FILE (as zelkshot calibrate writes it from "
                        "a console's measurements); a setting not in it keeps its default")
        ->check(named_file())
        ->type_name("FILE");
    command->footer(examples);
    // Problems of several options together are thrown as CLI::ValidationError, one of CLI11's own
    // parse errors, and the run starts only when there are none; its result becomes the exit
    // status.
    command->callback([&exit_status, inputs, command] {
        const SimOptions options = to_options(*inputs, *command);
        if (const auto problem = check_options(options)) {
            throw CLI::ValidationError(*problem);
        }
        exit_status = run_sim(options, std::cout, std::cerr);
    });
}

}  // namespace zelkshot
