// Screenshot file names: the first free "frmbuf%03d.bmp" in the save folder.
#pragma once

extern "C" {

// Holds the composed path of the last probe and then of the capture.
extern char g_shot_path[64];

// Probes "<folder>/frmbuf000.bmp", "<folder>/frmbuf001.bmp", ... until a name
// cannot be opened for reading, and captures the screen into that file. A name
// that would not fit g_shot_path is never opened: that capture writes nothing.
void save_screenshot(const char* folder);

}
