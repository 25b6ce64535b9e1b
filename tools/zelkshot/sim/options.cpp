/*
 * Turns the text of zelkshot sim's options into holds, a display size and a game-card mode, and
 * checks a whole SimOptions before a console is built. Each parser returns either the value or a
 * message that quotes the bad text, and the command line calls it both as a check and again for
 * conversion. Times are virtual microseconds. run_end works out when a run stops, and
 * hold_warnings flags holds that are late, too early, or never show the card's combination through
 * sim::kernel_view.
 */
#include "tools/zelkshot/sim/options.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <set>
#include <sstream>

#include "sim/controller.h"
#include "sim/memory.h"
#include "tools/zelkshot/cli/button_combos.h"

namespace zelkshot {

namespace {

// The upper bound both for a hold's times and for --seconds; the messages below write it out as
// 3600.
constexpr double kMaxSeconds = 3600;
constexpr int kMaxSide = 4096;
// 2 s of virtual time the run goes on past the end of the last hold when --seconds is not given.
constexpr sim::Micros kRunOnAfterLastHold = 2'000'000;

// Non-negative decimal seconds, at most an hour, as microseconds.
std::optional<sim::Micros> parse_seconds(std::string_view text) {
    // Accepts 0, since a hold may start at once, and isfinite refuses "inf" or "nan", which
    // from_chars reads. llround rounds to the nearest microsecond, so "1.5" gives 1,500,000 and a
    // product just under a whole number is not cut down by one.
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc{} || at != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxSeconds) {
        return std::nullopt;
    }
    return static_cast<sim::Micros>(std::llround(seconds * 1e6));
}

// Whole pixels from 1 to 4096: "-5" parses but fails the range, and "48.0" stops at the dot and
// fails the end check.
std::optional<int> parse_side(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end || value < 1 || value > kMaxSide) {
        return std::nullopt;
    }
    return value;
}

// Format 3 (8888) takes 4 bytes per pixel, and 0, 1 and 2 take 2; check_options refuses any other
// format before this is used.
int bytes_per_pixel(int format) { return format == 3 ? 4 : 2; }

// The end is exclusive: a hold covers start ≤ t < start + duration.
sim::Micros hold_end(const Hold& hold) { return hold.start + hold.duration; }

// Whether the buttons of all holds together show `mask` to the plugin at some
// moment of `hold`.
bool triggers_during(const Hold& hold, const std::vector<Hold>& holds, std::uint32_t mask) {
    std::set<sim::Micros> moments{hold.start};
    for (const Hold& other : holds) {
        for (const sim::Micros at : {other.start, hold_end(other)}) {
            if (at > hold.start && at < hold_end(hold)) {
                moments.insert(at);
            }
        }
    }
    return std::any_of(moments.begin(), moments.end(), [&](sim::Micros at) {
        std::uint32_t word = 0;
        for (const Hold& other : holds) {
            if (at >= other.start && at < hold_end(other)) {
                word |= other.buttons;
            }
        }
        // Every bit of mask must be present in what the plugin sees; extra buttons held at the
        // same time do not spoil the match.
        return (sim::kernel_view(word) & mask) == mask;
    });
}

}  // namespace

// Splitting at the last '@' keeps the times free of it. "L+R+CIRCLE@3+0.5" gives combo
// "L+R+CIRCLE", start 3,000,000 and duration 500,000; parse_combo's own message is returned as it
// is.
std::variant<Hold, std::string> parse_hold(std::string_view text) {
    const std::string usage = "\"" + std::string(text) + "\" is not COMBO@SECONDS[+DURATION], e.g. CIRCLE@1.5";
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) {
        return usage;
    }
    const auto combo = parse_combo(text.substr(0, at));
    if (const auto* error = std::get_if<ComboError>(&combo)) {
        return error->message;
    }
    Hold hold;
    hold.buttons = std::get<std::uint32_t>(combo);
    if (hold.buttons == 0) {
        return "no buttons to hold in \"" + std::string(text) + "\"";
    }
    const std::string_view times = text.substr(at + 1);
    const auto plus = times.find('+');
    // Without '+', plus is npos, substr(0, npos) is the whole time text, and the duration falls
    // back to kDefaultHoldDuration.
    const auto start = parse_seconds(times.substr(0, plus));
    const auto duration =
        plus == std::string_view::npos ? std::optional{kDefaultHoldDuration} : parse_seconds(times.substr(plus + 1));
    if (!start || !duration) {
        return usage + "; seconds are decimal, from 0 to 3600";
    }
    // A zero duration covers no moment under the exclusive end, so it is refused here instead of
    // being warned about later.
    if (*duration == 0) {
        return "the hold \"" + std::string(text) + "\" lasts no time";
    }
    hold.start = *start;
    hold.duration = *duration;
    return hold;
}

std::variant<harness::GameCard, std::string> parse_game_card(std::string_view text) {
    std::string word(text);
    // Each byte goes through unsigned char so that std::tolower gets a valid argument; the message
    // still quotes the text as given.
    std::ranges::transform(word, word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "none") {
        return harness::GameCard::None;
    }
    if (word == "stream") {
        return harness::GameCard::Stream;
    }
    if (word == "save") {
        return harness::GameCard::Save;
    }
    return "\"" + std::string(text) + "\" is not what the game does with the card: none, stream or save";
}

std::variant<DisplaySize, std::string> parse_size(std::string_view text) {
    // Splits at the first x or X, so "480X272" works, while "480x272x3" fails because "272x3" is
    // not all digits.
    const auto x = text.find_first_of("xX");
    const auto width = x == std::string_view::npos ? std::nullopt : parse_side(text.substr(0, x));
    const auto height = x == std::string_view::npos ? std::nullopt : parse_side(text.substr(x + 1));
    if (!width || !height) {
        return "\"" + std::string(text) + "\" is not a size WxH, e.g. 480x272, with sides from 1 to 4096";
    }
    return DisplaySize{*width, *height};
}

DisplaySize display_size(const SimOptions& options) { return options.size.value_or(DisplaySize{}); }

int buffer_width(const SimOptions& options) {
    const int width = display_size(options).width;
    // Width 480 gives 512; width 720 gives (720 + 63) / 64 × 64 = 768; a given --buffer-width
    // overrides both.
    return options.buffer_width.value_or(width <= 512 ? 512 : (width + 63) / 64 * 64);
}

std::optional<std::string> check_options(const SimOptions& options) {
    const DisplaySize size = display_size(options);
    const int row = buffer_width(options);
    if (options.pixel_format < 0 || options.pixel_format > 3) {
        return "the pixel format must be 0 to 3";
    }
    if (row < size.width) {
        return "the buffer width " + std::to_string(row) + " is less than the display's width " +
               std::to_string(size.width);
    }
    // Computed in 64 bits from unsigned factors; 512 × 272 × 4 = 557,056 bytes for the default
    // size in format 3.
    const std::uint64_t frame_bytes = std::uint64_t{static_cast<std::uint32_t>(row)} *
                                      static_cast<std::uint32_t>(size.height) *
                                      static_cast<std::uint32_t>(bytes_per_pixel(options.pixel_format));
    if (frame_bytes > sim::MemorySettings{}.vram_bytes) {
        return "a frame buffer of " + std::to_string(row) + "x" + std::to_string(size.height) +
               " pixels in format " + std::to_string(options.pixel_format) + " does not fit the 2 MiB of video memory";
    }
    // The same range as --seconds' command-line check: more than 0 and at most kMaxSeconds.
    if (options.seconds && !(*options.seconds > 0 && *options.seconds <= kMaxSeconds)) {
        return "the virtual seconds to run must be more than 0 and at most 3600";
    }
    if (options.image && options.game_card != harness::GameCard::None) {
        return "--game-card is for the built-in game, which --image replaces";
    }
    if (options.timeline_window && !options.timeline) {
        return "--timeline-window chooses what --timeline FILE.svg shows; give --timeline too";
    }
    return std::nullopt;
}

// A given --hold list replaces the default entirely; the default holds the card's combination once
// at 1.5 s for 0.2 s.
std::vector<Hold> holds_to_run(const SimOptions& options, std::uint32_t card_mask) {
    if (!options.holds.empty()) {
        return options.holds;
    }
    return {Hold{card_mask, kDemoHoldStart, kDefaultHoldDuration}};
}

sim::Micros run_end(const SimOptions& options, const std::vector<Hold>& holds) {
    if (options.seconds) {
        // --seconds is a double, rounded to whole microseconds.
        return static_cast<sim::Micros>(std::llround(*options.seconds * 1e6));
    }
    sim::Micros end = 0;
    for (const Hold& hold : holds) {
        // Holds ending at 1.7 s and 3.5 s give an end of 5.5 s; the latest end wins, not the last
        // hold in the list.
        end = std::max(end, hold_end(hold) + kRunOnAfterLastHold);
    }
    return end;
}

std::vector<std::string> hold_warnings(const std::vector<Hold>& holds, std::uint32_t card_mask, sim::Micros end) {
    std::vector<std::string> warnings;
    for (const Hold& hold : holds) {
        const std::string what = "the hold of " + format_combo(hold.buttons) + " at " + seconds_text(hold.start) + " s";
        // A hold that starts at or after the end gets only the late warning; the startup-delay
        // warning is given only to holds that start in time, and the trigger check runs for every
        // hold.
        if (hold.start >= end) {
            warnings.push_back(what + " starts after the run ends at " + seconds_text(end) + " s");
        } else if (hold_end(hold) <= kPluginStartupDelay) {
            warnings.push_back(what + " is over before the plugin starts watching the buttons, 1 s after it is loaded");
        }
        // Judged against all holds together, so a hold of L while another holds R can still show
        // L+R.
        if (!triggers_during(hold, holds, card_mask)) {
            warnings.push_back(what + " does not trigger the card's combination " + format_combo(card_mask));
        }
    }
    return warnings;
}

std::string seconds_text(sim::Micros time) {
    std::ostringstream text;
    // Three decimals are whole milliseconds, and anything finer is rounded: 2,000,499 µs prints
    // "2.000".
    text << std::fixed << std::setprecision(3) << static_cast<double>(time) / 1e6;
    return text.str();
}

}  // namespace zelkshot
