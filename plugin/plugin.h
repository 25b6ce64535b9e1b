// The module's start and stop routines, the worker that watches the
// controller, and the writer that captures while the worker keeps time.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

extern "C" {

// Non-zero while the worker keeps looping; only plugin_stop clears it.
extern std::int32_t g_running;
// The worker's thread id (negative if it could not be created).
extern SceUID g_worker_thid;
// The writer's thread id (negative if it could not be created: then no capture is taken).
extern SceUID g_writer_thid;
// The last controller sample.
extern SceCtrlData g_pad;

// The start routine (exported as module_start; also the entry address):
// takes the boot snapshot, creates the worker and the writer, starts the
// worker, returns 0.
int plugin_start(SceSize args, void* argp);
// The stop routine (exported as module_stop): asks the worker to end after
// its current cycle and waits for it, then for the writer, each for at most a
// capture at the frozen limit and a few cycles; once both have ended it
// deletes both, stacks and all. Returns 0, or 1 (the firmware then keeps the
// module loaded) when a thread of the module may still be running or could
// not be deleted; a stop asked again goes on from there.
int plugin_stop(void);
// The worker: polls the controller every 100 ms and captures while the trigger is held.
int capture_thread(SceSize args, void* argp);
// The writer: started by the worker with the address of the capture's state
// (zelk_capture::CaptureState); waits 100 ms for the picture to settle and
// writes the next picture.
int capture_writer(SceSize args, void* argp);

}
