// `zelkshot sim`: the plugin in the simulated console, with the built-in game
// or a still picture on the screen and buttons held at given virtual times.
//
// Principle of operation: the console boots on a host folder that stands in
// for the memory stick and loads the plugin module, whose start routine runs
// before anything else is started; only then does the game start, as a game
// is launched after the plugins. The controller's timeline gets the holds,
// the console runs for the virtual time asked for, and the plugin is stopped,
// which lets a capture in progress finish. The screenshots are then read off
// the console's record of kernel calls: a file created for writing (flags
// 0x602) is a capture, framed by the freezer's first suspend before it and its
// last resume after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/clock.h"
#include "sim/threads.h"
#include "sim/trace.h"

namespace zelkshot {

// One --hold: the raw button word from `start` for `duration`.
struct Hold {
    std::uint32_t buttons = 0;
    sim::Micros start = 0;
    sim::Micros duration = 0;
};

inline constexpr sim::Micros kDefaultHoldDuration = 200'000;
inline constexpr sim::Micros kDemoHoldStart = 1'500'000;
// The plugin's worker waits this long after loading before it samples the buttons.
inline constexpr sim::Micros kPluginStartupDelay = 1'000'000;

// Parses "COMBO@SECONDS[+DURATION]", e.g. "L+R+CIRCLE@2.5+0.3"; seconds are
// virtual, DURATION defaults to 0.2 s. Returns the error message on failure.
std::variant<Hold, std::string> parse_hold(std::string_view text);

struct DisplaySize {
    int width = 480;
    int height = 272;
};

// Parses "WxH", e.g. "480x272".
std::variant<DisplaySize, std::string> parse_size(std::string_view text);

struct SimOptions {
    std::filesystem::path ms0 = "ms0";
    std::optional<std::filesystem::path> module;  // a plugin module file; default: plugin_module_path()
    std::optional<std::filesystem::path> image;  // a PNG picture instead of the game
    int pixel_format = 3;
    std::optional<DisplaySize> size;  // default 480x272, or the image's when an image is given
    std::optional<int> buffer_width;  // default: 512, or the width rounded up to 64 pixels if wider
    std::vector<Hold> holds;          // none: hold the card's configured combination once
    std::optional<double> seconds;    // default: until 2 s after the last hold ends
};

// Why the options cannot make a console, or nothing.
std::optional<std::string> check_options(const SimOptions& options);

// A capture as the trace and the card show it.
struct Capture {
    sim::Micros time = 0;          // when the file was created
    std::string path;              // "ms0:/..."
    sim::Micros frozen_since = 0;  // the freezer's first suspend (equal to `time` when nothing was frozen)
    sim::Micros thawed_at = 0;     // its last resume
    std::uint64_t bytes = 0;       // the file's size on the host
    std::int32_t thread = 0;       // the thread that wrote the file
    // Where that thread's time went while the game was frozen; computation is
    // only modelled for the console module on the emulated CPU.
    sim::TimeSpent spent;
    bool computation_modelled = false;
};

// The captures recorded in `entries`, without their sizes.
std::vector<Capture> find_captures(const std::vector<sim::TraceEntry>& entries);

// The host file that the card path "ms0:/..." names below `root`, matching
// names without regard to case as the card does; nothing if there is none.
std::optional<std::filesystem::path> host_file(const std::filesystem::path& root, std::string_view card_path);

// "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 482.0 ms: settle 100.0 ms,
// card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms" (one line; "computation not
// modelled" for the desktop build, whose code cannot be counted)
std::string describe(const Capture& capture);

// Where the plugin module is: $ZELKSHOT_PLUGIN, else <prefix>/lib next to the
// installed command, else the build tree's.
std::filesystem::path plugin_module_path();

// Runs the simulation; returns the command's exit status.
int run_sim(const SimOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelkshot
