// A stretch of virtual time the user names on the command line.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "harness/timeline.h"

namespace zelkshot {

using harness::TimeWindow;

// Parses "FROM_MS:TO_MS", decimal milliseconds of virtual time with FROM_MS
// before TO_MS, e.g. "1500:2300.5". Returns the error message on failure.
std::variant<TimeWindow, std::string> parse_time_window(std::string_view text);

}  // namespace zelkshot
