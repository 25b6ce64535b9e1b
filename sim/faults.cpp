#include "sim/faults.h"

namespace sim {

void FaultPlan::fail_call(std::string service, int nth, int result, bool from_then_on) {
    rules_.push_back(Rule{std::move(service), nth - 1, result, from_then_on});
}

std::optional<int> FaultPlan::on_call(std::string_view service) {
    std::optional<int> failure;
    for (auto& rule : rules_) {
        if (rule.service != service || (rule.spent && !rule.from_then_on)) {
            continue;
        }
        if (rule.spent || rule.remaining == 0) {
            rule.spent = true;
            failure = failure.value_or(rule.result);
        } else {
            --rule.remaining;
        }
    }
    return failure;
}

bool FaultPlan::pull_before_write() {
    ++writes_;
    return pull_write_ && writes_ == *pull_write_;
}

}  // namespace sim
