// A console with the plugin started and, when a test wants one, a game
// running; what a test needs to judge the screenshots it leaves is the
// harness's (harness/pictures.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contract/plugin_facts.h"
#include "harness/game.h"
#include "harness/pictures.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {

inline constexpr std::uint32_t kCircle = zelk_plugin::kDefaultTriggerMask;  // CIRCLE
inline constexpr const char* kShotFolder = zelk_plugin::kDefaultFolder;

using harness::config_file;
using harness::folder_of;
using harness::frame_words;
using harness::frames_with_row;
using harness::screen_words;
using harness::Shot;
using harness::shots_on;

class PluginTest : public SimTest {
protected:
    // Boots a console (replacing any earlier one and emptying the card) with
    // `config` on the card unless it is empty.
    // `adjust` may change the console's settings first.
    sim::Console& boot_card(const std::vector<std::uint8_t>& config = {},
                            const std::function<void(sim::ConsoleSettings&)>& adjust = {});
    // Loads the plugin (build_: the desktop module unless a test chooses) and lets its start routine run.
    void start_plugin();
    // Starts the game (after the plugin, as a game is launched after the plugins).
    harness::Game& start_game(const harness::GameSettings& settings = {});
    // Shows a still picture of `width` x `height` in format 3.
    void show_still_picture(int width, int height);
    // The still picture's bytes after the header of a capture.
    static std::vector<std::uint8_t> still_rows(int width, int height);

    // The worker's id, if the plugin made one (it stays known once a stop has deleted the thread).
    std::optional<std::int32_t> worker() const;
    // The writer's id, if the plugin made one (likewise).
    std::optional<std::int32_t> writer() const;
    // The worker's calls of `service`, in order.
    std::vector<sim::TraceEntry> worker_calls(std::string_view service) const;

    std::unique_ptr<harness::Game> game_;
    ModuleBuild build_ = ModuleBuild::Desktop;
};

}  // namespace zelk::test
