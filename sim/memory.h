// The console's memory as the plugin can reach it, and the kernel partition.
//
// Principle of operation: memory lives in regions placed at the console's
// addresses: 2 MiB of video memory at 0x04000000 and the kernel partition at
// 0x88000000, each also reachable through the console's other segment views
// (cached/uncached, user/kernel). `host()` is the single point that turns a
// console address into a host pointer; an address outside mapped memory has
// none, and the services refuse it as the firmware would.
//
// The partition allocator gives 256-byte-granular blocks with kernel ids,
// from the low or the high end, as the firmware's does. A block handed out
// holds kFill, not zeros: nothing says the console clears a block, which
// there holds whatever the memory held before, so code that reads a byte it
// never wrote reads the fill here (and a picture carries it).
//
// Guards: blocks lie where the firmware puts them, packed, so on the
// console's addresses no guard can sit between two live blocks. What guards
// there are depends on how the host holds a live block's bytes (Layout):
//
//  - separate_blocks (the desktop build; the default): each live block's
//    bytes are a host allocation of their own between poisoned pads
//    (sim/block_host.h), and `host()` translates an address per block. A
//    store through a block's pointer below its start or past its end lands
//    in its pads, never in the neighbour that follows it on the console:
//    AddressSanitizer stops the program at that store, and in every build
//    the changed poison is reported when the block is freed and by check().
//    A translated range never leaves its block (`host()` gives none).
//    Pads rather than no-access pages: a block is 256-byte granular, so a
//    page's protection would leave most of a page on one side unguarded,
//    and catching the fault needs a signal handler on threads the scheduler
//    owns; the poison needs neither and works in every build (Release, the
//    thread sanitizer's), AddressSanitizer making it immediate.
//  - console_image (the emulated CPU, which maps the partition as one piece
//    at the console's addresses and so cannot have room between blocks):
//    every block lies in one host image of the partition. The processor
//    tells Memory of each store that can be told to be stray
//    (note_stray_store): one through a pointer into a block that lands in
//    another live block, one into a block no thread of the module took.
//
// In both, free memory, freed blocks and the bytes of a block's last granule
// past the size asked for are poisoned (kPoison) and owned by nobody. A write
// there is found by the poison: when the block is freed (its tail), when the
// memory is handed out again, and by check() at the end of a run. The
// emulated CPU asks owned() at every access to the partition, so a read or a
// write there is reported with the thread and the address at once. Under
// AddressSanitizer the poisoned bytes are also poisoned for it, so a touch of
// them from desktop-built code stops the program. Each violation names the
// block whose guard or freed memory was touched (or the free memory and its
// neighbours); a region is reported once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/aligned_bytes.h"
#include "sim/block_host.h"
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
    std::uint32_t asked = 0;  // bytes asked for; the rest of the block is its guard
    std::int32_t owner = 0;   // thread that took it (its own for a stack); 0: not known
};

// A touch of memory nobody owns: a block's guard, a freed block, free memory.
struct MemoryViolation {
    std::string what;          // e.g. "write past the end of block \"frame\" (0x...)": the whole report
    std::string block;         // the block's name; empty for free memory
    std::int32_t owner = 0;    // the block's owner, 0 when not known
    std::int32_t thread = 0;   // the thread that touched it, 0 when not known (found by the poison)
    std::uint32_t address = 0;  // the first byte touched (console address)
};

class Memory {
public:
    enum class Layout { separate_blocks, console_image };

    explicit Memory(UidAllocator& uids, MemorySettings settings = {});

    // Moves every live block's bytes into the one image of the partition, for
    // an emulated CPU that maps it (see the file's comment); from then on
    // blocks are handed out there. Host pointers into blocks given before no
    // longer stand for them. Does nothing the second time.
    void lay_out_as_console_image();
    Layout layout() const { return layout_; }

    // Host pointer for `length` bytes at console address `address`, or null when
    // any of them is outside mapped memory, or (separate_blocks) when they
    // start in a live block and run past its whole granules.
    std::uint8_t* host(std::uint32_t address, std::uint32_t length = 1);
    // Console address of a host pointer into mapped memory, if it is one.
    std::optional<std::uint32_t> console_address(const void* pointer) const;

    // Partition allocator (partition 1 only): results as the kernel returns them.
    // `owner`: the thread taking the block, for reports.
    std::int32_t allocate(int partition, const char* name, int type, std::uint32_t size,
                          std::uint32_t address, std::int32_t owner = 0);
    std::uint32_t block_head(std::int32_t id) const;  // 0 for an unknown id
    void set_owner(std::int32_t id, std::int32_t owner);
    int free(std::int32_t id);
    // The largest free range of `partition`, in bytes, or the kernel's refusal.
    std::int32_t largest_free(int partition) const;
    // The free bytes of the kernel partition, all ranges together.
    std::uint32_t free_bytes() const;
    const std::map<std::uint32_t, MemoryBlock>& blocks() const { return blocks_; }  // by address

    // ---- Guards ----
    static constexpr std::uint8_t kPoison = 0xDB;
    // What a block holds when it is handed out: neither 0 nor the poison, so
    // a read of it is a read of the block's own bytes, and recognisable.
    static constexpr std::uint8_t kFill = 0xA5;
    // The live block that holds partition offset `offset` (its granule), or null.
    const MemoryBlock* block_at(std::uint32_t offset) const;
    // Its id, quickly (0: none): the emulated CPU's check of each store.
    std::int32_t block_id_at(std::uint32_t offset) const {
        const std::size_t granule = offset / 0x100;
        return granule < granule_blocks_.size() ? granule_blocks_[granule] : 0;
    }
    // A store by module code on the emulated CPU that a check of the
    // processor found stray: `what` says why (e.g. "through a pointer into
    // block ..."). Recorded once per block, thread and reason.
    void note_stray_store(std::uint32_t address, std::uint32_t length, std::int32_t thread,
                          const std::string& thread_name, std::uint32_t pc, const std::string& why);
    // Whether `length` bytes at partition offset `offset` are all in blocks and
    // short of their guards: the emulated CPU's check of each access.
    bool owned(std::uint32_t offset, std::uint32_t length) const {
        const std::uint64_t end = std::uint64_t{offset} + length;
        if (end > unowned_.size()) {
            return true;  // not the partition's: the engine refuses it
        }
        for (std::uint32_t at = offset; at < end; ++at) {
            if (unowned_[at] != 0) {
                return false;
            }
        }
        return true;
    }
    // An access of module code on the emulated CPU that owned() refused:
    // recorded once per region, thread and kind of access.
    void note_access(std::uint32_t address, std::uint32_t length, bool write, std::int32_t thread,
                     const std::string& thread_name, std::uint32_t pc);
    // Looks for poison changed anywhere (free memory, freed blocks, guards):
    // the end of a run. Returns the violations recorded so far.
    const std::vector<MemoryViolation>& check();
    const std::vector<MemoryViolation>& violations() const { return violations_; }
    // Hands the violations over, e.g. to a test that made them on purpose.
    std::vector<MemoryViolation> take_violations() { return std::exchange(violations_, {}); }

    std::uint8_t* vram() { return vram_.data(); }
    std::uint32_t vram_bytes() const { return static_cast<std::uint32_t>(vram_.size()); }
    const MemorySettings& settings() const { return settings_; }

    // The partition's one host image, for mapping into an emulator: it holds
    // the live blocks' bytes only once lay_out_as_console_image() is done.
    std::uint8_t* kernel_ram() { return kernel_.data(); }

    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

private:
    enum Unowned : std::uint8_t { kOwned = 0, kFree = 1, kGuard = 2, kFreed = 3 };
    // Poisons [offset, offset + length) as `state`.
    void poison(std::uint32_t offset, std::uint32_t length, Unowned state);
    // Records poison found changed in [offset, offset + length) and puts it back.
    void check_poison(std::uint32_t offset, std::uint32_t length, const std::string& when);
    // What the byte at partition offset `offset` belongs to, for a report: its
    // region's key, the block's name and owner, and words for it.
    struct Region {
        std::int64_t key;
        std::string block;
        std::int32_t owner;
        std::string words;
        std::uint32_t end;  // the partition offset where it ends
    };
    Region region_of(std::uint32_t offset) const;
    std::int64_t region_key(std::uint32_t offset) const;  // region_of(offset).key, quickly
    void record(const Region& region, MemoryViolation violation, bool once_per_region);
    // separate_blocks: the host bytes of the live block that holds `address`, or null.
    BlockHost* host_block(std::uint32_t address, std::uint32_t& within);
    // Reports changed poison around (or, asked 0, anywhere in) a block's host bytes.
    void check_host(const MemoryBlock& block, BlockHost& host, std::uint32_t asked, const std::string& when,
                    bool freed);
    void mark_granules(const MemoryBlock& block, std::int32_t id);

    UidAllocator& uids_;
    MemorySettings settings_;
    AlignedBytes vram_;
    AlignedBytes kernel_;
    std::map<std::uint32_t, MemoryBlock> blocks_;  // by address
    std::vector<std::uint8_t> unowned_;            // an Unowned for each byte of the partition
    std::vector<MemoryBlock> freed_;               // blocks freed, the latest last (a bounded number)
    std::vector<MemoryViolation> violations_;
    std::vector<std::int64_t> reported_;           // keys of the regions reported by their poison
    struct AccessSeen {
        std::int64_t region;
        std::int32_t thread;
        bool write;
        bool operator==(const AccessSeen&) const = default;
    };
    std::vector<AccessSeen> accesses_reported_;
    struct StoreSeen {
        std::int32_t block;
        std::int32_t thread;
        std::string why;
        bool operator==(const StoreSeen&) const = default;
    };
    std::vector<StoreSeen> stores_reported_;

    Layout layout_ = Layout::separate_blocks;
    std::map<std::uint32_t, BlockHost> hosts_;  // separate_blocks: each live block's bytes, by address
    // separate_blocks: freed blocks' bytes, kept poisoned a while (up to a
    // partition's worth) so that a store through a stale pointer is found.
    struct FreedHost {
        MemoryBlock block;
        BlockHost host;
    };
    std::deque<FreedHost> freed_hosts_;
    std::uint64_t freed_host_bytes_ = 0;
    std::vector<std::int32_t> granule_blocks_;  // the id of the live block of each granule, 0 for none
};

}  // namespace sim
