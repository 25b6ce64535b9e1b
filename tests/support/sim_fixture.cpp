/*
 * Gives tests a simulated console whose memory stick is a temporary folder, plus the paths of the
 * two plugin builds. boot makes the console, then a capture log attached to it, then a module host
 * over it. switch_console_off takes them down in the other order, checking kernel memory once the
 * module host is gone. show_picture writes pixel words low byte first into simulated video memory
 * and points a display slot at them, and screen_pixel reads a word back the same way.
 */
#include "tests/support/sim_fixture.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "kernel/kernel.h"
#include "contract/plugin_facts.h"

namespace zelk::test {

std::filesystem::path desktop_module() { return ZELK_PLUGIN_MODULE; }

std::filesystem::path console_module() { return ZELK_CONSOLE_MODULE; }

std::filesystem::path module_file(ModuleBuild build) {
    // Every value but Console gives the desktop build.
    return build == ModuleBuild::Console ? console_module() : desktop_module();
}

std::filesystem::path plugin_module() { return desktop_module(); }

sim::ConsoleSettings SimTest::default_settings() const {
    sim::ConsoleSettings settings;
    settings.ms0 = card_.path();
    settings.module_path = zelk_plugin::kModulePath;
    return settings;
}

SimTest::~SimTest() { switch_console_off(); }

void SimTest::switch_console_off() {
    // Reset before the memory check, so the check sees the console after the module host has ended
    // its threads.
    modules_.reset();
    // Every test fails on a touch of kernel memory nobody owned.
    if (console_) {
        for (const sim::MemoryViolation& violation : console_->memory().check()) {
            ADD_FAILURE() << "kernel memory: " << violation.what;
        }
    }
    if (console_ && capture_log_) {
        console_->detach(*capture_log_);
    }
    capture_log_.reset();
    console_.reset();
}

sim::Console& SimTest::boot(const sim::ConsoleSettings& settings) {
    switch_console_off();
    console_ = std::make_unique<sim::Console>(settings);
    // Made after the console, as it takes the console's scheduler.
    capture_log_ = std::make_unique<harness::CaptureLog>(settings.memstick, &console_->scheduler());
    console_->attach(*capture_log_);
    modules_ = std::make_unique<sim::ModuleHost>(*console_);
    return *console_;
}

sim::Console& SimTest::boot_with_plugin_opened() {
    boot();
    modules().open(plugin_module());
    return *console_;
}

void SimTest::run_on_thread(const std::function<void()>& body, int priority, sim::Micros limit) {
    // The lambda keeps its own copy of body and gives 0 once body returns.
    const std::int32_t id = console_->spawn("test", priority, [body] {
        body();
        return 0;
    });
    ASSERT_TRUE(console_->run_until_ended(id, limit)) << "the test thread did not end";
}

void SimTest::show_picture(int format, int width, int height, int buffer_width,
                           const std::function<std::uint32_t(int, int)>& pixel, int level, std::uint32_t offset) {
    // Format 3 takes 4 bytes a pixel and any other format 2: a buffer 512 pixels wide with 272
    // rows in format 3 needs 512 x 272 x 4 = 557056 bytes.
    const int bytes = format == 3 ? 4 : 2;
    const std::uint32_t top = sim::kVramBase + offset;
    std::uint8_t* frame = console_->memory().host(top, static_cast<std::uint32_t>(buffer_width * height * bytes));
    ASSERT_NE(frame, nullptr) << "the picture does not fit video memory";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            std::uint8_t* at = frame + (y * buffer_width + x) * bytes;
            for (int b = 0; b < bytes; ++b) {
                // 0x11223344 is stored as 44 33 22 11 in a 4-byte format; a 2-byte format keeps
                // only 44 33.
                at[b] = static_cast<std::uint8_t>(value >> (8 * b));
            }
        }
    }
    console_->display().set_mode(0, width, height);
    console_->display().set_frame_buffer(level, sim::FrameBufferSlot{top, buffer_width, format});
}

std::uint32_t SimTest::screen_pixel(int x, int y, int level) {
    const sim::FrameBufferSlot slot = console_->display().frame_buffer(level);
    const int bytes = slot.pixel_format == 3 ? 4 : 2;
    const std::uint8_t* at =
        console_->memory().host(slot.top + static_cast<std::uint32_t>((y * slot.buffer_width + x) * bytes),
                                static_cast<std::uint32_t>(bytes));
    std::uint32_t value = 0;
    for (int b = 0; b < bytes; ++b) {
        // Rebuilds the word low byte first, the reverse of show_picture, so a 2-byte format gives
        // at most 0xFFFF.
        value |= static_cast<std::uint32_t>(at[b]) << (8 * b);
    }
    return value;
}

std::int32_t start_saving_thread(sim::Console& console) {
    return console.spawn("GameSaver", 0x28, [&console] {
        // Each open that succeeds is followed by 32 writes of 8 KiB, 256 KiB a pass; the loop has
        // no exit, and console is held by reference.
        const std::vector<std::uint8_t> chunk(8 * 1024, 0x5A);
        for (;;) {
            const int fd = console.io_open("ms0:/SAVE.BIN", psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc, 0777);
            for (int i = 0; i < 32 && fd >= 0; ++i) {
                console.io_write(fd, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
            }
            console.io_close(fd);
        }
        return 0;
    });
}

}  // namespace zelk::test
