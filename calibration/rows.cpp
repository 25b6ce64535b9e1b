// The conformance rows on the console: which run, which are skipped, and the
// card they find (see calibration.h for the choices).
#include "calibration/calibration.h"
#include "tests/conformance/probe.h"

namespace calibration {
namespace {

constexpr unsigned kOnlyTheHost = conformance::kCardPulled | conformance::kCardFull | conformance::kHoldSwitch |
                                  conformance::kCardStall | conformance::kPreparedScreen |
                                  conformance::kPreparedButtons;

// Every name the card rows make, or need to find missing, in the card's root.
const char* const kRowPaths[] = {"ms0:/data.bin", "ms0:/DIR",     "ms0:/fresh.bin", "ms0:/new.bin",
                                 "ms0:/NEW",      "ms0:/missing", "ms0:/missing.bin", "ms0:/nowhere"};
constexpr char kInnerText[] = "inner";

bool is_card_row(const conformance::Row& row) {
    const char* service = row.service;
    return service[0] == 's' && service[1] == 'c' && service[2] == 'e' && service[3] == 'I' && service[4] == 'o';
}

// Removes what earlier card rows may have left; every name here was checked
// to be free before the first card row ran, so whatever is there is ours.
// The first failure that is not "missing", or 0.
int clear_row_paths() {
    int failure = 0;
    auto keep = [&failure](int result) {
        if (result < 0 && result != conformance::kFileNotFound && failure == 0) {
            failure = result;
        }
    };
    keep(sceIoRemove("ms0:/data.bin"));
    keep(sceIoRemove("ms0:/fresh.bin"));
    keep(sceIoRemove("ms0:/new.bin"));
    keep(sceIoRmdir("ms0:/NEW"));
    keep(sceIoRemove("ms0:/DIR/inner.txt"));
    keep(sceIoRmdir("ms0:/DIR"));
    return failure;
}

// The card of probe.h: data.bin and DIR/inner.txt, nothing else of the rows'.
int prepare_card() {
    if (const int cleared = clear_row_paths(); cleared < 0) {
        return cleared;
    }
    if (const int made = sceIoMkdir("ms0:/DIR", 0777); made < 0) {
        return made;
    }
    if (const int written = card_write_file("ms0:/DIR/inner.txt", kInnerText, sizeof kInnerText - 1); written < 0) {
        return written;
    }
    return card_write_file("ms0:/data.bin", conformance::kDataText, conformance::kDataBytes);
}

}  // namespace

void run_rows() {
    bool card_free = true;
    for (const char* path : kRowPaths) {
        card_free = card_free && !card_path_taken(path);
    }
    bool card_prepared = card_free;
    bool card_touched = false;
    for (int index = 0; index < conformance_row_count(); ++index) {
        const conformance::Row& row = *conformance_row(index);
        if ((row.setup & kOnlyTheHost) != 0) {
            record_row_skipped(index, row.service, "prepared");
            continue;
        }
        if (is_card_row(row)) {
            if (!card_free) {
                record_row_skipped(index, row.service, "occupied");
                continue;
            }
            if (card_prepared) {
                card_touched = true;
                if (const int prepared = prepare_card(); prepared < 0) {
                    record_step_failed("prepare_card", prepared);
                    card_prepared = false;
                }
            }
            if (!card_prepared) {
                record_row_skipped(index, row.service, "unprepared");
                continue;
            }
        }
        if (conformance_run(index) == 0) {
            record_row_pass(index, row.service);
        } else {
            record_row_fail(index, row.service, conformance_failure.line, conformance_failure.got,
                            conformance_failure.want);
        }
    }
    if (card_touched) {
        if (const int cleared = clear_row_paths(); cleared < 0) {
            record_step_failed("clear_card_rows", cleared);
        }
    }
}

}  // namespace calibration
