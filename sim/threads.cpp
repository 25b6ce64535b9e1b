/*
 * Runs simulated kernel threads one at a time, each on its own host std::thread, under a virtual
 * microsecond clock. Each host thread waits on its turn condition until current_ names it, and the
 * body runs with mutex_ released while the others wait. Blocking services mark the caller waiting
 * and call dispatch. dispatch takes the front of the most urgent ready level, passes the time of
 * computing threads, or moves now_ to the next wake-up or timed event. The driver enters through
 * run_until and gets control back through hand_to_driver. Along the way the scheduler records CPU
 * turns, time spans and activity changes for the query methods at the end.
 */
#include "sim/threads.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>

#include "kernel/kernel.h"
#include "sim/errors.h"

namespace sim {

namespace {

// Stacks are accepted from kMinimumStack bytes and rounded up to a multiple of kStackGranule.
constexpr std::uint32_t kStackGranule = 0x100;
constexpr std::uint32_t kMinimumStack = 0x200;

// sceKernelGetThreadmanIdList kinds: 1 threads, 2..14 other kernel objects,
// then the thread filters.
constexpr int kIdListFirstKind = 1;
constexpr int kIdListLastObjectKind = 14;
constexpr int kIdListSleeping = 0x40;
constexpr int kIdListDelaying = 0x41;
constexpr int kIdListSuspended = 0x42;
constexpr int kIdListDormant = 0x43;

// The simulated thread this host thread runs, and the scheduler it belongs to.
thread_local const void* tls_owner = nullptr;
// host_main sets both. self() returns tls_thread only when tls_owner is this scheduler, so the
// driver thread and host threads of another Scheduler get null.
thread_local void* tls_thread = nullptr;

// The granule must be a power of two: 0x201 with 0x100 gives 0x300.
std::uint32_t round_up(std::uint32_t value, std::uint32_t granule) { return (value + granule - 1) & ~(granule - 1); }

}  // namespace

// One simulated thread. Its scheduling fields are changed under mutex_, and the object lives in
// threads_ until the scheduler is destroyed.
struct Scheduler::Thread {
    std::int32_t id = 0;
    std::string name;
    int priority = 0;
    int initial_priority = 0;
    std::uint32_t attributes = 0;
    ThreadBody body;

    ThreadState state = ThreadState::Dormant;
    bool suspended = false;
    // A thread that was never started reports kDormant to wait_end as its exit status.
    int exit_status = err::kDormant;
    // Deleted (sceKernelDeleteThread): no call finds it and no list shows it;
    // the object stays until the console is switched off, as its host thread may
    // still be leaving host_main.
    bool deleted = false;

    std::int32_t stack_block = 0;
    std::uint32_t stack_base = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t arglen = 0;
    std::uint32_t argp = 0;

    // The wait in progress, while state is Waiting.
    Micros wake_time = kNever;
    // Blocking order, taken from the scheduler's counter. wake_due uses it to break ties between
    // waits due at the same time.
    std::uint64_t wait_sequence = 0;
    // timeout_result is what the wait returns if wake_time is reached. wait_result is what block
    // returns; complete_wait sets it.
    int timeout_result = 0;
    int wait_result = 0;
    // The thread whose finish ends this wait, for wait_end.
    Thread* waiting_for = nullptr;
    bool delaying = false;  // the wait is a sceKernelDelayThread

    // Computation still to be done before the thread goes on (see compute()).
    Micros compute_left = 0;
    // The activity last recorded for it.
    Activity shown = Activity::Dormant;

    // Notified when the thread is given the CPU or the console is switched off; await_turn waits
    // on it.
    std::condition_variable turn;
    // Replaced on each start; the previous one is moved to finished_hosts_.
    std::thread host;
};

Scheduler::Scheduler(Memory& memory, UidAllocator& uids, SchedulerSettings settings)
    : memory_(memory), uids_(uids), settings_(settings) {}

// Joins every host thread before the members they use are destroyed.
Scheduler::~Scheduler() { end_threads(); }

// Sets aborting_ under the lock and wakes every thread, so any thread in await_turn throws Abort
// and its host_main returns. The joins come after the lock is released, because the exiting
// threads need it to leave their waits.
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
    // Host threads from earlier runs of restarted threads.
    for (auto& host : finished_hosts_) {
        host.join();
    }
    finished_hosts_.clear();
}

// ---------------------------------------------------------------- lookups

Scheduler::Thread* Scheduler::find(std::int32_t id) const {
    // A linear search that skips deleted threads, so their ids read as unknown.
    for (const auto& thread : threads_) {
        if (thread->id == id && !thread->deleted) {
            return thread.get();
        }
    }
    return nullptr;
}

// Null on the driver thread and on host threads of another scheduler.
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
    // Driver callers are named "(host)".
    return me != nullptr ? me->name : std::string("(host)");
}

Micros Scheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// ---------------------------------------------------------------- ready queue

void Scheduler::enqueue(Thread* thread, bool front) {
    // Each priority has its own FIFO level, created on first use. The front is used for a thread
    // that was on the CPU, so it keeps its place ahead of equal-priority threads.
    auto& level = ready_[thread->priority];
    if (front) {
        level.push_front(thread);
    } else {
        level.push_back(thread);
    }
}

// Empty levels are erased so that ready_.begin() is the most urgent level that holds a thread.
// dispatch and preempt_if_needed rely on that.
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

// A suspended thread becomes Ready but stays off the queue until resume enqueues it.
void Scheduler::make_ready(Thread* thread) {
    thread->state = ThreadState::Ready;
    if (!thread->suspended) {
        enqueue(thread, false);
    }
    note_activity(thread);
}

// Running is judged by on_cpu_, not by state, so a thread computing while Ready shows as running.
// Suspended is checked before Waiting, so a suspended waiting thread shows as suspended.
Activity Scheduler::activity_of(const Thread& thread) const {
    if (&thread == on_cpu_) {
        return Activity::Running;
    }
    if (thread.state == ThreadState::Dormant) {
        return Activity::Dormant;
    }
    if (thread.suspended) {
        return Activity::Suspended;
    }
    return thread.state == ThreadState::Waiting ? Activity::Waiting : Activity::Ready;
}

// Records the thread's activity when it differs from the one last recorded.
void Scheduler::note_activity(Thread* thread) {
    if (thread == nullptr) {
        return;
    }
    const Activity now_doing = activity_of(*thread);
    if (now_doing != thread->shown) {
        thread->shown = now_doing;
        // Each change is stamped with the current virtual time; forget_before trims the list.
        activity_.push_back(ActivityChange{now_, thread->id, now_doing});
    }
}

// The clock runs for `thread` from now on (nullptr: for nobody).
void Scheduler::set_on_cpu(Thread* thread) {
    // Both the old and the new holder are noted, so one loses Running and the other gains it.
    Thread* before = on_cpu_;
    on_cpu_ = thread;
    note_activity(before);
    note_activity(thread);
}

// Clears the wait fields so earliest_wake and finish ignore the thread, then readies it. It does
// not dispatch; the caller decides whether to preempt.
void Scheduler::complete_wait(Thread* thread, int result) {
    thread->wait_result = result;
    thread->wake_time = kNever;
    thread->waiting_for = nullptr;
    thread->delaying = false;
    make_ready(thread);
}

// The caller has already taken the thread off ready_. The notify wakes its host thread in
// await_turn once the lock is released.
void Scheduler::switch_to(Thread* thread) {
    current_ = thread;
    thread->state = ThreadState::Running;
    set_on_cpu(thread);
    turns_.push_back(CpuTurn{now_, thread->id});
    thread->turn.notify_one();
}

// Considers the first timed event and the wake time of every waiting thread; the result is kNever
// when nothing is pending.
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
    // Example: waits due at 90 and at 100 wake in that order, and two waits due at 100 wake in
    // blocking order. That is also the order in which they join their level.
    std::ranges::sort(due, [](const Thread* a, const Thread* b) {
        return a->wake_time != b->wake_time ? a->wake_time < b->wake_time : a->wait_sequence < b->wait_sequence;
    });
    for (Thread* thread : due) {
        complete_wait(thread, thread->timeout_result);
    }
}

// A turn with thread 0 marks the driver's time, and driver_has_cpu_ releases run_until.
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
    // A new turn is recorded only when the thread is not the latest one, so a computation spread
    // over several steps stays one turn.
    if (turns_.empty() || turns_.back().thread != thread->id) {
        turns_.push_back(CpuTurn{now_, thread->id});
    }
    set_on_cpu(thread);
    const Micros done = now_ + thread->compute_left;
    const Micros next_wake = earliest_wake();
    // Example: now 100, 50 us left, a wake-up at 120 and run end 200 move the clock to 120 with 30
    // left. max(run_end_, now_) stops the clock from going back when the run end is already past.
    const Micros until = std::min({done, next_wake, std::max(run_end_, now_)});
    if (until > now_) {
        spans_.push_back(TimeSpan{thread->id, TimeUse::Computation, now_, until});
        thread->compute_left -= until - now_;
        now_ = until;
    }
    // If the computation stopped at the run end rather than at a wake-up, the driver gets the CPU.
    // The thread stays at the front of its level with compute_left to finish in the next run.
    if (thread->compute_left > 0 && next_wake > now_) {
        hand_to_driver();  // the run is over; the rest is computed in the next one
        return false;
    }
    // Threads due now join the queue, and dispatch looks again, so a more urgent one runs before
    // the rest of the computation.
    wake_due();
    return true;
}

// Gives the CPU to the most urgent ready thread, moving the clock forward
// while nothing is ready or the most urgent one is computing; hands it back
// to the driver when the run is over.
void Scheduler::dispatch() {
    // Called with the lock held by the thread giving up the CPU, or by the driver. current_ stays
    // null until a thread is switched to.
    current_ = nullptr;
    set_on_cpu(nullptr);
    for (;;) {
        run_due_events();
        if (!ready_.empty()) {
            auto level = ready_.begin();
            Thread* next = level->second.front();
            // A computing thread is not woken. Its time is passed here, on the caller's host
            // thread, until compute_left reaches 0; then the next pass switches to it.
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
        // With no ready thread and nothing due by the run end, the clock jumps to a finite
        // run_end_ and the run ends. With run_end_ at kNever and nothing pending, the clock stays
        // put.
        if (next_wake == kNever || next_wake > run_end_) {
            if (run_end_ != kNever) {
                now_ = std::max(now_, run_end_);
            }
            hand_to_driver();
            return;
        }
        set_on_cpu(nullptr);  // idle until the wake-up
        // max guards against a wake time that is already behind the clock.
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

// Each action is erased before it runs, and begin() is read again each pass, so events are taken
// in time order.
void Scheduler::run_due_events() {
    while (!events_.empty() && events_.begin()->first <= now_) {
        auto action = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        action();
    }
}

// A time not after now runs the action at once, in the caller's thread, with the lock held.
void Scheduler::at(Micros time, std::function<void()> action) {
    std::unique_lock lock(mutex_);
    if (time <= now_) {
        action();
        return;
    }
    events_.emplace(time, std::move(action));
}

// Returns with the lock held once current_ names this thread. Abort unwinds to host_main when the
// console is being switched off.
void Scheduler::await_turn(std::unique_lock<std::mutex>& lock, Thread* thread) {
    thread->turn.wait(lock, [&] { return aborting_ || current_ == thread; });
    if (aborting_) {
        throw Abort{};
    }
}

// The caller must be current_ and must have set wake_time and timeout_result. The time from
// blocking to resuming is recorded as a span of kind use, so a delay from 1000 to 1500 adds a
// Delay span 1000..1500.
int Scheduler::block(std::unique_lock<std::mutex>& lock, TimeUse use) {
    Thread* me = current_;
    me->state = ThreadState::Waiting;
    note_activity(me);
    // Numbering each block lets wake_due wake equal deadlines in blocking order.
    me->wait_sequence = ++wait_sequence_;
    const Micros begin = now_;
    dispatch();
    await_turn(lock, me);
    if (now_ > begin) {
        spans_.push_back(TimeSpan{me->id, use, begin, now_});
    }
    return me->wait_result;
}

// A strictly more urgent ready thread takes the CPU at once; the thread it
// takes it from goes back to the front of its level.
void Scheduler::preempt_if_needed(std::unique_lock<std::mutex>& lock) {
    Thread* me = self();
    // Equal priority does not preempt. The driver, and a thread that does not hold the CPU, never
    // preempt.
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
    // Binds this host thread to its simulated thread before any of its code calls self().
    tls_owner = this;
    tls_thread = thread;
    std::unique_lock lock(mutex_);
    try {
        // Waits for the first dispatch to this thread. The arguments are read under the lock
        // before it is released for the body.
        await_turn(lock, thread);
        const std::uint32_t arglen = thread->arglen;
        const std::uint32_t argp = thread->argp;
        // The body runs without the lock, so its own scheduler calls can take it. The other bodies
        // stay parked in await_turn.
        lock.unlock();
        const int status = thread->body(arglen, argp);
        lock.lock();
        // finish hands the CPU on, and host_main then returns, releasing the lock.
        finish(thread, status);
    } catch (const Abort&) {
        // The console is being switched off while this thread was blocked.
    }
}

// Every thread waiting on this one in wait_end is readied with the exit status, and then the CPU
// goes to the next ready thread.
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

// ---------------------------------------------------------------- services

std::int32_t Scheduler::create(const char* name, ThreadBody body, int priority, int stack_size,
                               std::uint32_t attributes) {
    std::unique_lock lock(mutex_);
    if (name == nullptr) {
        return err::kError;
    }
    if (priority < settings_.highest_priority || priority > settings_.lowest_priority) {
        return err::kIllegalPriority;
    }
    // A negative size is reported as out of memory; a size under kMinimumStack is reported as
    // illegal.
    if (stack_size < 0) {
        return err::kNoMemory;
    }
    if (static_cast<std::uint32_t>(stack_size) < kMinimumStack) {
        return err::kIllegalStackSize;
    }
    // Example: 0x250 becomes 0x300.
    const std::uint32_t size = round_up(static_cast<std::uint32_t>(stack_size), kStackGranule);
    // Kernel threads take their stacks from the kernel partition, from its high end.
    const std::int32_t block = memory_.allocate(1, name, psp::kAllocHigh, size, 0);
    if (block < 0) {
        return err::kNoMemory;
    }
    auto thread = std::make_unique<Thread>();
    thread->id = uids_.next();
    thread->name = std::string(name).substr(0, 31);
    thread->priority = thread->initial_priority = priority;
    thread->attributes = attributes;
    thread->body = std::move(body);
    thread->stack_block = block;
    thread->stack_base = memory_.block_head(block);
    thread->stack_size = size;
    // A fresh stack is filled with 0xFF and holds the thread id in its lowest word.
    std::uint8_t* stack = memory_.host(thread->stack_base, size);
    std::memset(stack, kStackFill, size);
    const auto id = static_cast<std::uint32_t>(thread->id);
    // Stores the thread id little-endian in the lowest four bytes of the stack.
    for (int i = 0; i < 4; ++i) {
        stack[i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    const std::int32_t result = thread->id;
    threads_.push_back(std::move(thread));
    // The creating thread is charged create_thread_us of virtual time; a driver caller is charged
    // nothing.
    spend(lock, settings_.create_thread_us);
    return result;
}

int Scheduler::start(std::int32_t id, std::uint32_t arglen, const void* args) {
    std::unique_lock lock(mutex_);
    // Unlike the other services, start does not refuse the caller's own id, which then fails the
    // Dormant check.
    if (id == 0) {
        return err::kIllegalThid;
    }
    Thread* thread = find(id);
    if (thread == nullptr) {
        return err::kUnknownThid;
    }
    if (thread->state != ThreadState::Dormant) {
        return err::kNotDormant;
    }
    if (static_cast<std::int32_t>(arglen) < 0) {
        return err::kIllegalAddr;
    }
    thread->arglen = 0;
    thread->argp = 0;
    if (args != nullptr && arglen > 0) {
        // The block is copied just under the reserved top of the thread's stack.
        const std::uint32_t copy_size = round_up(arglen, 16);
        if (copy_size + kStackReserve > thread->stack_size) {
            return err::kIllegalAddr;
        }
        // Example: a stack at 0x1000 of size 0x300 with arglen 20 gives copy_size 32 and argp =
        // 0x1300 - kStackReserve - 32.
        const std::uint32_t at = thread->stack_base + thread->stack_size - kStackReserve - copy_size;
        std::memcpy(memory_.host(at, arglen), args, arglen);
        thread->arglen = arglen;
        thread->argp = at;
    }
    thread->priority = thread->initial_priority;
    thread->suspended = false;
    thread->exit_status = err::kNotDormant;
    // Assigning over a joinable std::thread terminates the program, so the old one is kept for
    // end_threads to join.
    if (thread->host.joinable()) {
        finished_hosts_.push_back(std::move(thread->host));
    }
    thread->host = std::thread(&Scheduler::host_main, this, thread);
    make_ready(thread);
    // Preempts only when the started thread is strictly more urgent than the caller.
    preempt_if_needed(lock);
    return 0;
}

int Scheduler::remove(std::int32_t id) {
    std::lock_guard lock(mutex_);
    Thread* me = self();
    // A thread cannot delete itself.
    if (id == 0 || (me != nullptr && id == me->id)) {
        return err::kIllegalThid;
    }
    Thread* thread = find(id);
    if (thread == nullptr) {
        return err::kUnknownThid;
    }
    if (thread->state != ThreadState::Dormant) {
        return err::kNotDormant;
    }
    // The thread is marked rather than erased; find and the lists skip it.
    thread->deleted = true;
    memory_.free(thread->stack_block);
    return 0;
}

int Scheduler::wait_end(std::int32_t id, std::uint32_t* timeout_us) {
    std::unique_lock lock(mutex_);
    Thread* me = self();
    if (id == 0 || (me != nullptr && id == me->id)) {
        return err::kIllegalThid;
    }
    Thread* target = find(id);
    if (target == nullptr) {
        return err::kUnknownThid;
    }
    if (target->state == ThreadState::Dormant) {
        // If the target has already ended, its last exit status is returned without blocking.
        return target->exit_status;
    }
    me->waiting_for = target;
    me->wake_time = timeout_us != nullptr ? now_ + *timeout_us : kNever;
    me->timeout_result = err::kWaitTimeout;
    const Micros deadline = me->wake_time;
    const int result = block(lock, TimeUse::Other);
    // The time left goes back as 0 on timeout, and on success only with write_back_time_left.
    // Example: a 1000 us timeout met after 400 us leaves 600.
    if (timeout_us != nullptr && (result == err::kWaitTimeout || settings_.write_back_time_left)) {
        *timeout_us = result == err::kWaitTimeout ? 0 : static_cast<std::uint32_t>(deadline - std::min(deadline, now_));
    }
    return result;
}

int Scheduler::delay(std::uint32_t microseconds) {
    std::unique_lock lock(mutex_);
    Thread* me = self();
    // Shorter delays are lengthened to minimum_delay_us.
    me->wake_time = now_ + std::max<Micros>(microseconds, settings_.minimum_delay_us);
    me->timeout_result = 0;
    me->delaying = true;
    return block(lock, TimeUse::Delay);
}

// Blocks the caller until an absolute virtual time. A time in the past is moved to now, so the
// wait is due immediately and ends with result.
int Scheduler::block_until(Micros time, int result, TimeUse use) {
    std::unique_lock lock(mutex_);
    Thread* me = self();
    me->wake_time = std::max(time, now_);
    me->timeout_result = result;
    return block(lock, use);
}

// Ends a wait early with result. Returns false for an unknown or deleted id, or for a thread that
// is not waiting. A driver caller does not preempt.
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
    // Neither the driver nor a thread that does not hold the CPU may compute.
    if (self() == nullptr || self() != current_) {
        throw std::logic_error("only the running simulated thread can compute");
    }
    compute_locked(lock, duration);
}

void Scheduler::compute_locked(std::unique_lock<std::mutex>& lock, Micros duration) {
    // A zero duration returns without giving other threads a chance to run.
    if (duration == 0) {
        return;
    }
    Thread* me = self();
    me->compute_left = duration;
    me->state = ThreadState::Ready;
    // The thread is placed at the front of its level and leaves the CPU; dispatch passes the time
    // through advance_computation.
    enqueue(me, true);
    dispatch();
    await_turn(lock, me);
}

int Scheduler::id_list(int kind, std::span<std::int32_t> out, int* total) {
    std::lock_guard lock(mutex_);
    const bool object_kind = kind >= kIdListFirstKind && kind <= kIdListLastObjectKind;
    const bool thread_filter = kind >= kIdListSleeping && kind <= kIdListDormant;
    if (!object_kind && !thread_filter) {
        return err::kIllegalType;
    }
    // Sleeping threads (0x40) are those in sceKernelSleepThread, which no
    // simulated thread calls; the other object kinds have no objects here.
    std::vector<std::int32_t> ids;
    for (const auto& thread : threads_) {
        if (thread->deleted) {
            continue;
        }
        // Kind 1 lists every live thread; kinds 2..14 and 0x40 list nothing.
        const bool listed = kind == kIdListFirstKind ||
                            (kind == kIdListDelaying && thread->state == ThreadState::Waiting && thread->delaying) ||
                            (kind == kIdListSuspended && thread->suspended) ||
                            (kind == kIdListDormant && thread->state == ThreadState::Dormant);
        if (listed) {
            ids.push_back(thread->id);
        }
    }
    if (settings_.id_list_order == IdListOrder::NewestFirst) {
        std::ranges::reverse(ids);
    }
    // total receives the full count even when out is too small.
    const std::size_t written = std::min(ids.size(), out.size());
    std::copy_n(ids.begin(), written, out.begin());
    if (total != nullptr) {
        *total = static_cast<int>(ids.size());
    }
    return static_cast<int>(written);
}

int Scheduler::suspend(std::int32_t id) {
    std::lock_guard lock(mutex_);
    const Thread* me = self();
    if (id == 0 || (me != nullptr && id == me->id)) {
        return err::kIllegalThid;
    }
    Thread* thread = find(id);
    if (thread == nullptr) {
        return err::kUnknownThid;
    }
    if (thread->state == ThreadState::Dormant) {
        return err::kDormant;
    }
    if (thread->suspended) {
        return err::kSuspend;
    }
    thread->suspended = true;
    if (thread->state == ThreadState::Ready) {
        // A suspended waiting thread stays waiting. If its wait completes, make_ready keeps it off
        // the queue.
        unqueue(thread);
    }
    note_activity(thread);
    return 0;
}

int Scheduler::resume(std::int32_t id) {
    std::unique_lock lock(mutex_);
    const Thread* me = self();
    if (id == 0 || (me != nullptr && id == me->id)) {
        return err::kIllegalThid;
    }
    Thread* thread = find(id);
    if (thread == nullptr) {
        return err::kUnknownThid;
    }
    // Resuming a dormant thread and resuming a thread that is not suspended are refused with the
    // same error.
    if (thread->state == ThreadState::Dormant || !thread->suspended) {
        return err::kNotSuspend;
    }
    thread->suspended = false;
    note_activity(thread);
    if (thread->state == ThreadState::Ready) {
        // Goes to the back of its level, behind the threads that stayed ready.
        enqueue(thread, false);
        preempt_if_needed(lock);
    }
    return 0;
}

// ---------------------------------------------------------------- driver

void Scheduler::run_until(Micros time) {
    // Driver entry point. Simulated threads run until virtual time reaches time or nothing more
    // can happen before it, and the call returns once hand_to_driver sets driver_has_cpu_.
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

// An empty optional for unknown or deleted ids.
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

std::vector<CpuTurn> Scheduler::cpu_turns() const {
    std::lock_guard lock(mutex_);
    return turns_;
}

void Scheduler::forget_before(Micros time) {
    std::lock_guard lock(mutex_);
    // A turn ends where the next one begins; the last one never ends.
    std::size_t first_kept = 0;
    // Example: with turns at 10, 20 and 30 and time 25, the turn at 20 is still running at 25, so
    // only the turn at 10 is dropped.
    while (first_kept + 1 < turns_.size() && turns_[first_kept + 1].time <= time) {
        ++first_kept;
    }
    turns_.erase(turns_.begin(), turns_.begin() + static_cast<std::ptrdiff_t>(first_kept));
    // Spans that end at or before time are dropped; a span that straddles time is kept whole.
    std::erase_if(spans_, [time](const TimeSpan& span) { return span.end <= time; });
    // Each thread's latest change at or before `time` is its activity then.
    std::vector<ActivityChange> kept;
    std::set<std::int32_t> in_effect;
    for (auto change = activity_.rbegin(); change != activity_.rend(); ++change) {
        // Walking newest first, every change after time is kept, and of the older ones only the
        // first met for each thread, which is its latest. Example: thread 5 with changes at 3, 7
        // and 12 and time 10 keeps 7 and 12.
        if (change->time > time || in_effect.insert(change->thread).second) {
            kept.push_back(*change);
        }
    }
    // Reversed back into time order.
    activity_.assign(kept.rbegin(), kept.rend());
}

std::vector<ActivityChange> Scheduler::activity_changes() const {
    std::lock_guard lock(mutex_);
    return activity_;
}

std::vector<TimeSpan> Scheduler::time_spans(Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    std::vector<TimeSpan> found;
    std::copy_if(spans_.begin(), spans_.end(), std::back_inserter(found),
                 [from, to](const TimeSpan& span) { return span.begin < to && span.end > from; });
    return found;
}

// A turn lasts until the next one begins, and the last one has no end. The result is true if any
// turn of id overlaps [from, to).
bool Scheduler::ran_between(std::int32_t id, Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < turns_.size(); ++i) {
        if (turns_[i].thread != id) {
            continue;
        }
        const Micros start = turns_[i].time;
        const Micros end = i + 1 < turns_.size() ? turns_[i + 1].time : kNever;
        if (start < to && (start >= from || end > from)) {
            return true;
        }
    }
    return false;
}

TimeSpent Scheduler::time_spent(std::int32_t id, Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    TimeSpent spent;
    for (const TimeSpan& span : spans_) {
        const Micros begin = std::max(span.begin, from);
        const Micros end = std::min(span.end, to);
        if (span.thread != id || end <= begin) {
            continue;
        }
        switch (span.use) {
        case TimeUse::Computation: spent.computation += end - begin; break;
        case TimeUse::Delay: spent.delay += end - begin; break;
        case TimeUse::Io: spent.io += end - begin; break;
        case TimeUse::Vblank: spent.vblank += end - begin; break;
        case TimeUse::Other: spent.other += end - begin; break;
        }
    }
    return spent;
}

}  // namespace sim
