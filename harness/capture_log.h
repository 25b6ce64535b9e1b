// The captures of a run, followed as the kernel calls arrive.
//
// Principle of operation: a file created for writing (an sceIoOpen asking to
// create a write-only file, that succeeds) is a capture. It is framed by the
// freeze around it: the first sceKernelSuspendThread before it and the last
// sceKernelResumeThread after it. The log keeps, for each capture, what only
// the run can tell as it goes: when its file was closed, the first failing
// write or close on it, whether the game was let go before the writer had
// finished (the freezing thread's last wait in the freeze ran out: the
// capture was called off, and its file, if kept, finished after the thaw),
// and where its time went, asked of the
// scheduler at the moment the freeze ends or the file is closed, before the
// scheduler's records may be forgotten.
//
// The log also keeps every freeze, a file or none coming of it, and the
// capturing module's samples of the controller and failing freeze calls, so
// that a tool can tell what came of each press of the buttons.
//
// Internal design: the log is an observer of the console's calls
// (sim/call_observer.h) that whoever wants captures followed attaches (the
// command line, the timeline, the campaign, the tests); the console knows
// nothing of captures. It is fed every call right after the trace has
// recorded it, so it is complete however few entries the trace keeps, and it
// tells the console how far back it still needs the scheduler's records.
// Where a capture's time went comes from the scheduler's time_spent. A
// failing card call is named with the running card's error
// results, so a console set up with other codes is read right. Calls are
// recognised by their service id.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness/capture.h"
#include "sim/call_observer.h"
#include "sim/clock.h"
#include "sim/memstick.h"
#include "sim/threads.h"
#include "sim/trace.h"

namespace harness {

// A sample of the controller taken by the capturing module: when, and the
// buttons the kernel handed over.
struct ButtonSample {
    sim::Micros time = 0;
    std::int32_t thread = 0;
    std::uint32_t buttons = 0;
};

// A freeze, whether or not a file came of it: its first suspend to its last
// resume, what went wrong in it, and where its time went.
struct Freeze {
    sim::Micros since = 0;
    sim::Micros thawed_at = 0;  // equal to `since` until thawed
    bool thawed = false;
    std::int32_t by = 0;      // the thread that froze
    std::int32_t writer = 0;  // the thread that created (or failed to create) the file, 0 for none yet
    std::optional<std::size_t> capture;        // the capture whose file it framed, an index of captures()
    std::optional<FailedCall> failed_create;   // a file it could not create
    // Where its time went (capture_time_spent of the freezer and the writer),
    // once thawed; a wait still going on at the thaw is counted once it ends.
    sim::TimeSpent spent;
    bool called_off = false;  // the freezing thread's last wait for the writer ran out
};

// Where a capture's time in [from, to) went, each moment counted once: what
// `writer` (the thread that wrote the file) did, and where it did nothing on
// record, the computation of `freezer` (the thread that froze and thawed,
// which otherwise only waits for the writer; the same thread when one thread
// does both). A wait still going on counts up to the scheduler's present.
// The parts add up to at most to - from; the rest (the writer not started yet
// or waiting for the CPU, other threads, the kernel) is for the caller to name.
sim::TimeSpent capture_time_spent(const sim::Scheduler& scheduler, std::int32_t freezer, std::int32_t writer,
                                  sim::Micros from, sim::Micros to);

// The files the capturing module opened before its first sample of the
// buttons: its settings, then one name after another until the first free
// picture name, so a folder of many pictures makes the first sample late.
struct OpensBeforeSampling {
    std::size_t count = 0;
    sim::Micros first = 0;  // when the first was made
};

class CaptureLog final : public sim::CallObserver {
public:
    // `card`: the running card's settings, for its error results. `scheduler`:
    // where the captures' time breakdowns come from (none: no breakdowns).
    explicit CaptureLog(const sim::MemoryStickSettings& card, const sim::Scheduler* scheduler = nullptr)
        : card_(card), scheduler_(scheduler) {}

    // Follows one call; called with every call in order, right after it is recorded.
    void on_call(const sim::TraceEntry& entry) override;
    // Files `thread` creates are not captures: it is not the capturing
    // module's (the firmware's, a game's that saves to the card).
    void ignore_files_of(std::int32_t thread) { ignored_.insert(thread); }

    // Every capture so far, in the order the files were created.
    const std::vector<Capture>& captures() const { return captures_; }
    // Every freeze so far, in order, with a capture's file or without one.
    const std::vector<Freeze>& freezes() const { return freezes_; }
    // The capturing module's samples of the controller, in order.
    const std::vector<ButtonSample>& samples() const { return samples_; }
    const OpensBeforeSampling& opens_before_sampling() const { return opens_before_sampling_; }
    // The capturing module's failing calls of the services a freeze or a
    // writer's start makes, in order (a refused memory block, thread list,
    // suspend or start).
    const std::vector<FailedCall>& freeze_failures() const { return freeze_failures_; }
    // Whether a capture is under way: the game frozen, a writer let go
    // without its file yet, or the latest file still open.
    bool capture_in_progress() const {
        return frozen_ || called_off_pending_.has_value() || (!captures_.empty() && !captures_.back().closed_at);
    }
    // When the freeze in progress began (its first suspend), if one is.
    std::optional<sim::Micros> frozen_since() const { return frozen_ ? std::optional(frozen_since_) : std::nullopt; }
    // The first file that could not be created for writing, if any.
    const std::optional<FailedCall>& failed_create() const { return failed_create_; }
    // The earliest moment whose scheduler records the log may still ask about.
    sim::Micros needed_since(sim::Micros now) const override {
        sim::Micros since = called_off_pending_ ? called_off_pending_->since : frozen_since().value_or(now);
        return recount_ ? std::min(since, freezes_[*recount_].since) : since;
    }

private:
    FailedCall failed(const sim::TraceEntry& entry) const;
    void resumed(const sim::TraceEntry& entry);
    void created(const sim::TraceEntry& entry);
    void closed(const sim::TraceEntry& entry);
    // Counts again where the freeze `index` went, now that its writer's wait is over.
    void count_freeze(std::size_t index);

    sim::MemoryStickSettings card_;
    const sim::Scheduler* scheduler_;
    std::vector<Capture> captures_;
    std::set<std::int32_t> ignored_;
    std::optional<FailedCall> failed_create_;
    std::vector<Freeze> freezes_;
    std::vector<ButtonSample> samples_;
    OpensBeforeSampling opens_before_sampling_;
    std::vector<FailedCall> freeze_failures_;
    // A freeze whose writer was still in a wait at the thaw: a wait is only
    // on the scheduler's record once over, so its time is counted again at
    // the writer's next call.
    std::optional<std::size_t> recount_;
    bool frozen_ = false;         // a suspend has been seen and no resume since
    bool last_wait_ran_out_ = false;  // the freezing thread's latest wait in the freeze ran out or failed
    sim::Micros frozen_since_ = 0;     // the current freeze's first suspend
    std::int32_t frozen_by_ = 0;  // the thread that made it
    std::optional<std::size_t> frozen_capture_;  // the capture created inside the current freeze
    // A freeze called off before its capture's file was created: its first
    // suspend, its last resume and the thread that froze. The writer creates
    // the file after the thaw, and that file belongs to it.
    struct PendingFreeze {
        sim::Micros since = 0;
        sim::Micros thawed = 0;
        std::int32_t by = 0;
    };
    std::optional<PendingFreeze> called_off_pending_;
};

}  // namespace harness
