// Principle of operation: the worker sleeps a second, reads the settings, then
// samples the controller once per 100 ms cycle. When every bit of the trigger
// mask is held it freezes the other threads, waits 100 ms, reads the settings
// again, saves a screenshot and thaws. The test looks at the current sample
// only, so a combination still held after a capture starts the next one.
//
// Internal design: g_running is the only word shared between the firmware's
// thread (the stop routine) and the worker. It is one aligned 32-bit word,
// stored once by the stop routine and loaded once per cycle by the worker,
// through relaxed atomic accesses: plain single-word loads and stores on the
// console, and no data race on a multi-core host.
#include "plugin/plugin.h"

#include "capture/shot_naming.h"
#include "config/config.h"
#include "freezer/freezer.h"

extern "C" {
std::int32_t g_running = 1;
SceUID g_worker_thid;
SceCtrlData g_pad;
}

namespace {

constexpr std::uint32_t kStartupDelayUs = 1'000'000;
constexpr std::uint32_t kCycleUs = 100'000;
constexpr std::uint32_t kSettleUs = 100'000;
constexpr int kWorkerPriority = 0x20;
constexpr int kWorkerStackBytes = 0x800;

bool running() { return __atomic_load_n(&g_running, __ATOMIC_RELAXED) != 0; }

bool trigger_held() { return (g_trigger_mask & g_pad.buttons) == g_trigger_mask; }

void capture_sequence() {
    freeze_threads(sceKernelGetThreadId());
    sceKernelDelayThread(kSettleUs);
    load_config();
    save_screenshot(g_save_dir);
    thaw_threads(sceKernelGetThreadId());
}

}  // namespace

extern "C" int capture_thread(SceSize, void*) {
    sceKernelDelayThread(kStartupDelayUs);
    load_config();
    while (running()) {
        sceCtrlPeekBufferPositive(&g_pad, 1);
        if (trigger_held()) {
            capture_sequence();
        }
        sceKernelDelayThread(kCycleUs);
    }
    return 0;
}

extern "C" int plugin_start(SceSize args, void* argp) {
    snapshot_boot_threads();
    g_worker_thid = sceKernelCreateThread("Zelk_sreenshot", capture_thread, kWorkerPriority,
                                          kWorkerStackBytes, 0, nullptr);
    if (g_worker_thid >= 0) {
        sceKernelStartThread(g_worker_thid, args, argp);
    }
    return 0;
}

extern "C" int plugin_stop(void) {
    __atomic_store_n(&g_running, 0, __ATOMIC_RELAXED);
    sceKernelWaitThreadEnd(g_worker_thid, nullptr);
    return 0;
}
