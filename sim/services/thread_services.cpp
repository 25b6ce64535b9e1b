// ThreadManForKernel: threads and virtual time, over the Scheduler.
#include <span>

#include "sim/console.h"
#include "sim/errors.h"

namespace sim {

std::int32_t Console::create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                                    std::uint32_t attributes) {
    Call call{Service::sceKernelCreateThread,
              {TraceArg::string(name), TraceArg::integer(priority),
               TraceArg::hex(static_cast<std::uint32_t>(stack_size)), TraceArg::hex(attributes)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const std::int32_t id = scheduler_->create(name, std::move(body), priority, stack_size, attributes);
    record_call(std::move(call), id);
    return id;
}

int Console::start_thread(std::int32_t id, std::uint32_t arglen, const void* args) {
    Call call{Service::sceKernelStartThread, {TraceArg::hex(static_cast<std::uint32_t>(id)), TraceArg::count(arglen)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->start(id, arglen, args);
    record_at(at, std::move(call), result);
    return result;
}

int Console::wait_thread_end(std::int32_t id, std::uint32_t* timeout) {
    Call call{Service::sceKernelWaitThreadEnd,
              {TraceArg::hex(static_cast<std::uint32_t>(id)), timeout ? TraceArg::count(*timeout) : TraceArg::null()}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->wait_end(id, timeout);
    record_at(at, std::move(call), result);
    return result;
}

int Console::delay_thread(std::uint32_t microseconds) {
    Call call{Service::sceKernelDelayThread, {TraceArg::count(microseconds)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    record_call(std::move(call), 0);
    return scheduler_->delay(microseconds);
}

std::int32_t Console::get_thread_id() {
    Call call{Service::sceKernelGetThreadId};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const std::int32_t id = scheduler_->current_id();
    record_call(std::move(call), id);
    return id;
}

std::uint32_t Console::get_system_time_low() {
    Call call{Service::sceKernelGetSystemTimeLow};
    if (auto failure = planned_failure(call)) {
        return static_cast<std::uint32_t>(*failure);
    }
    const auto low = static_cast<std::uint32_t>(scheduler_->now());
    record_call(std::move(call), low);
    return low;
}

int Console::get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count) {
    Call call{Service::sceKernelGetThreadmanIdList, {TraceArg::integer(kind), TraceArg::integer(capacity)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    int result = 0;
    if (capacity < 0 || (ids == nullptr && capacity > 0)) {
        result = err::kIllegalAddr;
    } else {
        result = scheduler_->id_list(kind, std::span<std::int32_t>(ids, static_cast<std::size_t>(capacity)), count);
    }
    if (count && result >= 0) {
        call.args.push_back(TraceArg::integer(*count).named("count"));
    }
    record_call(std::move(call), result);
    return result;
}

int Console::suspend_thread(std::int32_t id) {
    Call call{Service::sceKernelSuspendThread, {TraceArg::hex(static_cast<std::uint32_t>(id))}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const int result = scheduler_->suspend(id);
    record_call(std::move(call), result);
    return result;
}

int Console::resume_thread(std::int32_t id) {
    Call call{Service::sceKernelResumeThread, {TraceArg::hex(static_cast<std::uint32_t>(id))}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->resume(id);
    record_at(at, std::move(call), result);
    return result;
}

int Console::delete_thread(std::int32_t id) {
    Call call{Service::sceKernelDeleteThread, {TraceArg::hex(static_cast<std::uint32_t>(id))}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const int result = scheduler_->remove(id);
    record_call(std::move(call), result);
    return result;
}

}  // namespace sim
