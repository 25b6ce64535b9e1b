// A simulated console on a fresh, temporary memory stick, for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/capture_log.h"
#include "harness/host_files.h"
#include "sim/console.h"
#include "sim/module_host.h"

namespace zelk::test {

using harness::TempDir;

// The two builds of the plugin: the desktop module (a shared object run
// natively) and the console module (zelkshot.prx, the very file a console
// owner installs, run on the emulated CPU).
enum class ModuleBuild { Desktop, Console };

std::filesystem::path desktop_module();
std::filesystem::path console_module();
std::filesystem::path module_file(ModuleBuild build);
// The desktop build: what most tests load.
std::filesystem::path plugin_module();

using harness::read_file;
using harness::write_file;

// Starts a game thread ("GameSaver", priority 0x28) that writes a save file
// on the card without pause, 8 KiB a call, so that it is inside a card call
// nearly all the time; ms0:/SAVE.BIN is rewritten over and over. Returns its id.
std::int32_t start_saving_thread(sim::Console& console);

class SimTest : public ::testing::Test {
protected:
    ~SimTest() override;
    // Settings of a console whose memory stick is this test's folder and
    // that starts the plugin with its path on the card.
    sim::ConsoleSettings default_settings() const;
    // Switches a console on (replacing any earlier one), with a capture log
    // following its calls and a module host over it.
    sim::Console& boot(const sim::ConsoleSettings& settings);
    sim::Console& boot() { return boot(default_settings()); }
    // Switches the console booted last off: its module host (which ends its
    // threads), its capture log, then the console. A violation of kernel
    // memory the console recorded (sim::Memory::check) fails the test; one
    // that a test makes on purpose it takes first (take_violations).
    void switch_console_off();
    // Boots and opens the plugin without starting it.
    sim::Console& boot_with_plugin_opened();

    // Runs `body` on a new simulated thread and lets the console run until it ends.
    void run_on_thread(const std::function<void()>& body, int priority = 0x20,
                       sim::Micros limit = 600'000'000);

    // Fills frame-buffer slot `level` with a picture in VRAM at `offset`:
    // `pixel(x, y)` gives each pixel word of a width x height picture.
    void show_picture(int format, int width, int height, int buffer_width,
                      const std::function<std::uint32_t(int, int)>& pixel, int level = 0,
                      std::uint32_t offset = 0);
    // The pixel word at (x, y) of the slot `level` shows now.
    std::uint32_t screen_pixel(int x, int y, int level = 0);

    std::filesystem::path card_path(const std::string& relative) const { return card_.path() / relative; }
    // The captures of the console booted last, followed call by call.
    const harness::CaptureLog& capture_log() const { return *capture_log_; }
    // The plugin module on the console booted last: loading, starting,
    // stopping and reaching into it, e.g. modules().load(file).
    sim::ModuleHost& modules() { return *modules_; }
    const sim::ModuleHost& modules() const { return *modules_; }

    TempDir card_;
    std::unique_ptr<sim::Console> console_;
    std::unique_ptr<harness::CaptureLog> capture_log_;
    std::unique_ptr<sim::ModuleHost> modules_;  // goes first: it switches the console off
};

}  // namespace zelk::test
