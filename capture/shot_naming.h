// Screenshot file names: the first free "frmbuf%03d.bmp" in the save folder.
#pragma once

#include "contract/plugin_facts.h"

extern "C" {

// Holds the composed path of the last probe and then of the capture.
extern char g_shot_path[zelk_plugin::kShotPathBytes];

// Probes "<folder>/frmbuf000.bmp", "<folder>/frmbuf001.bmp", ... until a name
// cannot be opened for reading, and leaves that name in g_shot_path. Returns
// 1, or 0 when no free name fits g_shot_path (a name that would not fit is
// never opened).
int choose_shot_name(const char* folder);

// Chooses the name as above and captures the screen into that file; with no
// name that fits, writes nothing.
void save_screenshot(const char* folder);

}
