// sceCtrl_driver: the controller's sample records, over Controller.
#include <span>

#include "sim/errors.h"
#include "sim/services/boundary.h"

namespace sim {

int Console::ctrl_peek_buffer_positive(std::uint8_t* records, int count) {
    return serve<Service::sceCtrlPeekBufferPositive>(
        [&](ServedCall& call) {
            int result = count;
            // A count above Controller::kMaxRecords answers kInvalidSize and fills nothing; zero
            // or a negative count also fills nothing and is returned unchanged.
            if (count > Controller::kMaxRecords) {
                result = err::kInvalidSize;
            } else if (count > 0) {
                controller_.fill_records(
                    scheduler_->now(), std::span(records, static_cast<std::size_t>(count) * Controller::kRecordBytes));
            }
            // The buttons are added to the trace even when the count was refused.
            call.show(TraceArg::hex(controller_.kernel_view(scheduler_->now())).named("buttons"));
            return result;
        },
        records, count);
}

}  // namespace sim
