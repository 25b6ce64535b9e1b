// zelk_emu_figures: figures of the console module (zelkshot.prx) measured on
// the emulated CPU: per pixel format, the instructions and the video-memory
// accesses of write_bmp per captured pixel and the computation time the cost
// model charges for it at the console's two usual clocks; where the frozen
// time of one default capture goes and how many card writes it makes, that
// time again with 1,000 pictures already in the save folder, and the same
// capture's frozen time and writes with the desktop build; the deepest stack
// use of its threads against their sizes, and its size. The desktop build's
// code cannot be counted: the other figures exist for the console module only.
//
// Usage: zelk_emu_figures [MODULE.prx [DESKTOP_MODULE]]   (default: the build tree's modules)
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "contract/plugin_facts.h"
#include "harness/capture_log.h"
#include "harness/game.h"
#include "sim/console.h"
#include "sim/module_host.h"
#include "sim/prx/emulated_module.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kBufferWidth = 512;

// A folder for the memory stick that is removed again.
class Card {
public:
    Card() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("zelk-figures-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~Card() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

sim::ConsoleSettings settings_for(const Card& card) {
    sim::ConsoleSettings settings;
    settings.ms0 = card.path();
    settings.module_path = zelk_plugin::kModulePath;
    return settings;
}

struct WriteBmpFigures {
    double instructions_per_pixel = 0;  // of the module's image, counted one by one
    double video_loads_per_pixel = 0;
    double video_stores_per_pixel = 0;
    sim::Micros computation = 0;  // charged by the cost model
};

// One write_bmp of a full screen in `format`, on a CPU clocked at `clock_mhz`.
WriteBmpFigures write_bmp_figures(const fs::path& module, int format, std::uint32_t clock_mhz) {
    Card card;
    sim::ConsoleSettings settings = settings_for(card);
    settings.cpu.clock_mhz = clock_mhz;
    sim::Console console(settings);
    sim::ModuleHost host(console);
    harness::RgbImage image{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 3)};
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 1440);
    }
    harness::show_still(console, image, format, kBufferWidth);
    host.open(module);
    auto& emulated = *host.emulated();
    emulated.count_instructions(true);

    const std::string path = "ms0:/figure.bmp";
    const std::int32_t block = console.memory().allocate(1, "path", 0, 64, 0);
    const std::uint32_t at = console.memory().block_head(block);
    std::memcpy(console.memory().host(at, 64), path.c_str(), path.size() + 1);
    const std::int32_t thread = console.spawn("figures", 0x20, [&host, at] {
        const std::uint32_t args[] = {at};
        host.call("write_bmp", args);
        return 0;
    });
    if (!console.run_until_ended(thread, 60'000'000) || !host.faults().empty()) {
        throw std::runtime_error("write_bmp did not complete on the emulated CPU");
    }
    constexpr double kPixels = kWidth * kHeight;
    return WriteBmpFigures{static_cast<double>(emulated.instructions()) / kPixels,
                           static_cast<double>(emulated.charged_video_loads()) / kPixels,
                           static_cast<double>(emulated.charged_video_stores()) / kPixels,
                           console.scheduler().time_spent(thread, 0, sim::kNever).computation};
}

// Boots the module with `pictures` screenshots already in the save folder,
// starts the game (480x272, format 8888), holds the trigger at 3.5 s for one
// capture, runs to 5 s; then calls `after` while the game is still there.
// The worker learns the folder's series once it has started (two card calls
// per picture there), so the hold comes after that even with a thousand.
void run_default_capture(const fs::path& module,
                         const std::function<void(sim::Console&, sim::ModuleHost&, const harness::CaptureLog&)>& after,
                         int pictures = 0) {
    Card card;
    const fs::path folder = card.path() / zelk_plugin::kDefaultFolder;
    fs::create_directories(folder);
    for (int number = 0; number < pictures; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "frmbuf%03d.bmp", number);
        std::ofstream(folder / name) << "BM";
    }
    const sim::ConsoleSettings settings = settings_for(card);
    sim::Console console(settings);
    harness::CaptureLog capture_log(settings.memstick, &console.scheduler());
    console.attach(capture_log);
    sim::ModuleHost host(console);
    const std::int32_t start = host.load(module);
    if (start < 0 || !console.run_until_ended(start, 1'000'000)) {
        throw std::runtime_error("the module did not start: " + host.load_problem());
    }
    harness::Game game(console);
    console.controller().hold(3'500'000, 200'000, zelk_plugin::kDefaultTriggerMask);
    console.run_until(5'000'000);
    after(console, host, capture_log);
}

// The default capture's frozen time (from the first suspend to the last
// resume) and where it went, with `pictures` screenshots already taken; the
// run's card writes in `writes` (the capture's: the plugin writes nothing else).
sim::TimeSpent default_capture(const fs::path& module, sim::Micros& frozen, std::size_t& writes, int pictures = 0) {
    sim::TimeSpent spent;
    run_default_capture(
        module,
        [&](sim::Console& console, sim::ModuleHost&, const harness::CaptureLog& log) {
            const auto& captures = log.captures();
            if (captures.size() != 1 || captures[0].frozen_by == 0) {
                throw std::runtime_error("the default capture did not freeze the game");
            }
            frozen = captures[0].thawed_at - captures[0].frozen_since;
            writes = console.trace().count(sim::Service::sceIoWrite);
            spent = harness::capture_time_spent(console.scheduler(), captures[0].frozen_by, captures[0].thread,
                                            captures[0].frozen_since, captures[0].thawed_at);
        },
        pictures);
    return spent;
}

std::string milliseconds(sim::Micros time) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(time) / 1000.0 << " ms";
    return text.str();
}

// Stack use of the module's threads over a boot, one capture of the game and a stop.
std::vector<sim::prx::StackUse> stack_uses(const fs::path& module) {
    std::vector<sim::prx::StackUse> uses;
    run_default_capture(module, [&](sim::Console&, sim::ModuleHost& host, const harness::CaptureLog&) {
        if (!host.stop() || !host.faults().empty()) {
            throw std::runtime_error("the module did not run cleanly");
        }
        uses = host.emulated()->stack_uses();
    });
    return uses;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path module = argc > 1 ? fs::path(argv[1]) : fs::path(ZELK_CONSOLE_MODULE);
        const fs::path desktop_module = argc > 2 ? fs::path(argv[2]) : fs::path(ZELK_DESKTOP_MODULE);
        std::cout << "console module " << module.string() << ": " << fs::file_size(module) << " bytes\n";
        {
            Card card;
            sim::Console console(settings_for(card));
            sim::ModuleHost host(console);
            host.open(module);
            const auto& loaded = host.emulated()->loaded();
            std::cout << "  image in memory: " << loaded.image_end - loaded.image_begin << " bytes, "
                      << loaded.stubs.size() << " imports\n";
        }
        const sim::CpuCostModel model;
        std::cout << "write_bmp of a " << kWidth << "x" << kHeight << " screen (buffer width " << kBufferWidth
                  << "), per pixel: emulated instructions, video-memory loads and stores; computation charged at "
                  << "222 and 333 MHz (" << model.uncached_video_access_cycles
                  << " extra cycles per uncached video access):\n";
        const char* names[] = {"565", "5551", "4444", "8888"};
        for (int format = 0; format < 4; ++format) {
            const WriteBmpFigures at222 = write_bmp_figures(module, format, 222);
            const WriteBmpFigures at333 = write_bmp_figures(module, format, 333);
            std::cout << "  format " << format << " (" << names[format] << "): " << std::fixed << std::setprecision(1)
                      << at222.instructions_per_pixel << " instructions, " << std::setprecision(2)
                      << at222.video_loads_per_pixel << " loads, " << at222.video_stores_per_pixel << " stores; "
                      << milliseconds(at222.computation) << " / " << milliseconds(at333.computation) << '\n';
        }
        sim::Micros frozen = 0;
        std::size_t writes = 0;
        const sim::TimeSpent spent = default_capture(module, frozen, writes);
        std::cout << "frozen time of the default capture (the game, " << kWidth << "x" << kHeight
                  << ", format 8888, " << model.clock_mhz << " MHz): " << milliseconds(frozen) << ", " << writes
                  << " card writes\n  settle " << milliseconds(spent.delay) << ", card I/O " << milliseconds(spent.io)
                  << ", computation " << milliseconds(spent.computation) << ", vertical blank "
                  << milliseconds(spent.vblank) << ", other " << milliseconds(spent.other) << '\n';
        sim::Micros desktop_frozen = 0;
        std::size_t desktop_writes = 0;
        default_capture(desktop_module, desktop_frozen, desktop_writes);
        std::cout << "  the desktop build (computation not modelled): " << milliseconds(desktop_frozen) << ", "
                  << desktop_writes << " card writes\n";
        constexpr int kPicturesTaken = 1000;
        sim::Micros frozen_after = 0;
        std::size_t writes_after = 0;
        default_capture(module, frozen_after, writes_after, kPicturesTaken);
        std::cout << "  with " << kPicturesTaken << " pictures already in the folder: " << milliseconds(frozen_after)
                  << " (" << std::showpos << std::setprecision(2)
                  << 100.0 * (static_cast<double>(frozen_after) - static_cast<double>(frozen)) /
                         static_cast<double>(frozen)
                  << std::noshowpos << " %)\n";
        std::cout << "deepest stack use (from the top, firmware reserve and arguments included):\n";
        for (const auto& use : stack_uses(module)) {
            std::cout << "  " << std::left << std::setw(16) << use.name << std::right << std::setw(6) << use.deepest
                      << " of " << use.size << " bytes\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zelk_emu_figures: " << error.what() << '\n';
        return 1;
    }
}
