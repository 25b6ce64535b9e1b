// The thread manager's rules: what the kernel's thread calls check and do
// (create, start, delete, wait for the end, delay, list, suspend, resume),
// over the scheduler (sim/threads.h).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "kernel/kernel.h"
#include "sim/errors.h"
#include "sim/scheduler_thread.h"
#include "sim/threads.h"

namespace sim {

namespace {

// Stack sizes are rounded up to a multiple of this. kMinimumStack is the smallest size accepted
// before rounding.
constexpr std::uint32_t kStackGranule = 0x100;
constexpr std::uint32_t kMinimumStack = 0x200;

// sceKernelGetThreadmanIdList kinds: 1 threads, 2..14 other kernel objects,
// then the thread filters.
constexpr int kIdListFirstKind = psp::kIdListThread;
constexpr int kIdListLastObjectKind = 14;
constexpr int kIdListSleeping = 0x40;
constexpr int kIdListDelaying = 0x41;
constexpr int kIdListSuspended = 0x42;
constexpr int kIdListDormant = 0x43;

// The granule must be a power of two for the mask to work: 0x201 with 0x100 gives 0x300.
std::uint32_t round_up(std::uint32_t value, std::uint32_t granule) { return (value + granule - 1) & ~(granule - 1); }

}  // namespace

// Shared lookup for the services that take a thread id. It returns the thread and 0, or null and
// the error code the caller passes back. Id 0 is refused as illegal, and so is the caller's own id
// unless may_be_caller is set. A driver caller has no self, so for it only 0 is refused.
Scheduler::Named Scheduler::named(std::int32_t id, bool may_be_caller) const {
    const Thread* me = self();
    if (id == 0 || (!may_be_caller && me != nullptr && id == me->id)) {
        return {nullptr, err::kIllegalThid};
    }
    Thread* thread = find(id);
    // find skips deleted threads, so a deleted thread's id gives the unknown-id error.
    return {thread, thread == nullptr ? err::kUnknownThid : 0};
}

// ---------------------------------------------------------------- services

std::int32_t Scheduler::create(const char* name, ThreadBody body, int priority, int stack_size,
                               std::uint32_t attributes) {
    // This is a unique_lock rather than a lock_guard because spend may hand the CPU away and wait
    // with this lock.
    std::unique_lock lock(mutex_);
    if (name == nullptr) {
        return err::kError;
    }
    // Priority is checked before the stack size, so a call wrong in both reports the priority.
    if (priority < settings_.highest_priority || priority > settings_.lowest_priority) {
        return err::kIllegalPriority;
    }
    // A negative size is reported as out of memory. A size under kMinimumStack, such as 0x1FF, is
    // reported as illegal.
    if (stack_size < 0) {
        return err::kNoMemory;
    }
    if (static_cast<std::uint32_t>(stack_size) < kMinimumStack) {
        return err::kIllegalStackSize;
    }
    // Example: 0x250 becomes 0x300 before allocation.
    const std::uint32_t size = round_up(static_cast<std::uint32_t>(stack_size), kStackGranule);
    // Kernel threads take their stacks from the kernel partition, from its high end.
    const std::int32_t block = memory_.allocate(1, name, psp::kAllocHigh, size, 0);
    if (block < 0) {
        return err::kNoMemory;
    }
    auto thread = std::make_unique<Thread>();
    thread->id = uids_.next();
    // Names are cut to 31 characters.
    thread->name = std::string(name).substr(0, 31);
    thread->priority = thread->initial_priority = priority;
    thread->attributes = attributes;
    thread->body = std::move(body);
    thread->stack_block = block;
    // Records the new thread id as the owner of the stack block.
    memory_.set_owner(block, thread->id);
    thread->stack_base = memory_.block_head(block);
    thread->stack_size = size;
    // A fresh stack is filled with 0xFF and holds the thread id in its lowest word.
    std::uint8_t* stack = memory_.host(thread->stack_base, size);
    std::memset(stack, kStackFill, size);
    const auto id = static_cast<std::uint32_t>(thread->id);
    // Writes the id little-endian into the first four bytes, so id 0x04012345 gives 45 23 01 04.
    for (int i = 0; i < 4; ++i) {
        stack[i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    const std::int32_t result = thread->id;
    threads_.push_back(std::move(thread));
    // Creation costs the caller create_thread_us of virtual time, during which other threads may
    // run. The id is already held in result.
    spend(lock, settings_.create_thread_us);
    return result;
}

int Scheduler::start(std::int32_t id, std::uint32_t arglen, const void* args) {
    std::unique_lock lock(mutex_);
    // start is the one service that accepts the caller's own id; a running caller then fails the
    // Dormant check.
    const auto [thread, refusal] = named(id, true);
    if (thread == nullptr) {
        return refusal;
    }
    if (thread->state != ThreadState::Dormant) {
        return err::kNotDormant;
    }
    // An arglen of 0x80000000 or more is refused as an illegal address.
    if (static_cast<std::int32_t>(arglen) < 0) {
        return err::kIllegalAddr;
    }
    thread->arglen = 0;
    thread->argp = 0;
    if (args != nullptr && arglen > 0) {
        // The block is copied just under the reserved top of the thread's stack.
        const std::uint32_t copy_size = round_up(arglen, 16);
        // Example: arglen 20 needs a 32-byte slot, and that slot plus kStackReserve must fit in
        // the stack.
        if (copy_size + kStackReserve > thread->stack_size) {
            return err::kIllegalAddr;
        }
        // Only arglen bytes are written; the rest of the copy_size slot is left as it was.
        const std::uint32_t at = thread->stack_base + thread->stack_size - kStackReserve - copy_size;
        std::memcpy(memory_.host(at, arglen), args, arglen);
        thread->arglen = arglen;
        thread->argp = at;
    }
    thread->priority = thread->initial_priority;
    thread->suspended = false;
    // exit_status reads as not dormant until finish stores the body's return value.
    thread->exit_status = err::kNotDormant;
    // The host thread of a previous run may still be leaving host_main. It is moved to
    // finished_hosts_ for end_threads to join, because assigning over a joinable std::thread
    // terminates the program.
    if (thread->host.joinable()) {
        finished_hosts_.push_back(std::move(thread->host));
    }
    // The new host thread waits in await_turn until dispatch picks it, so its body does not start
    // inside this call unless the preemption below switches to it.
    thread->host = std::thread(&Scheduler::host_main, this, thread);
    make_ready(thread);
    // If the started thread has a strictly smaller priority number than the caller, it takes the
    // CPU before start returns.
    preempt_if_needed(lock);
    return 0;
}

int Scheduler::remove(std::int32_t id) {
    std::lock_guard lock(mutex_);
    // Only a dormant thread other than the caller can be deleted.
    const auto [thread, refusal] = named(id, false);
    if (thread == nullptr) {
        return refusal;
    }
    if (thread->state != ThreadState::Dormant) {
        return err::kNotDormant;
    }
    // The Thread stays in threads_ marked as deleted; only its stack block is freed.
    thread->deleted = true;
    memory_.free(thread->stack_block);
    return 0;
}

int Scheduler::wait_end(std::int32_t id, std::uint32_t* timeout_us) {
    std::unique_lock lock(mutex_);
    const auto [target, refusal] = named(id, false);
    if (target == nullptr) {
        return refusal;
    }
    Thread* me = self();
    if (target->state == ThreadState::Dormant) {
        // Waiting for a thread that has already ended returns its exit status at once, without
        // blocking.
        return target->exit_status;
    }
    me->waiting_for = target;
    // A null timeout waits without limit; otherwise the deadline is absolute virtual time.
    me->wake_time = timeout_us != nullptr ? now_ + *timeout_us : kNever;
    me->timeout_result = err::kWaitTimeout;
    const Micros deadline = me->wake_time;
    const int result = block(lock, TimeUse::Other);
    // The time left is written back as 0 on timeout, and on success only when write_back_time_left
    // is set. Example: a 1000 us timeout met 400 us in leaves 600.
    if (timeout_us != nullptr && (result == err::kWaitTimeout || settings_.write_back_time_left)) {
        *timeout_us = result == err::kWaitTimeout ? 0 : static_cast<std::uint32_t>(deadline - std::min(deadline, now_));
    }
    return result;
}

int Scheduler::delay(std::uint32_t microseconds) {
    std::unique_lock lock(mutex_);
    Thread* me = self();
    // Delays shorter than minimum_delay_us are lengthened to it. The wait's timeout result is 0.
    me->wake_time = now_ + std::max<Micros>(microseconds, settings_.minimum_delay_us);
    me->timeout_result = 0;
    me->delaying = true;
    return block(lock, TimeUse::Delay);
}

int Scheduler::id_list(int kind, std::span<std::int32_t> out, int* total) {
    std::lock_guard lock(mutex_);
    // Kinds 1..14 and 0x40..0x43 are accepted; any other kind is an illegal type.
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
        // Kind 1 lists every thread that is not deleted. Kinds 2..14 and the sleeping filter match
        // nothing here and give an empty list.
        const bool listed = kind == kIdListFirstKind ||
                            (kind == kIdListDelaying && thread->state == ThreadState::Waiting && thread->delaying) ||
                            (kind == kIdListSuspended && thread->suspended) ||
                            (kind == kIdListDormant && thread->state == ThreadState::Dormant);
        if (listed) {
            ids.push_back(thread->id);
        }
    }
    // threads_ is in creation order, so reversing it puts the newest first.
    if (settings_.id_list_order == IdListOrder::NewestFirst) {
        std::ranges::reverse(ids);
    }
    // At most out.size() ids are written, but total receives the full count.
    const std::size_t written = std::min(ids.size(), out.size());
    std::copy_n(ids.begin(), written, out.begin());
    if (total != nullptr) {
        *total = static_cast<int>(ids.size());
    }
    return static_cast<int>(written);
}

int Scheduler::suspend(std::int32_t id) {
    std::lock_guard lock(mutex_);
    const auto [thread, refusal] = named(id, false);
    if (thread == nullptr) {
        return refusal;
    }
    if (thread->state == ThreadState::Dormant) {
        return err::kDormant;
    }
    // A second suspend is refused rather than counted.
    if (thread->suspended) {
        return err::kSuspend;
    }
    thread->suspended = true;
    // A ready thread leaves the queue. A waiting thread stays waiting, and make_ready keeps it off
    // the queue when its wait completes while it is suspended.
    if (thread->state == ThreadState::Ready) {
        unqueue(thread);
    }
    note_activity(thread);
    return 0;
}

int Scheduler::resume(std::int32_t id) {
    std::unique_lock lock(mutex_);
    const auto [thread, refusal] = named(id, false);
    if (thread == nullptr) {
        return refusal;
    }
    if (thread->state == ThreadState::Dormant || !thread->suspended) {
        return err::kNotSuspend;
    }
    thread->suspended = false;
    note_activity(thread);
    // Only a ready thread goes back on the queue, at the back of its level, and may then preempt
    // the caller.
    if (thread->state == ThreadState::Ready) {
        enqueue(thread, false);
        preempt_if_needed(lock);
    }
    return 0;
}

}  // namespace sim
