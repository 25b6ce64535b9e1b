// The bookkeeping of the one boundary (sim/services/boundary.h): the record
// of a call, the fault plan's failures and the card's driver.
#include "sim/services/boundary.h"

namespace sim {

void Console::ServedCall::record(std::int64_t result) {
    if (!recorded_) {
        recorded_ = true;
        console_.record_at(dated_at_.value_or(console_.now()), std::move(call_), result);
    }
}

void Console::ServedCall::record_before_wait(std::int64_t result) { record(result); }

void Console::record(Service service, std::vector<TraceArg> args, std::int64_t result) {
    record_call(Call{service, std::move(args)}, result);
}

void Console::record_at(Micros time, Call call, std::int64_t result, bool failed_by_plan) {
    const TraceEntry& entry =
        trace_.record(TraceEntry{time, scheduler_->current_id(), scheduler_->current_name(), call.service,
                                 std::move(call.args), result, std::move(call.path)});
    if (failed_by_plan) {
        faults_.note_failed_call(entry);
    }
    // A card call the full or missing card refused: a hit of the plan's fill or pull.
    const auto code = static_cast<int>(entry.result);
    if (card_work_ && (code == settings_.memstick.card_full_error || code == settings_.memstick.no_medium_error)) {
        faults_.note_card_refusal(entry, code == settings_.memstick.card_full_error);
    }
    for (CallObserver* observer : observers_) {
        observer->on_call(entry);
    }
    if (observer_) {
        observer_(entry);
    }
}

std::optional<int> Console::planned_failure(const Call& call, std::optional<std::int64_t> answer) {
    auto failure = faults_.on_call(call.service, scheduler_->current_id());
    if (failure) {
        record_at(now(), call, answer.value_or(*failure), true);
    }
    return failure;
}

void Console::apply_card_faults(bool before_write) {
    if (auto bytes = faults_.take_fill_after()) {
        memstick_->fill_after(*bytes);
        faults_.note_card_filled(now());
    }
    if (before_write && faults_.pull_before_write()) {
        pull_card(now());
    }
}

void Console::pull_card(Micros time) {
    if (memstick_->inserted()) {
        memstick_->pull();
        faults_.note_card_pulled(time);
    }
}

int Console::card_call(ServedCall& call, const std::function<CardWork()>& work) {
    const Service service = call.call_.service;
    const bool locked = settings_.memstick.driver_lock;
    if (locked) {
        card_lock_->acquire();
    }
    // A planned stall is the driver hanging inside the call, so it keeps the card.
    if (auto stall = faults_.on_card_call(service, scheduler_->current_id(), now())) {
        scheduler_->block_until(*stall == kNever ? kNever : now() + *stall, 0, TimeUse::Io);
    }
    // The card fills up or is pulled where the plan says, as the driver starts on the call.
    apply_card_faults(service == Service::sceIoWrite);
    card_work_ = true;
    const CardWork done = work();
    call.record(done.result);
    card_work_ = false;
    const std::uint64_t bytes_per_second =
        service == Service::sceIoWrite ? settings_.io.write_bytes_per_second : settings_.io.read_bytes_per_second;
    const Micros transfer = bytes_per_second == 0 ? 0 : done.bytes * 1'000'000 / bytes_per_second;
    // A thread suspended in this wait comes back from it only once resumed:
    // until then it keeps the card.
    const int result = scheduler_->block_until(now() + settings_.io.call_latency_us + transfer, done.result,
                                               TimeUse::Io);
    if (locked) {
        card_lock_->release();
    }
    return result;
}

}  // namespace sim
