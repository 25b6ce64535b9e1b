#include "sim/memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/kernel.h"
#include "kernel/uncached.h"
#include "sim/errors.h"

namespace sim {
namespace {

constexpr std::uint32_t kGranule = 0x100;

using psp::kSegmentMask;

std::uint32_t round_up(std::uint32_t value) { return (value + kGranule - 1) & ~(kGranule - 1); }

}  // namespace

AlignedBytes::AlignedBytes(std::size_t size) : size_(size) {
    const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    bytes_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, std::max(rounded, kAlignment))));
    if (!bytes_) {
        throw std::bad_alloc();
    }
    std::memset(bytes_.get(), 0, rounded);
}

Memory::Memory(UidAllocator& uids, MemorySettings settings)
    : uids_(uids), settings_(settings), vram_(settings.vram_bytes), kernel_(settings.kernel_partition_bytes) {}

std::uint8_t* Memory::host(std::uint32_t address, std::uint32_t length) {
    const std::uint32_t physical = address & kSegmentMask;
    const std::uint64_t end = std::uint64_t{physical} + length;
    // Video memory is mirrored four times over 8 MiB; an access may not straddle a mirror.
    if (physical >= kVramBase && physical < kVramBase + 0x0080'0000) {
        const std::uint32_t offset = (physical - kVramBase) % static_cast<std::uint32_t>(vram_.size());
        if (offset + std::uint64_t{length} > vram_.size()) {
            return nullptr;
        }
        return vram_.data() + offset;
    }
    const std::uint32_t kernel_base = settings_.kernel_partition_base & kSegmentMask;
    if (physical >= kernel_base && end <= std::uint64_t{kernel_base} + kernel_.size()) {
        return kernel_.data() + (physical - kernel_base);
    }
    return nullptr;
}

std::optional<std::uint32_t> Memory::console_address(const void* pointer) const {
    const auto* byte = static_cast<const std::uint8_t*>(pointer);
    if (byte >= vram_.data() && byte < vram_.data() + vram_.size()) {
        return kVramBase + static_cast<std::uint32_t>(byte - vram_.data());
    }
    if (byte >= kernel_.data() && byte < kernel_.data() + kernel_.size()) {
        return settings_.kernel_partition_base + static_cast<std::uint32_t>(byte - kernel_.data());
    }
    return std::nullopt;
}

std::int32_t Memory::allocate(int partition, const char* name, int type, std::uint32_t size,
                              std::uint32_t address) {
    // The firmware's order of checks: type, alignment, partition, name, room.
    if (type < psp::kAllocLow || type > psp::kAllocHighAligned) {
        return err::kIllegalMemblockType;
    }
    const bool aligned = type == psp::kAllocLowAligned || type == psp::kAllocHighAligned;
    // The aligned types take the alignment, a power of two, in place of the address.
    if (aligned && (address == 0 || (address & (address - 1)) != 0)) {
        return err::kIllegalAlignmentSize;
    }
    if (partition != 1) {
        return err::kIllegalPartition;
    }
    if (name == nullptr) {
        return err::kError;
    }
    if (size == 0 || size > settings_.kernel_partition_bytes) {
        return err::kMemblockAllocFailed;
    }
    const std::uint32_t bytes = round_up(size);
    const std::uint32_t base = settings_.kernel_partition_base;
    const std::uint32_t limit = base + settings_.kernel_partition_bytes;
    const std::uint32_t alignment = aligned ? std::max(address, kGranule) : kGranule;

    auto range_free = [&](std::uint64_t start) {
        if (start < base || start + bytes > limit) {
            return false;
        }
        for (const auto& [at, block] : blocks_) {
            if (at < start + bytes && start < std::uint64_t{at} + block.size) {
                return false;
            }
        }
        return true;
    };

    std::optional<std::uint32_t> chosen;
    if (type == psp::kAllocAt) {
        const std::uint32_t start = address & ~(kGranule - 1);
        if (address != 0 && range_free(start)) {
            chosen = start;
        }
    } else {
        // Candidate starts: the partition's ends and the edges of every block,
        // moved to the alignment (up from a low edge, down from a high one).
        const bool from_low = type == psp::kAllocLow || type == psp::kAllocLowAligned;
        const std::uint64_t mask = ~std::uint64_t{alignment - 1};
        std::vector<std::uint64_t> candidates{(std::uint64_t{base} + alignment - 1) & mask,
                                              (std::uint64_t{limit} - bytes) & mask};
        for (const auto& [at, block] : blocks_) {
            candidates.push_back((std::uint64_t{at} + block.size + alignment - 1) & mask);
            if (at >= base + bytes) {
                candidates.push_back((std::uint64_t{at} - bytes) & mask);
            }
        }
        for (const std::uint64_t start : candidates) {
            if (range_free(start) && (!chosen || (from_low ? start < *chosen : start > *chosen))) {
                chosen = static_cast<std::uint32_t>(start);
            }
        }
    }
    if (!chosen) {
        return err::kMemblockAllocFailed;
    }
    const std::int32_t id = uids_.next();
    std::string block_name(name);
    if (block_name.size() > 31) {
        block_name.resize(31);
    }
    blocks_.emplace(*chosen, MemoryBlock{id, std::move(block_name), *chosen, bytes});
    return id;
}

std::uint32_t Memory::block_head(std::int32_t id) const {
    for (const auto& [at, block] : blocks_) {
        if (block.id == id) {
            return at;
        }
    }
    return 0;
}

int Memory::free(std::int32_t id) {
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->second.id == id) {
            blocks_.erase(it);
            return 0;
        }
    }
    return err::kUnknownUid;
}

std::int32_t Memory::largest_free(int partition) const {
    if (partition != 1) {
        return err::kIllegalPartition;
    }
    std::uint32_t from = settings_.kernel_partition_base;
    std::uint32_t largest = 0;
    for (const auto& [at, block] : blocks_) {
        largest = std::max(largest, at - from);
        from = at + block.size;
    }
    largest = std::max(largest, settings_.kernel_partition_base + settings_.kernel_partition_bytes - from);
    return static_cast<std::int32_t>(largest);
}

std::uint32_t Memory::free_bytes() const {
    std::uint32_t used = 0;
    for (const auto& entry : blocks_) {
        used += entry.second.size;
    }
    return settings_.kernel_partition_bytes - used;
}

}  // namespace sim
