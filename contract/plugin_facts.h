// What the plugin fixes that others must agree with: the host tool, the
// tests and the benchmarks read these to mean exactly what the plugin does.
// Freestanding, like the plugin; constants only. Kept in a folder of its own,
// below the plugin's subsystems, so that each of them (config/, capture/,
// plugin/) and everything above can include it.
#pragma once

#include <cstdint>

#include "kernel/buttons.h"

namespace zelk_plugin {

// Where a console owner puts the module, and what the plugin loader then
// passes its start routine.
inline constexpr const char* kModulePath = "ms0:/seplugins/zelkshot.prx";

// The worker waits this long after loading before it first samples the buttons.
inline constexpr std::uint32_t kStartupDelayUs = 1'000'000;

// The name in the plugin's module record, by which the tools know it. A
// macro, so the record keeps it in an array of its own.
#define ZELK_PLUGIN_MODULE_NAME "ZelkSCRSHT"

// The worker thread's name. Spelled as the product has always named it: the
// missing "c" is intended, and tools and tests match this very spelling.
inline constexpr const char* kWorkerThreadName = "Zelk_sreenshot";
// The thread that writes a picture while the worker keeps the game frozen.
inline constexpr const char* kWriterThreadName = "Zelk_writer";

// The longest the game stays frozen for one capture, whatever the card does.
inline constexpr std::uint32_t kFrozenLimitUs = 2'500'000;

// The settings without a configuration file: CIRCLE alone, and this folder.
// The folder is a macro so that the setting's array can be filled with it.
inline constexpr std::uint32_t kDefaultTriggerMask = psp::kButtonCircle;
#define ZELK_DEFAULT_SAVE_DIR "ms0:/PICTURE/Vantelor"

// The configuration file: the trigger mask (4 bytes, little-endian), then
// the save folder below the device, at most kConfigFolderBytes bytes.
inline constexpr const char* kConfigPath = "ms0:/seplugins/config.key";
inline constexpr std::uint32_t kConfigMaskBytes = 4;
inline constexpr std::uint32_t kConfigFolderBytes = 60;

// "ms0:/", in front of the save folder.
inline constexpr std::uint32_t kDevicePrefixBytes = 5;
// The save folder's setting: "ms0:/", the folder, and zero bytes behind it.
inline constexpr std::uint32_t kSaveDirBytes = 68;
// The default folder below "ms0:/", as a configuration file names a folder.
inline constexpr const char* kDefaultFolder = &ZELK_DEFAULT_SAVE_DIR[kDevicePrefixBytes];
// The buffer a picture's path is composed in, its terminating zero included.
inline constexpr std::uint32_t kShotPathBytes = 64;
// What a picture's name adds to the folder: "/frmbuf" and ".bmp" around its
// number, which has at least three digits ("/frmbuf000.bmp").
inline constexpr std::uint32_t kShotNameOverhead = 11;
inline constexpr std::uint32_t kShotNameMinDigits = 3;

}  // namespace zelk_plugin
