// Virtual time of the simulated console.
#pragma once

#include <cstdint>
#include <limits>

namespace sim {

// Microseconds since the console was switched on. Only the scheduler moves it.
using Micros = std::uint64_t;
inline constexpr Micros kNever = std::numeric_limits<Micros>::max();

}  // namespace sim
