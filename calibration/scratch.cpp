// The scratch folder ms0:/ZELKCAL: everything the run makes on the card, the
// record aside, lies in it, and the run makes it fresh. A marker file of the
// module's own, of a text compared byte for byte, written first and removed
// last, tells the module's folder from an owner's folder of the same name,
// which is never touched. Beside the marker, RUNNING.TXT says a run goes on:
// a folder with both is one an interrupted run left (cleared by the next run,
// which says so in the record); the marker alone is a finished run that could
// not put its record in place, and later runs leave it, and the card, alone.
#include "calibration/calibration.h"
#include "kernel/errors.h"
#include "conformance/probe.h"

namespace calibration {
namespace {

constexpr char kMarker[] = ZELK_CALIBRATION_MARKER;
constexpr char kMarkerText[] = ZELK_CALIBRATION_MARKER_TEXT;
constexpr char kEarlierMarkerText[] = ZELK_CALIBRATION_EARLIER_MARKER_TEXT;
constexpr char kRunning[] = ZELK_CALIBRATION_RUNNING;
constexpr char kRunningText[] = ZELK_CALIBRATION_RUNNING_TEXT;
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

// Removes the record aside, the marker, RUNNING.TXT and then the folder; the
// marker goes only when all else of the run has, so a folder that could not
// be cleared is still known as the module's, and before RUNNING.TXT, so that
// a cut between the two never leaves a folder that reads as finished. The
// first failure, or 0.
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
    ++removed;
    const char* const running[] = {kRunning};  // an earlier module's folder has none
    remove_each(running, false, removed, failure);
    if (failure != 0) {
        return failure;
    }
    const int result = sceIoRmdir(kScratch);
    removed += result == 0 ? 1 : 0;
    return result;
}

// Which marker the folder holds: ours, an earlier module's, or none (no
// file of that name, or one of another text); a card error's result.
enum : int { kNoMarker = 0, kOurMarker = 1, kEarlierMarker = 2 };

bool same_text(const char* text, int length, const char* expected, int expected_length) {
    if (length != expected_length) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        if (text[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

int read_marker() {
    const SceUID fd = sceIoOpen(kMarker, kRead, 0);
    if (fd == psp::err::kFileNotFound) {
        return kNoMarker;  // a folder of that name opens as "not found" too
    }
    if (fd < 0) {
        return fd;
    }
    // One byte more than the longer text: a longer file is no marker.
    static_assert(sizeof kMarkerText > sizeof kEarlierMarkerText);
    char text[sizeof kMarkerText];
    const int length = sceIoRead(fd, text, sizeof text);
    sceIoClose(fd);
    if (length < 0) {
        return length;
    }
    if (same_text(text, length, kMarkerText, sizeof kMarkerText - 1)) {
        return kOurMarker;
    }
    return same_text(text, length, kEarlierMarkerText, sizeof kEarlierMarkerText - 1) ? kEarlierMarker : kNoMarker;
}

int clear_folder(std::uint32_t& removed) {
    const int failure = empty_folder(removed);
    return failure != 0 ? failure : remove_folder(removed);
}

}  // namespace

std::uint8_t* g_big_buffer = nullptr;
std::uint8_t g_row_bytes[kRowBytes];

Scratch scratch_state(int& why) {
    why = 0;
    const int taken = card_path_check(kScratch);
    if (taken == 0) {
        return Scratch::absent;
    }
    // Ours only with our marker in it; any doubt leaves it to the owner.
    const int marker = taken < 0 ? taken : read_marker();
    if (marker == kEarlierMarker) {
        return Scratch::cut;
    }
    const int running = marker == kOurMarker ? card_path_check(kRunning) : marker;
    if (marker == kOurMarker && running >= 0) {
        return running == 1 ? Scratch::cut : Scratch::finished;
    }
    why = running < 0 ? running : psp::err::kFileExists;
    return Scratch::owners;
}

const char* make_scratch(Scratch found, int why) {
    if (found == Scratch::owners) {
        record_step_failed("scratch", why);
        return "occupied";
    }
    if (found == Scratch::cut) {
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
    // RUNNING.TXT before the marker: once the marker is there, so is it.
    int failure = card_write_file(kRunning, kRunningText, sizeof kRunningText - 1);
    if (failure == 0) {
        failure = card_write_file(kMarker, kMarkerText, sizeof kMarkerText - 1);
    }
    if (failure == 0) {
        failure = sceIoMkdir(kRowCard, 0777);
    }
    if (failure < 0) {
        // Whatever of the three was made goes again, the marker before RUNNING.TXT.
        record_step_failed("scratch", failure);
        sceIoRmdir(kRowCard);
        sceIoRemove(kMarker);
        sceIoRemove(kRunning);
        sceIoRmdir(kScratch);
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

int finish_scratch() { return sceIoRemove(kRunning); }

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
