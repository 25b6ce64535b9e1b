// The card driver's lock: who may use the memory stick now.
//
// Principle of operation: the console's I/O manager runs the card's file-system
// driver in the calling thread. Whether that driver holds a lock across a whole
// operation, the card's transfer wait included, is not established; the model
// assumes it does (the pessimistic choice, a setting: MemoryStickSettings::
// driver_lock). A card call takes the card at its start and gives it back at
// its return; a caller that finds it taken waits, and waiting callers get it in
// the order they asked. The card goes straight to the first waiter on release,
// so a waiter that is suspended meanwhile holds it from then on without
// running. A thread suspended inside its own call keeps the card: its call
// returns, and releases the card, only when the thread runs again (a wait that
// completes while its thread is suspended leaves the thread suspended).
//
// Internal design: only the thread that holds the CPU changes the lock, so it
// needs no mutex of its own; the driver reads it between runs. A waiter blocks
// in the scheduler with no wake-up until release() ends its wait. A thread
// unwound from a wait when the console is switched off leaves the lock as it
// is; nothing uses it afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/threads.h"

namespace sim {

class CardLock {
public:
    explicit CardLock(Scheduler& scheduler) : scheduler_(scheduler) {}
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

    // Called by the running simulated thread at the start of a card call:
    // returns once the card is its own, after every earlier caller's turn.
    // The wait counts as the call's I/O time.
    void acquire();
    // Called by the holder at the return of its call: the first waiter, if
    // any, holds the card from now on and is made ready.
    void release();

    // The thread that holds the card (0: nobody).
    std::int32_t holder() const { return holder_; }
    // The threads waiting for the card, first in line first.
    std::vector<std::int32_t> waiting() const;
    // The longest `thread` has waited for the card, from asking for it to
    // being given it (0 if it never had to wait).
    Micros longest_wait(std::int32_t thread) const;

private:
    struct Waiter {
        std::int32_t thread;
        Micros since;
    };
    Scheduler& scheduler_;
    std::int32_t holder_ = 0;
    std::deque<Waiter> waiting_;
    std::map<std::int32_t, Micros> longest_wait_;
};

}  // namespace sim
