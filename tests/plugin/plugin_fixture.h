// A console with the plugin started and, when a test wants one, a game
// running; and what a test needs to judge the screenshots it leaves.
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
#include "tests/support/sim_fixture.h"

namespace zelk::test {

inline constexpr std::uint32_t kCircle = zelk_plugin::kDefaultTriggerMask;  // CIRCLE
inline constexpr const char* kShotFolder = zelk_plugin::kDefaultFolder;

// The bytes of a configuration file: the mask, then the folder and its zero.
std::vector<std::uint8_t> config_file(std::uint32_t mask, std::string_view folder);

// A screenshot file as found on the card.
struct Shot {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    // The header is a 24-bit BMP's and the file holds every byte it announces.
    bool complete = false;
    int width = 0;
    int height = 0;
    // The pixel rows after the 54-byte header (whatever the file holds).
    std::vector<std::uint8_t> rows() const;
};

// The screenshots anywhere on the card, in path order.
std::vector<Shot> shots_on(const std::filesystem::path& card);
// The folder of a screenshot below the card's root ("" for the root itself).
std::string folder_of(const Shot& shot, const std::filesystem::path& card);

// The frames in [first, last] whose row `y` (counted from the top) equals that
// row of `shot`.
std::set<std::uint64_t> frames_with_row(const harness::GameSettings& game, const Shot& shot, int y,
                                        std::uint64_t first, std::uint64_t last);

// The game's frame buffer as it is now, one word per pixel, row by row.
std::vector<std::uint32_t> screen_words(sim::Console& console, const harness::GameSettings& game);
// Frame `frame` of the game in the same shape.
std::vector<std::uint32_t> frame_words(const harness::GameSettings& game, std::uint64_t frame);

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

    // The worker's id, if the plugin made one.
    std::optional<std::int32_t> worker() const;
    // The writer's id, if the plugin made one.
    std::optional<std::int32_t> writer() const;
    // The worker's calls of `service`, in order.
    std::vector<sim::TraceEntry> worker_calls(std::string_view service) const;

    std::unique_ptr<harness::Game> game_;
    ModuleBuild build_ = ModuleBuild::Desktop;
};

}  // namespace zelk::test
