// What the threads did around each capture, as a model of panels, lanes,
// spans and marks: the timeline recorder, which `zelkshot sim --timeline`
// runs and tools/zelkshot/sim/timeline_svg.h draws.
//
// Principle of operation: the scheduler records every change of what a thread
// does (sim::ActivityChange) and every wait and computation (sim::TimeSpan);
// the trace hands over every kernel call as it is made. A long run forgets
// the scheduler's records slice by slice, so the recorder builds each panel
// as soon as its window has passed, before the records are forgotten, and
// tells the run how far back it still needs them: the panel windows not yet
// built, and a look-back before the present for a freeze still to come.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness/capture.h"
#include "sim/call_observer.h"
#include "sim/clock.h"
#include "sim/threads.h"
#include "sim/trace.h"

namespace harness {

// [from, to) of virtual time: what a panel shows.
struct TimeWindow {
    sim::Micros from = 0;
    sim::Micros to = 0;
};

// A default panel shows this much before a freeze and after its thaw.
inline constexpr sim::Micros kTimelineMargin = 100'000;

// One stretch of a thread doing one thing (never Dormant: no thread, no span).
struct ActivitySpan {
    sim::Micros begin = 0;
    sim::Micros end = 0;
    sim::Activity activity = sim::Activity::Ready;
};

// One kernel call of the plugin, or a card call of another thread (what may
// hold the card up). A card call lasts as long as the thread's wait in it; other calls are moments (end == begin). A card call that first
// waited for the card (held by another thread, or a driver that hung) was
// made at `called`, before `begin`, when the card took it up.
struct CallMark {
    sim::Micros begin = 0;
    sim::Micros end = 0;
    bool card = false;     // a memory-stick call (sceIo...)
    std::string service;   // e.g. "sceIoWrite"
    std::string args;      // as the trace shows them, e.g. "fd 3, 65536"
    std::int64_t result = 0;
    std::optional<sim::Micros> called;
};

struct Lane {
    std::int32_t thread = 0;
    std::string name;  // the thread's own name, as the scheduler has it
    bool plugin = false;
    std::vector<ActivitySpan> spans;  // in time order, within the panel
    std::vector<CallMark> calls;      // in time order
};

// A capture's frozen window, with where the capturing thread's time went.
struct FrozenWindow {
    sim::Micros from = 0;
    sim::Micros to = 0;
    std::string path;
    std::string breakdown;  // the figures `zelkshot sim` prints, e.g. "frozen 482.0 ms: settle 100.0 ms, ..."
    bool called_off = false;  // the plugin let the game go before the capture was done
    bool no_file = false;   // the freeze made no file
};

// A hold of the buttons the run was given, and why it took no picture, if it took none.
struct HeldButtons {
    sim::Micros from = 0;
    sim::Micros to = 0;
    std::string buttons;     // e.g. "L+R+CIRCLE"
    std::string no_picture;  // empty when it took one
};

struct Panel {
    TimeWindow window;
    std::string title;
    std::vector<Lane> lanes;
    std::vector<FrozenWindow> frozen;
    std::vector<sim::Micros> vblanks;  // the vertical blanks that start inside the window
    std::vector<HeldButtons> holds;    // those that overlap the window, added by whoever knows the holds
};

// Follows a run and builds its panels: one per capture, from kTimelineMargin
// before its freeze to kTimelineMargin after its thaw, or one for `window`.
class TimelineRecorder final : public sim::CallObserver {
public:
    TimelineRecorder(const sim::Scheduler& scheduler, std::optional<TimeWindow> window)
        : scheduler_(scheduler), window_(window) {}
    // Threads that are not the plugin's (the firmware's and the game's): only
    // their card calls are marked, and their lanes come after the plugin's (first those
    // that changed what they did in the panel, then those that only waited).
    void not_the_plugin(std::int32_t thread) { others_.insert(thread); }
    // Every kernel call, right after the trace has recorded it.
    void on_call(const sim::TraceEntry& entry) override;
    // Between runs, before the scheduler forgets: builds the panels whose
    // window has passed. `freeze` is the freeze in progress, if any.
    void collect(const std::vector<Capture>& captures, std::optional<sim::Micros> freeze, sim::Micros now);
    // The earliest moment whose records the panels still to build may need.
    sim::Micros needed_since(sim::Micros now) const override;
    // After the run: builds the panels left (cut at `now`) and hands all over.
    std::vector<Panel> finish(const std::vector<Capture>& captures, sim::Micros now);

private:
    std::optional<TimeWindow> pending_window(const std::vector<Capture>& captures, std::size_t index,
                                             std::optional<sim::Micros> freeze) const;
    // The panel of `window`; with no title, one naming the window.
    Panel build(TimeWindow window, const std::vector<Capture>& captures, std::string title = {}) const;

    const sim::Scheduler& scheduler_;
    std::optional<TimeWindow> window_;
    std::set<std::int32_t> others_;
    struct Call {
        std::int32_t thread;
        CallMark mark;
    };
    std::vector<Call> calls_;  // of the plugin's threads, as far back as needed_since
    std::map<std::int32_t, sim::Micros> last_card_call_;  // each plugin thread's latest card call's `begin`
    // When the card call `entry` was made: the start of the waits for the
    // card that led up to it, else its own time.
    sim::Micros card_call_made(const sim::TraceEntry& entry) const;
    std::size_t built_ = 0;  // captures (or, with a window, 0 or 1) whose panel is built
    sim::Micros need_from_ = sim::kNever;  // the earliest moment a panel still to build shows
    std::vector<Panel> panels_;
};

// The window a panel of `capture` shows by default.
TimeWindow default_window(const Capture& capture);

}  // namespace harness
