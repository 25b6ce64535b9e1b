// The module's start and stop routines and the worker that watches the controller.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

extern "C" {

// Non-zero while the worker keeps looping; only plugin_stop clears it.
extern std::int32_t g_running;
// The worker's thread id (negative if it could not be created).
extern SceUID g_worker_thid;
// The last controller sample.
extern SceCtrlData g_pad;

// The module's entry: takes the boot snapshot, starts the worker, returns 0.
int plugin_start(SceSize args, void* argp);
// Asks the worker to end after its current cycle and waits for it. Returns 0.
int plugin_stop(void);
// The worker: polls the controller every 100 ms and captures while the trigger is held.
int capture_thread(SceSize args, void* argp);

}
