// The calibration module's record and start routine, and the thread that
// runs every step once (see calibration.h).
#include "calibration/calibration.h"
#include "calibration/record_path.h"
#include "kernel/errors.h"
#include "kernel/module_record.h"

ZELK_MODULE_RECORD(ZELK_CALIBRATION_MODULE_NAME, 0, 1)

namespace calibration {
namespace {

constexpr char kRecordPath[] = ZELK_CALIBRATION_RECORD_PATH;
constexpr int kThreadPriority = 0x20;  // the conformance rows' own
constexpr int kThreadStack = 0x4000;

// Writes the record in its place; 0, or the failing result, after which
// what it wrote is removed (the module made it: none was there).
int write_in_place(const char* text, int length) {
    const int written = card_write_file(kRecordPath, text, static_cast<std::uint32_t>(length));
    if (written < 0) {
        sceIoRemove(kRecordPath);
    }
    return written;
}

// Puts the record in its place. With the scratch folder it is written aside
// and renamed into seplugins/, so that it appears whole or not at all. No
// console has confirmed a rename across folders: where it is refused, the
// record is written in place, with a `step record_rename failed` line that
// says so (a cut meanwhile leaves a record cut short, which the next boot
// leaves alone and `zelkshot calibrate` names). A record that cannot be put
// in place at all leaves the scratch folder finished, with the record aside
// when the card took it whole: later boots then do nothing. Without the
// scratch folder the record is written in place; a card that does not take
// it leaves nothing that says the module has run.
void put_record(bool scratch, bool emptied) {
    int length = 0;
    const char* text = record_finish(length);
    if (!scratch) {
        write_in_place(text, length);
        return;
    }
    const int aside = card_write_file(kRecordAside, text, static_cast<std::uint32_t>(length));
    if (aside < 0) {
        sceIoRemove(kRecordAside);
    }
    const int renamed = aside < 0 ? aside : sceIoRename(kRecordAside, kRecordPath);
    if (renamed < 0) {
        record_reopen();
        record_step_failed(aside < 0 ? "record_aside" : "record_rename", renamed);
        text = record_finish(length);
        if (write_in_place(text, length) < 0) {
            finish_scratch();
            return;
        }
    }
    remove_scratch(emptied);
}

// The kernel buffer of the big transfers, filled with a pattern; its block,
// or the failing result. A block whose address the kernel does not give is
// given back at once: nothing is written through a null address.
SceUID take_kernel_buffer() {
    const SceUID block =
        sceKernelAllocPartitionMemory(psp::kKernelPartition, "ZelkCalibration", psp::kAllocLow, kBigBytes, nullptr);
    if (block < 0) {
        record_step_failed("kernel_buffer", block);
        return block;
    }
    auto* head = static_cast<std::uint8_t*>(sceKernelGetBlockHeadAddr(block));
    if (head == nullptr) {
        record_step_failed("kernel_buffer_address", 0);
        sceKernelFreePartitionMemory(block);
        return psp::err::kError;
    }
    for (std::uint32_t i = 0; i < kBigBytes; ++i) {
        head[i] = static_cast<std::uint8_t>(i * 7);
    }
    g_big_buffer = head;
    return block;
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

// How many threads the kernel lists now: at the menu, before this module
// makes any but its own. Room for more than a console is expected to hold,
// so that the count is one the kernel wrote in full.
void record_listed_threads() {
    constexpr int kListRoom = 256;
    static SceUID ids[kListRoom];
    int count = 0;
    const int listed = sceKernelGetThreadmanIdList(psp::kIdListThread, ids, kListRoom, &count);
    if (listed < 0) {
        record_step_failed("menu_threads", listed);
    } else {
        record_threads("menu_listed", count);
    }
}

// The thread cannot delete itself: it ends, dormant, with its stack.
void end_run(bool scratch, bool emptied) {
    record_step_kept("own_thread", 1);
    put_record(scratch, emptied);
}

int calibrate(SceSize, void*) {
    // Once: a record on the card, or any doubt about it, and nothing is done;
    // nor when a finished run could not put its record in place.
    if (card_path_check(kRecordPath) != 0) {
        return 0;
    }
    int why = 0;
    const Scratch found = scratch_state(why);
    if (found == Scratch::finished) {
        return 0;
    }
    record_begin();
    if (found == Scratch::cut) {
        // The last run never finished: if this module brought the console
        // down, measuring again would do it at every boot. Only the folder is
        // cleared, and the record says why nothing was measured.
        record_step_cut("previous_run");
        const bool scratch = make_scratch(found, why) == nullptr;
        end_run(scratch, scratch && empty_scratch());
        return 0;
    }
    record_listed_threads();
    record_largest_free("kernel_largest_free_before");
    const char* card_skipped = make_scratch(found, why);
    run_rows(card_skipped);
    run_timings();

    const SceUID block = take_kernel_buffer();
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
    end_run(scratch, emptied);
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
