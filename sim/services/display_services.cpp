// sceDisplay_driver: the display mode, the vertical blank and the frame
// buffers, over Display.
#include "sim/services/boundary.h"

namespace sim {

int Console::display_get_mode(int* mode, int* width, int* height) {
    return serve<Service::sceDisplayGetMode>(
        [&](ServedCall& call) {
            const auto& display = display_.settings();
            *mode = display.mode;
            *width = display.width;
            *height = display.height;
            // The three outputs go to the trace as plain numbers, in the order mode, width,
            // height.
            call.show(TraceArg::integer(display.mode));
            call.show(TraceArg::integer(display.width));
            call.show(TraceArg::integer(display.height));
            return 0;
        },
        mode, width, height);
}

int Console::display_wait_vblank_start() {
    return serve<Service::sceDisplayWaitVblankStart>([&](ServedCall& call) {
        // The call is recorded before the thread blocks, so the trace shows it when it was made
        // rather than when the blank arrives; serve's own record afterwards does nothing.
        call.record_before_wait(0);
        // The thread sleeps until the first vertical blank after the current virtual time, counted
        // as Vblank time.
        return scheduler_->block_until(Display::next_vblank_after(scheduler_->now()), 0, TimeUse::Vblank);
    });
}

int Console::get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode) {
    return serve<Service::get_frame_buffer>(
        [&](ServedCall& call) {
            // mode is taken only so the arguments match the service's row; the model does not read
            // it.
            const FrameBufferSlot slot = display_.frame_buffer(level);
            *top = slot.top;
            *buffer_width = slot.buffer_width;
            *pixel_format = slot.pixel_format;
            call.show(TraceArg::hex(slot.top).named("top"));
            call.show(TraceArg::integer(slot.buffer_width).named("width"));
            call.show(TraceArg::integer(slot.pixel_format).named("format"));
            return 0;
        },
        level, top, buffer_width, pixel_format, mode);
}

}  // namespace sim
