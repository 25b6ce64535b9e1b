/*
 * Counts kernel-service calls against planned failures and stalls, and records what each one did,
 * along with the card's planned fill and pull. Each rule lets nth - 1 matching calls through
 * before it fires. on_call lists the rules that fired in just_fired_, so note_failed_call must
 * follow it to give them their first hit. disarm stops all counting but keeps the hits readable.
 */
#include "sim/faults.h"

#include <algorithm>

namespace sim {

FaultPlan::FailureId FaultPlan::fail_call(Service service, int nth, int result, bool from_then_on,
                                          std::int32_t thread) {
    // nth 1 gives remaining 0, so the first matching call fails; nth 3 lets two calls through. The
    // id is the rule's index, and rules are only appended.
    rules_.push_back(Rule{PlannedFailure{service, nth, result, from_then_on, thread, 0, std::nullopt}, nth - 1});
    return rules_.size() - 1;
}

void FaultPlan::disarm() {
    for (Rule& rule : rules_) {
        rule.disarmed = true;
    }
    for (Stall& stall : stalls_) {
        stall.disarmed = true;
    }
}

FaultPlan::StallId FaultPlan::stall_call(Service service, int nth, Micros duration, std::int32_t thread) {
    stalls_.push_back(Stall{PlannedStall{service, nth, duration, thread}, nth - 1});
    return stalls_.size() - 1;
}

std::optional<Micros> FaultPlan::on_card_call(Service service, std::int32_t thread, Micros now) {
    std::optional<Micros> longest;
    for (Stall& stall : stalls_) {
        PlannedStall& planned = stall.planned;
        // A stall fires at most once; after its hit it is skipped.
        if (stall.disarmed || planned.hits > 0 || planned.service != service ||
            (planned.thread != 0 && planned.thread != thread)) {
            continue;
        }
        if (stall.remaining > 0) {
            --stall.remaining;
            continue;
        }
        ++planned.hits;
        planned.stalled_thread = thread;
        planned.stalled_at = now;
        // When several stalls fire on one call, the call waits for the longest of their durations.
        longest = std::max(longest.value_or(0), planned.duration);
    }
    return longest;
}

std::optional<int> FaultPlan::on_call(Service service, std::int32_t thread) {
    std::optional<int> failure;
    just_fired_.clear();
    for (FailureId id = 0; id < rules_.size(); ++id) {
        Rule& rule = rules_[id];
        const PlannedFailure& planned = rule.planned;
        // A spent rule without from_then_on is skipped, and calls of other services or threads are
        // not counted.
        if (rule.disarmed || planned.service != service || (planned.thread != 0 && planned.thread != thread) ||
            (rule.spent && !planned.from_then_on)) {
            continue;
        }
        if (rule.spent || rule.remaining == 0) {
            rule.spent = true;
            ++rule.planned.hits;
            just_fired_.push_back(id);
            // Every rule that fires is counted and listed, but the call fails with the result of
            // the earliest-added one.
            failure = failure.value_or(planned.result);
        } else {
            --rule.remaining;
        }
    }
    return failure;
}

void FaultPlan::note_failed_call(const TraceEntry& call) {
    for (const FailureId id : just_fired_) {
        if (!rules_[id].planned.first_hit) {
            rules_[id].planned.first_hit = call;
        }
    }
    just_fired_.clear();
}

void FaultPlan::pull_card_at(Micros time) {
    if (schedule_pull_) {
        schedule_pull_(time);
    }
}

void FaultPlan::note_card_refusal(const TraceEntry& call, bool full) {
    PlannedCardFault& fault = full ? fill_ : pull_;
    // Refusals before the planned fill or pull happened are not hits.
    if (!fault.happened) {
        return;
    }
    ++fault.hits;
    if (!fault.first_hit) {
        fault.first_hit = call;
    }
}

bool FaultPlan::pull_before_write() {
    ++writes_;
    // Every write is counted and only the nth answers true, so this pull comes at most once.
    return pull_write_ && writes_ == *pull_write_;
}

}  // namespace sim
