// The file is raw: a 4-byte little-endian trigger mask, then up to 60 bytes
// of folder below "ms0:/". Both are read aside first and applied only when
// both reads answered: a failed read keeps the settings the plugin had,
// as a missing file does (after a failed first read the position is still 0,
// and the folder would be read from the mask's bytes). The mask is applied
// only when its read gave all 4 bytes: a file cut inside it would leave a
// mask of the built-in one's high bytes and the file's low ones (a file of
// `00 00` gives 0, which every sample holds: a capture at every cycle). A
// short folder replaces only the bytes it supplies; stored files rely on that.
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
        std::uint32_t mask;
        char folder[zelk_plugin::kConfigFolderBytes];
        static_assert(sizeof mask == zelk_plugin::kConfigMaskBytes, "the file starts with the mask");
        const int mask_bytes = sceIoRead(fd, &mask, sizeof mask);
        const int folder_bytes = mask_bytes < 0 ? -1 : sceIoRead(fd, folder, sizeof folder);
        sceIoClose(fd);
        if (folder_bytes >= 0) {
            if (mask_bytes == static_cast<int>(sizeof mask)) {
                g_trigger_mask = mask;
            }
            for (int i = 0; i < folder_bytes; ++i) {
                g_save_dir[kDeviceLength + i] = folder[i];
            }
        }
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
