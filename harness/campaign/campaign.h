// Random fault campaigns: one seed draws a whole life of the plugin beside a
// game, with faults at odd moments, and the run is judged afterwards by
// invariants rather than by a script.
//
// Principle of operation: `draw_plan` turns a seed into a plan (the game's
// size and format, its threads, the held buttons, when the module is
// stopped, one to three failing kernel calls, the card filling up or being
// pulled). `run_plan` plays it on a fresh console with either build of the
// plugin, stops the module, lets the game run on for a while and then
// checks what the console's models hold: threads, the screen, kernel memory
// blocks, open descriptors, the files in the card's host folder and, on the
// emulated CPU, fault reports. A plan depends on the seed alone, so the two
// builds play the very same run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "contract/plugin_facts.h"
#include "harness/game.h"
#include "sim/clock.h"
#include "sim/console.h"

namespace harness::campaign {

enum class Build { Desktop, Console };

const char* build_name(Build build);

// A kernel call made to fail: the nth call of `service` since boot.
struct PlannedFault {
    std::string service;
    int nth = 1;
    int result = 0;
    bool from_then_on = false;
};

// A thread of the game besides its render and logic threads.
struct ExtraThread {
    int priority = 0x30;
    sim::Micros created_at = 0;     // 0: with the game; later: created by the driver at that moment
    std::uint32_t period_us = 100'000;  // it sleeps this long between ticks
    int ends_after = 0;             // ticks before its entry returns (0: never)
    sim::Micros suspended_at = 0;   // when the game's director suspends it (0: never)
    sim::Micros resumed_at = 0;     // when the director resumes it again (0: never)
};

struct Hold {
    sim::Micros start = 0;
    sim::Micros duration = 0;
    std::uint32_t buttons = 0;
};

enum class CardEvent { None, FillsUp, PulledAtWrite, PulledAtTime };

// A card call made to hang inside the card's driver: the nth call of
// `service` that reaches the card, for `duration` (sim::kNever: for ever).
struct PlannedStall {
    std::string service;
    int nth = 1;
    sim::Micros duration = sim::kNever;
};

// The longest the plugin may keep a game thread suspended.
inline constexpr sim::Micros kFrozenLimit = zelk_plugin::kFrozenLimitUs;
using zelk_plugin::kDefaultFolder;

struct Plan {
    std::uint64_t seed = 0;
    GameSettings game;
    std::vector<ExtraThread> extra_threads;
    bool config_on_card = false;
    std::uint32_t trigger = zelk_plugin::kDefaultTriggerMask;
    std::string folder = kDefaultFolder;  // below ms0:/
    std::vector<Hold> holds;
    sim::Micros stop_at = 0;
    std::vector<PlannedFault> faults;
    CardEvent card = CardEvent::None;
    std::uint64_t card_bytes = 0;      // FillsUp: room left on the card
    int card_write = 0;                // PulledAtWrite: the nth write
    sim::Micros card_time = 0;         // PulledAtTime: the moment
    sim::Micros card_back_at = 0;      // a pulled card is put back then (0: never)
    // Whether the card's driver holds the card for a whole call (the game's
    // own card use is plan.game.card).
    bool driver_lock = true;
    std::vector<PlannedStall> stalls;
};

Plan draw_plan(std::uint64_t seed);
// The plan in a few lines, for a replay.
std::string describe(const Plan& plan);

struct Verdict {
    int invariants_checked = 0;
    std::vector<std::string> violations;
    int pictures = 0;           // pictures found on the card
    int whole_pictures = 0;     // of them, complete pictures of the game's size
    // Per capture, the longest time the plugin kept one game thread suspended.
    std::vector<sim::Micros> frozen;
    // Captures the worker let go before their file was finished: early,
    // because the card was held when the capture began, or at the limit.
    int captures_called_off_early = 0;
    int captures_at_limit = 0;
    int frame_blocks = 0;       // captures whose writer took the frame block
};

// Where the two builds of the plugin are.
struct Modules {
    std::filesystem::path desktop;
    std::filesystem::path console;
};

// Plays `plan` with `build` in a fresh console on a temporary card and judges
// it. The console has the settings `base` (e.g. a settings file's), with the
// plan's card and driver lock.
Verdict run_plan(const Plan& plan, Build build, const Modules& modules, const sim::ConsoleSettings& base = {});

}  // namespace harness::campaign
