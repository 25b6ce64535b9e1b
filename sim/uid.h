// Kernel object ids.
//
// The firmware builds an id from the control block's address and a counter,
// so real ids are large odd positive numbers and neither small nor dense.
// The simulator hands out ids of the same shape, from one sequence shared by
// threads, memory blocks and descriptors, so that no caller can get away with
// assuming small or sequential ids. The sequence is deterministic.
#pragma once

#include <cstdint>

namespace sim {

class UidAllocator {
public:
    std::int32_t next() {
        counter_ += 1;
        // An address-like part that moves in 0x40-byte steps, a 6-bit counter and bit 0 set.
        const std::uint32_t block = 0x0008'8C00u + counter_ * 0x40u;
        return static_cast<std::int32_t>(((block << 5) | ((counter_ & 0x3Fu) << 1) | 1u) & 0x7FFF'FFFFu);
    }

private:
    std::uint32_t counter_ = 0;
};

}  // namespace sim
