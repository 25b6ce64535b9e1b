// The scratch folder ms0:/ZELKCAL: made only when the name is free, so that
// everything in it is the module's own and all of it can go at the end.
#include "calibration/calibration.h"

namespace calibration {
namespace {

constexpr char kScratch[] = "ms0:/ZELKCAL";
constexpr std::uint32_t kMissing = 0x80010002;
const char* const kScratchFiles[] = {kSmallFile, "ms0:/ZELKCAL/PIC1440.BIN", "ms0:/ZELKCAL/PIC2880.BIN", kBigFile,
                                     kLockFile};
const char* const kScratchFolders[] = {"ms0:/ZELKCAL/D0", "ms0:/ZELKCAL/D1", "ms0:/ZELKCAL/D2", "ms0:/ZELKCAL/D3",
                                       "ms0:/ZELKCAL/D4"};

}  // namespace

std::uint8_t* g_big_buffer = nullptr;
std::uint8_t g_row_bytes[kRowBytes];

bool make_scratch() {
    if (card_path_taken(kScratch)) {
        record_step_failed("scratch", static_cast<int>(0x80010011));
        return false;
    }
    if (const int made = sceIoMkdir(kScratch, 0777); made < 0) {
        record_step_failed("scratch", made);
        return false;
    }
    return true;
}

// Removes the scratch files (each removal timed) and folders.
void remove_scratch() {
    std::uint32_t removals[sizeof kScratchFiles / sizeof kScratchFiles[0]];
    int count = 0;
    int failure = 0;
    for (const char* path : kScratchFiles) {
        const std::uint32_t start = now_us();
        const int removed = sceIoRemove(path);
        const std::uint32_t took = now_us() - start;
        if (removed == 0) {
            removals[count++] = took;
        } else if (static_cast<std::uint32_t>(removed) != kMissing && failure == 0) {
            failure = removed;
        }
    }
    for (const char* path : kScratchFolders) {
        const int removed = sceIoRmdir(path);
        if (removed < 0 && static_cast<std::uint32_t>(removed) != kMissing && failure == 0) {
            failure = removed;
        }
    }
    if (const int removed = sceIoRmdir(kScratch); removed < 0 && failure == 0) {
        failure = removed;
    }
    record_time("remove", removals, count);
    if (failure < 0) {
        record_step_failed("remove_scratch", failure);
    }
}

}  // namespace calibration
