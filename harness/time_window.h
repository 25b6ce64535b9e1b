// A stretch of virtual time: what a timeline panel shows.
#pragma once

#include "sim/clock.h"

namespace harness {

// [from, to) of virtual time.
struct TimeWindow {
    sim::Micros from = 0;
    sim::Micros to = 0;
};

}  // namespace harness
