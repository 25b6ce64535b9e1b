#include "sim/controller.h"

namespace sim {

void Controller::hold(Micros start, Micros duration, std::uint32_t buttons) {
    const Micros end = start + duration;
    // Change points at both ends keep what was held before and after.
    timeline_.emplace(end, raw(end));
    timeline_.emplace(start, raw(start));
    for (auto it = timeline_.find(start); it->first < end; ++it) {
        it->second |= buttons;
    }
}

std::uint32_t Controller::raw(Micros time) const {
    auto it = timeline_.upper_bound(time);
    if (it == timeline_.begin()) {
        return 0;
    }
    return std::prev(it)->second;
}

}  // namespace sim
