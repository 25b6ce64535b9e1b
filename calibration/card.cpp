// Small helpers shared by the steps: the clock, the card, threads.
#include "calibration/calibration.h"
#include "kernel/errors.h"

namespace calibration {

std::uint32_t now_us() { return sceKernelGetSystemTimeLow(); }

// Tries a file open first; only its "not found" leads on to the folder open, so any other failure
// of the file open is returned as the doubt.
int card_path_check(const char* path) {
    const SceUID file = sceIoOpen(path, kRead, 0);
    if (file >= 0) {
        sceIoClose(file);
        return 1;
    }
    if (file != psp::err::kFileNotFound) {
        return file;
    }
    const SceUID folder = sceIoDopen(path);
    if (folder >= 0) {
        sceIoDclose(folder);
        return 1;
    }
    return folder == psp::err::kFileNotFound ? 0 : folder;
}

bool delete_when_ended(SceUID id, std::uint32_t limit_us) {
    std::uint32_t timeout = limit_us;
    // Only a time-out keeps the thread; any other wait result, such as for a thread never started,
    // still goes on to the delete.
    if (sceKernelWaitThreadEnd(id, &timeout) == psp::err::kWaitTimeout) {
        return false;
    }
    return sceKernelDeleteThread(id) == 0;
}

int card_write_file(const char* path, const void* bytes, std::uint32_t size) {
    const SceUID fd = sceIoOpen(path, kWriteNew, 0777);
    if (fd < 0) {
        return fd;
    }
    const int written = sceIoWrite(fd, bytes, size);
    // Closes before the checks so the descriptor is given back on every path; a failed write's
    // result is returned ahead of the close's.
    const int closed = sceIoClose(fd);
    if (written < 0) {
        return written;
    }
    if (static_cast<std::uint32_t>(written) != size) {
        return psp::err::kNoSpace;  // a short write: the card is full
    }
    return closed < 0 ? closed : 0;
}

}  // namespace calibration
