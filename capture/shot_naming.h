// Screenshot file names: "frmbuf%03d.bmp" in the save folder, numbered on
// from the first free one, never over an existing file.
#pragma once

#include <cstdint>

#include "contract/plugin_facts.h"
#include "kernel/kernel.h"

extern "C" {

// Holds the composed path of the last probe and then of the capture.
extern char g_shot_path[zelk_plugin::kShotPathBytes];

// For the worker, while no capture waits. For another folder than the kept
// one, starts its series at 0; unless the kept number was probed free since
// it changed, probes it and the numbers after it, stepping over names that
// open for reading, until one answers "no such file" (no card call
// otherwise). Returns 1, or 0 when no free name fits g_shot_path (a name
// that would not fit is never opened) or a probe failed otherwise (the
// number stays, to be probed again at the next call).
int learn_shot_series(const char* folder);

// For the writer: probes the kept number's name and, only when the card
// answers "no such file", creates it exclusively. A name found taken (it
// opens for reading) is stepped over, at most a few times; any other answer
// ends the attempt. The number stays at the name created, for the worker to
// probe on from after the capture. Returns the open file, its name in
// g_shot_path, or a negative result.
SceUID create_next_shot(void);

// Learns the folder's series as above and captures the screen into its next
// name; with no name that fits, writes nothing.
void save_screenshot(const char* folder);

}
