#include "sim/card_lock.h"

#include <stdexcept>

namespace sim {

void CardLock::acquire() {
    const std::int32_t me = scheduler_.current_id();
    if (me == 0) {
        throw std::logic_error("only a simulated thread can take the card");
    }
    if (holder_ == 0) {
        holder_ = me;
        return;
    }
    waiting_.push_back(me);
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
    holder_ = waiting_.front();
    waiting_.pop_front();
    scheduler_.end_wait(holder_, 0);
}

}  // namespace sim
