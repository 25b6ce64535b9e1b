// The controller: a timeline of button words, sampled by the plugin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "sim/clock.h"

namespace sim {

// Buttons a kernel-mode reader still sees while the HOLD switch is on.
inline constexpr std::uint32_t kHoldVisibleButtons = 0x3B0E'0000;
inline constexpr std::uint32_t kHoldSwitch = 0x0002'0000;

class Controller {
public:
    // From `time` on the buttons are `buttons` (the raw hardware word).
    void set_buttons(Micros time, std::uint32_t buttons) { timeline_[time] = buttons; }
    // Holds `buttons` from `start` for `duration`, then releases to what was held before.
    void hold(Micros start, Micros duration, std::uint32_t buttons);
    // The raw word at `time`.
    std::uint32_t raw(Micros time) const;
    // What a kernel-mode sample reads at `time`: with the HOLD switch on,
    // only the hardware-state bits remain visible.
    std::uint32_t kernel_view(Micros time) const;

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
