/*
 * Holds one block's bytes at offset front_ of an allocation filled with poison_ and poisoned for
 * the sanitizer. hand_out opens the asked bytes, poison_all closes them all again, and check
 * reports each run of changed pad bytes relative to bytes() and restores it.
 */
#include "sim/block_host.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Keeps the address's offset within kAlignment, and adds one kAlignment when that leaves less than
// kPad in front. An offset of 0x100 gives 0x100 + kAlignment; one of 0x4000 stays 0x4000.
std::uint32_t front_for(std::uint32_t address) {
    const auto within = static_cast<std::uint32_t>(address % AlignedBytes::kAlignment);
    return within >= BlockHost::kPad ? within : within + static_cast<std::uint32_t>(AlignedBytes::kAlignment);
}

}  // namespace

BlockHost::BlockHost(std::uint32_t address, std::uint32_t size, std::uint8_t poison)
    : storage_(std::size_t{front_for(address)} + size + kPad),
      address_(address),
      front_(front_for(address)),
      poison_(poison) {
    poison_all();
}

BlockHost::~BlockHost() {
    if (storage_.data() != nullptr) {
        sanitizer_unpoison(storage_.data(), storage_.size());
    }
}

bool BlockHost::holds(const void* pointer) const {
    const auto* byte = static_cast<const std::uint8_t*>(pointer);
    return byte >= storage_.data() && byte < storage_.data() + storage_.size();
}

void BlockHost::hand_out(std::uint32_t asked, std::uint8_t fill) {
    sanitizer_unpoison(bytes(), asked);
    std::memset(bytes(), fill, asked);
}

void BlockHost::poison_all() {
    // Unpoisoned first, so the fill itself is not reported by the sanitizer.
    sanitizer_unpoison(storage_.data(), storage_.size());
    std::memset(storage_.data(), poison_, storage_.size());
    sanitizer_poison(storage_.data(), storage_.size());
}

void BlockHost::check(std::uint32_t asked, const std::function<void(std::int64_t, std::int64_t)>& found) {
    const auto total = static_cast<std::uint32_t>(storage_.size());
    if (asked == 0) {
        check_range(0, total, found);
        return;
    }
    check_range(0, front_, found);
    check_range(front_ + asked, total, found);
}

void BlockHost::check_range(std::uint32_t from, std::uint32_t to,
                            const std::function<void(std::int64_t, std::int64_t)>& found) {
    std::uint8_t* const at = storage_.data();
    sanitizer_unpoison(at + from, to - from);
    for (std::uint32_t i = from; i < to; ++i) {
        if (at[i] == poison_) {
            continue;
        }
        // Extends the run up to the next intact byte. Offsets are passed relative to front_: with
        // front_ 0x4000, changed bytes 0x3FFC to 0x3FFF give found(-4, 0).
        std::uint32_t end = i;
        while (end < to && at[end] != poison_) {
            ++end;
        }
        std::memset(at + i, poison_, end - i);
        found(std::int64_t{i} - front_, std::int64_t{end} - front_);
        i = end;
    }
    sanitizer_poison(at + from, to - from);
}

}  // namespace sim
