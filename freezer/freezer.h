// The thread freezer: holds every thread that was not there at module start.
#pragma once

#include <cstdint>

extern "C" {

// Threads present at module start: never suspended. The count is -1 when
// the snapshot may be incomplete: then no freeze is ever made.
extern std::int32_t g_boot_threads[256];
extern std::int32_t g_boot_thread_count;
// Kernel memory block of the frozen-thread list; 0 while no freeze is active.
extern std::int32_t g_frozen_block;
// Entries in the frozen-thread list.
extern std::int32_t g_frozen_count;

// Records the threads present now. Call once, before any other thread of the module exists.
int snapshot_boot_threads(void);

// Suspends every thread except the boot threads, the caller and `spare_id`.
// Returns 0, or 1 when a freeze is already active or cannot be complete (no
// list block, no id list, a list or a boot snapshot that may be incomplete):
// then nothing was suspended and no block is held.
int freeze_threads(std::int32_t spare_id);

// Resumes exactly the threads the freeze suspended. Returns 0, or 1 when no freeze is active.
int thaw_threads(std::int32_t spare_id);

}
