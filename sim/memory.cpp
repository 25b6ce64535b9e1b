/*
 * Models the kernel partition and video memory as host bytes and hands out partition blocks by the
 * firmware's rules while watching for stray accesses. Each partition byte has a state in unowned_
 * (free, owned, guard past a block's asked size, or freed). Bytes that are not owned are filled
 * with kPoison and poisoned for the sanitizer, and check_poison reports changed ones once per
 * region. In the separate_blocks layout each block lives in its own BlockHost, found through
 * hosts_, until lay_out_as_console_image copies the blocks into the partition. The emulated CPU
 * reports through note_access and note_stray_store, and check collects everything.
 */
#include "sim/memory.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/uncached.h"
#include "common/hex.h"
#include "sim/errors.h"

namespace sim {
namespace {

using common::hex;

// Blocks start on, and are sized in, whole granules; granule_blocks_ holds one block id per
// granule.
constexpr std::uint32_t kGranule = 0x100;

using psp::kSegmentMask;

// Rounds up to whole granules: 0x101 becomes 0x200, and 0x100 stays 0x100.
std::uint32_t round_up(std::uint32_t value) { return (value + kGranule - 1) & ~(kGranule - 1); }

// Freed blocks remembered to name the freed memory a report is about.
constexpr std::size_t kFreedRemembered = 256;
// The freed blocks' host bytes kept poisoned (separate_blocks), in block bytes.
constexpr std::uint64_t kFreedHostBytes = 0x40'0000;

// The owner appears in the label only when it is non-zero.
std::string block_label(const MemoryBlock& block) {
    return "block \"" + block.name + "\" (id " + hex(static_cast<std::uint32_t>(block.id)) +
           (block.owner != 0 ? ", owner " + hex(static_cast<std::uint32_t>(block.owner)) : std::string()) + ")";
}

std::string asked_words(const MemoryBlock& block) {
    return " (" + hex(block.asked) + " bytes asked at " + hex(block.address) + ")";
}

}  // namespace

Memory::Memory(UidAllocator& uids, MemorySettings settings)
    : uids_(uids),
      settings_(settings),
      vram_(settings.vram_bytes),
      kernel_(settings.kernel_partition_bytes),
      unowned_(settings.kernel_partition_bytes, kFree),
      granule_blocks_(settings.kernel_partition_bytes / kGranule, 0) {
    // The whole partition starts free and poisoned, so a write made before any allocation is found
    // by the first check of those bytes.
    poison(0, settings.kernel_partition_bytes, kFree);
}

void Memory::lay_out_as_console_image() {
    if (layout_ == Layout::console_image) {
        return;
    }
    const std::string when = "found when the partition was laid out for the emulated CPU";
    // Each live block's guards are checked before its asked bytes are copied to its partition
    // address. The partition's guard bytes keep the poison they already had.
    for (auto& [address, host] : hosts_) {
        const MemoryBlock& block = blocks_.at(address);
        check_host(block, host, block.asked, when, false);
        std::uint8_t* to = kernel_.data() + (address - settings_.kernel_partition_base);
        sanitizer_unpoison(to, block.asked);
        std::memcpy(to, host.bytes(), block.asked);
    }
    // From here on, host() resolves partition addresses into kernel_ and allocate writes there.
    hosts_.clear();
    // Freed hosts get a last check for writes made after the free, and are then let go.
    for (FreedHost& freed : freed_hosts_) {
        check_host(freed.block, freed.host, 0, when, true);
    }
    freed_hosts_.clear();
    freed_host_bytes_ = 0;
    layout_ = Layout::console_image;
}

// Takes the last host starting at or before the address. It returns null when the address lies
// past that block's rounded size, and otherwise sets `within` to the offset into the block.
BlockHost* Memory::host_block(std::uint32_t address, std::uint32_t& within) {
    auto after = hosts_.upper_bound(address);
    if (after == hosts_.begin()) {
        return nullptr;
    }
    auto found = std::prev(after);
    const MemoryBlock& block = blocks_.at(found->first);
    if (address >= block.address + block.size) {
        return nullptr;
    }
    within = address - block.address;
    return &found->second;
}

// granule_blocks_ rules out free granules in constant time; only a covered granule is looked up in
// blocks_.
const MemoryBlock* Memory::block_at(std::uint32_t offset) const {
    const std::size_t granule = offset / kGranule;
    if (granule >= granule_blocks_.size() || granule_blocks_[granule] == 0) {
        return nullptr;
    }
    auto after = blocks_.upper_bound(settings_.kernel_partition_base + offset);
    return after == blocks_.begin() ? nullptr : &std::prev(after)->second;
}

// Writes `id` (0 to clear) over each granule of the block; allocate rounds every size to whole
// granules.
void Memory::mark_granules(const MemoryBlock& block, std::int32_t id) {
    const std::uint32_t first = (block.address - settings_.kernel_partition_base) / kGranule;
    std::fill_n(granule_blocks_.begin() + first, block.size / kGranule, id);
}

Memory::~Memory() { sanitizer_unpoison(kernel_.data(), kernel_.size()); }

std::uint8_t* Memory::host(std::uint32_t address, std::uint32_t length) {
    const std::uint32_t physical = address & kSegmentMask;
    const std::uint64_t end = std::uint64_t{physical} + length;
    // Video memory is mirrored four times over 8 MiB; an access may not straddle a mirror.
    if (physical >= kVramBase && physical < kVramBase + 0x0080'0000) {
        // For example, with 2 MiB of video memory, kVramBase + 0x200010 maps to offset 0x10, and a
        // 0x20-byte access at offset 0x1FFFF0 crosses the end and gets null.
        const std::uint32_t offset = (physical - kVramBase) % static_cast<std::uint32_t>(vram_.size());
        if (offset + std::uint64_t{length} > vram_.size()) {
            return nullptr;
        }
        return vram_.data() + offset;
    }
    const std::uint32_t kernel_base = settings_.kernel_partition_base & kSegmentMask;
    // The access must lie wholly inside the partition; `end` is 64-bit, so the addition cannot
    // wrap.
    if (physical >= kernel_base && end <= std::uint64_t{kernel_base} + kernel_.size()) {
        std::uint32_t within = 0;
        // With separate blocks, an address inside a live block resolves to that block's own host
        // bytes, and an access that runs past its rounded size gets null. Free memory still
        // resolves into kernel_.
        if (layout_ == Layout::separate_blocks) {
            const std::uint32_t address_in_partition =
                settings_.kernel_partition_base + (physical - kernel_base);
            if (BlockHost* block = host_block(address_in_partition, within)) {
                const MemoryBlock& held = blocks_.at(block->address());
                return std::uint64_t{within} + length <= held.size ? block->bytes() + within : nullptr;
            }
        }
        return kernel_.data() + (physical - kernel_base);
    }
    return nullptr;
}

// Video memory answers at its first mirror, partition bytes at their partition address, and block
// hosts through a linear search of hosts_; any other pointer gives nothing.
std::optional<std::uint32_t> Memory::console_address(const void* pointer) const {
    const auto* byte = static_cast<const std::uint8_t*>(pointer);
    if (byte >= vram_.data() && byte < vram_.data() + vram_.size()) {
        return kVramBase + static_cast<std::uint32_t>(byte - vram_.data());
    }
    if (byte >= kernel_.data() && byte < kernel_.data() + kernel_.size()) {
        return settings_.kernel_partition_base + static_cast<std::uint32_t>(byte - kernel_.data());
    }
    for (const auto& [address, host] : hosts_) {
        if (host.holds(byte)) {
            return static_cast<std::uint32_t>(std::int64_t{address} + (byte - host.bytes()));
        }
    }
    return std::nullopt;
}

std::int32_t Memory::allocate(int partition, const char* name, int type, std::uint32_t size,
                              std::uint32_t address, std::int32_t owner) {
    // The firmware's order of checks: type, alignment, partition, name, room.
    if (type < psp::kAllocLow || type > psp::kAllocHighAligned) {
        return err::kIllegalMemblockType;
    }
    // Only the aligned types read `address` as an alignment. kAllocAt reads it as the wanted
    // address, and the other types ignore it.
    const bool aligned = psp::alloc_takes_alignment(type);
    // The aligned types take the alignment, a power of two, in place of the address.
    if (aligned && (address == 0 || (address & (address - 1)) != 0)) {
        return err::kIllegalAlignmentSize;
    }
    // Only partition 1 is modelled.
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
    // The alignment never drops below a granule, so an aligned request for 0x10 still starts on a
    // 0x100 boundary.
    const std::uint32_t alignment = aligned ? std::max(address, kGranule) : kGranule;

    // True when `bytes` from `start` fit inside the partition and overlap no block. Each call
    // passes over every block, and the 64-bit start keeps the sum from wrapping.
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
        // The wanted address is rounded down to its granule and succeeds only if exactly that
        // range is free; address 0 fails.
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
            // A block's lower edge is used only when `at - bytes` stays at or above base;
            // range_free still rejects a candidate that the alignment moved out of the partition.
            if (at >= base + bytes) {
                candidates.push_back((std::uint64_t{at} - bytes) & mask);
            }
        }
        // For example, take a partition from 0x1000 to 0x5000 with one block of 0x300 at 0x1000,
        // and a request for 0x150 bytes (0x200 rounded). The candidates are 0x1000 (taken), 0x4E00
        // and 0x1300. A low type picks 0x1300 and a high type picks 0x4E00.
        for (const std::uint64_t start : candidates) {
            if (range_free(start) && (!chosen || (from_low ? start < *chosen : start > *chosen))) {
                chosen = static_cast<std::uint32_t>(start);
            }
        }
    }
    if (!chosen) {
        return err::kMemblockAllocFailed;
    }
    // The uid is drawn only after room is found, so a refused call uses none.
    const std::int32_t id = uids_.next();
    std::string block_name(name);
    if (block_name.size() > 31) {
        block_name.resize(31);
    }
    // Free until now: poison written meanwhile is a write into free or freed memory.
    const std::uint32_t offset = *chosen - base;
    check_poison(offset, bytes, "found when the memory was handed out again as \"" + block_name + "\"");
    // The asked bytes become owned and the rest of the rounded length becomes guard; 0x150 asked
    // gives 0x150 owned and 0xB0 guard bytes.
    std::fill_n(unowned_.begin() + offset, size, kOwned);
    std::fill_n(unowned_.begin() + offset + size, bytes - size, kGuard);
    // A separate block gets its own poisoned host with kFill over the asked bytes, and the
    // partition bytes are left as they were. In the console image only the asked bytes are
    // unpoisoned and filled, so the guard keeps its poison.
    if (layout_ == Layout::separate_blocks) {
        BlockHost host(*chosen, bytes, kPoison);
        host.hand_out(size, kFill);
        hosts_.emplace(*chosen, std::move(host));
    } else {
        sanitizer_unpoison(kernel_.data() + offset, size);
        std::memset(kernel_.data() + offset, kFill, size);
    }
    const MemoryBlock& made =
        blocks_.emplace(*chosen, MemoryBlock{id, std::move(block_name), *chosen, bytes, size, owner}).first->second;
    mark_granules(made, id);
    return id;
}

void Memory::set_owner(std::int32_t id, std::int32_t owner) {
    for (auto& [at, block] : blocks_) {
        if (block.id == id) {
            block.owner = owner;
        }
    }
}

std::uint32_t Memory::block_head(std::int32_t id) const {
    for (const auto& [at, block] : blocks_) {
        if (block.id == id) {
            return at;
        }
    }
    return 0;
}

// The block is copied because its map entry is erased below, while its fields are still needed for
// the checks, the freed list and the poison.
int Memory::free(std::int32_t id) {
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->second.id == id) {
            const MemoryBlock block = it->second;
            const std::uint32_t offset = block.address - settings_.kernel_partition_base;
            const std::string when = "found when the block was freed";
            // A separate block's guards are checked, and then its whole host is poisoned and kept.
            // A write through a pointer kept from before the free is then reported when the host
            // is let go, or at the end of the run.
            if (auto host = hosts_.find(block.address); host != hosts_.end()) {
                check_host(block, host->second, block.asked, when, false);
                host->second.poison_all();
                freed_hosts_.push_back(FreedHost{block, std::move(host->second)});
                freed_host_bytes_ += block.size;
                hosts_.erase(host);
                // The kept bytes are capped at 0x40'0000, and the oldest hosts get their last
                // check and go first. For example, freeing 0x10'0000 bytes with 0x3C'0000 kept
                // gives 0x4C'0000, and old hosts are dropped until the total is at most 0x40'0000.
                while (freed_host_bytes_ > kFreedHostBytes) {
                    FreedHost& oldest = freed_hosts_.front();
                    check_host(oldest.block, oldest.host, 0, "found when its host bytes were let go", true);
                    freed_host_bytes_ -= oldest.block.size;
                    freed_hosts_.pop_front();
                }
            } else {
                // In the partition only the guard past the asked bytes is checked, because the
                // owned bytes were the block's to write.
                check_poison(offset + block.asked, block.size - block.asked, when);
            }
            mark_granules(block, 0);
            blocks_.erase(it);
            // Only the last 256 freed blocks can be named in reports; older freed memory is
            // reported as plain freed memory.
            if (freed_.size() == kFreedRemembered) {
                freed_.erase(freed_.begin());
            }
            freed_.push_back(block);
            // The whole rounded block becomes freed poison, so later writes into it are reported
            // against this block.
            poison(offset, block.size, kFreed);
            return 0;
        }
    }
    // Any id that names no live block, including one already freed, gives this error.
    return err::kUnknownUid;
}

// The poison is lifted before the memset because the bytes may already be poisoned, and it is put
// back afterwards.
void Memory::poison(std::uint32_t offset, std::uint32_t length, Unowned state) {
    std::fill_n(unowned_.begin() + offset, length, state);
    std::uint8_t* at = kernel_.data() + offset;
    sanitizer_unpoison(at, length);
    std::memset(at, kPoison, length);
    sanitizer_poison(at, length);
}

// Compares 4 KiB at a time against a poisoned buffer; a matching chunk is skipped whole, and the
// -1 makes up for the loop's ++i.
void Memory::check_poison(std::uint32_t offset, std::uint32_t length, const std::string& when) {
    static const std::vector<std::uint8_t> poisoned(0x1000, kPoison);
    std::uint8_t* at = kernel_.data() + offset;
    sanitizer_unpoison(at, length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t chunk = std::min<std::uint32_t>(length - i, 0x1000);
        if (std::memcmp(at + i, poisoned.data(), chunk) == 0) {
            i += chunk - 1;
            continue;
        }
        while (at[i] == kPoison) {
            ++i;  // the chunk holds a changed byte
        }
        // One report for each region the changed bytes lie in, then the poison back.
        const Region region = region_of(offset + i);
        // The repair stops at the region's end or the range's end, whichever comes first, and i
        // moves to that point. A later region with changed bytes then gets its own report.
        const std::uint32_t end = std::min(region.end - offset, length);
        std::memset(at + i, kPoison, end - i);
        MemoryViolation violation;
        violation.address = settings_.kernel_partition_base + offset + i;
        violation.what = "write into " + region.words + " at " + hex(violation.address) + ", " + when;
        record(region, std::move(violation), true);
        i = end - 1;
    }
    sanitizer_poison(at, length);
}

// Gives the key region_of would, without building its words, so note_access can drop a repeat
// cheaply. A guard gets its block's id, freed bytes the freed block's id (or -1 once forgotten),
// and anything else -2 minus the id of the block before it (or -2 when there is none).
std::int64_t Memory::region_key(std::uint32_t offset) const {
    const std::uint32_t address = settings_.kernel_partition_base + offset;
    auto after = blocks_.upper_bound(address);
    switch (unowned_[offset]) {
    case kGuard:
        // A guard byte lies inside its block, so the entry before upper_bound is that block.
        return std::prev(after)->second.id;
    case kFreed:
        // The search runs newest first, so where freed blocks covered the same bytes, the latest
        // free names them.
        for (auto it = freed_.rbegin(); it != freed_.rend(); ++it) {
            if (address >= it->address && address < it->address + it->size) {
                return it->id;
            }
        }
        return -1;
    default:
        return after != blocks_.begin() ? -2 - std::int64_t{std::prev(after)->second.id} : -2;
    }
}

// Returns the report key, the block name and owner for the violation, the words for the message,
// and the partition offset where the region ends.
Memory::Region Memory::region_of(std::uint32_t offset) const {
    const std::uint32_t base = settings_.kernel_partition_base;
    const std::uint32_t address = base + offset;
    const auto label = block_label;
    auto after = blocks_.upper_bound(address);
    // Where the region ends at the latest: `limit`, or the next block.
    const auto ends = [&](std::uint32_t limit) {
        return after != blocks_.end() ? std::min(limit, after->first - base) : limit;
    };
    const auto partition_end = static_cast<std::uint32_t>(unowned_.size());
    switch (unowned_[offset]) {
    case kGuard: {
        const MemoryBlock& block = std::prev(after)->second;
        // A guard ends where its block's rounded size ends.
        return {block.id, block.name, block.owner,
                "the guard past the end of " + label(block) + asked_words(block),
                block.address + block.size - base};
    }
    case kFreed:
        for (auto it = freed_.rbegin(); it != freed_.rend(); ++it) {
            if (address >= it->address && address < it->address + it->size) {
                // A remembered freed region ends at its own end, or earlier at a live block that
                // now starts inside it.
                return {it->id, it->name, it->owner, "freed " + label(*it), ends(it->address + it->size - base)};
            }
        }
        return {-1, "", 0, "freed memory", ends(partition_end)};
    default: {
        // Free memory, or a block's own bytes: named by the blocks around it.
        std::string words = "free memory";
        std::int64_t key = -2;
        if (after != blocks_.begin()) {
            const MemoryBlock& before = std::prev(after)->second;
            words += " after " + label(before);
            key = -2 - std::int64_t{before.id};
        }
        if (after != blocks_.end()) {
            words += " before " + label(after->second);
        }
        return {key, "", 0, words, ends(partition_end)};
    }
    }
}

// The block host finds changed bytes in its guards, or anywhere in a freed host (asked 0), and
// each region is reported once. `from` is the offset from the block's start and is negative for
// the guard before it.
void Memory::check_host(const MemoryBlock& block, BlockHost& host, std::uint32_t asked, const std::string& when,
                        bool freed) {
    host.check(asked, [&](std::int64_t from, std::int64_t) {
        Region region{block.id, block.name, block.owner, "", 0};
        if (freed) {
            region.words = "freed " + block_label(block);
        } else if (from < 0) {
            // The guard before a block gets its own key, 2^32 plus the id. The guard after it
            // shares the key that region_of gives a partition guard.
            region.key = (std::int64_t{1} << 32) + block.id;
            region.words = "the guard before the start of " + block_label(block) + asked_words(block);
        } else {
            region.words = "the guard past the end of " + block_label(block) + asked_words(block);
        }
        MemoryViolation violation;
        violation.address = static_cast<std::uint32_t>(std::int64_t{block.address} + from);
        violation.what = "write into " + region.words + " at " + hex(violation.address) + ", " + when;
        record(region, std::move(violation), true);
    });
}

// Records a store with its reason in `why`. A repeat with the same block, thread and reason is
// dropped whatever its address, and an offset outside the partition's granules is named as kernel
// memory.
void Memory::note_stray_store(std::uint32_t address, std::uint32_t length, std::int32_t thread,
                              const std::string& thread_name, std::uint32_t pc, const std::string& why) {
    const std::uint32_t offset = (address & kSegmentMask) - (settings_.kernel_partition_base & kSegmentMask);
    const MemoryBlock* block = block_at(offset);
    const StoreSeen seen{block != nullptr ? block->id : 0, thread, why};
    if (std::ranges::find(stores_reported_, seen) != stores_reported_.end()) {
        return;
    }
    stores_reported_.push_back(seen);
    MemoryViolation violation;
    violation.address = settings_.kernel_partition_base + offset;
    violation.thread = thread;
    if (block != nullptr) {
        violation.block = block->name;
        violation.owner = block->owner;
    }
    violation.what = "write of " + std::to_string(length) + " bytes into " +
                     (block != nullptr ? block_label(*block) : std::string("kernel memory")) + " at " +
                     hex(violation.address) + " by thread \"" + thread_name + "\" (" +
                     hex(static_cast<std::uint32_t>(thread)) + ", pc " + hex(pc) + "): " + why;
    // The violation goes straight to violations_ rather than through record, so no region key is
    // checked or set.
    violations_.push_back(std::move(violation));
}

// With once_per_region, a region whose key was already reported adds nothing. In every case the
// block name and owner come from the region.
void Memory::record(const Region& region, MemoryViolation violation, bool once_per_region) {
    if (once_per_region) {
        if (std::ranges::find(reported_, region.key) != reported_.end()) {
            return;
        }
        reported_.push_back(region.key);
    }
    violation.block = region.block;
    violation.owner = region.owner;
    violations_.push_back(std::move(violation));
}

// Skips the leading owned bytes but keeps at least one. For example, an 8-byte write whose first 4
// bytes are a block's last owned bytes is reported as 4 bytes at the first guard byte.
void Memory::note_access(std::uint32_t address, std::uint32_t length, bool write, std::int32_t thread,
                         const std::string& thread_name, std::uint32_t pc) {
    const std::uint32_t physical = address & kSegmentMask;
    const std::uint32_t base = settings_.kernel_partition_base & kSegmentMask;
    std::uint32_t offset = physical - base;
    while (length > 1 && unowned_[offset] == kOwned) {
        ++offset;
        --length;
    }
    // Module code that runs over a region touches it many times: one report
    // for each run of unowned bytes, thread and kind of access.
    const AccessSeen seen{region_key(offset), thread, write};
    if (std::ranges::find(accesses_reported_, seen) != accesses_reported_.end()) {
        return;
    }
    accesses_reported_.push_back(seen);
    const Region region = region_of(offset);
    // Its poison changes here: the checks of the poison need not report it again.
    reported_.push_back(region.key);
    MemoryViolation violation;
    violation.address = settings_.kernel_partition_base + offset;
    violation.thread = thread;
    violation.what = std::string(write ? "write" : "read") + " of " + std::to_string(length) + " bytes into " +
                     region.words + " at " + hex(violation.address) + " by thread \"" + thread_name + "\" (" +
                     hex(static_cast<std::uint32_t>(thread)) + ", pc " + hex(pc) + ")";
    // The key was just added to reported_, so record must not check it.
    record(region, std::move(violation), false);
}

// Walks the blocks in address order: the gap before each block, its guard past the asked bytes,
// then the tail after the last block, then every live and freed host. It returns all violations so
// far, earlier reports included.
const std::vector<MemoryViolation>& Memory::check() {
    const std::uint32_t base = settings_.kernel_partition_base;
    const std::string when = "found at the end of the run";
    std::uint32_t from = 0;  // partition offset past the last block seen
    for (const auto& [address, block] : blocks_) {
        // For example, with one block at the base of 0x200 bytes with 0x150 asked, the gap is
        // empty, the guard covers offsets 0x150 to 0x200, and the tail starts at 0x200.
        check_poison(from, address - base - from, when);
        check_poison(address - base + block.asked, block.size - block.asked, when);
        from = address - base + block.size;
    }
    check_poison(from, static_cast<std::uint32_t>(unowned_.size()) - from, when);
    for (auto& [address, host] : hosts_) {
        const MemoryBlock& block = blocks_.at(address);
        check_host(block, host, block.asked, when, false);
    }
    for (FreedHost& freed : freed_hosts_) {
        check_host(freed.block, freed.host, 0, when, true);
    }
    return violations_;
}

// Finds the largest gap, counting the space before the first block and after the last, without
// regard to alignment. A 0x4000-byte partition with one 0x300 block at its start gives 0x3D00.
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

// Subtracts the rounded size of every block, guards included. These bytes may be split across
// gaps; largest_free gives the biggest one.
std::uint32_t Memory::free_bytes() const {
    std::uint32_t used = 0;
    for (const auto& entry : blocks_) {
        used += entry.second.size;
    }
    return settings_.kernel_partition_bytes - used;
}

}  // namespace sim
