#include "sim/controller.h"

#include <cstring>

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

void Controller::fill_records(Micros time, std::span<std::uint8_t> records) const {
    const std::uint32_t buttons = kernel_view(time);
    for (std::size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes) {
        std::uint8_t* record = records.data() + at;
        std::memset(record, 0, kRecordBytes);
        const auto stamp = static_cast<std::uint32_t>(time);
        for (int b = 0; b < 4; ++b) {
            record[b] = static_cast<std::uint8_t>(stamp >> (8 * b));
            record[4 + b] = static_cast<std::uint8_t>(buttons >> (8 * b));
        }
        record[8] = 0x80;  // analog stick centred in digital sampling mode
        record[9] = 0x80;
    }
}

}  // namespace sim
