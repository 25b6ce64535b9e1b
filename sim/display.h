// The display: its mode, the driver's frame-buffer slots and the vertical blank.
//
// The driver keeps several prioritised frame-buffer slots ("levels"); a game's
// ordinary frame buffer fills one of them and an empty slot reports a null top
// address. How many slots there are and which one the game uses are not
// established for the real driver, so both are settings here.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"

namespace sim {

struct DisplaySettings {
    int mode = 0;  // LCD
    int width = 480;
    int height = 272;
    int levels = 4;
    // What an empty slot reports besides its null top address (not established).
    int empty_buffer_width = 0;
    int empty_pixel_format = 0;
};

struct FrameBufferSlot {
    std::uint32_t top = 0;  // console address of the first pixel; 0 when the slot is empty
    int buffer_width = 0;   // pixels per row in memory
    int pixel_format = 0;
};

class Display {
public:
    explicit Display(DisplaySettings settings = {}) : settings_(settings), slots_(settings.levels) {}

    const DisplaySettings& settings() const { return settings_; }
    void set_mode(int mode, int width, int height) {
        settings_.mode = mode;
        settings_.width = width;
        settings_.height = height;
    }
    // Fills (or, with top 0, empties) a slot. Returns false for a level that does not exist.
    bool set_frame_buffer(int level, FrameBufferSlot slot);
    // The slot at `level`, or an empty one for a level that does not exist.
    FrameBufferSlot frame_buffer(int level) const;
    // The slot the screen shows: the most urgent (lowest level) non-empty one.
    FrameBufferSlot shown() const;

    // The n-th vertical blank starts at n x 1001/60 ms.
    static Micros vblank_time(std::uint64_t n) { return n * 1'001'000 / 60; }
    // The first vertical blank that starts strictly after `now`.
    static Micros next_vblank_after(Micros now);

private:
    DisplaySettings settings_;
    std::vector<FrameBufferSlot> slots_;
};

}  // namespace sim
