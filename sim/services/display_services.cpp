// sceDisplay_driver: the display mode, the vertical blank and the frame
// buffers, over Display.
#include "sim/console.h"

namespace sim {

int Console::display_get_mode(int* mode, int* width, int* height) {
    if (auto failure = planned_failure("sceDisplayGetMode", {})) {
        return *failure;
    }
    const auto& display = display_.settings();
    *mode = display.mode;
    *width = display.width;
    *height = display.height;
    record_call("sceDisplayGetMode",
                {TraceArg::integer(display.mode), TraceArg::integer(display.width), TraceArg::integer(display.height)},
                0);
    return 0;
}

int Console::display_wait_vblank_start() {
    if (auto failure = planned_failure("sceDisplayWaitVblankStart", {})) {
        return *failure;
    }
    record_call("sceDisplayWaitVblankStart", {}, 0);
    return scheduler_->block_until(Display::next_vblank_after(scheduler_->now()), 0, TimeUse::Vblank);
}

int Console::get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode) {
    std::vector<TraceArg> args{TraceArg::integer(level), TraceArg::integer(mode)};
    if (auto failure = planned_failure("get_frame_buffer", args)) {
        return *failure;
    }
    const FrameBufferSlot slot = display_.frame_buffer(level);
    *top = slot.top;
    *buffer_width = slot.buffer_width;
    *pixel_format = slot.pixel_format;
    args.push_back(TraceArg::hex(slot.top).named("top"));
    args.push_back(TraceArg::integer(slot.buffer_width).named("width"));
    args.push_back(TraceArg::integer(slot.pixel_format).named("format"));
    record_call("get_frame_buffer", std::move(args), 0);
    return 0;
}

}  // namespace sim
