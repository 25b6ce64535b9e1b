// Who follows the kernel calls of a run as they are made: the views of a run
// that tools and tests attach to a console (the capture log, the timeline).
//
// Principle of operation: the console knows the modules it runs only as
// modules; what their calls mean (a capture, a freeze) is an observer's to
// work out. An observer is told every call in order, right after the trace
// has recorded it, so it sees every call however few entries the trace
// keeps. One that asks the scheduler about the past (where a thread's time
// went) says how far back it still needs the scheduler's records, so a long
// run forgets only what no observer needs.
#pragma once

#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

class CallObserver {
public:
    virtual ~CallObserver() = default;

    // Called on the calling simulated thread right after each kernel call is
    // recorded (before a blocking call blocks).
    virtual void on_call(const TraceEntry& call) = 0;
    // The earliest moment whose scheduler records (CPU turns, activity, waits)
    // the observer may still ask about, at `now`.
    virtual Micros needed_since(Micros now) const { return now; }
};

}  // namespace sim
