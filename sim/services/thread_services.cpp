// ThreadManForKernel: threads and virtual time, over the Scheduler.
#include <span>

#include "sim/console.h"
#include "sim/errors.h"

namespace sim {

std::int32_t Console::create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                                    std::uint32_t attributes) {
    std::vector<TraceArg> args{TraceArg::string(name), TraceArg::integer(priority),
                               TraceArg::hex(static_cast<std::uint32_t>(stack_size)), TraceArg::hex(attributes)};
    if (auto failure = planned_failure("sceKernelCreateThread", args)) {
        return *failure;
    }
    const std::int32_t id = scheduler_->create(name, std::move(body), priority, stack_size, attributes);
    record_call("sceKernelCreateThread", std::move(args), id);
    return id;
}

int Console::start_thread(std::int32_t id, std::uint32_t arglen, const void* args) {
    std::vector<TraceArg> shown{TraceArg::hex(static_cast<std::uint32_t>(id)), TraceArg::count(arglen)};
    if (auto failure = planned_failure("sceKernelStartThread", shown)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->start(id, arglen, args);
    record_at(at, "sceKernelStartThread", std::move(shown), result);
    return result;
}

int Console::wait_thread_end(std::int32_t id, std::uint32_t* timeout) {
    std::vector<TraceArg> args{TraceArg::hex(static_cast<std::uint32_t>(id)),
                               timeout ? TraceArg::count(*timeout) : TraceArg::null()};
    if (auto failure = planned_failure("sceKernelWaitThreadEnd", args)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->wait_end(id, timeout);
    record_at(at, "sceKernelWaitThreadEnd", std::move(args), result);
    return result;
}

int Console::delay_thread(std::uint32_t microseconds) {
    std::vector<TraceArg> args{TraceArg::count(microseconds)};
    if (auto failure = planned_failure("sceKernelDelayThread", args)) {
        return *failure;
    }
    record_call("sceKernelDelayThread", std::move(args), 0);
    return scheduler_->delay(microseconds);
}

std::int32_t Console::get_thread_id() {
    if (auto failure = planned_failure("sceKernelGetThreadId", {})) {
        return *failure;
    }
    const std::int32_t id = scheduler_->current_id();
    record_call("sceKernelGetThreadId", {}, id);
    return id;
}

std::uint32_t Console::get_system_time_low() {
    if (auto failure = planned_failure("sceKernelGetSystemTimeLow", {})) {
        return static_cast<std::uint32_t>(*failure);
    }
    const auto low = static_cast<std::uint32_t>(scheduler_->now());
    record_call("sceKernelGetSystemTimeLow", {}, low);
    return low;
}

int Console::get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count) {
    std::vector<TraceArg> args{TraceArg::integer(kind), TraceArg::integer(capacity)};
    if (auto failure = planned_failure("sceKernelGetThreadmanIdList", args)) {
        return *failure;
    }
    int result = 0;
    if (capacity < 0 || (ids == nullptr && capacity > 0)) {
        result = err::kIllegalAddr;
    } else {
        result = scheduler_->id_list(kind, std::span<std::int32_t>(ids, static_cast<std::size_t>(capacity)), count);
    }
    if (count && result >= 0) {
        args.push_back(TraceArg::integer(*count).named("count"));
    }
    record_call("sceKernelGetThreadmanIdList", std::move(args), result);
    return result;
}

int Console::suspend_thread(std::int32_t id) {
    std::vector<TraceArg> args{TraceArg::hex(static_cast<std::uint32_t>(id))};
    if (auto failure = planned_failure("sceKernelSuspendThread", args)) {
        return *failure;
    }
    const int result = scheduler_->suspend(id);
    record_call("sceKernelSuspendThread", std::move(args), result);
    return result;
}

int Console::resume_thread(std::int32_t id) {
    std::vector<TraceArg> args{TraceArg::hex(static_cast<std::uint32_t>(id))};
    if (auto failure = planned_failure("sceKernelResumeThread", args)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->resume(id);
    record_at(at, "sceKernelResumeThread", std::move(args), result);
    return result;
}

}  // namespace sim
