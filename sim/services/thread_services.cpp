// ThreadManForKernel: threads and virtual time, over the Scheduler.
#include <span>

#include "sim/errors.h"
#include "sim/services/boundary.h"

namespace sim {

std::int32_t Console::create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                                    std::uint32_t attributes, const void* options) {
    // options is taken only to match the service's row; create gets the other arguments.
    return serve<Service::sceKernelCreateThread>(
        [&](ServedCall&) { return scheduler_->create(name, std::move(body), priority, stack_size, attributes); },
        name, body, priority, stack_size, attributes, options);
}

int Console::start_thread(std::int32_t id, std::uint32_t arglen, const void* args) {
    return serve<Service::sceKernelStartThread>(
        [&](ServedCall& call) {
            // The entry is written when the scheduler returns, but it carries the date fixed here,
            // before the scheduler runs.
            call.dated_when_made();
            return scheduler_->start(id, arglen, args);
        },
        id, arglen, args);
}

int Console::wait_thread_end(std::int32_t id, std::uint32_t* timeout) {
    return serve<Service::sceKernelWaitThreadEnd>(
        [&](ServedCall& call) {
            // This matters most here: the wait can take virtual time, and the entry still shows
            // when the wait began.
            call.dated_when_made();
            return scheduler_->wait_end(id, timeout);
        },
        id, timeout);
}

int Console::delay_thread(std::uint32_t microseconds) {
    return serve<Service::sceKernelDelayThread>(
        [&](ServedCall& call) {
            // The call is recorded before the delay, as the vertical-blank wait is, so the trace
            // shows it at its start and serve's later record is ignored.
            call.record_before_wait(0);
            return scheduler_->delay(microseconds);
        },
        microseconds);
}

std::int32_t Console::get_thread_id() {
    return serve<Service::sceKernelGetThreadId>([&](ServedCall&) { return scheduler_->current_id(); });
}

std::uint32_t Console::get_system_time_low() {
    // Only the low 32 bits of the virtual clock are returned, so the value wraps every 2^32
    // microseconds, about 71.6 minutes.
    return serve<Service::sceKernelGetSystemTimeLow>(
        [&](ServedCall&) { return static_cast<std::uint32_t>(scheduler_->now()); });
}

int Console::get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count) {
    return serve<Service::sceKernelGetThreadmanIdList>(
        [&](ServedCall& call) {
            // A negative capacity, or null ids with room for any entries, is refused before the
            // scheduler is asked; null ids with capacity 0 go on as an empty span.
            if (capacity < 0 || (ids == nullptr && capacity > 0)) {
                return err::kIllegalAddr;
            }
            const int result =
                scheduler_->id_list(kind, std::span<std::int32_t>(ids, static_cast<std::size_t>(capacity)), count);
            // count is shown only when the caller passed one and the listing succeeded.
            if (count && result >= 0) {
                call.show(TraceArg::integer(*count).named("count"));
            }
            return result;
        },
        kind, ids, capacity, count);
}

int Console::suspend_thread(std::int32_t id) {
    return serve<Service::sceKernelSuspendThread>([&](ServedCall&) { return scheduler_->suspend(id); }, id);
}

int Console::resume_thread(std::int32_t id) {
    return serve<Service::sceKernelResumeThread>(
        [&](ServedCall& call) {
            // This call is dated when made, as start_thread and wait_thread_end are.
            call.dated_when_made();
            return scheduler_->resume(id);
        },
        id);
}

int Console::delete_thread(std::int32_t id) {
    return serve<Service::sceKernelDeleteThread>([&](ServedCall&) { return scheduler_->remove(id); }, id);
}

}  // namespace sim
