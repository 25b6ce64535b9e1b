// The scratch folder ms0:/ZELKCAL: everything the run makes on the card, the
// record aside, lies in it, and the run makes it fresh. A marker file of the
// module's own, written first and removed last, tells a folder an interrupted
// run left (cleared by the next run, which says so in the record) from an
// owner's folder of the same name, which is never touched.
#include "calibration/calibration.h"
#include "kernel/errors.h"
#include "conformance/probe.h"

namespace calibration {
namespace {

constexpr char kMarker[] = "ms0:/ZELKCAL/ZELKCAL.RUN";
constexpr char kMarkerText[] = "zelkshot calibration module: scratch folder of a run\n";
constexpr char kRowCard[] = "ms0:" ROW_CARD;
static_assert(ROW_CARD[0] == '/' && ROW_CARD[1] == 'Z' && ROW_CARD[8] == '/', "the rows' card lies in ms0:/ZELKCAL");

// Every name a run may make in the folder, innermost first. The removal of
// the timing files is timed.
const char* const kTimedFiles[] = {kSmallFile, "ms0:/ZELKCAL/PIC1440.BIN", "ms0:/ZELKCAL/PIC2880.BIN", kBigFile,
                                   kLockFile};
const char* const kRowFiles[] = {"ms0:" ROW_CARD "/data.bin", "ms0:" ROW_CARD "/fresh.bin",
                                 "ms0:" ROW_CARD "/new.bin", "ms0:" ROW_CARD "/DIR/inner.txt",
                                 "ms0:" ROW_CARD "/DIR/new.bin"};
const char* const kRowFolders[] = {"ms0:" ROW_CARD "/NEW", "ms0:" ROW_CARD "/DIR"};
const char* const kTimingFolders[] = {"ms0:/ZELKCAL/D0", "ms0:/ZELKCAL/D1", "ms0:/ZELKCAL/D2", "ms0:/ZELKCAL/D3",
                                      "ms0:/ZELKCAL/D4", kRowCard};

// Removes what of `paths` exists, counting each removal; the first failure
// other than "not found" stays in `failure`.
template <int N>
void remove_each(const char* const (&paths)[N], bool folders, std::uint32_t& removed, int& failure) {
    for (const char* path : paths) {
        const int result = folders ? sceIoRmdir(path) : sceIoRemove(path);
        if (result == 0) {
            ++removed;
        } else if (result != psp::err::kFileNotFound && failure == 0) {
            failure = result;
        }
    }
}

// Removes every name of a run but the marker and the record aside; the first
// failure other than "not found", or 0.
int empty_folder(std::uint32_t& removed) {
    int failure = 0;
    remove_each(kTimedFiles, false, removed, failure);
    remove_each(kRowFiles, false, removed, failure);
    remove_each(kRowFolders, true, removed, failure);
    remove_each(kTimingFolders, true, removed, failure);
    return failure;
}

// Removes the record aside, the marker and then the folder; the marker goes
// only when all else has, so a folder that could not be cleared is still
// known as the module's. The first failure, or 0.
int remove_folder(std::uint32_t& removed) {
    const char* const record_aside[] = {kRecordAside};
    int failure = 0;
    remove_each(record_aside, false, removed, failure);
    if (failure != 0) {
        return failure;
    }
    if (const int result = sceIoRemove(kMarker); result < 0) {
        return result;
    }
    const int result = sceIoRmdir(kScratch);
    removed += result == 0 ? 2 : 1;
    return result;
}

int clear_folder(std::uint32_t& removed) {
    const int failure = empty_folder(removed);
    return failure != 0 ? failure : remove_folder(removed);
}

}  // namespace

std::uint8_t* g_big_buffer = nullptr;
std::uint8_t g_row_bytes[kRowBytes];

const char* make_scratch() {
    if (const int taken = card_path_check(kScratch); taken != 0) {
        // Ours only with our marker in it; any doubt leaves it to the owner.
        const int marked = taken < 0 ? taken : card_path_check(kMarker);
        if (marked != 1) {
            record_step_failed("scratch", taken < 0 ? taken : marked < 0 ? marked : psp::err::kFileExists);
            return "occupied";
        }
        std::uint32_t removed = 0;
        if (const int cleared = clear_folder(removed); cleared < 0) {
            record_step_failed("stale_scratch", cleared);
            return "unprepared";
        }
        record_step_cleared("stale_scratch", removed);
    }
    if (const int made = sceIoMkdir(kScratch, 0777); made < 0) {
        record_step_failed("scratch", made);
        return "unprepared";
    }
    int failure = card_write_file(kMarker, kMarkerText, sizeof kMarkerText - 1);
    if (failure == 0) {
        failure = sceIoMkdir(kRowCard, 0777);
    }
    if (failure < 0) {
        record_step_failed("scratch", failure);
        std::uint32_t removed = 0;
        clear_folder(removed);
        return "unprepared";
    }
    return nullptr;
}

int clear_row_card() {
    std::uint32_t removed = 0;
    int failure = 0;
    remove_each(kRowFiles, false, removed, failure);
    remove_each(kRowFolders, true, removed, failure);
    return failure;
}

// Empties the scratch folder, each removal of a timing file timed.
bool empty_scratch() {
    std::uint32_t removals[sizeof kTimedFiles / sizeof kTimedFiles[0]];
    int count = 0;
    for (const char* path : kTimedFiles) {
        const std::uint32_t start = now_us();
        const int removed = sceIoRemove(path);
        const std::uint32_t took = now_us() - start;
        if (removed == 0) {
            removals[count++] = took;
        }
    }
    record_time("remove", removals, count);
    std::uint32_t removed = 0;
    if (const int failure = empty_folder(removed); failure < 0) {
        record_step_failed("remove_scratch", failure);
        return false;
    }
    return true;
}

int remove_scratch(bool emptied) {
    std::uint32_t removed = 0;
    if (emptied) {
        return remove_folder(removed);
    }
    // Something of the run is still there: the marker stays with it.
    const int result = sceIoRemove(kRecordAside);
    return result == psp::err::kFileNotFound ? 0 : result;
}

}  // namespace calibration
