// The fault plan: failures injected at the kernel-service boundary.
//
// A plan is a small list of counted rules, checked by the service layer before
// a call does anything: fail the n-th call of a named service (once, or from
// then on) with a given result; stall the n-th call of a card service for a
// while or for ever; fill the card after n more bytes; pull the card at a
// moment of virtual time or at the n-th write. Tests of error paths use
// nothing else: no code under test is edited to make it fail.
//
// Rules name services by id (sim::Service); the overloads that take a name
// refuse at once, with std::invalid_argument, a name no kernel service has,
// so a misspelt rule cannot sit in a plan and never fire.
//
// Each planned failure counts what it did: how many calls it failed and which
// call it failed first, as the trace recorded it. A test can therefore walk
// "fail call n" for n = 1, 2, ... until a run reports no hit. The card's
// faults count the same way: a fill, the card calls the full card refused
// after it; a pull, those the missing card refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

// One planned failure of a service's calls and what it did.
struct PlannedFailure {
    Service service;
    int nth = 1;  // the failing call, 1-based, counted from when the failure was planned
    int result = 0;
    bool from_then_on = false;
    std::int32_t thread = 0;  // only this thread's calls count (0: every thread's)
    int hits = 0;             // how many calls it failed
    std::optional<TraceEntry> first_hit;  // the first call it failed
};

// One planned stall of a card call and what it did. A stalled call blocks its
// thread for `duration` (kNever: for ever) once it holds the card, before the
// driver does anything; then it completes normally.
struct PlannedStall {
    Service service;
    int nth = 1;  // the stalled call, 1-based, counted from when the stall was planned
    Micros duration = kNever;
    std::int32_t thread = 0;  // only this thread's calls count (0: every thread's)
    int hits = 0;             // how many calls it stalled (at most one)
    std::int32_t stalled_thread = 0;  // the thread whose call it stalled
    Micros stalled_at = 0;            // when that call's stall began
};

// The planned fill of the card, or the planned pull, and what it did.
struct PlannedCardFault {
    bool happened = false;  // the card was filled up (or pulled) as planned
    Micros at = 0;          // when
    int hits = 0;           // card calls the full (or missing) card refused since
    std::optional<TraceEntry> first_hit;  // the first of them
};

class FaultPlan {
public:
    using FailureId = std::size_t;

    // The `nth` call (1-based, counted from when the rule is added) of `service`
    // returns `result` without any effect; with `from_then_on`, every later one
    // too. With `thread`, only that thread's calls count. sceKernelGetBlockHeadAddr
    // has no error result: a failing call answers 0.
    FailureId fail_call(Service service, int nth, int result, bool from_then_on = false, std::int32_t thread = 0);
    FailureId fail_call(std::string_view service, int nth, int result, bool from_then_on = false,
                        std::int32_t thread = 0) {
        return fail_call(service_named(service), nth, result, from_then_on, thread);
    }
    // What the planned failure has done so far.
    const PlannedFailure& failure(FailureId id) const { return rules_.at(id).planned; }
    // Stops every planned call failure and stall from counting or firing;
    // what they did stays readable.
    void disarm();

    using StallId = std::size_t;
    // The `nth` call (1-based, counted from when the stall is added) of the card
    // service `service` (sceIoOpen, sceIoRead, ...) blocks for `duration`
    // (kNever: for ever) before it completes, holding the card if the driver's
    // lock is modelled. Only calls that reach the card count: a call the plan
    // fails does not. With `thread`, only that thread's calls count.
    StallId stall_call(Service service, int nth, Micros duration = kNever, std::int32_t thread = 0);
    StallId stall_call(std::string_view service, int nth, Micros duration = kNever, std::int32_t thread = 0) {
        return stall_call(service_named(service), nth, duration, thread);
    }
    // What the planned stall has done so far.
    const PlannedStall& stall(StallId id) const { return stalls_.at(id).planned; }

    // The card is full once `bytes` more bytes have been written.
    void fill_card_after(std::uint64_t bytes) { fill_after_ = bytes; }
    // The card is pulled when virtual time reaches `time` (an event the console schedules).
    void pull_card_at(Micros time);
    // The card is pulled just before the `nth` sceIoWrite (1-based) runs.
    void pull_card_at_write(int nth) { pull_write_ = nth; }
    // What the planned fill, and the planned pull (at a moment or at a write), did so far.
    const PlannedCardFault& card_fill() const { return fill_; }
    const PlannedCardFault& card_pull() const { return pull_; }

    // ---- Service-layer side ----
    // Counts the call of `thread` and says whether it must fail, and with what.
    std::optional<int> on_call(Service service, std::int32_t thread);
    // Counts the card call of `thread` at `now` and says how long it must stall first, if at all.
    std::optional<Micros> on_card_call(Service service, std::int32_t thread, Micros now);
    // The record of the call on_call just failed.
    void note_failed_call(const TraceEntry& call);
    // Who schedules a pull: called with each planned pull time.
    void when_pull_planned(std::function<void(Micros)> schedule) { schedule_pull_ = std::move(schedule); }

    std::optional<std::uint64_t> take_fill_after() {
        auto value = fill_after_;
        fill_after_.reset();
        return value;
    }
    // Counts a write; true when the card must be pulled before it.
    bool pull_before_write();
    // The card was filled up (take_fill_after's bytes applied), or pulled, as planned at `now`.
    void note_card_filled(Micros now) { fill_.happened = true; fill_.at = now; }
    void note_card_pulled(Micros now) { pull_.happened = true; pull_.at = now; }
    // The record of a card call the card refused as full (`full`) or as
    // missing: a hit of the planned fill or pull, once that has happened.
    void note_card_refusal(const TraceEntry& call, bool full);

private:
    struct Rule {
        PlannedFailure planned;
        int remaining;  // calls to let through before the failing one
        bool spent = false;
        bool disarmed = false;
    };
    struct Stall {
        PlannedStall planned;
        int remaining;  // calls to let through before the stalled one
        bool disarmed = false;
    };
    std::vector<Rule> rules_;
    std::vector<Stall> stalls_;
    std::vector<FailureId> just_fired_;
    std::optional<std::uint64_t> fill_after_;
    std::function<void(Micros)> schedule_pull_;
    std::optional<int> pull_write_;
    int writes_ = 0;
    PlannedCardFault fill_;
    PlannedCardFault pull_;
};

}  // namespace sim
