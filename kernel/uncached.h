// The processor's uncached view of an address the kernel hands out.
//
// The display scans memory, not the data cache. Pixels stored through a cached
// address (0x04..., 0x08..., 0x84..., 0x88...) may sit in the cache until the
// line is evicted: the screen does not show them, and a dirty line written
// back later lands on whatever the game has drawn there since. The same
// physical memory seen through the uncached kernel segment (0xA0000000 with
// the segment bits cleared) is read and written directly.
//
// In the desktop build addresses are host pointers into the simulated
// console's memory, which has no cache: the view is the address itself.
#pragma once

#include <cstdint>

namespace psp {

// Strips the segment bits (the cached, uncached and kernel views) from a
// console address, leaving the physical address every view shares.
inline constexpr std::uint32_t kSegmentMask = 0x1FFF'FFFF;

inline void* uncached_view(void* address) {
#if defined(__mips__)
    constexpr std::uintptr_t kUncachedKernelSegment = 0xA0000000;
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(address) & kSegmentMask) |
                                   kUncachedKernelSegment);
#else
    return address;
#endif
}

}  // namespace psp
