// The calibration module's record and start routine, and the thread that
// runs every step once (see calibration.h).
#include "calibration/calibration.h"
#include "calibration/record_path.h"
#include "kernel/module_record.h"

ZELK_MODULE_RECORD("ZelkCalibration", 0, 1)

namespace calibration {
namespace {

constexpr char kRecordPath[] = ZELK_CALIBRATION_RECORD_PATH;
constexpr int kThreadPriority = 0x20;  // the conformance rows' own
constexpr int kThreadStack = 0x4000;

// Writes the record: aside in the scratch folder and renamed into its place,
// so that it appears whole or not at all; without the scratch folder, in its
// place. A record the card did not take whole is removed (the module made
// it: none was there when the run began).
void write_record(bool scratch) {
    int length = 0;
    const char* text = record_finish(length);
    const char* path = scratch ? kRecordAside : kRecordPath;
    if (card_write_file(path, text, static_cast<std::uint32_t>(length)) < 0) {
        sceIoRemove(path);
    } else if (scratch) {
        sceIoRename(kRecordAside, kRecordPath);  // on failure the aside copy goes with the folder
    }
}

// The kernel partition's largest free range, which a capture's buffer needs.
void record_largest_free(const char* name) {
    const auto largest = static_cast<int>(sceKernelPartitionMaxFreeMemSize(psp::kKernelPartition));
    if (largest < 0) {
        record_step_failed(name, largest);
    } else {
        record_memory(name, static_cast<std::uint32_t>(largest));
    }
}

int calibrate(SceSize, void*) {
    // Once: a record on the card, or any doubt about it, and nothing is done.
    if (card_path_check(kRecordPath) != 0) {
        return 0;
    }
    record_begin();
    record_largest_free("kernel_largest_free_before");
    const char* card_skipped = make_scratch();
    run_rows(card_skipped);
    run_timings();

    const SceUID block =
        sceKernelAllocPartitionMemory(psp::kKernelPartition, "ZelkCalibration", psp::kAllocLow, kBigBytes, nullptr);
    if (block < 0) {
        record_step_failed("kernel_buffer", block);
    } else {
        g_big_buffer = static_cast<std::uint8_t*>(sceKernelGetBlockHeadAddr(block));
        for (std::uint32_t i = 0; i < kBigBytes; ++i) {
            g_big_buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    const bool scratch = card_skipped == nullptr;
    if (scratch) {
        run_card_timings();
    }
    run_costs();
    const bool buffer_free = !scratch || run_lock_questions();
    const bool emptied = scratch && empty_scratch();
    if (block >= 0) {
        if (buffer_free) {
            g_big_buffer = nullptr;
            sceKernelFreePartitionMemory(block);
        } else {
            // A thread that has not ended may still read or write into it.
            record_step_kept("kernel_buffer", kBigBytes);
        }
    }
    record_largest_free("kernel_largest_free_after");
    // This thread cannot delete itself: it ends, dormant, with its stack.
    record_step_kept("own_thread", 1);
    write_record(scratch);
    if (scratch) {
        remove_scratch(emptied);
    }
    return 0;
}

}  // namespace
}  // namespace calibration

extern "C" int calibration_start(SceSize, void*) {
    const SceUID id = sceKernelCreateThread("ZelkCalibration", calibration::calibrate,
                                            calibration::kThreadPriority, calibration::kThreadStack, 0, nullptr);
    if (id >= 0) {
        sceKernelStartThread(id, 0, nullptr);
    }
    return 0;
}
