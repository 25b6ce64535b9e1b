/*
 * Keeps the display mode and the driver's prioritised frame-buffer slots, treating an empty or
 * missing slot as a null top address, and computes vertical-blank times.
 */
#include "sim/display.h"

namespace sim {

bool Display::set_frame_buffer(int level, FrameBufferSlot slot) {
    if (level < 0 || level >= static_cast<int>(slots_.size())) {
        return false;
    }
    slots_[static_cast<std::size_t>(level)] = slot;
    return true;
}

FrameBufferSlot Display::frame_buffer(int level) const {
    if (level < 0 || level >= static_cast<int>(slots_.size()) || slots_[static_cast<std::size_t>(level)].top == 0) {
        return FrameBufferSlot{0, settings_.empty_buffer_width, settings_.empty_pixel_format};
    }
    return slots_[static_cast<std::size_t>(level)];
}

FrameBufferSlot Display::shown() const {
    for (const auto& slot : slots_) {
        if (slot.top != 0) {
            return slot;
        }
    }
    return FrameBufferSlot{};
}

Micros Display::next_vblank_after(Micros now) {
    // The division estimates the count, and the loop moves it to the first blank strictly after
    // `now`. For example, now = 0 gives n = 0, and vblank_time(0) = 0 is not after 0, so the
    // result is vblank_time(1) = 16683.
    std::uint64_t n = now * 60 / 1'001'000;
    while (vblank_time(n) <= now) {
        ++n;
    }
    return vblank_time(n);
}

}  // namespace sim
