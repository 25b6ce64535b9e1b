// The controller: a timeline of button words, sampled by the plugin.
#pragma once

#include <cstdint>
#include <map>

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

private:
    std::map<Micros, std::uint32_t> timeline_;
};

}  // namespace sim
