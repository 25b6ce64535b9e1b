// `zelkshot sim`: what the user asks of a run, and the checks made on it
// before anything is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/plugin_facts.h"
#include "harness/game.h"
#include "sim/clock.h"
#include "tools/zelkshot/sim/time_window.h"

namespace zelkshot {

// One --hold: the raw button word from `start` for `duration`.
struct Hold {
    std::uint32_t buttons = 0;
    sim::Micros start = 0;
    sim::Micros duration = 0;
};

inline constexpr sim::Micros kDefaultHoldDuration = 200'000;
inline constexpr sim::Micros kDemoHoldStart = 1'500'000;
// The plugin's worker waits this long after loading before it samples the buttons.
inline constexpr sim::Micros kPluginStartupDelay = zelk_plugin::kStartupDelayUs;

// Parses "COMBO@SECONDS[+DURATION]", e.g. "L+R+CIRCLE@2.5+0.3"; seconds are
// virtual, DURATION defaults to 0.2 s. Returns the error message on failure.
std::variant<Hold, std::string> parse_hold(std::string_view text);

struct DisplaySize {
    int width = 480;
    int height = 272;
};

// Parses "WxH", e.g. "480x272".
std::variant<DisplaySize, std::string> parse_size(std::string_view text);

// Parses "none", "stream" or "save", in any letter case: what the built-in
// game does with the card.
std::variant<harness::GameCard, std::string> parse_game_card(std::string_view text);

struct SimOptions {
    std::filesystem::path ms0 = "ms0";
    std::optional<std::filesystem::path> module;  // a plugin module file; default: plugin_module_path()
    std::optional<std::filesystem::path> image;  // a PNG picture instead of the game
    int pixel_format = 3;
    std::optional<DisplaySize> size;  // default 480x272, or the image's when an image is given
    std::optional<int> buffer_width;  // default: 512, or the width rounded up to 64 pixels if wider
    std::vector<Hold> holds;          // none: hold the card's configured combination once
    // Default: until 2 s after the last hold ends, and on until the last capture is over.
    std::optional<double> seconds;
    harness::GameCard game_card = harness::GameCard::None;  // what the built-in game does with the card
    std::optional<std::filesystem::path> timeline;  // an SVG picture of the threads around the captures
    std::optional<TimeWindow> timeline_window;      // default: one panel per capture
    // A settings file (sim/settings_file.h) the console's settings are read from.
    std::optional<std::filesystem::path> settings;
};

// Why the options cannot make a console, or nothing.
std::optional<std::string> check_options(const SimOptions& options);

// The display's size and the frame buffer's row length the options give.
DisplaySize display_size(const SimOptions& options);
int buffer_width(const SimOptions& options);

// The holds to run: the options', or the card's combination `card_mask` held once.
std::vector<Hold> holds_to_run(const SimOptions& options, std::uint32_t card_mask);

// The virtual time the run ends: --seconds, else 2 s after the last hold.
sim::Micros run_end(const SimOptions& options, const std::vector<Hold>& holds);

// What about the holds will not do what the user likely meant: a hold over
// before the plugin watches, one that starts after the run ends, one during
// which the combined buttons never show the card's combination.
std::vector<std::string> hold_warnings(const std::vector<Hold>& holds, std::uint32_t card_mask, sim::Micros end);

// "1.500" for 1.5 s of virtual time.
std::string seconds_text(sim::Micros time);

}  // namespace zelkshot
