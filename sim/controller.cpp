/*
 * Keeps the controller's button state as a map from a moment to the raw word held from then until
 * the next entry. hold inserts change points and ORs a word over a span, raw reads the entry in
 * force, and fill_records writes the kernel's view at one moment into 16-byte sample records.
 */
#include "sim/controller.h"

#include <cstring>

namespace sim {

void Controller::hold(Micros start, Micros duration, std::uint32_t buttons) {
    const Micros end = start + duration;
    // Change points at both ends keep what was held before and after.
    timeline_.emplace(end, raw(end));
    timeline_.emplace(start, raw(start));
    // The loop stops at the entry at `end`, which exists by now. For example, hold(100, 50, A) on
    // an empty timeline makes {100: 0, 150: 0}, then ORs A into 100, so raw(120) is A and raw(150)
    // is 0. A zero duration adds nothing.
    for (auto it = timeline_.find(start); it->first < end; ++it) {
        it->second |= buttons;
    }
}

std::uint32_t Controller::raw(Micros time) const {
    auto it = timeline_.upper_bound(time);
    // Before the first change point nothing is held.
    if (it == timeline_.begin()) {
        return 0;
    }
    return std::prev(it)->second;
}

void Controller::fill_records(Micros time, std::span<std::uint8_t> records) const {
    const std::uint32_t buttons = kernel_view(time);
    for (std::size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes) {
        std::uint8_t* record = records.data() + at;
        std::memset(record, 0, kRecordBytes);
        // The time is cut to its low 32 bits; bytes 0-3 carry it and bytes 4-7 the button word,
        // least significant byte first.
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
