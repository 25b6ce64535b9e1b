// The search starts at 0 on every call, so a number freed by deleting a file
// is used again before any higher one; there is no remembered counter and no
// directory listing. Any failed probe counts as a free name.
//
// The kernel's formatter writes without a bound, so the length of every name
// is worked out before it is composed, and a name that would not fit the path
// buffer with its terminating zero is never composed, probed or written: a
// shortened name would be a different path.
#include "capture/shot_naming.h"

#include <cstdint>

#include "capture/bmp_writer.h"
#include "kernel/kernel.h"
#include "contract/plugin_facts.h"
#include "kernel/sysclib.h"

extern "C" {
char g_shot_path[zelk_plugin::kShotPathBytes];
}

namespace {

using zelk_plugin::kShotNameOverhead;

std::uint32_t length_of(const char* text) {
    std::uint32_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// Digits of "%03d" for a non-negative number.
std::uint32_t digits_of(int number) {
    std::uint32_t digits = 1;
    for (; number >= 10; number /= 10) {
        ++digits;
    }
    return digits < zelk_plugin::kShotNameMinDigits ? zelk_plugin::kShotNameMinDigits : digits;
}

bool fits(std::uint32_t folder_length, int number) {
    return folder_length + kShotNameOverhead + digits_of(number) < sizeof g_shot_path;
}

}  // namespace

extern "C" int choose_shot_name(const char* folder) {
    const std::uint32_t folder_length = length_of(folder);
    for (int number = 0; fits(folder_length, number); ++number) {
        sprintf(g_shot_path, "%s/frmbuf%03d.bmp", folder, number);
        const SceUID fd = sceIoOpen(g_shot_path, psp::kIoRdOnly, 0644);
        if (fd < 0) {
            return 1;
        }
        sceIoClose(fd);
    }
    return 0;
}

extern "C" void save_screenshot(const char* folder) {
    if (choose_shot_name(folder) != 0) {
        write_bmp(g_shot_path);
    }
}
