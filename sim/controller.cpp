#include "sim/controller.h"

namespace sim {

void Controller::hold(Micros start, Micros duration, std::uint32_t buttons) {
    const std::uint32_t after = raw(start + duration);
    timeline_[start] = buttons;
    timeline_[start + duration] = after;
}

std::uint32_t Controller::raw(Micros time) const {
    auto it = timeline_.upper_bound(time);
    if (it == timeline_.begin()) {
        return 0;
    }
    return std::prev(it)->second;
}

std::uint32_t Controller::kernel_view(Micros time) const {
    const std::uint32_t buttons = raw(time);
    return (buttons & kHoldSwitch) != 0 ? (buttons & kHoldVisibleButtons) : buttons;
}

}  // namespace sim
