// The frozen-thread list is a 256-byte kernel block ("th") of 64 ids, taken at
// the freeze and given back at the thaw. The thread manager reports the total
// number of threads even when more exist than a list holds; only the ids that
// were actually written are ever read.
//
// A freeze is complete or it is not made: without the block, without the id
// list, or with more threads than the list holds (some would run on), the
// freeze suspends nothing, gives the block back and reports failure, and the
// capture is not taken. Every check comes before the first suspension.
//
// The thaw must resume exactly what the freeze suspended. A thread whose
// suspension failed (the game had suspended it itself, or it had ended) is not
// ours to resume, so the freeze marks it in the list itself: the id's sign bit
// is set, which no valid thread id has. No other memory is needed.
#include "freezer/freezer.h"

#include "kernel/kernel.h"

extern "C" {
std::int32_t g_boot_threads[64];
std::int32_t g_boot_thread_count;
std::int32_t g_frozen_block;
std::int32_t g_frozen_count;
}

namespace {

constexpr int kListCapacity = 64;
constexpr SceSize kListBytes = kListCapacity * sizeof(SceUID);
constexpr std::uint32_t kNotSuspended = 0x80000000u;

// How many ids of the list the kernel's answer covers: its count, which may
// be negative (an error) or larger than the list (more threads than fit).
int ids_in_list(int count) { return count < 0 ? 0 : (count > kListCapacity ? kListCapacity : count); }

bool is_spared(SceUID thread, SceUID spare_id, SceUID caller) {
    if (thread == spare_id || thread == caller) {
        return true;
    }
    for (int i = 0; i < g_boot_thread_count; ++i) {
        if (g_boot_threads[i] == thread) {
            return true;
        }
    }
    return false;
}

// Where the list lives, taken once at the freeze: the thaw must find it even
// if the kernel could no longer answer for the block.
SceUID* g_frozen_list;

}  // namespace

extern "C" int snapshot_boot_threads(void) {
    g_boot_thread_count = 0;
    sceKernelGetThreadmanIdList(psp::kIdListThread, g_boot_threads, kListCapacity, &g_boot_thread_count);
    g_boot_thread_count = ids_in_list(g_boot_thread_count);
    g_frozen_block = 0;
    g_frozen_count = 0;
    return 0;
}

extern "C" int freeze_threads(std::int32_t spare_id) {
    if (g_frozen_block != 0) {
        return 1;
    }
    const SceUID block = sceKernelAllocPartitionMemory(psp::kKernelPartition, "th", psp::kAllocLow, kListBytes,
                                                       nullptr);
    SceUID* const list = block < 0 ? nullptr : static_cast<SceUID*>(sceKernelGetBlockHeadAddr(block));
    // No block, no address, no list, or a count beyond the list: the freeze would not be complete.
    int listed = -1;
    if (list == nullptr || sceKernelGetThreadmanIdList(psp::kIdListThread, list, kListCapacity, &listed) < 0 ||
        listed < 0 || listed > kListCapacity) {
        if (block >= 0) {
            sceKernelFreePartitionMemory(block);
        }
        return 1;
    }
    g_frozen_block = block;
    g_frozen_list = list;
    g_frozen_count = listed;

    const SceUID caller = sceKernelGetThreadId();
    for (int i = 0; i < g_frozen_count; ++i) {
        if (!is_spared(list[i], spare_id, caller) && sceKernelSuspendThread(list[i]) < 0) {
            list[i] = static_cast<SceUID>(static_cast<std::uint32_t>(list[i]) | kNotSuspended);
        }
    }
    return 0;
}

extern "C" int thaw_threads(std::int32_t spare_id) {
    if (g_frozen_block == 0) {
        return 1;
    }
    SceUID* const list = g_frozen_list;
    const SceUID caller = sceKernelGetThreadId();
    for (int i = 0; i < g_frozen_count; ++i) {
        if (list[i] >= 0 && !is_spared(list[i], spare_id, caller)) {
            sceKernelResumeThread(list[i]);
        }
    }
    sceKernelFreePartitionMemory(g_frozen_block);
    g_frozen_list = nullptr;
    g_frozen_count = 0;
    g_frozen_block = 0;
    return 0;
}
