// sceCtrl_driver: the controller's sample records, over Controller.
#include <span>

#include "sim/console.h"
#include "sim/errors.h"

namespace sim {

int Console::ctrl_peek_buffer_positive(std::uint8_t* records, int count) {
    Call call{Service::sceCtrlPeekBufferPositive, {TraceArg::integer(count)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    int result = count;
    if (count > Controller::kMaxRecords) {
        result = err::kInvalidSize;
    } else if (count > 0) {
        controller_.fill_records(scheduler_->now(),
                                 std::span(records, static_cast<std::size_t>(count) * Controller::kRecordBytes));
    }
    call.args.push_back(TraceArg::hex(controller_.kernel_view(scheduler_->now())).named("buttons"));
    record_call(std::move(call), result);
    return result;
}

}  // namespace sim
