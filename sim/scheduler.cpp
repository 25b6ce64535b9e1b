// The scheduler and its clock: who holds the CPU, the ready queue, waits,
// computation, timed events and the host threads behind the simulated ones
// (sim/threads.h).
#include <algorithm>
#include <stdexcept>

#include "sim/errors.h"
#include "sim/scheduler_thread.h"
#include "sim/threads.h"

namespace sim {

namespace {

// The simulated thread this host thread runs, and the scheduler it belongs to.
thread_local const void* tls_owner = nullptr;
thread_local void* tls_thread = nullptr;

}  // namespace

Scheduler::Scheduler(Memory& memory, UidAllocator& uids, SchedulerSettings settings)
    : memory_(memory), uids_(uids), settings_(settings) {}

Scheduler::~Scheduler() { end_threads(); }

void Scheduler::end_threads() {
    {
        std::lock_guard lock(mutex_);
        aborting_ = true;
        for (auto& thread : threads_) {
            thread->turn.notify_all();
        }
    }
    for (auto& thread : threads_) {
        if (thread->host.joinable()) {
            thread->host.join();
        }
    }
    for (auto& host : finished_hosts_) {
        host.join();
    }
    finished_hosts_.clear();
}

// ---------------------------------------------------------------- lookups

Scheduler::Thread* Scheduler::find(std::int32_t id) const {
    for (const auto& thread : threads_) {
        if (thread->id == id && !thread->deleted) {
            return thread.get();
        }
    }
    return nullptr;
}

Scheduler::Thread* Scheduler::self() const {
    return tls_owner == this ? static_cast<Thread*>(tls_thread) : nullptr;
}

bool Scheduler::on_simulated_thread() const { return self() != nullptr; }

std::int32_t Scheduler::current_id() const {
    const Thread* me = self();
    return me != nullptr ? me->id : 0;
}

std::string Scheduler::current_name() const {
    const Thread* me = self();
    return me != nullptr ? me->name : std::string("(host)");
}

Micros Scheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// ---------------------------------------------------------------- ready queue

void Scheduler::enqueue(Thread* thread, bool front) {
    auto& level = ready_[thread->priority];
    if (front) {
        level.push_front(thread);
    } else {
        level.push_back(thread);
    }
}

void Scheduler::unqueue(Thread* thread) {
    auto it = ready_.find(thread->priority);
    if (it == ready_.end()) {
        return;
    }
    std::erase(it->second, thread);
    if (it->second.empty()) {
        ready_.erase(it);
    }
}

void Scheduler::make_ready(Thread* thread) {
    thread->state = ThreadState::Ready;
    if (!thread->suspended) {
        enqueue(thread, false);
    }
    note_activity(thread);
}

void Scheduler::complete_wait(Thread* thread, int result) {
    thread->wait_result = result;
    thread->wake_time = kNever;
    thread->waiting_for = nullptr;
    thread->delaying = false;
    make_ready(thread);
}

void Scheduler::switch_to(Thread* thread) {
    current_ = thread;
    thread->state = ThreadState::Running;
    set_on_cpu(thread);
    turns_.push_back(CpuTurn{now_, thread->id});
    thread->turn.notify_one();
}

Micros Scheduler::earliest_wake() const {
    Micros next_wake = events_.empty() ? kNever : events_.begin()->first;
    for (const auto& thread : threads_) {
        if (thread->state == ThreadState::Waiting) {
            next_wake = std::min(next_wake, thread->wake_time);
        }
    }
    return next_wake;
}

// Ends every wait that is due by now, in the order of wake-up and then of blocking.
void Scheduler::wake_due() {
    run_due_events();
    std::vector<Thread*> due;
    for (const auto& thread : threads_) {
        if (thread->state == ThreadState::Waiting && thread->wake_time <= now_) {
            due.push_back(thread.get());
        }
    }
    std::ranges::sort(due, [](const Thread* a, const Thread* b) {
        return a->wake_time != b->wake_time ? a->wake_time < b->wake_time : a->wait_sequence < b->wait_sequence;
    });
    for (Thread* thread : due) {
        complete_wait(thread, thread->timeout_result);
    }
}

void Scheduler::hand_to_driver() {
    set_on_cpu(nullptr);
    turns_.push_back(CpuTurn{now_, 0});
    driver_has_cpu_ = true;
    driver_cv_.notify_all();
}

// Moves the clock through `thread`'s computation (it is the most urgent ready
// thread) up to its end, the next wake-up or the end of the run, whichever
// comes first. Returns false when the run ended inside it.
bool Scheduler::advance_computation(Thread* thread) {
    if (turns_.empty() || turns_.back().thread != thread->id) {
        turns_.push_back(CpuTurn{now_, thread->id});
    }
    set_on_cpu(thread);
    const Micros done = now_ + thread->compute_left;
    const Micros next_wake = earliest_wake();
    const Micros until = std::min({done, next_wake, std::max(run_end_, now_)});
    if (until > now_) {
        spans_.push_back(TimeSpan{thread->id, TimeUse::Computation, now_, until});
        thread->compute_left -= until - now_;
        now_ = until;
    }
    if (thread->compute_left > 0 && next_wake > now_) {
        hand_to_driver();  // the run is over; the rest is computed in the next one
        return false;
    }
    wake_due();
    return true;
}

// Gives the CPU to the most urgent ready thread, moving the clock forward
// while nothing is ready or the most urgent one is computing; hands it back
// to the driver when the run is over.
void Scheduler::dispatch() {
    current_ = nullptr;
    set_on_cpu(nullptr);
    for (;;) {
        run_due_events();
        if (!ready_.empty()) {
            auto level = ready_.begin();
            Thread* next = level->second.front();
            if (next->compute_left > 0) {
                if (!advance_computation(next)) {
                    return;
                }
                continue;
            }
            level->second.pop_front();
            if (level->second.empty()) {
                ready_.erase(level);
            }
            switch_to(next);
            return;
        }
        const Micros next_wake = earliest_wake();
        if (next_wake == kNever || next_wake > run_end_) {
            if (run_end_ != kNever) {
                now_ = std::max(now_, run_end_);
            }
            hand_to_driver();
            return;
        }
        set_on_cpu(nullptr);  // idle until the wake-up
        now_ = std::max(now_, next_wake);
        wake_due();
    }
}

// The calling thread keeps the CPU busy for `duration` of kernel work (a
// thread creation): the same as a computation, see compute().
void Scheduler::spend(std::unique_lock<std::mutex>& lock, Micros duration) {
    if (self() == nullptr || self() != current_) {
        return;  // the driver between runs: its calls take no virtual time
    }
    compute_locked(lock, duration);
}

void Scheduler::run_due_events() {
    while (!events_.empty() && events_.begin()->first <= now_) {
        auto action = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        action();
    }
}

void Scheduler::at(Micros time, std::function<void()> action) {
    std::unique_lock lock(mutex_);
    if (time <= now_) {
        action();
        return;
    }
    events_.emplace(time, std::move(action));
}

void Scheduler::await_turn(std::unique_lock<std::mutex>& lock, Thread* thread) {
    thread->turn.wait(lock, [&] { return aborting_ || current_ == thread; });
    if (aborting_) {
        throw Abort{};
    }
}

int Scheduler::block(std::unique_lock<std::mutex>& lock, TimeUse use) {
    Thread* me = current_;
    me->state = ThreadState::Waiting;
    note_activity(me);
    me->wait_sequence = ++wait_sequence_;
    const Micros begin = now_;
    me->blocked = true;
    me->blocked_since = begin;
    me->blocked_for = use;
    dispatch();
    await_turn(lock, me);
    me->blocked = false;
    if (now_ > begin) {
        spans_.push_back(TimeSpan{me->id, use, begin, now_});
    }
    return me->wait_result;
}

// A strictly more urgent ready thread takes the CPU at once; the thread it
// takes it from goes back to the front of its level.
void Scheduler::preempt_if_needed(std::unique_lock<std::mutex>& lock) {
    Thread* me = self();
    if (me == nullptr || me != current_ || ready_.empty() || ready_.begin()->first >= me->priority) {
        return;
    }
    me->state = ThreadState::Ready;
    enqueue(me, true);
    dispatch();
    await_turn(lock, me);
}

// ---------------------------------------------------------------- host threads

void Scheduler::host_main(Thread* thread) {
    tls_owner = this;
    tls_thread = thread;
    std::unique_lock lock(mutex_);
    try {
        await_turn(lock, thread);
        const std::uint32_t arglen = thread->arglen;
        const std::uint32_t argp = thread->argp;
        lock.unlock();
        const int status = thread->body(arglen, argp);
        lock.lock();
        finish(thread, status);
    } catch (const Abort&) {
        // The console is being switched off while this thread was blocked.
    }
}

void Scheduler::finish(Thread* thread, int exit_status) {
    thread->state = ThreadState::Dormant;
    thread->exit_status = exit_status;
    note_activity(thread);
    for (const auto& other : threads_) {
        if (other->state == ThreadState::Waiting && other->waiting_for == thread) {
            complete_wait(other.get(), exit_status);
        }
    }
    dispatch();
}

int Scheduler::block_until(Micros time, int result, TimeUse use) {
    std::unique_lock lock(mutex_);
    Thread* me = self();
    me->wake_time = std::max(time, now_);
    me->timeout_result = result;
    return block(lock, use);
}

bool Scheduler::end_wait(std::int32_t id, int result) {
    std::unique_lock lock(mutex_);
    Thread* thread = find(id);
    if (thread == nullptr || thread->state != ThreadState::Waiting) {
        return false;
    }
    complete_wait(thread, result);
    preempt_if_needed(lock);
    return true;
}

// The computing thread stays ready at the front of its level, so that no
// thread of its priority overtakes it; dispatch() moves the clock through the
// computation and lets more urgent threads in at their wake-ups.
void Scheduler::compute(Micros duration) {
    std::unique_lock lock(mutex_);
    if (self() == nullptr || self() != current_) {
        throw std::logic_error("only the running simulated thread can compute");
    }
    compute_locked(lock, duration);
}

void Scheduler::compute_locked(std::unique_lock<std::mutex>& lock, Micros duration) {
    if (duration == 0) {
        return;
    }
    Thread* me = self();
    me->compute_left = duration;
    me->state = ThreadState::Ready;
    enqueue(me, true);
    dispatch();
    await_turn(lock, me);
}

// ---------------------------------------------------------------- driver

void Scheduler::run_until(Micros time) {
    std::unique_lock lock(mutex_);
    run_end_ = time;
    driver_has_cpu_ = false;
    dispatch();
    driver_cv_.wait(lock, [&] { return driver_has_cpu_; });
}

ThreadInfo Scheduler::describe(const Thread& thread) const {
    return ThreadInfo{thread.id,        thread.name,       thread.priority,   thread.state,
                      thread.suspended, thread.exit_status, thread.stack_base, thread.stack_size};
}

std::optional<ThreadInfo> Scheduler::info(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    const Thread* thread = find(id);
    if (thread == nullptr) {
        return std::nullopt;
    }
    return describe(*thread);
}

std::vector<ThreadInfo> Scheduler::threads() const {
    std::lock_guard lock(mutex_);
    std::vector<ThreadInfo> all;
    for (const auto& thread : threads_) {
        if (!thread->deleted) {
            all.push_back(describe(*thread));
        }
    }
    return all;
}

}  // namespace sim
