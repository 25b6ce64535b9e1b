/*
 * Turns FROM_MS:TO_MS text into a window of virtual microseconds, or into a message naming the
 * rule the text broke.
 */
#include "tools/zelkshot/sim/time_window.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace zelkshot {

namespace {

constexpr double kMaxMilliseconds = 3'600'000;

// Non-negative decimal milliseconds, at most an hour, as microseconds.
std::optional<sim::Micros> parse_milliseconds(std::string_view text) {
    double ms = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, ms);
    // The number must fill the text: "12ms" stops at 'm', and "inf" parses but is not finite.
    if (text.empty() || error != std::errc{} || at != end || !std::isfinite(ms) || ms < 0 || ms > kMaxMilliseconds) {
        return std::nullopt;
    }
    // Rounds to the nearest microsecond: 2300.5 ms gives 2300500, and 0.0004 ms gives 0.
    return static_cast<sim::Micros>(std::llround(ms * 1000));
}

}  // namespace

std::variant<TimeWindow, std::string> parse_time_window(std::string_view text) {
    const auto colon = text.find(':');
    // Only the first colon splits, so in 1:2:3 the part 2:3 fails to parse.
    const auto from = colon == std::string_view::npos ? std::nullopt : parse_milliseconds(text.substr(0, colon));
    const auto to = colon == std::string_view::npos ? std::nullopt : parse_milliseconds(text.substr(colon + 1));
    if (!from || !to) {
        return "\"" + std::string(text) +
               "\" is not FROM_MS:TO_MS, e.g. 1500:2300, in decimal milliseconds from 0 to 3600000";
    }
    // Compared after rounding, so 1.0001:1.0002 is empty, because both ends are 1000 microseconds.
    if (*from == *to) {
        return "the window \"" + std::string(text) + "\" is empty: it ends where it begins";
    }
    if (*from > *to) {
        return "the window \"" + std::string(text) + "\" ends before it begins";
    }
    return TimeWindow{*from, *to};
}

}  // namespace zelkshot
