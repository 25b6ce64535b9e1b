// The fault plan: failures injected at the kernel-service boundary.
//
// A plan is a small list of counted rules, checked by the service layer before
// a call does anything: fail the n-th call of a named service (once, or from
// then on) with a given result; fill the card after n more bytes; pull the card
// at a moment of virtual time or at the n-th write. Tests of error paths use
// nothing else: no code under test is edited to make it fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"

namespace sim {

class FaultPlan {
public:
    // The `nth` call (1-based, counted from when the rule is added) of `service`
    // returns `result` without any effect; with `from_then_on`, every later one too.
    // sceKernelGetBlockHeadAddr has no error result: a failing call answers 0.
    void fail_call(std::string service, int nth, int result, bool from_then_on = false);
    // The card is full once `bytes` more bytes have been written.
    void fill_card_after(std::uint64_t bytes) { fill_after_ = bytes; }
    // The card is pulled when virtual time reaches `time`.
    void pull_card_at(Micros time) { pull_time_ = time; }
    // The card is pulled just before the `nth` sceIoWrite (1-based) runs.
    void pull_card_at_write(int nth) { pull_write_ = nth; }

    // Service-layer side: counts the call and says whether it must fail, and with what.
    std::optional<int> on_call(std::string_view service);

    std::optional<std::uint64_t> take_fill_after() {
        auto value = fill_after_;
        fill_after_.reset();
        return value;
    }
    std::optional<Micros> pull_time() const { return pull_time_; }
    // Counts a write; true when the card must be pulled before it.
    bool pull_before_write();

private:
    struct Rule {
        std::string service;
        int remaining;  // calls to let through before the failing one
        int result;
        bool from_then_on;
        bool spent = false;
    };
    std::vector<Rule> rules_;
    std::optional<std::uint64_t> fill_after_;
    std::optional<Micros> pull_time_;
    std::optional<int> pull_write_;
    int writes_ = 0;
};

}  // namespace sim
