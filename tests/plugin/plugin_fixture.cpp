/*
 * Gives each plugin test a freshly booted console with an emptied card, loads the plugin module
 * chosen by build_ and lets it start, and can start a game bound to that console. still_pixel
 * fixes the colour of every point of the still picture. still_rows lays the same pixels out as
 * bottom-up rows of three bytes each, so a test can compare them with a capture. The worker and
 * writer ids are read back from the console's trace of sceKernelCreateThread calls, so they stay
 * known after a stop has deleted the threads. worker_calls filters the whole trace by the worker's
 * id.
 */
#include "tests/plugin/plugin_fixture.h"

#include <algorithm>

#include "contract/plugin_facts.h"

namespace zelk::test {

sim::Console& PluginTest::boot_card(const std::vector<std::uint8_t>& config,
                                    const std::function<void(sim::ConsoleSettings&)>& adjust) {
    // The game holds *console_ (see start_game), so it is dropped before that console is switched
    // off and replaced.
    game_.reset();
    switch_console_off();
    // Removes every entry inside the card folder but keeps the folder itself, so nothing from an
    // earlier boot in the same test survives.
    for (const auto& entry : std::filesystem::directory_iterator(card_.path())) {
        std::filesystem::remove_all(entry.path());
    }
    // An empty config means no config.key file at all, not an empty one.
    if (!config.empty()) {
        write_file(card_path("seplugins/config.key"), config);
    }
    sim::ConsoleSettings settings = default_settings();
    // The default `adjust` is an empty std::function, and calling it would throw, so it is called
    // only when set.
    if (adjust) {
        adjust(settings);
    }
    return boot(settings);
}

void PluginTest::start_plugin() {
    modules().load(module_file(build_));
    // Runs the console for a while so the module's start routine has run before the test goes on.
    console_->run_for(1'000);
}

harness::Game& PluginTest::start_game(const harness::GameSettings& settings) {
    // Replaces any earlier game; it is bound to the current console, so it must follow boot_card
    // and start_plugin.
    game_ = std::make_unique<harness::Game>(*console_, settings);
    return *game_;
}

namespace {

// The top byte is always 0xFF and each lower byte wraps through & 0xFF; e.g. x=2, y=3 gives
// 0xFF150A05 (3*7=0x15, 2*5=0x0A, 2+3=5).
std::uint32_t still_pixel(int x, int y) {
    return 0xFF00'0000u | static_cast<std::uint32_t>((y * 7) & 0xFF) << 16 |
           static_cast<std::uint32_t>((x * 5) & 0xFF) << 8 | static_cast<std::uint32_t>((x + y) & 0xFF);
}

}  // namespace

void PluginTest::show_still_picture(int width, int height) {
    show_picture(3, width, height, width, still_pixel);
}

std::vector<std::uint8_t> PluginTest::still_rows(int width, int height) {
    // Rows may be padded past 3*width bytes; the padding stays zero from the vector's
    // initialisation.
    const std::size_t stride = harness::bmp_stride(width);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Picture row y goes to buffer row height-1-y, so y=0 is the last row, as the capture
        // stores rows bottom-up.
        std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = still_pixel(x, y);
            // The alpha byte is dropped, and the three lower bytes are written from bits 16-23
            // down to bits 0-7.
            row[3 * x + 0] = static_cast<std::uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
    return rows;
}

namespace {

// The last thread of that name the module made, whether or not it is still
// there (a stop deletes the module's threads).
std::optional<std::int32_t> thread_made(sim::Console& console, std::string_view name) {
    // Later matches overwrite earlier ones, so the last successful creation wins. Negative results
    // are skipped, and no match at all gives nullopt.
    std::optional<std::int32_t> made;
    for (const auto& call : console.trace().calls("sceKernelCreateThread")) {
        if (call.text(0) == name && call.result >= 0) {
            made = static_cast<std::int32_t>(call.result);
        }
    }
    return made;
}

}  // namespace

std::optional<std::int32_t> PluginTest::worker() const { return thread_made(*console_, zelk_plugin::kWorkerThreadName); }

std::optional<std::int32_t> PluginTest::writer() const { return thread_made(*console_, zelk_plugin::kWriterThreadName); }

std::vector<sim::TraceEntry> PluginTest::worker_calls(std::string_view service) const {
    const auto id = worker();
    const sim::Service wanted = sim::service_named(service);
    std::vector<sim::TraceEntry> calls;
    for (const auto& entry : console_->trace().entries()) {
        // With no worker id nothing matches and the result is empty; matches keep the trace's
        // order.
        if (id && entry.thread == *id && entry.service == wanted) {
            calls.push_back(entry);
        }
    }
    return calls;
}

}  // namespace zelk::test
