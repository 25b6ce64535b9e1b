// The settings, the configuration file that fills them and the save folder.
#pragma once

#include <cstdint>

#include "contract/plugin_facts.h"

extern "C" {

// Every bit of the mask must be held in the controller's button word to trigger.
extern std::uint32_t g_trigger_mask;
// "ms0:/" then the save folder. Bytes 0 to 4 never change and bytes 65 to 67
// are never written, so the path always ends by byte 65.
extern char g_save_dir[zelk_plugin::kSaveDirBytes];

// Reads the configuration file (zelk_plugin::kConfigPath) into the settings if it exists, then makes
// sure the save folder exists.
void load_config(void);

// Creates the save folder level by level unless it can be opened already.
void ensure_save_dir(void);

}
