// The conformance rows on the console: which run, which are skipped, and the
// card they find (see calibration.h for the choices).
#include "calibration/calibration.h"
#include "conformance/probe.h"
#include "kernel/errors.h"

namespace calibration {
namespace {

constexpr unsigned kOnlyTheHost = conformance::kCardPulled | conformance::kCardFull | conformance::kHoldSwitch |
                                  conformance::kCardStall | conformance::kPreparedScreen |
                                  conformance::kPreparedButtons;
constexpr char kInnerText[] = "inner";

bool is_card_row(const conformance::Row& row) {
    const char* service = row.service;
    return service[0] == 's' && service[1] == 'c' && service[2] == 'e' && service[3] == 'I' && service[4] == 'o';
}

// The card of probe.h in the scratch folder: data.bin and DIR/inner.txt,
// nothing else of the rows'.
int prepare_card() {
    if (const int cleared = clear_row_card(); cleared < 0) {
        return cleared;
    }
    if (const int made = sceIoMkdir("ms0:" ROW_CARD "/DIR", 0777); made < 0) {
        return made;
    }
    if (const int written = card_write_file("ms0:" ROW_CARD "/DIR/inner.txt", kInnerText, sizeof kInnerText - 1);
        written < 0) {
        return written;
    }
    return card_write_file("ms0:" ROW_CARD "/data.bin", conformance::kDataText, conformance::kDataBytes);
}

// How long a row's helper gets to end once released and resumed: the
// longest of them waits out one kLongDelayUs.
constexpr std::uint32_t kHelperEndUs = 4 * conformance::kLongDelayUs;

struct Kept {
    std::uint32_t threads;
    std::uint32_t blocks;
    std::uint32_t descriptors;
    std::uint32_t names;
};

// Closes the descriptors a row left open (it stopped at a failed check) and
// removes the files it made against its statement; what stays is counted.
void close_and_remove(const conformance::Made& made, Kept& kept) {
    for (int i = 0; i < made.file_count; ++i) {
        kept.descriptors += sceIoClose(made.files[i]) < 0 ? 1 : 0;
    }
    for (int i = 0; i < made.folder_count; ++i) {
        kept.descriptors += sceIoDclose(made.folders[i]) < 0 ? 1 : 0;
    }
    for (int i = 0; i < made.name_count; ++i) {
        const int removed = sceIoRemove(made.names[i]);
        kept.names += removed < 0 && removed != psp::err::kFileNotFound ? 1 : 0;
    }
}

// Gives back what the last row made: its helpers are released from their
// long waits and resumed, and each is deleted once it has ended; its blocks
// are freed, its descriptors closed. A helper that has not ended keeps its
// stack and whatever it uses, so nothing of the row is given back while one
// still runs: the record counts it all as kept.
void give_back_row(Kept& kept) {
    const conformance::Made& made = conformance::g_made;
    conformance::g_release_helpers = true;
    for (int i = 0; i < made.thread_count; ++i) {
        sceKernelResumeThread(made.threads[i]);  // refused for one not suspended: nothing to do
    }
    bool all_ended = true;
    for (int i = 0; i < made.thread_count; ++i) {
        if (!delete_when_ended(made.threads[i], kHelperEndUs)) {
            ++kept.threads;
            all_ended = false;
        }
    }
    conformance::g_release_helpers = false;
    for (int i = 0; i < made.block_count; ++i) {
        if (!all_ended || sceKernelFreePartitionMemory(made.blocks[i]) < 0) {
            ++kept.blocks;
        }
    }
    if (all_ended) {
        close_and_remove(made, kept);
    } else {
        kept.descriptors += static_cast<std::uint32_t>(made.file_count + made.folder_count);
        kept.names += static_cast<std::uint32_t>(made.name_count);
    }
}

}  // namespace

void run_rows(const char* card_skipped) {
    bool card_touched = false;
    Kept kept = {0, 0, 0, 0};
    for (int index = 0; index < conformance_row_count(); ++index) {
        const conformance::Row& row = *conformance_row(index);
        if (kept.threads > 0) {
            // A helper of an earlier row still runs and may report into the
            // rows' shared state: no later row runs beside it.
            record_row_skipped(index, row.service, "busy");
            continue;
        }
        if ((row.setup & kOnlyTheHost) != 0) {
            record_row_skipped(index, row.service, "prepared");
            continue;
        }
        if (!conformance::safe_for_a_kernel_caller(row.kernel_caller)) {
            record_row_skipped(index, row.service, "unsafe");
            continue;
        }
        if ((row.setup & conformance::kWaitsWithoutTimeOut) != 0) {
            record_row_skipped(index, row.service, "unbounded");
            continue;
        }
        if (is_card_row(row)) {
            if (card_skipped == nullptr) {
                card_touched = true;
                if (const int prepared = prepare_card(); prepared < 0) {
                    record_step_failed("prepare_card", prepared);
                    card_skipped = "unprepared";
                }
            }
            if (card_skipped != nullptr) {
                record_row_skipped(index, row.service, card_skipped);
                continue;
            }
        }
        const int failing_line = conformance_run(index);
        give_back_row(kept);
        if (failing_line == 0) {
            record_row_pass(index, row.service);
        } else {
            record_row_fail(index, row.service, conformance_failure.line, conformance_failure.got,
                            conformance_failure.want);
        }
    }
    if (kept.threads > 0) {
        record_step_kept("row_threads", kept.threads);
    }
    if (kept.blocks > 0) {
        record_step_kept("row_blocks", kept.blocks);
    }
    if (kept.descriptors > 0) {
        record_step_kept("row_descriptors", kept.descriptors);
    }
    if (kept.names > 0) {
        record_step_kept("row_names", kept.names);
    }
    if (card_touched) {
        if (const int cleared = clear_row_card(); cleared < 0) {
            record_step_failed("clear_card_rows", cleared);
        }
    }
}

}  // namespace calibration
