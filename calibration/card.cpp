// Small card helpers shared by the steps.
#include "calibration/calibration.h"

namespace calibration {

std::uint32_t now_us() { return sceKernelGetSystemTimeLow(); }

bool card_path_taken(const char* path) {
    const SceUID file = sceIoOpen(path, kRead, 0);
    if (file >= 0) {
        sceIoClose(file);
        return true;
    }
    const SceUID folder = sceIoDopen(path);
    if (folder >= 0) {
        sceIoDclose(folder);
        return true;
    }
    return false;
}

int card_write_file(const char* path, const void* bytes, std::uint32_t size) {
    const SceUID fd = sceIoOpen(path, kWriteNew, 0777);
    if (fd < 0) {
        return fd;
    }
    const int written = sceIoWrite(fd, bytes, size);
    const int closed = sceIoClose(fd);
    if (written < 0) {
        return written;
    }
    if (static_cast<std::uint32_t>(written) != size) {
        return static_cast<int>(0x8001001C);  // a short write: the card is full
    }
    return closed < 0 ? closed : 0;
}

}  // namespace calibration
