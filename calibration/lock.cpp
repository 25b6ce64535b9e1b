// Does the card's driver keep its lock while the thread inside a call is
// suspended?
//
// Method: a helper thread, more urgent than this one, opens a file and notes
// that it enters a long transfer (one 391,734-byte write, or read). Being more
// urgent, it holds the processor until it blocks; so whenever this thread
// runs after the note and before the helper notes the return, the helper is
// blocked inside that transfer call. This thread polls for exactly that state
// (every 200 us, 2 s at most), suspends the helper there, and starts a second
// thread that makes a short card call of its own (an open of an existing
// file) and times it. It waits for that thread 1 s at most, then resumes the
// helper whatever happened: a call that returned within the second did not
// wait for the suspended helper (`free`), one that did not return had to
// (`waited`); either way the line gives how long the call took.
//
// Both threads then get 10 s to end. One that has not (its call stalled in
// the driver) may still write into the kernel buffer or the shared state: the
// answer is `unknown`, the record says what was kept, no later question runs
// and the buffer is never freed (run_lock_questions answers false).
#include "calibration/calibration.h"

namespace calibration {
namespace {

constexpr int kOwnPriority = 0x20;
constexpr int kHelperPriority = 0x18;  // more urgent than this thread
constexpr int kCallerPriority = 0x1C;
constexpr std::uint32_t kPollUs = 200;
constexpr std::uint32_t kPollLimitUs = 2'000'000;
constexpr std::uint32_t kHoldUs = 1'000'000;    // how long the helper stays suspended at most
constexpr std::uint32_t kEndLimitUs = 10'000'000;  // for threads to end once resumed

struct LockState {
    volatile bool reads;
    volatile bool entered;
    volatile bool returned;
    volatile int helper_result;
    volatile int call_result;
    volatile std::uint32_t call_us;
};
LockState g_state;

int long_transfer(SceSize, void*) {
    const SceUID fd = g_state.reads ? sceIoOpen(kBigFile, kRead, 0) : sceIoOpen(kLockFile, kWriteNew, 0777);
    if (fd < 0) {
        g_state.helper_result = fd;
        return 0;
    }
    g_state.entered = true;
    const int moved = g_state.reads ? sceIoRead(fd, g_big_buffer, kBigBytes) : sceIoWrite(fd, g_big_buffer, kBigBytes);
    g_state.returned = true;
    g_state.helper_result = moved < 0 ? moved : 0;
    sceIoClose(fd);
    return 0;
}

int short_call(SceSize, void*) {
    const std::uint32_t start = now_us();
    const SceUID fd = sceIoOpen(kSmallFile, kRead, 0);
    g_state.call_us = now_us() - start;
    g_state.call_result = fd < 0 ? fd : 0;
    if (fd >= 0) {
        sceIoClose(fd);
    }
    return 0;
}

int wait_end(SceUID id, std::uint32_t limit_us) {
    std::uint32_t timeout = limit_us;
    return sceKernelWaitThreadEnd(id, &timeout);
}

// Asks the question for writes or reads; false when a thread it started has
// not ended.
bool ask(bool reads) {
    const char* call = reads ? "read" : "write";
    const char* step = reads ? "lock_read" : "lock_write";
    const char* kept = reads ? "lock_read_threads" : "lock_write_threads";
    g_state.reads = reads;
    g_state.entered = false;
    g_state.returned = false;
    g_state.helper_result = 0;
    g_state.call_result = 1;  // not yet made
    g_state.call_us = 0;
    const SceUID helper = sceKernelCreateThread("ZelkCalLong", long_transfer, kHelperPriority, 0x800, 0, nullptr);
    const int started = helper < 0 ? helper : sceKernelStartThread(helper, 0, nullptr);
    if (started < 0) {
        record_step_failed(step, started);
        record_lock(call, "failed", 0);
        return helper < 0 || delete_when_ended(helper, 0);
    }
    for (std::uint32_t polled = 0; !g_state.entered && g_state.helper_result == 0 && polled < kPollLimitUs;
         polled += kPollUs) {
        sceKernelDelayThread(kPollUs);
    }
    const int suspended = g_state.entered && !g_state.returned ? sceKernelSuspendThread(helper) : -1;
    if (suspended != 0) {
        // Never inside the call: it failed, returned at once, or never began.
        record_step_failed(step, suspended == -1 ? g_state.helper_result : suspended);
        if (!delete_when_ended(helper, kEndLimitUs)) {
            record_step_kept(kept, 1);
            record_lock(call, "unknown", 0);
            return false;
        }
        record_lock(call, "failed", 0);
        return true;
    }
    const SceUID caller = sceKernelCreateThread("ZelkCalShort", short_call, kCallerPriority, 0x800, 0, nullptr);
    int ended = caller < 0 ? caller : sceKernelStartThread(caller, 0, nullptr);
    if (ended >= 0) {
        ended = wait_end(caller, kHoldUs);
    }
    const bool waited = ended == psp::err::kWaitTimeout;
    sceKernelResumeThread(helper);
    if (waited) {
        ended = wait_end(caller, kEndLimitUs);
    }
    const bool caller_running = caller >= 0 && (ended == psp::err::kWaitTimeout || !delete_when_ended(caller, 0));
    const bool helper_running = !delete_when_ended(helper, kEndLimitUs);
    if (caller_running || helper_running) {
        record_step_kept(kept, (caller_running ? 1u : 0u) + (helper_running ? 1u : 0u));
        record_lock(call, "unknown", 0);
        return false;
    }
    if (ended < 0 || g_state.call_result != 0) {
        record_step_failed(step, ended < 0 ? ended : g_state.call_result);
        record_lock(call, "failed", 0);
        return true;
    }
    if (g_state.helper_result < 0) {
        record_step_failed(step, g_state.helper_result);
    }
    record_lock(call, waited ? "waited" : "free", g_state.call_us);
    return true;
}

}  // namespace

bool run_lock_questions() {
    static_assert(kHelperPriority < kOwnPriority && kCallerPriority < kOwnPriority, "both run before this thread");
    if (g_big_buffer == nullptr) {
        record_lock("write", "failed", 0);
        record_lock("read", "failed", 0);
        return true;
    }
    if (!ask(false)) {
        // The write's threads may still run: the read would share their state.
        record_lock("read", "unknown", 0);
        return false;
    }
    return ask(true);
}

}  // namespace calibration
