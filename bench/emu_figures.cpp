// zelk_emu_figures: figures of the console module (zelkshot.prx) measured on
// the emulated CPU: instructions per captured pixel in each pixel format, the
// deepest stack use of its threads against their sizes, and its size.
//
// Usage: zelk_emu_figures [MODULE.prx]   (default: the build tree's module)
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>

#include "sim/console.h"
#include "sim/game.h"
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
    return settings;
}

// Instructions of the module executed by one write_bmp of a full screen in `format`.
double instructions_per_pixel(const fs::path& module, int format) {
    Card card;
    sim::Console console(settings_for(card));
    sim::RgbImage image{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 3)};
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 1440);
    }
    sim::show_still(console, image, format, kBufferWidth);
    console.open_module(module);
    auto& emulated = *console.emulated_module();
    emulated.count_instructions(true);

    const std::string path = "ms0:/figure.bmp";
    const std::int32_t block = console.memory().allocate(1, "path", 0, 64, 0);
    const std::uint32_t at = console.memory().block_head(block);
    std::memcpy(console.memory().host(at, 64), path.c_str(), path.size() + 1);
    const std::int32_t thread = console.spawn("figures", 0x20, [&console, at] {
        const std::uint32_t args[] = {at};
        console.call_module_function("write_bmp", args);
        return 0;
    });
    if (!console.run_until_ended(thread, 60'000'000) || !console.module_faults().empty()) {
        throw std::runtime_error("write_bmp did not complete on the emulated CPU");
    }
    return static_cast<double>(emulated.instructions()) / (kWidth * kHeight);
}

// Stack use of the module's threads over a boot, one capture of the game and a stop.
std::vector<sim::prx::StackUse> stack_uses(const fs::path& module) {
    Card card;
    sim::Console console(settings_for(card));
    const std::int32_t start = console.load_module(module);
    if (start < 0 || !console.run_until_ended(start, 1'000'000)) {
        throw std::runtime_error("the module did not start: " + console.load_problem());
    }
    sim::Game game(console);
    console.controller().hold(1'500'000, 200'000, 0x2000);
    console.run_until(3'000'000);
    if (!console.stop_module() || !console.module_faults().empty()) {
        throw std::runtime_error("the module did not run cleanly");
    }
    return console.emulated_module()->stack_uses();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path module = argc > 1 ? fs::path(argv[1]) : fs::path(ZELK_CONSOLE_MODULE);
        std::cout << "console module " << module.string() << ": " << fs::file_size(module) << " bytes\n";
        {
            Card card;
            sim::Console console(settings_for(card));
            console.open_module(module);
            const auto& loaded = console.emulated_module()->loaded();
            std::cout << "  image in memory: " << loaded.image_end - loaded.image_begin << " bytes, "
                      << loaded.stubs.size() << " imports\n";
        }
        std::cout << "emulated instructions per pixel of a " << kWidth << "x" << kHeight << " capture (write_bmp):\n";
        const char* names[] = {"565", "5551", "4444", "8888"};
        for (int format = 0; format < 4; ++format) {
            std::cout << "  format " << format << " (" << names[format] << "): " << std::fixed << std::setprecision(1)
                      << instructions_per_pixel(module, format) << '\n';
        }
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
