/*
 * A first-come queue for the card. A free card goes to its caller at once; other callers block
 * until the holder's release hands the card straight to the first waiter and ends its wait.
 */
#include "sim/card_lock.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void CardLock::acquire() {
    const std::int32_t me = scheduler_.current_id();
    // Id 0 is no simulated thread, and holder_ 0 already means nobody holds the card.
    if (me == 0) {
        throw std::logic_error("only a simulated thread can take the card");
    }
    if (holder_ == 0) {
        holder_ = me;
        return;
    }
    waiting_.push_back({me, scheduler_.now()});
    // release() makes this thread the holder before it ends the wait.
    scheduler_.block_until(kNever, 0, TimeUse::Io);
}

void CardLock::release() {
    if (holder_ != scheduler_.current_id()) {
        throw std::logic_error("the card was released by a thread that does not hold it");
    }
    holder_ = 0;
    if (waiting_.empty()) {
        return;
    }
    const Waiter next = waiting_.front();
    waiting_.pop_front();
    holder_ = next.thread;
    // Keeps each thread's longest wait. A thread that asked at 1000 and is given the card at 4000
    // records 3000, unless a longer wait is already kept.
    Micros& longest = longest_wait_[next.thread];
    longest = std::max(longest, scheduler_.now() - next.since);
    scheduler_.end_wait(holder_, 0);
}

std::vector<std::int32_t> CardLock::waiting() const {
    std::vector<std::int32_t> threads;
    for (const Waiter& waiter : waiting_) {
        threads.push_back(waiter.thread);
    }
    return threads;
}

Micros CardLock::longest_wait(std::int32_t thread) const {
    const auto it = longest_wait_.find(thread);
    return it == longest_wait_.end() ? 0 : it->second;
}

}  // namespace sim
