/*
 * Allocates the zeroed, 64 KiB-aligned block behind AlignedBytes, and marks host ranges for
 * AddressSanitizer in builds that have it.
 */
#include "sim/aligned_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

AlignedBytes::AlignedBytes(std::size_t size) : size_(size) {
    // Rounds up to whole 64 KiB units, at least one, as aligned_alloc requires: a size of 0x10001
    // takes 0x20000, and 0 takes 0x10000.
    const std::size_t rounded = std::max((size + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
    bytes_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
    if (!bytes_) {
        throw std::bad_alloc();
    }
    // The padding past size_ is zeroed too.
    std::memset(bytes_.get(), 0, rounded);
}

void sanitizer_poison([[maybe_unused]] const std::uint8_t* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

void sanitizer_unpoison([[maybe_unused]] const std::uint8_t* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
}

}  // namespace sim
