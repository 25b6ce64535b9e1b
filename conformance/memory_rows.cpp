// SysMemForKernel: blocks of the kernel partition, as a kernel caller gets them.
#include "conformance/probe.h"

namespace conformance {
namespace {

// Every block in these rows comes from the kernel partition.
constexpr int kPartition = psp::kKernelPartition;
// The type numbers follow the row descriptions: 1 takes from the high end, 2 places a block at a
// given address, and 3 and 4 align the block at the low or high end.
constexpr int kHigh = 1;
constexpr int kAtAddress = 2;
constexpr int kLowAligned = 3;
constexpr int kHighAligned = 4;

// The block's start address as an integer, so that addresses can be subtracted and reduced modulo;
// an unknown id gives 0.
std::uintptr_t head(SceUID block) { return reinterpret_cast<std::uintptr_t>(sceKernelGetBlockHeadAddr(block)); }

// Every block is named "row"; address is a placement for type 2 and an alignment for types 3 and
// 4.
SceUID allocate(int type, SceSize size, std::uintptr_t address = 0) {
    return made_block(
        sceKernelAllocPartitionMemory(kPartition, "row", type, size, reinterpret_cast<void*>(address)));
}

void blocks_are_granular() {
    const SceUID first = allocate(psp::kAllocLow, 1);
    const SceUID second = allocate(psp::kAllocLow, 1);
    // 0x101 bytes round up to 0x200, which is why fourth lies 0x200 past third while the 1-byte
    // blocks lie 0x100 apart.
    const SceUID third = allocate(psp::kAllocLow, 0x101);
    const SceUID fourth = allocate(psp::kAllocLow, 1);
    ROW_EXPECT_TRUE(first > 0 && second > 0 && third > 0 && fourth > 0);
    ROW_EXPECT(head(first) % 0x100, 0);
    ROW_EXPECT(head(second) - head(first), 0x100);
    ROW_EXPECT(head(third) - head(second), 0x100);
    ROW_EXPECT(head(fourth) - head(third), 0x200);
}

void high_takes_the_top() {
    const SceUID low = allocate(psp::kAllocLow, 0x100);
    const SceUID high = allocate(kHigh, 0x100);
    // The second type-1 block is placed just below the first, 0x100 lower.
    const SceUID below = allocate(kHigh, 0x100);
    ROW_EXPECT_TRUE(low > 0 && high > 0 && below > 0);
    ROW_EXPECT_TRUE(head(high) > head(low));
    ROW_EXPECT(head(high) - head(below), 0x100);
}

void at_address_is_exact() {
    const SceUID probe = allocate(psp::kAllocLow, 0x1000);
    // The spot lies inside a range that was just free and is freed again, so placing a block there
    // should succeed.
    const std::uintptr_t spot = head(probe) + 0x400;
    ROW_EXPECT(sceKernelFreePartitionMemory(probe), 0);
    forget_block(probe);
    // spot+0x10 rounds down to spot, where the block must start.
    const SceUID placed = allocate(kAtAddress, 0x100, spot + 0x10);
    ROW_EXPECT_TRUE(placed > 0);
    ROW_EXPECT(head(placed), spot);
    // spot+0x80 also rounds down to spot, which is taken now, so the placement fails.
    ROW_EXPECT(allocate(kAtAddress, 0x100, spot + 0x80), kMemblockAllocFailed);
    ROW_EXPECT(allocate(kAtAddress, 0x100, 0), kMemblockAllocFailed);
}

void aligned_types_align() {
    // Each pass leaves a 0x100-byte low block first, so the aligned blocks cannot simply land at
    // an already aligned low end.
    for (std::uintptr_t alignment : {0x1000u, 0x4000u}) {
        allocate(psp::kAllocLow, 0x100);  // leaves the low end unaligned
        const SceUID low = allocate(kLowAligned, 0x100, alignment);
        const SceUID high = allocate(kHighAligned, 0x100, alignment);
        ROW_EXPECT_TRUE(low > 0 && high > 0);
        ROW_EXPECT(head(low) % alignment, 0);
        ROW_EXPECT(head(high) % alignment, 0);
        ROW_EXPECT_TRUE(head(high) > head(low));
    }
    // 0, the numbers that are not powers of two, and 0xFFFFFFFF are all refused for both aligned
    // types.
    for (std::uintptr_t bad : {0u, 3u, 7u, 0x11u, 0x2Fu, 0x60u, 0xFFFF'FFFFu}) {
        ROW_EXPECT(allocate(kLowAligned, 0x100, bad), kIllegalAlignmentSize);
        ROW_EXPECT(allocate(kHighAligned, 0x100, bad), kIllegalAlignmentSize);
    }
}

void sizes_that_do_not_fit() {
    ROW_EXPECT(allocate(psp::kAllocLow, 0), kMemblockAllocFailed);
    // 0x40000000 bytes is more than the partition holds.
    ROW_EXPECT(allocate(psp::kAllocLow, 0x4000'0000u), kMemblockAllocFailed);
}

void types_are_checked_first() {
    for (int type : {5, 10, -1, -5}) {
        ROW_EXPECT(sceKernelAllocPartitionMemory(kPartition, "t", type, 0x100, nullptr), kIllegalMemblockType);
        // Partition 13 and the null name are wrong too, yet the type error is reported, so the
        // type is checked first.
        ROW_EXPECT(sceKernelAllocPartitionMemory(13, nullptr, type, 0x100, nullptr), kIllegalMemblockType);
    }
    // With a valid type, a bad alignment of 3 is reported before the wrong partition 13.
    ROW_EXPECT(sceKernelAllocPartitionMemory(13, nullptr, kLowAligned, 0x100, reinterpret_cast<void*>(3)),
               kIllegalAlignmentSize);
    // With the type and alignment valid, partition 13 gives kIllegalPartition before the null name
    // is looked at.
    ROW_EXPECT(sceKernelAllocPartitionMemory(13, nullptr, psp::kAllocLow, 0x100, nullptr), kIllegalPartition);
    // The null name gives kError even though size 0 would fail as well, so the name is checked
    // before the size.
    ROW_EXPECT(sceKernelAllocPartitionMemory(kPartition, nullptr, psp::kAllocLow, 0, nullptr), kError);
}

void partitions_that_do_not_exist() {
    for (int partition : {0, 13, -1}) {
        ROW_EXPECT(sceKernelAllocPartitionMemory(partition, "p", psp::kAllocLow, 0x100, nullptr), kIllegalPartition);
    }
}

void names() {
    ROW_EXPECT(sceKernelAllocPartitionMemory(kPartition, nullptr, psp::kAllocLow, 0x100, nullptr), kError);
    // Two blocks with the same empty name are both accepted, so names need not be unique.
    ROW_EXPECT_TRUE(made_block(sceKernelAllocPartitionMemory(kPartition, "", psp::kAllocLow, 0x100, nullptr)) > 0);
    ROW_EXPECT_TRUE(made_block(sceKernelAllocPartitionMemory(kPartition, "", psp::kAllocLow, 0x100, nullptr)) > 0);
}

void kernel_blocks_lie_in_the_kernel_segment() {
    const SceUID block = allocate(psp::kAllocLow, 0x100);
    // The range is the kernel segment from 0x88000000 to 0x8FFFFFFF, both bounds included.
    ROW_EXPECT_RANGE(head(block), 0x8800'0000u, 0x8FFF'FFFFu);
}

void head_of_an_unknown_block_is_zero() {
    const SceUID block = allocate(psp::kAllocLow, 0x100);
    ROW_EXPECT_TRUE(head(block) != 0);
    ROW_EXPECT(sceKernelFreePartitionMemory(block), 0);
    forget_block(block);
    // The freed id, 0, -1 and an arbitrary id all give address 0 rather than an error.
    for (SceUID id : {block, 0, -1, static_cast<SceUID>(0xDEADBEEFu)}) {
        ROW_EXPECT(head(id), 0);
    }
}

void free_once() {
    const SceUID block = allocate(psp::kAllocLow, 0x100);
    ROW_EXPECT(sceKernelFreePartitionMemory(block), 0);
    forget_block(block);
    for (SceUID id : {block, 0, static_cast<SceUID>(0xDEADBEEFu)}) {
        // A freed id, 0 and an unknown id are all refused with kUnknownUid.
        ROW_EXPECT(sceKernelFreePartitionMemory(id), kUnknownUid);
    }
}

void freed_memory_is_given_again() {
    const SceUID first = allocate(psp::kAllocLow, 0x100);
    const std::uintptr_t at = head(first);
    ROW_EXPECT(sceKernelFreePartitionMemory(first), 0);
    forget_block(first);
    // A 0x80-byte request must start exactly where the freed 0x100-byte block started.
    ROW_EXPECT(head(allocate(psp::kAllocLow, 0x80)), at);
}

// The largest free range, without taking it: a block of 0x100 bytes from the
// high end leaves it as large, or 0x100 smaller when it was that range.
void largest_free_range() {
    const SceSize before = sceKernelPartitionMaxFreeMemSize(kPartition);
    ROW_EXPECT_TRUE(before > 0);
    // The free size is counted in whole 0x100-byte units.
    ROW_EXPECT(before % 0x100, 0);
    ROW_EXPECT_TRUE(allocate(kHigh, 0x100) > 0);
    const SceSize after = sceKernelPartitionMaxFreeMemSize(kPartition);
    // The size stays the same when the largest range was not the high one, and drops by 0x100 when
    // it was.
    ROW_EXPECT_TRUE(after == before || after == before - 0x100);
}

// What a block holds when it is handed out, read and never written: the
// row's own block only. A console that clears blocks fails it.
void fresh_blocks_hold_old_bytes() {
    constexpr SceSize kBytes = 0x1000;
    const SceUID block = allocate(psp::kAllocLow, kBytes);
    ROW_EXPECT_TRUE(block > 0 && head(block) != 0);
    // Reading through volatile makes each byte load really happen, so the 0x1000 bytes are read
    // and not assumed.
    const auto* bytes = reinterpret_cast<const volatile std::uint8_t*>(head(block));
    std::uint32_t zeros = 0;
    for (SceSize i = 0; i < kBytes; ++i) {
        zeros += bytes[i] == 0 ? 1 : 0;
    }
    // A single non-zero byte among the 0x1000 is enough to pass; a block that is all zeros fails.
    ROW_EXPECT_TRUE(zeros != kBytes);
}

// The rows that compare where blocks lie run only where addresses are the
// console's: the desktop build reaches each block through a host allocation
// of its own.
constexpr Row kRows[] = {
    {"sceKernelAllocPartitionMemory",
     "sizes are rounded up to 0x100 bytes and blocks start on 0x100 boundaries, from the low end (two 1-byte blocks lie 0x100 apart)",
     Basis::Hardware, kConsoleAddressesOnly, blocks_are_granular, KernelCaller::ValidArguments},
    {"sceKernelAllocPartitionMemory", "type 1 takes the highest free range", Basis::Hardware, kConsoleAddressesOnly, high_takes_the_top, KernelCaller::ValidArguments},
    {"sceKernelAllocPartitionMemory",
     "type 2 places the block exactly at the address rounded down to 0x100; a taken range or a null address: 0x800200D9",
     Basis::Hardware, kConsoleAddressesOnly, at_address_is_exact, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory",
     "types 3 and 4 take the lowest or highest range aligned to the power of two given as address; 0 or a non-power of two: 0x800200E4",
     Basis::Hardware, kConsoleAddressesOnly, aligned_types_align, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory", "size 0, or more than the partition holds: 0x800200D9", Basis::Hardware, 0,
     sizes_that_do_not_fit, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory",
     "checks come in the order type (0x800200D8), alignment (0x800200E4), partition (0x800200D6), name (0x80020001)",
     Basis::Firmware, 0, types_are_checked_first, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory", "a partition id that names no partition (0, 13, -1): 0x800200D6", Basis::Firmware,
     0, partitions_that_do_not_exist, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory", "a null name: 0x80020001; empty and duplicate names are accepted", Basis::Hardware,
     0, names, KernelCaller::KernelPathRead},
    {"sceKernelAllocPartitionMemory", "kernel blocks lie in the kernel segment, from 0x88000000", Basis::Firmware,
     kConsoleAddressesOnly, kernel_blocks_lie_in_the_kernel_segment, KernelCaller::ValidArguments},
    {"sceKernelGetBlockHeadAddr", "a freed, zero or unknown id gives 0, not an error", Basis::Hardware, 0,
     head_of_an_unknown_block_is_zero, KernelCaller::CheckedByLookup},
    {"sceKernelFreePartitionMemory", "0 once; then, and for id 0 or an unknown id: 0x800200CB", Basis::Hardware, 0,
     free_once, KernelCaller::CheckedByLookup},
    {"sceKernelFreePartitionMemory", "a freed range is the lowest free one again", Basis::Hardware, kConsoleAddressesOnly,
     freed_memory_is_given_again, KernelCaller::ValidArguments},
    {"sceKernelAllocPartitionMemory",
     "a block is not cleared when it is handed out: it holds the memory's old bytes (a 0x1000-byte block is not all 0)",
     Basis::Unverified, 0, fresh_blocks_hold_old_bytes, KernelCaller::ValidArguments},
    {"sceKernelPartitionMaxFreeMemSize",
     "returns the size of the partition's largest free range, a multiple of 0x100; a 0x100-byte block taken from the high end shrinks it by 0x100 at most",
     Basis::Unverified, 0, largest_free_range, KernelCaller::ValidArguments},
};

}  // namespace

// The row count comes from the array's size, and __FILE__ names this file.
extern const RowTable kMemoryRows = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]), __FILE__};

}  // namespace conformance
