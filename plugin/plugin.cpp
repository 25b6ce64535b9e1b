// The module's start and stop routines and its two threads: the worker, which
// watches the controller, freezes the game, keeps time and thaws, and the
// writer, which does the capture's card work while the worker waits for it
// with a time-out. docs/frozen-time.md tells why the
// card work runs on a thread of its own and how the bound and the early thaw
// are chosen; the capture itself is capture/bmp_writer.cpp.
//
// The worker owns the capture's state (g_capture) and hands it to the writer
// as the writer thread's argument; it starts no writer until the last one has
// ended, and resumes what the freeze suspended, each thread once. g_running is
// one aligned 32-bit word stored once by the stop routine and loaded once per
// cycle by the worker through relaxed atomics: plain single-word accesses on
// the console, and no data race on a multi-core host.
#include "plugin/plugin.h"

#include "capture/bmp_writer.h"
#include "capture/shot_naming.h"
#include "config/config.h"
#include "freezer/freezer.h"
#include "contract/plugin_facts.h"

extern "C" {
std::int32_t g_running = 1;
SceUID g_worker_thid;
SceUID g_writer_thid;
SceCtrlData g_pad;
}

namespace {

using zelk_capture::CaptureState;

// The capture the worker hands to the writer.
CaptureState g_capture;
// Non-zero from the writer's start until the worker has seen it end.
std::int32_t g_writer_may_run;

using zelk_plugin::kStartupDelayUs;
constexpr std::uint32_t kCycleUs = 100'000;
constexpr std::uint32_t kSettleUs = 100'000;
using zelk_plugin::kFrozenLimitUs;
// What the frozen window holds besides the writer's time: the freeze and the
// thaw themselves (a few hundred microseconds each), the worker's wake-up
// after its wait runs out, and game threads more urgent than the worker that
// run as soon as the thaw resumes them, before it resumes the rest.
constexpr std::uint32_t kFreezeMarginUs = 100'000;
constexpr std::uint32_t kWriterTimeUs = kFrozenLimitUs - kFreezeMarginUs;
// How long the worker waits for the writer before it lets the game go early,
// when the writer holds the frame but has no file yet.
constexpr std::uint32_t kEarlyThawUs = 250'000;
// How long the stop routine waits for each of the module's threads: a capture
// at the limit, then a cycle, with room to spare.
constexpr std::uint32_t kStopWaitUs = kFrozenLimitUs + 5 * kCycleUs;
constexpr int kWorkerPriority = 0x20;
constexpr int kWorkerStackBytes = 0x800;
// Less urgent than the worker, so the worker preempts it when its wait runs out.
constexpr int kWriterPriority = 0x21;
// The module's own frames take about 400 bytes of either thread's stack
// (measured on the emulated CPU, the firmware's reserve included), but the
// card's driver runs its frames on the calling thread's stack too, and their
// depth is not known: both threads that call the card keep the 2 KiB the
// worker has always had for it.
constexpr int kWriterStackBytes = 0x800;

bool running() { return __atomic_load_n(&g_running, __ATOMIC_RELAXED) != 0; }

bool trigger_held() { return (g_trigger_mask & g_pad.buttons) == g_trigger_mask; }

// Whether a wait's result says the thread has ended. A thread that was never
// started (its start failed) runs nothing either.
bool has_ended(int wait_result) { return wait_result >= 0 || wait_result == psp::err::kDormant; }

// Waits for `thread` to end, at most `microseconds`; the wait's result.
int wait_for_end(SceUID thread, std::uint32_t microseconds) {
    std::uint32_t timeout = microseconds;
    return sceKernelWaitThreadEnd(thread, &timeout);
}

bool ended_within(SceUID thread, std::uint32_t microseconds) {
    return has_ended(wait_for_end(thread, microseconds));
}

// Whether the writer holds the frame and is still creating its file.
bool frame_in_hand_without_file() {
    return __atomic_load_n(&g_capture.stage, __ATOMIC_SEQ_CST) == zelk_capture::kStageFrameCopied;
}

// After a called-off capture: waits for the writer to end, a cycle at a time,
// until the module is being stopped (the stop routine then waits).
void wait_for_writer() {
    while (running()) {
        std::uint32_t timeout = kCycleUs;
        const int result = sceKernelWaitThreadEnd(g_writer_thid, &timeout);
        if (result >= 0) {
            g_writer_may_run = 0;
            return;
        }
        if (result != psp::err::kWaitTimeout) {
            sceKernelDelayThread(kCycleUs);  // a wait that fails at once must not spin
        }
    }
}

void capture_sequence() {
    load_config();
    // The settings are card calls, which may take long: a stop asked
    // meanwhile finds the game running, and it must stay so. The series is
    // known already unless the settings name another folder.
    if (learn_shot_series(g_save_dir) == 0 || !running()) {
        return;
    }
    // No picture over a game that is not wholly frozen: a failed freeze holds
    // no thread and no block, and the worker watches on.
    if (freeze_threads(g_writer_thid) != 0) {
        return;
    }
    zelk_capture::prepare_capture(g_capture, nullptr);
    // The kernel copies the argument onto the writer's stack: the writer gets
    // the state's address.
    CaptureState* handed = &g_capture;
    if (sceKernelStartThread(g_writer_thid, sizeof handed, &handed) >= 0) {
        g_writer_may_run = 1;
        // A wait that fails is taken as one that ran out.
        int waited = wait_for_end(g_writer_thid, kEarlyThawUs);
        if (waited == psp::err::kWaitTimeout && !frame_in_hand_without_file()) {
            waited = wait_for_end(g_writer_thid, kWriterTimeUs - kEarlyThawUs);
        }
        if (has_ended(waited)) {
            g_writer_may_run = 0;
        } else {
            zelk_capture::take_screen_back(g_capture);
        }
    }
    thaw_threads(g_writer_thid);
    if (g_writer_may_run != 0) {
        wait_for_writer();
    }
}

}  // namespace

extern "C" int capture_writer(SceSize args, void* argp) {
    // Only the worker starts the writer, with the state's address.
    if (args != sizeof(CaptureState*) || argp == nullptr) {
        return 0;
    }
    CaptureState& capture = **static_cast<CaptureState**>(argp);
    sceKernelDelayThread(kSettleUs);
    zelk_capture::run_capture(capture);
    return 0;
}

extern "C" int capture_thread(SceSize, void*) {
    sceKernelDelayThread(kStartupDelayUs);
    load_config();
    while (running()) {
        // Every cycle, but it goes to the card only while the next name is
        // unprobed (at start-up and after a capture): the name is probed before
        // the buttons are read, never between a press and its freeze.
        learn_shot_series(g_save_dir);
        sceCtrlPeekBufferPositive(&g_pad, 1);
        if (trigger_held() && g_writer_thid >= 0) {
            capture_sequence();
        }
        sceKernelDelayThread(kCycleUs);
    }
    return 0;
}

extern "C" int plugin_start(SceSize args, void* argp) {
    snapshot_boot_threads();
    g_worker_thid = sceKernelCreateThread(zelk_plugin::kWorkerThreadName, capture_thread, kWorkerPriority,
                                          kWorkerStackBytes, 0, nullptr);
    // Dormant until each capture starts it.
    g_writer_thid = sceKernelCreateThread(zelk_plugin::kWriterThreadName, capture_writer, kWriterPriority,
                                          kWriterStackBytes, 0, nullptr);
    if (g_worker_thid >= 0) {
        sceKernelStartThread(g_worker_thid, args, argp);
    }
    return 0;
}

// Compiled for size: it runs once. (GCC's per-function attribute; other
// compilers, which only build the plugin for the desktop, compile it as the
// rest.)
#if __has_cpp_attribute(gnu::optimize)
#define ZELK_COMPILED_FOR_SIZE [[gnu::optimize("Os")]]
#else
#define ZELK_COMPILED_FOR_SIZE
#endif
extern "C" ZELK_COMPILED_FOR_SIZE int plugin_stop(void) {
    __atomic_store_n(&g_running, 0, __ATOMIC_RELAXED);
    SceUID* const threads[] = {&g_worker_thid, &g_writer_thid};
    // Both must have ended before either goes; the writer is waited for even
    // when it may not run, as only a wait's answer says a thread has ended (a
    // dormant one answers at once).
    for (SceUID* thread : threads) {
        if (*thread >= 0 && !ended_within(*thread, kStopWaitUs)) {
            return 1;
        }
    }
    // Neither may outlive the module, whose memory their entries point into.
    // A deleted thread's id is forgotten, so that a stop asked again after a
    // failed deletion finds only what is left.
    for (SceUID* thread : threads) {
        if (*thread >= 0 && sceKernelDeleteThread(*thread) != 0) {
            return 1;
        }
        *thread = -1;
    }
    return 0;
}
