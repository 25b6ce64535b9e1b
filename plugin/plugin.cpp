// Principle of operation: the worker sleeps a second, reads the settings, then
// samples the controller once per 100 ms cycle. When every bit of the trigger
// mask is held it reads the settings again, then freezes the other threads
// and has the writer thread capture the screen: wait 100 ms, query the
// display, copy the frame, create and write the file, restore the screen.
// Then it thaws. The test looks at the current sample only, so a combination
// still held after a capture starts the next one.
//
// Only what needs a still frame happens inside the freeze: the settings come
// before it, and the name is learnt before the press (capture/shot_naming.cpp):
// the writer creates it after the copy with one card call, so neither the
// press's delay nor the game's frozen time grows with the pictures taken.
// A freeze that could not be complete takes no picture.
//
// The frozen time is bounded: the game is never held longer than
// kFrozenLimitUs, whatever the card does. The card driver may hold a lock for
// the whole of a card call, and a game thread suspended inside its own card
// call keeps it: the capture's first card call would then wait for ever, and
// so would a card call that stalls for any other reason. A thread blocked in
// a kernel call cannot time out by itself, so the card calls run on a second
// thread, the writer, while the worker waits for it with a time-out
// (sceKernelWaitThreadEnd): no kernel call beyond those the plugin already
// makes. The writer is less urgent than the worker, so the worker runs the
// moment its wait runs out. It then calls the capture off, takes the screen
// back and restores it (capture/bmp_writer.cpp), and thaws, which lets a
// suspended card holder finish its call and give the card back.
//
// The writer copies the frozen frame into a block of its own before its
// first card call. With the frame in hand, the game need not wait for the
// card: the worker waits kEarlyThawUs first, and if the writer has the frame
// but its file is still not created by then (the card is held, most likely
// by a frozen game thread), it lets the game go at once; otherwise it waits
// up to the limit. Either way the writer finishes the file from the copy once
// the card answers, after the thaw, storing nothing into the game's memory.
// Without the block, a capture called off loses its file, as the rows would
// have to come from a game that runs again.
//
// The worker is the only thread that ever resumes what the freeze suspended,
// so each thread is resumed exactly once; it does not start the writer again
// until the writer has ended, and gives the frame block of a called-off
// capture back then. Without a writer thread no capture is taken: the game is
// never frozen without the bound.
//
// The limit: a default capture keeps the game frozen about 0.48 s; 2.5 s
// leaves room for a card five times slower, while staying under the time-outs
// games commonly give their audio streams and network peers (a few seconds),
// so a capture that reaches it costs the game a stutter, not its state. The
// early thaw comes once a default capture would have created its file twice
// over (the settle, a vertical blank and the copy take about 125 ms), and
// keeps the game's stutter under 300 ms.
//
// Internal design: g_running is one aligned 32-bit word shared between the
// firmware's thread (the stop routine) and the worker, stored once by the
// stop routine and loaded once per cycle by the worker, through relaxed
// atomic accesses: plain single-word loads and stores on the console, and no
// data race on a multi-core host. The words the worker and the writer share
// (the call-off, the writer's stage and its presence on screen) are accessed
// with sequentially consistent atomics (capture/bmp_writer.h).
// g_writer_may_run is the worker's own: set when it starts the writer,
// cleared once a wait saw the writer end; the stop routine reads it only
// after the worker has ended.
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
std::int32_t g_writer_may_run;
std::int32_t g_frame_left_to_writer;
SceCtrlData g_pad;
}

namespace {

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
// When a writer that holds the frame but has no file yet lets the game go.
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
    return __atomic_load_n(&g_capture_stage, __ATOMIC_SEQ_CST) == zelk_capture::kStageFrameCopied;
}

// After a called-off capture: waits for the writer to end, a cycle at a time,
// giving up when the module is being stopped (the stop routine then waits).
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
    prepare_capture();
    if (sceKernelStartThread(g_writer_thid, 0, nullptr) >= 0) {
        g_writer_may_run = 1;
        // A wait that fails is taken as one that ran out.
        int waited = wait_for_end(g_writer_thid, kEarlyThawUs);
        if (waited == psp::err::kWaitTimeout && !frame_in_hand_without_file()) {
            waited = wait_for_end(g_writer_thid, kWriterTimeUs - kEarlyThawUs);
        }
        if (has_ended(waited)) {
            g_writer_may_run = 0;
        } else {
            take_screen_back();
        }
    }
    thaw_threads(g_writer_thid);
    if (g_writer_may_run != 0) {
        wait_for_writer();
    }
    if (g_writer_may_run == 0) {
        release_frame_copy();
    }
}

}  // namespace

extern "C" int capture_writer(SceSize, void*) {
    sceKernelDelayThread(kSettleUs);
    write_next_shot();
    // A writer that outlived the worker gives its block back itself: the
    // worker has ended, and a stop routine that gave up waiting never will.
    if (__atomic_load_n(&g_frame_left_to_writer, __ATOMIC_RELAXED) != 0) {
        release_frame_copy();
    }
    return 0;
}

extern "C" int capture_thread(SceSize, void*) {
    sceKernelDelayThread(kStartupDelayUs);
    load_config();
    while (running()) {
        // Card calls only at start-up and after a capture: the next name is
        // probed before the buttons are read, never between a press and its freeze.
        learn_shot_series(g_save_dir);
        sceCtrlPeekBufferPositive(&g_pad, 1);
        if (trigger_held() && g_writer_thid >= 0) {
            capture_sequence();
        }
        sceKernelDelayThread(kCycleUs);
    }
    // From here on the worker does not touch the frame block: a called-off
    // writer still in a card call gives it back itself when it ends (a stop
    // routine that gave up waiting for it never will); a writer that ended
    // before this store left it to the stop routine, which sees it end.
    __atomic_store_n(&g_frame_left_to_writer, 1, __ATOMIC_RELAXED);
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

extern "C" int plugin_stop(void) {
    __atomic_store_n(&g_running, 0, __ATOMIC_RELAXED);
    if (g_worker_thid >= 0 && !ended_within(g_worker_thid, kStopWaitUs)) {
        return 1;
    }
    if (g_writer_may_run != 0) {
        if (!ended_within(g_writer_thid, kStopWaitUs)) {
            return 1;
        }
        release_frame_copy();
    }
    return 0;
}
