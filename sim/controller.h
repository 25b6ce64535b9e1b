// The controller: a timeline of button words, sampled by the plugin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "kernel/buttons.h"
#include "sim/clock.h"

namespace sim {

// What a kernel-mode reader sees of the raw word `buttons`: with the HOLD
// switch on, only the hardware-state bits remain.
constexpr std::uint32_t kernel_view(std::uint32_t buttons) {
    return (buttons & psp::kButtonHold) != 0 ? (buttons & psp::kButtonsVisibleWhileHold) : buttons;
}

class Controller {
public:
    // From `time` on the buttons are `buttons` (the raw hardware word).
    void set_buttons(Micros time, std::uint32_t buttons) { timeline_[time] = buttons; }
    // Adds `buttons` to whatever is held from `start` for `duration`: holds
    // that overlap combine, their words OR-ed, in whatever order they are given.
    void hold(Micros start, Micros duration, std::uint32_t buttons);
    // The raw word at `time`.
    std::uint32_t raw(Micros time) const;
    // What a kernel-mode sample reads at `time`.
    std::uint32_t kernel_view(Micros time) const { return sim::kernel_view(raw(time)); }

    // The sample records a read of the buffer fills: 16 bytes each, at most 64 per read.
    static constexpr std::size_t kRecordBytes = 16;
    static constexpr int kMaxRecords = 64;
    // Fills whole sample records (timestamp, the kernel's view of the buttons,
    // the analog stick centred) as read at `time`.
    void fill_records(Micros time, std::span<std::uint8_t> records) const;

private:
    std::map<Micros, std::uint32_t> timeline_;
};

}  // namespace sim
