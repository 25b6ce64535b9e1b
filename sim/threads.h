// Threads and virtual time of the simulated console.
//
// Principle of operation: every simulated thread is backed by a host thread,
// and exactly one of them holds the CPU at a time. A thread gives the CPU up
// only inside a kernel call that blocks (delay, wait for another thread, wait
// for the vertical blank, memory-stick I/O), when it ends, or when it makes a
// strictly more urgent thread ready. The next to run is the ready, unsuspended
// thread with the lowest priority number; ties go in the order the threads
// became ready, except that a preempted thread goes back to the front of its
// level. There is no time slicing. Host code computes in no virtual time;
// code on the emulated CPU has its computation charged (compute()) at its next
// kernel call, and a thread creation keeps its caller busy for the kernel's
// own work, in the same way. When no thread is ready the clock jumps to the
// earliest wake-up. The same inputs therefore give the same timeline on every
// run.
//
// Internal design: one mutex guards all scheduler state; each thread waits on
// its own condition variable until it is made current. The host program (the
// "driver": a test or the command line) holds the CPU between runs; run_until
// lends it to the simulated threads until the clock reaches the given time
// with nothing left to do. Destroying the scheduler ends every thread that is
// still blocked by unwinding it from its blocking call. The Scheduler is
// written in three files: the scheduler and its clock (scheduler.cpp), the
// thread manager's rules (thread_manager.cpp) and the activity history
// (activity_history.cpp), over one record of a thread (scheduler_thread.h).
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

// A thread's stack: the firmware's block at its top, which the scheduler leaves
// alone (a thread's arguments are copied just below it); the byte a fresh
// stack is filled with; the bottom word, which holds the thread's id.
inline constexpr std::uint32_t kStackReserve = 0x100;
inline constexpr std::uint8_t kStackFill = 0xFF;
inline constexpr std::uint32_t kStackIdBytes = 4;

// One turn of the CPU: from `time` on, `thread` ran (0: nobody).
struct CpuTurn {
    Micros time;
    std::int32_t thread;
};

enum class IdListOrder { Creation, NewestFirst };

// What a thread's time inside the kernel went to.
enum class TimeUse { Computation, Delay, Io, Vblank, Other };

// What a thread is doing, as a timeline shows it: holding the CPU (running
// or computing), ready for it, waiting in the kernel, held by a suspend
// (whether or not a wait of its own has also ended), or not started / ended.
enum class Activity : std::uint8_t { Dormant, Ready, Running, Waiting, Suspended };

// From `time` on, `thread` did `activity`.
struct ActivityChange {
    Micros time;
    std::int32_t thread;
    Activity activity;
};

// A wait of `thread` in the kernel or a computation charged to it: [begin, end).
struct TimeSpan {
    std::int32_t thread;
    TimeUse use;
    Micros begin;
    Micros end;
};

// A thread's time in [from, to), by what it went to.
struct TimeSpent {
    Micros computation = 0;  // charged computation (emulated CPU only)
    Micros delay = 0;        // sleeping (sceKernelDelayThread)
    Micros io = 0;           // blocked in memory-stick calls
    Micros vblank = 0;       // waiting for the vertical blank
    Micros other = 0;        // any other wait
};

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
    // Time a successful sceKernelCreateThread keeps its caller busy. The
    // console is measured to take long enough for a more urgent thread whose
    // wait ends meanwhile to run before the call returns; the amount is the
    // emulators' (about 32000 cycles at 222 MHz), not a measured figure.
    Micros create_thread_us = 144;
    // Whether a wait for a thread's end that finishes in time writes the time
    // left back into the caller's time-out word (emulators do; the console is
    // only measured to write 0 when the time runs out).
    bool write_back_time_left = true;
};

class Scheduler {
public:
    Scheduler(Memory& memory, UidAllocator& uids, SchedulerSettings settings = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    // Ends every thread that is still blocked by unwinding it from its
    // blocking call, and waits for the host threads; nothing runs afterwards.
    // From the driver only; the destructor does it too.
    void end_threads();

    // ---- Services. Results as the kernel returns them. ----
    // Create and start may also be called by the driver between runs.
    std::int32_t create(const char* name, ThreadBody body, int priority, int stack_size, std::uint32_t attributes);
    // Copies `arglen` bytes from `args` onto the new thread's own stack.
    int start(std::int32_t id, std::uint32_t arglen, const void* args);
    // With a time-out word, writes 0 into it when the time runs out (and,
    // with write_back_time_left, the time left when the target ends in time).
    int wait_end(std::int32_t id, std::uint32_t* timeout_us);
    // sceKernelDeleteThread: a dormant thread goes, and its stack's block.
    int remove(std::int32_t id);
    int delay(std::uint32_t microseconds);
    // Runs `action` when the clock reaches `time` (at once if it has), before
    // any thread that wakes at that time. The action runs with the scheduler
    // locked: it changes the state of other models only.
    void at(Micros time, std::function<void()> action);
    // Blocks the calling thread until `time`; then returns `result`. `use`
    // says what the wait is for (see time_spent).
    int block_until(Micros time, int result, TimeUse use = TimeUse::Other);
    // Ends the wait of thread `id`, blocked in block_until, at once: its call
    // returns `result` when it next runs (a suspended thread runs only once
    // resumed); if it is strictly more urgent than the caller, it runs before
    // end_wait returns. For the models that hand a resource to a waiting
    // thread, called by the running thread. False when `id` is not waiting.
    bool end_wait(std::int32_t id, int result);
    // Called by the running thread: it computes for `duration` before it goes
    // on. The clock moves with the computation and other threads see the time
    // pass. A thread whose wake-up falls inside the computation is made ready
    // at that moment; if it is strictly more urgent it runs then, preempting
    // the computation, which resumes (what is left of it) once the CPU comes
    // back; a thread of the same or a lower priority waits until the
    // computing thread blocks. The preempting thread sees the computing
    // thread's memory as it stands at the call (the work is charged after the
    // fact). A run of the driver that ends inside a computation stops it
    // there; the next run goes on with the rest.
    void compute(Micros duration);
    std::int32_t current_id() const;
    // Writes up to out.size() ids of the kind asked for (1: threads; 2..14:
    // other kernel objects, of which the simulator has none; 0x40 sleeping,
    // 0x41 delaying, 0x42 suspended, 0x43 dormant threads); `total` receives
    // the number of matching ids.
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
    // Where thread `id`'s time in [from, to) went: its waits in the kernel and
    // its charged computation; a wait still going on counts up to now.
    TimeSpent time_spent(std::int32_t id, Micros from, Micros to) const;
    // Every change of what a thread does, in order, as far back as kept: for
    // each thread, the change in effect at the last forget_before stays.
    std::vector<ActivityChange> activity_changes() const;
    // The waits and computations kept that overlap [from, to), in the order
    // they ended (a wait is recorded when it ends), then the waits still
    // going on, as spans up to now.
    std::vector<TimeSpan> time_spans(Micros from, Micros to) const;
    // Forgets the CPU turns, the activity changes and the waits and
    // computations that ended before `time` (the turn and each thread's
    // activity in effect at `time` stay), so a long run keeps a
    // bounded record; questions about earlier moments then see nothing. Only
    // between runs, from the driver.
    void forget_before(Micros time);

private:
    struct Thread;
    struct Abort {};

    Thread* find(std::int32_t id) const;
    // The spans on record and, up to now, the waits still going on. Locked by the caller.
    std::vector<TimeSpan> spans_so_far() const;
    // The thread a thread-manager call names, or the kernel's refusal: 0, or
    // the caller itself unless `may_be_caller`, is an illegal id; an id no
    // thread has is unknown.
    struct Named {
        Thread* thread;
        int refusal;
    };
    Named named(std::int32_t id, bool may_be_caller) const;
    Thread* self() const;
    void make_ready(Thread* thread);
    void enqueue(Thread* thread, bool front);
    void unqueue(Thread* thread);
    void preempt_if_needed(std::unique_lock<std::mutex>& lock);
    void spend(std::unique_lock<std::mutex>& lock, Micros duration);
    void compute_locked(std::unique_lock<std::mutex>& lock, Micros duration);
    void dispatch();
    void run_due_events();
    void wake_due();
    Micros earliest_wake() const;
    bool advance_computation(Thread* thread);
    void hand_to_driver();
    void switch_to(Thread* thread);
    int block(std::unique_lock<std::mutex>& lock, TimeUse use);
    void await_turn(std::unique_lock<std::mutex>& lock, Thread* thread);
    void complete_wait(Thread* thread, int result);
    void host_main(Thread* thread);
    void finish(Thread* thread, int exit_status);
    ThreadInfo describe(const Thread& thread) const;
    Activity activity_of(const Thread& thread) const;
    void note_activity(Thread* thread);
    void set_on_cpu(Thread* thread);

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
    std::multimap<Micros, std::function<void()>> events_;  // by time, then in the order they were scheduled
    std::vector<TimeSpan> spans_;
    Thread* on_cpu_ = nullptr;  // the thread the clock runs for (running or computing), if any
    std::vector<ActivityChange> activity_;
    std::vector<std::thread> finished_hosts_;
};

}  // namespace sim
