// The console's memory as the plugin can reach it, and the kernel partition.
//
// Principle of operation: memory lives in regions placed at the console's
// addresses: 2 MiB of video memory at 0x04000000 and the kernel partition at
// 0x88000000, each also reachable through the console's other segment views
// (cached/uncached, user/kernel). `host()` is the single point that turns a
// console address into a host pointer; an address outside mapped memory has
// none, and the services refuse it as the firmware would. A build that runs
// the module on an emulated CPU maps these very buffers at the same addresses.
//
// The partition allocator gives 256-byte-granular blocks with kernel ids,
// from the low or the high end, as the firmware's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/uid.h"

namespace sim {

struct MemorySettings {
    std::uint32_t vram_bytes = 0x0020'0000;  // 2 MiB (4 MiB on later models)
    std::uint32_t kernel_partition_base = 0x8800'0000;
    // The part of partition 1 left for modules and their threads. The firmware's
    // own use of the partition is not modelled; this is what remains free.
    std::uint32_t kernel_partition_bytes = 0x0030'0000;
};

inline constexpr std::uint32_t kVramBase = 0x0400'0000;

struct MemoryBlock {
    std::int32_t id;
    std::string name;
    std::uint32_t address;  // console address of the first byte
    std::uint32_t size;     // rounded up to 256 bytes
};

// Zeroed bytes whose host address is aligned to 64 KiB, so that a host
// pointer into them is as aligned as the console address it stands for (the
// desktop build sees host pointers: an aligned block must look aligned).
class AlignedBytes {
public:
    static constexpr std::size_t kAlignment = 0x1'0000;
    explicit AlignedBytes(std::size_t size);
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_;
};

class Memory {
public:
    explicit Memory(UidAllocator& uids, MemorySettings settings = {});

    // Host pointer for `length` bytes at console address `address`, or null when
    // any of them is outside mapped memory.
    std::uint8_t* host(std::uint32_t address, std::uint32_t length = 1);
    // Console address of a host pointer into mapped memory, if it is one.
    std::optional<std::uint32_t> console_address(const void* pointer) const;

    // Partition allocator (partition 1 only): results as the kernel returns them.
    std::int32_t allocate(int partition, const char* name, int type, std::uint32_t size,
                          std::uint32_t address);
    std::uint32_t block_head(std::int32_t id) const;  // 0 for an unknown id
    int free(std::int32_t id);
    // The largest free range of `partition`, in bytes, or the kernel's refusal.
    std::int32_t largest_free(int partition) const;
    // The free bytes of the kernel partition, all ranges together.
    std::uint32_t free_bytes() const;
    const std::map<std::uint32_t, MemoryBlock>& blocks() const { return blocks_; }  // by address

    std::uint8_t* vram() { return vram_.data(); }
    std::uint32_t vram_bytes() const { return static_cast<std::uint32_t>(vram_.size()); }
    const MemorySettings& settings() const { return settings_; }

    // Kernel partition (console address, size) and its host bytes, for mapping into an emulator.
    std::uint8_t* kernel_ram() { return kernel_.data(); }

private:
    UidAllocator& uids_;
    MemorySettings settings_;
    AlignedBytes vram_;
    AlignedBytes kernel_;
    std::map<std::uint32_t, MemoryBlock> blocks_;  // by address
};

}  // namespace sim
