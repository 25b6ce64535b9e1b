// The scheduler's record of one simulated thread, shared by the files that
// make up the Scheduler (sim/threads.h): the scheduler and its clock
// (scheduler.cpp), the thread manager's rules (thread_manager.cpp) and the
// activity history (activity_history.cpp). Not for use outside them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/errors.h"
#include "sim/threads.h"

namespace sim {

struct Scheduler::Thread {
    std::int32_t id = 0;
    std::string name;
    int priority = 0;
    int initial_priority = 0;
    std::uint32_t attributes = 0;
    ThreadBody body;

    ThreadState state = ThreadState::Dormant;
    bool suspended = false;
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
    std::uint64_t wait_sequence = 0;
    int timeout_result = 0;
    int wait_result = 0;
    Thread* waiting_for = nullptr;
    bool delaying = false;  // the wait is a sceKernelDelayThread
    // Inside block() since `blocked_since`, for `blocked_for`: the wait goes on
    // the record of spans only when the thread runs again, so the questions
    // about time spent count it as it stands meanwhile.
    bool blocked = false;
    Micros blocked_since = 0;
    TimeUse blocked_for = TimeUse::Other;

    // Computation still to be done before the thread goes on (see compute()).
    Micros compute_left = 0;
    // The activity last recorded for it.
    Activity shown = Activity::Dormant;

    std::condition_variable turn;
    std::thread host;
};

}  // namespace sim
