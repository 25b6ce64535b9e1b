// The frozen-thread list is a 1 KiB kernel block ("th") of 256 ids, taken at
// the freeze and given back at the thaw; the boot snapshot holds as many, in
// zero-filled module data. The thread manager lists every thread of the
// console (the kernel's, every module's, the game's), and reports the total
// even when more exist than a list holds; what that count means past the
// list's room is not known, so a count that reaches the room is taken as a
// list that may be incomplete. Only the ids that were actually written are
// ever read.
//
// A snapshot that may be incomplete (its call failed, or its count reached
// the room) cannot tell the threads that were there before the module from
// the game's: then no freeze is ever made, so no picture is taken, rather
// than suspend a thread of the kernel's.
//
// A freeze is complete or it is not made: without the block, without the id
// list, or with a list that may be incomplete (some threads would run on),
// the freeze suspends nothing, gives the block back and reports failure, and
// the capture is not taken. Every check comes before the first suspension.
//
// The thaw must resume exactly what the freeze suspended. A thread whose
// suspension failed (the game had suspended it itself, or it had ended) is not
// ours to resume, so the freeze marks it in the list itself: the id's sign bit
// is set, which no valid thread id has. No other memory is needed.
#include "freezer/freezer.h"

#include "kernel/kernel.h"

extern "C" {
std::int32_t g_boot_threads[256];
std::int32_t g_boot_thread_count;
std::int32_t g_frozen_block;
std::int32_t g_frozen_count;
}

namespace {

constexpr int kListCapacity = 256;
constexpr SceSize kListBytes = kListCapacity * sizeof(SceUID);
constexpr std::uint32_t kNotSuspended = 0x80000000u;
static_assert(sizeof g_boot_threads == kListBytes, "the snapshot holds as many ids as the list");

// Fills `list` with the thread ids; the count, or -1 when the call failed or
// the list may be incomplete.
int list_threads(SceUID* list) {
    int listed = -1;
    if (sceKernelGetThreadmanIdList(psp::kIdListThread, list, kListCapacity, &listed) < 0 || listed >= kListCapacity) {
        return -1;
    }
    return listed;
}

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
    g_boot_thread_count = list_threads(g_boot_threads);
    g_frozen_block = 0;
    g_frozen_count = 0;
    return 0;
}

extern "C" int freeze_threads(std::int32_t spare_id) {
    if (g_frozen_block != 0 || g_boot_thread_count < 0) {
        return 1;
    }
    const SceUID block = sceKernelAllocPartitionMemory(psp::kKernelPartition, "th", psp::kAllocLow, kListBytes,
                                                       nullptr);
    SceUID* const list = block < 0 ? nullptr : static_cast<SceUID*>(sceKernelGetBlockHeadAddr(block));
    // No block, no address, no list, or one that may be incomplete: the freeze would not be complete.
    const int listed = list == nullptr ? -1 : list_threads(list);
    if (listed < 0) {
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
