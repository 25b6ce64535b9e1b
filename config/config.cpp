// The file is raw: a 4-byte little-endian trigger mask, then up to 60 bytes
// of folder below "ms0:/", read straight into the settings. A short file
// replaces only the bytes it supplies; stored files rely on that, so the reads
// are deliberately not checked.
//
// The folder is made from the top level down, one sceIoMkdir per separator,
// in a work copy where backslashes become "/" and a doubled separator ends the
// path; the setting itself is never rewritten.
#include "config/config.h"

#include "kernel/kernel.h"
#include "contract/plugin_facts.h"
#include "kernel/sysclib.h"

extern "C" {
std::uint32_t g_trigger_mask = zelk_plugin::kDefaultTriggerMask;
char g_save_dir[zelk_plugin::kSaveDirBytes] = ZELK_DEFAULT_SAVE_DIR;
}

namespace {

constexpr int kDeviceLength = zelk_plugin::kDevicePrefixBytes;  // "ms0:/"

bool is_separator(char c) { return c == '/' || c == '\\' || c == '\0'; }

}  // namespace

extern "C" void load_config(void) {
    const SceUID fd = sceIoOpen(zelk_plugin::kConfigPath, psp::kIoRdOnly, 0777);
    if (fd >= 0) {
        static_assert(sizeof g_trigger_mask == zelk_plugin::kConfigMaskBytes, "the file starts with the mask");
        sceIoRead(fd, &g_trigger_mask, sizeof g_trigger_mask);
        sceIoRead(fd, g_save_dir + kDeviceLength, zelk_plugin::kConfigFolderBytes);
        sceIoClose(fd);
    }
    ensure_save_dir();
}

extern "C" void ensure_save_dir(void) {
    const SceUID dir = sceIoDopen(g_save_dir);
    if (dir >= 0) {
        sceIoDclose(dir);
        return;
    }

    char work[sizeof g_save_dir];
    memset(work, 0, sizeof work);
    for (int i = 0; i < kDeviceLength; ++i) {
        work[i] = g_save_dir[i];
    }

    for (int p = kDeviceLength - 1; g_save_dir[p] != '\0'; ++p) {
        const char c = g_save_dir[p + 1];
        if (!is_separator(c)) {
            work[p + 1] = c;
            continue;
        }
        sceIoMkdir(work, 0777);
        work[p + 1] = is_separator(g_save_dir[p + 2]) ? '\0' : '/';
    }
}
