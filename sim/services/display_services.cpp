// sceDisplay_driver: the display mode, the vertical blank and the frame
// buffers, over Display.
#include "sim/console.h"

namespace sim {

int Console::display_get_mode(int* mode, int* width, int* height) {
    Call call{Service::sceDisplayGetMode};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const auto& display = display_.settings();
    *mode = display.mode;
    *width = display.width;
    *height = display.height;
    call.args = {TraceArg::integer(display.mode), TraceArg::integer(display.width), TraceArg::integer(display.height)};
    record_call(std::move(call), 0);
    return 0;
}

int Console::display_wait_vblank_start() {
    Call call{Service::sceDisplayWaitVblankStart};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    record_call(std::move(call), 0);
    return scheduler_->block_until(Display::next_vblank_after(scheduler_->now()), 0, TimeUse::Vblank);
}

int Console::get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode) {
    Call call{Service::get_frame_buffer, {TraceArg::integer(level), TraceArg::integer(mode)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const FrameBufferSlot slot = display_.frame_buffer(level);
    *top = slot.top;
    *buffer_width = slot.buffer_width;
    *pixel_format = slot.pixel_format;
    call.args.push_back(TraceArg::hex(slot.top).named("top"));
    call.args.push_back(TraceArg::integer(slot.buffer_width).named("width"));
    call.args.push_back(TraceArg::integer(slot.pixel_format).named("format"));
    record_call(std::move(call), 0);
    return 0;
}

}  // namespace sim
