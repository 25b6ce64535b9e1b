// A stretch of virtual time the user names on the command line.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "sim/clock.h"

namespace zelkshot {

// [from, to) of virtual time.
struct TimeWindow {
    sim::Micros from = 0;
    sim::Micros to = 0;
};

// Parses "FROM_MS:TO_MS", decimal milliseconds of virtual time with FROM_MS
// before TO_MS, e.g. "1500:2300.5". Returns the error message on failure.
std::variant<TimeWindow, std::string> parse_time_window(std::string_view text);

}  // namespace zelkshot
