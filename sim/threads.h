// Threads and virtual time of the simulated console.
//
// Principle of operation: every simulated thread is backed by a host thread,
// and exactly one of them holds the CPU at a time. A thread gives the CPU up
// only inside a kernel call that blocks (delay, wait for another thread, wait
// for the vertical blank, memory-stick I/O), when it ends, or when it makes a
// strictly more urgent thread ready. The next to run is the ready, unsuspended
// thread with the lowest priority number; ties go in the order the threads
// became ready, except that a preempted thread goes back to the front of its
// level. There is no time slicing and computation takes no virtual time: when
// no thread is ready the clock jumps to the earliest wake-up. The same inputs
// therefore give the same timeline on every run.
//
// Internal design: one mutex guards all scheduler state; each thread waits on
// its own condition variable until it is made current. The host program (the
// "driver": a test or the command line) holds the CPU between runs; run_until
// lends it to the simulated threads until the clock reaches the given time
// with nothing left to do. Destroying the scheduler ends every thread that is
// still blocked by unwinding it from its blocking call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/clock.h"
#include "sim/memory.h"
#include "sim/uid.h"

namespace sim {

// The body of a thread: receives the argument length and the console address
// of the thread's copy of the argument block (0 when there is none).
using ThreadBody = std::function<int(std::uint32_t arglen, std::uint32_t argp)>;

enum class ThreadState { Dormant, Ready, Running, Waiting };

struct ThreadInfo {
    std::int32_t id = 0;
    std::string name;
    int priority = 0;
    ThreadState state = ThreadState::Dormant;
    bool suspended = false;
    int exit_status = 0;
    std::uint32_t stack_base = 0;  // console address of the lowest stack byte
    std::uint32_t stack_size = 0;
};

// One turn of the CPU: from `time` on, `thread` ran (0: nobody).
struct CpuTurn {
    Micros time;
    std::int32_t thread;
};

enum class IdListOrder { Creation, NewestFirst };

struct SchedulerSettings {
    // Shortest delay: a sleep never wakes sooner than this (not established on
    // hardware; emulators use about 200 microseconds).
    Micros minimum_delay_us = 200;
    // Order of sceKernelGetThreadmanIdList (not established on hardware).
    IdListOrder id_list_order = IdListOrder::Creation;
    // Priorities a thread may be created with (the kernel's range is not
    // established; the documented user range is used).
    int lowest_priority = 0x77;
    int highest_priority = 0x08;
};

class Scheduler {
public:
    Scheduler(Memory& memory, UidAllocator& uids, SchedulerSettings settings = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- Services. Results as the kernel returns them. ----
    // Create and start may also be called by the driver between runs.
    std::int32_t create(const char* name, ThreadBody body, int priority, int stack_size, std::uint32_t attributes);
    // Copies `arglen` bytes from `args` onto the new thread's own stack.
    int start(std::int32_t id, std::uint32_t arglen, const void* args);
    int wait_end(std::int32_t id, const std::uint32_t* timeout_us);
    int delay(std::uint32_t microseconds);
    // Blocks the calling thread until `time`; then returns `result`.
    int block_until(Micros time, int result);
    std::int32_t current_id() const;
    // Writes up to out.size() ids; `total` receives the number of threads.
    int id_list(int kind, std::span<std::int32_t> out, int* total);
    int suspend(std::int32_t id);
    int resume(std::int32_t id);

    // ---- Driver. ----
    // Lets the simulated threads run until the clock reaches `time` with no
    // thread ready (kNever: until no thread is ready and none has a wake-up).
    void run_until(Micros time);
    Micros now() const;
    bool on_simulated_thread() const;
    std::string current_name() const;
    std::optional<ThreadInfo> info(std::int32_t id) const;
    std::vector<ThreadInfo> threads() const;
    std::vector<CpuTurn> cpu_turns() const;
    // Whether `id` held the CPU at any moment in [from, to).
    bool ran_between(std::int32_t id, Micros from, Micros to) const;
    // Drops the record of turns that ended before `time`, so that a long run
    // keeps a bounded record; ran_between answers only for later moments.
    void forget_turns_before(Micros time);

private:
    struct Thread;
    struct Abort {};

    Thread* find(std::int32_t id) const;
    Thread* self() const;
    void make_ready(Thread* thread);
    void enqueue(Thread* thread, bool front);
    void unqueue(Thread* thread);
    void preempt_if_needed(std::unique_lock<std::mutex>& lock);
    void dispatch();
    void switch_to(Thread* thread);
    int block(std::unique_lock<std::mutex>& lock);
    void await_turn(std::unique_lock<std::mutex>& lock, Thread* thread);
    void complete_wait(Thread* thread, int result);
    void host_main(Thread* thread);
    void finish(Thread* thread, int exit_status);
    ThreadInfo describe(const Thread& thread) const;

    Memory& memory_;
    UidAllocator& uids_;
    SchedulerSettings settings_;

    mutable std::mutex mutex_;
    std::condition_variable driver_cv_;
    std::vector<std::unique_ptr<Thread>> threads_;  // creation order
    std::map<int, std::deque<Thread*>> ready_;      // by priority
    Thread* current_ = nullptr;
    bool driver_has_cpu_ = true;
    bool aborting_ = false;
    Micros now_ = 0;
    Micros run_end_ = 0;
    std::uint64_t wait_sequence_ = 0;
    std::vector<CpuTurn> turns_;
    std::vector<std::thread> finished_hosts_;
};

}  // namespace sim
