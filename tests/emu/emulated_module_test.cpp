// The console module's code on the emulated CPU: calls into it, what it sees
// of the kernel, and how a module that goes wrong is stopped and reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contract/plugin_facts.h"
#include "kernel/kernel.h"
#include "sim/errors.h"
#include "sim/prx/emulated_module.h"
#include "tests/emu/module_bytes.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr std::uint32_t kIllegalAddr = 0x800200D3;

class EmulatedModuleTest : public SimTest {
protected:
    void open_console() {
        boot();
        modules().open(console_module());
    }
    // A zero-terminated copy of `text` in console memory; its address.
    std::uint32_t put_string(const std::string& text) {
        auto& memory = console_->memory();
        const std::int32_t block =
            memory.allocate(1, "test", 0, static_cast<std::uint32_t>(text.size() + 1), 0);
        const std::uint32_t address = memory.block_head(block);
        std::memcpy(memory.host(address, static_cast<std::uint32_t>(text.size() + 1)), text.c_str(), text.size() + 1);
        return address;
    }
    // Calls a module function on a new thread "caller"; lets the console run a second.
    void call_on_thread(const char* function, std::uint32_t argument) {
        const std::uint32_t args[] = {argument};
        console_->spawn("caller", 0x20, [this, function, args] {
            modules().call(function, args);
            return 0;
        });
        console_->run_for(1'000'000);
    }
    // Opens `build` on the booted console and lets its write_bmp capture the
    // screen into "shot.bmp"; the file's bytes.
    // `observer` sees every kernel call write_bmp makes.
    std::vector<std::uint8_t> write_bmp_with(ModuleBuild build,
                                             std::function<void(const sim::TraceEntry&)> observer = nullptr) {
        modules().open(module_file(build));
        console_->observe_calls(std::move(observer));
        const std::string path = "ms0:/shot.bmp";
        if (build == ModuleBuild::Console) {
            modules().emulated()->count_cached_video_stores(true);
            const std::uint32_t at = put_string(path);
            run_on_thread([&] {
                const std::uint32_t args[] = {at};
                modules().call("write_bmp", args);
            });
        } else {
            auto* write_bmp = modules().function<void(const char*)>("write_bmp");
            run_on_thread([&] { write_bmp(path.c_str()); });
        }
        console_->observe_calls(nullptr);
        EXPECT_THAT(modules().faults(), IsEmpty());
        if (!std::filesystem::exists(card_path("shot.bmp"))) {
            return {};
        }
        return read_file(card_path("shot.bmp"));
    }
    std::vector<std::uint8_t> capture_with(ModuleBuild build, int format) {
        boot();
        show_picture(format, 40, 12, 64, [](int x, int y) { return static_cast<std::uint32_t>(0x9E3779B9u * (x + 41u * y)); });
        return write_bmp_with(build);
    }
};

TEST_F(EmulatedModuleTest, DataIsReadThroughTheSymbolsOfTheLinkedImage) {
    open_console();
    EXPECT_STREQ(static_cast<const char*>(modules().symbol("g_save_dir")), "ms0:/PICTURE/Vantelor");
    std::uint32_t mask = 0;
    std::memcpy(&mask, modules().symbol("g_trigger_mask"), sizeof mask);
    EXPECT_EQ(mask, 0x2000u);
    EXPECT_THROW(modules().function<void(const char*)>("write_bmp"), std::logic_error);
}

class PixelFormatTest : public EmulatedModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(PixelFormatTest, WriteBmpCalledDirectlyWritesWhatTheDesktopBuildWrites) {
    const auto desktop = capture_with(ModuleBuild::Desktop, GetParam());
    const auto console = capture_with(ModuleBuild::Console, GetParam());
    ASSERT_EQ(desktop.size(), 54u + 12u * 120u);
    EXPECT_TRUE(desktop == console) << "the two builds wrote different files";
    // The inversion and its undoing must reach what the display scans, and no
    // dirty cache line of the frame may be written back after the game runs
    // on: the console build stores to the frame only through the uncached view.
    EXPECT_EQ(modules().emulated()->cached_video_stores(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelFormatTest, ::testing::Values(0, 1, 2, 3));

// Shapes where a 16-bit pixel is alone in its word: at the start of a row (a
// frame that does not start on a word boundary, or an odd buffer width that
// shifts every other row) or at its end (an odd width).
struct Shape {
    int format;
    int width;
    int buffer_width;
    std::uint32_t offset;  // of the frame in video memory
};

std::string shape_name(const Shape& s) {
    return "Format" + std::to_string(s.format) + "Width" + std::to_string(s.width) + "Buffer" +
           std::to_string(s.buffer_width) + "Offset" + std::to_string(s.offset);
}

// What the file must hold for the picture of `pixel`: blue, green, red from the format's bits.
std::vector<std::uint8_t> expected_rows(const Shape& s, int height, const std::function<std::uint32_t(int, int)>& pixel) {
    const int stride = (s.width * 3 + 3) & ~3;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const std::uint32_t p = pixel(x, y);
            std::uint8_t bgr[3] = {};
            switch (s.format) {
            case 0: bgr[0] = (p >> 11 & 0x1F) << 3, bgr[1] = (p >> 5 & 0x3F) << 2, bgr[2] = (p & 0x1F) << 3; break;
            case 1: bgr[0] = (p >> 10 & 0x1F) << 3, bgr[1] = (p >> 5 & 0x1F) << 3, bgr[2] = (p & 0x1F) << 3; break;
            case 2: bgr[0] = (p >> 8 & 0xF) << 4, bgr[1] = (p >> 4 & 0xF) << 4, bgr[2] = (p & 0xF) << 4; break;
            default: bgr[0] = p >> 16 & 0xFF, bgr[1] = p >> 8 & 0xFF, bgr[2] = p & 0xFF; break;
            }
            std::memcpy(&rows[static_cast<std::size_t>((height - 1 - y) * stride + 3 * x)], bgr, 3);
        }
    }
    return rows;
}

class ShapeTest : public EmulatedModuleTest, public ::testing::WithParamInterface<Shape> {};

// The video memory from 8 bytes before the frame to two rows past its end:
// the frame, the pixels beyond its width and the words around it.
struct ScreenArea {
    std::uint32_t from;
    std::uint32_t bytes;
};

ScreenArea area_around(const Shape& s, int height) {
    const std::uint32_t pixel_bytes = s.format == 3 ? 4 : 2;
    return {sim::kVramBase + s.offset - 8, 8 + static_cast<std::uint32_t>(s.buffer_width * (height + 2)) * pixel_bytes};
}

// What `area` must hold while a capture of a `height`-row frame of `shape`
// has written `rows` rows: those rows, counted from the bottom, inverted
// within the width, and every other byte as it was.
std::vector<std::uint8_t> screen_after_rows(const Shape& s, int height, const ScreenArea& area,
                                            std::vector<std::uint8_t> before, int rows) {
    const int pixel_bytes = s.format == 3 ? 4 : 2;
    const std::uint32_t mask = s.format == 3 ? 0x00FFFFFFu : s.format == 0 ? 0xFFFFu : s.format == 1 ? 0x7FFFu : 0x0FFFu;
    for (int y = height - rows; y < height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const std::size_t at = sim::kVramBase + s.offset - area.from +
                                   static_cast<std::size_t>((y * s.buffer_width + x) * pixel_bytes);
            for (int b = 0; b < pixel_bytes; ++b) {
                before[at + static_cast<std::size_t>(b)] ^= static_cast<std::uint8_t>(mask >> (8 * b));
            }
        }
    }
    return before;
}

TEST_P(ShapeTest, PixelsAloneInTheirWordsAreCopiedInvertedAndRestoredInBothBuilds) {
    const Shape& shape = GetParam();
    constexpr int kHeight = 5;
    const auto pixel = [](int x, int y) { return static_cast<std::uint32_t>(0x9E3779B9u * (x + 1 + 53u * y)); };
    const auto on_screen = [&](int x, int y) {
        return shape.format == 3 ? pixel(x, y) : pixel(x, y) & 0xFFFF;
    };
    const std::vector<std::uint8_t> rows = expected_rows(shape, kHeight, on_screen);
    const ScreenArea area = area_around(shape, kHeight);
    const int stride = (shape.width * 3 + 3) & ~3;
    // Each build, with the frame's copy (the file in pieces) and without it (one row a call).
    using Run = std::pair<ModuleBuild, bool>;
    for (const auto& [build, frame_block] : {Run{ModuleBuild::Desktop, true}, Run{ModuleBuild::Desktop, false},
                                             Run{ModuleBuild::Console, true}, Run{ModuleBuild::Console, false}}) {
        SCOPED_TRACE(std::string(build == ModuleBuild::Desktop ? "desktop build" : "console build") +
                     (frame_block ? "" : " without the frame block"));
        boot();
        if (!frame_block) {
            console_->faults().fail_call("sceKernelAllocPartitionMemory", 1, sim::err::kMemblockAllocFailed);
        }
        // The words around the frame must stay as they are.
        show_picture(shape.format, shape.buffer_width, kHeight + 2, shape.buffer_width,
                     [](int, int) { return 0x5A5A5A5Au; }, 0, shape.offset - (shape.offset >= 8 ? 8 : 0));
        show_picture(shape.format, shape.width, kHeight, shape.buffer_width, on_screen, 0, shape.offset);
        const std::uint32_t around = screen_pixel(shape.width, kHeight - 1);
        const auto screen = [&] {
            const std::uint8_t* at = console_->memory().host(area.from, area.bytes);
            return std::vector<std::uint8_t>(at, at + area.bytes);
        };
        const std::vector<std::uint8_t> before = screen();
        // At each write, exactly the rows whose bytes it hands over (in part
        // or whole) show inverted: none at the header's, all at the last.
        std::uint32_t handed = 0;
        int rows_seen = 0;
        int wrong_screens = 0;
        const auto file = write_bmp_with(build, [&](const sim::TraceEntry& call) {
            if (call.service != sim::Service::sceIoWrite) {
                return;
            }
            handed += call.word(1);
            rows_seen = handed <= 54 ? 0 : static_cast<int>((handed - 54 + stride - 1) / stride);
            if (screen() != screen_after_rows(shape, kHeight, area, before, rows_seen) && ++wrong_screens <= 2) {
                ADD_FAILURE() << "the screen at the write that ends at byte " << handed << " is not the frame with "
                              << rows_seen << " rows inverted from the bottom";
            }
        });
        EXPECT_EQ(rows_seen, kHeight);
        EXPECT_EQ(console_->trace().count("sceIoWrite"), frame_block ? 1u : 1u + kHeight);
        EXPECT_EQ(wrong_screens, 0);
        EXPECT_EQ(modules().emulated() ? modules().emulated()->cached_video_stores() : 0u, 0u);
        ASSERT_EQ(file.size(), 54 + rows.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + 54)) << "the pixel rows differ";
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                ASSERT_EQ(screen_pixel(x, y), on_screen(x, y)) << x << "," << y;
            }
        }
        EXPECT_EQ(screen_pixel(shape.width, kHeight - 1), around) << "a pixel beyond the width was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         ::testing::Values(Shape{0, 7, 8, 0x1000}, Shape{0, 8, 9, 0x1000}, Shape{1, 6, 8, 0x1002},
                                           Shape{2, 7, 9, 0x1002}, Shape{2, 1, 1, 0x1002}, Shape{0, 2, 3, 0x1002},
                                           Shape{3, 5, 7, 0x1004}, Shape{3, 1, 2, 0x1000}),
                         [](const auto& param_info) { return shape_name(param_info.param); });

// Display descriptions that make no sense: the row size would be 0 or wrap
// around, or the rows would overlap. Neither build copies anything or leaves
// a file.
struct NonsenseDisplay {
    const char* name;
    int width;
    int height;
    int buffer_width;
};

class NonsenseDisplayTest : public EmulatedModuleTest, public ::testing::WithParamInterface<NonsenseDisplay> {};

TEST_P(NonsenseDisplayTest, NothingIsCopiedOrLeftInBothBuilds) {
    const NonsenseDisplay& d = GetParam();
    for (const ModuleBuild build : {ModuleBuild::Desktop, ModuleBuild::Console}) {
        SCOPED_TRACE(build == ModuleBuild::Desktop ? "desktop build" : "console build");
        boot();
        show_picture(3, 64, 4, 64, [](int x, int y) { return static_cast<std::uint32_t>(x + 64 * y); });
        console_->display().set_mode(0, d.width, d.height);
        console_->display().set_frame_buffer(0, sim::FrameBufferSlot{sim::kVramBase, d.buffer_width, 3});
        EXPECT_THAT(write_bmp_with(build), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(card_path("shot.bmp")));
        EXPECT_EQ(console_->trace().calls("sceIoWrite").size(), 0u);
        std::uint32_t pixel = 0;  // (5, 3) of the 64-pixel rows drawn
        std::memcpy(&pixel, console_->memory().host(sim::kVramBase + (3 * 64 + 5) * 4, 4), 4);
        EXPECT_EQ(pixel, 5u + 64u * 3u) << "the screen was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, NonsenseDisplayTest,
                         ::testing::Values(NonsenseDisplay{"WidthMinusOne", -1, 4, 64},
                                           NonsenseDisplay{"RowSizeWrapsAround", 1'431'655'766, 4, 64},
                                           NonsenseDisplay{"HeightZero", 64, 0, 64},
                                           NonsenseDisplay{"BufferNarrowerThanTheWidth", 64, 4, 32}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The cost model charges the module's computation to the virtual clock: the
// same capture takes longer at a slower clock and with dearer video accesses,
// and the model switched off charges nothing.
TEST_F(EmulatedModuleTest, TheCostModelChargesComputationToTheWritingThread) {
    struct Run {
        sim::CpuCostModel model;
        sim::Micros computation = 0;
        sim::Micros elapsed = 0;
    };
    std::vector<Run> runs{{{true, 222, 10}}, {{true, 333, 10}}, {{true, 222, 0}}, {{false, 222, 10}}};
    for (Run& run : runs) {
        sim::ConsoleSettings settings = default_settings();
        settings.cpu = run.model;
        boot(settings);
        show_picture(3, 64, 16, 64, [](int x, int y) { return static_cast<std::uint32_t>(x * 977 + y); });
        modules().open(console_module());
        const std::uint32_t at = put_string("ms0:/shot.bmp");
        std::int32_t thread = 0;
        const sim::Micros begin = console_->now();
        run_on_thread([&] {
            thread = console_->get_thread_id();
            const std::uint32_t args[] = {at};
            modules().call("write_bmp", args);
        });
        run.computation = console_->scheduler().time_spent(thread, 0, sim::kNever).computation;
        run.elapsed = console_->now() - begin;
        const auto& module = *modules().emulated();
        if (run.model.enabled) {
            // 64 x 16 pixels of 8888 through the uncached view: each read once
            // (into the frame's copy) and written twice (inverted, then put back).
            EXPECT_EQ(module.charged_video_loads(), 1u * 64 * 16);
            EXPECT_EQ(module.charged_video_stores(), 2u * 64 * 16);
            const std::uint64_t cycles = module.charged_instructions() +
                                         (module.charged_video_loads() + module.charged_video_stores()) *
                                             run.model.uncached_video_access_cycles;
            EXPECT_EQ(run.computation, cycles / run.model.clock_mhz);
        }
    }
    EXPECT_GT(runs[0].computation, runs[1].computation);
    EXPECT_GT(runs[0].computation, runs[2].computation);
    EXPECT_GT(runs[2].computation, 0u);
    EXPECT_EQ(runs[3].computation, 0u);
}

TEST_F(EmulatedModuleTest, AnUnmappedPathIsRefusedByTheKernel) {
    open_console();
    // A frame to copy: the file is only created once the frame is in hand.
    show_picture(3, 8, 4, 8, [](int x, int y) { return static_cast<std::uint32_t>(x + y); });
    call_on_thread("write_bmp", 0x00000010);
    EXPECT_THAT(modules().faults(), IsEmpty());
    const auto opens = console_->trace().calls("sceIoOpen");
    ASSERT_THAT(opens, SizeIs(1));
    EXPECT_EQ(static_cast<std::uint32_t>(opens[0].result), kIllegalAddr);
}

TEST_F(EmulatedModuleTest, ABadReadStopsTheThreadWithAReport) {
    open_console();
    call_on_thread("save_screenshot", 0x00000010);  // the folder name is read by the module itself
    const auto faults = modules().faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"caller\""));
    EXPECT_THAT(faults[0], HasSubstr("invalid read"));
    EXPECT_THAT(faults[0], HasSubstr("0x10 "));
}

TEST_F(EmulatedModuleTest, AReadOfAFreedBlockIsReportedWithTheThreadAndTheAddress) {
    open_console();
    const std::uint32_t folder = put_string("ms0:/PICTURE");
    ASSERT_EQ(console_->memory().free(console_->memory().blocks().at(folder).id), 0);
    call_on_thread("save_screenshot", folder);  // the module reads the folder's name itself

    const auto violations = console_->memory().take_violations();
    ASSERT_THAT(violations, Not(IsEmpty()));
    EXPECT_EQ(violations[0].block, "test");
    EXPECT_EQ(violations[0].address, folder);
    EXPECT_NE(violations[0].thread, 0);
    EXPECT_THAT(violations[0].what, HasSubstr("read of 1 bytes into freed block \"test\""));
    EXPECT_THAT(violations[0].what, HasSubstr("by thread \"caller\""));
}

// The emulated CPU maps the partition as one piece, so a store by the
// module's code that leaves its block lands in the live neighbour; what the
// processor can tell of such a store is reported with the block it hit. A
// module function is overwritten with three stores: through the pointer to
// "frame" a word below it (into "th"), through a pointer into "next" (a block
// of a thread that never ran the module's code), and through a pointer to
// frame's last word just past its end (into "next"; its foreign owner is
// reported once).
TEST_F(EmulatedModuleTest, StoresLeavingABlockForALiveNeighbourAreReported) {
    open_console();
    sim::Memory& memory = console_->memory();
    const std::int32_t probe = memory.allocate(1, "probe", psp::kAllocLow, 0x400, 0);
    const std::uint32_t at = memory.block_head(probe) + 0x100;
    ASSERT_EQ(memory.free(probe), 0);
    ASSERT_GT(memory.allocate(1, "th", psp::kAllocAt, 0x100, at - 0x100), 0);
    ASSERT_GT(memory.allocate(1, "frame", psp::kAllocAt, 0x200, at), 0);
    const std::int32_t next = memory.allocate(1, "next", psp::kAllocAt, 0x100, at + 0x200);
    ASSERT_GT(next, 0);
    const std::int32_t game = console_->spawn("game", 0x30, [] { return 0; });
    memory.set_owner(next, game);

    auto store = [](std::uint32_t base, std::uint32_t value, std::int16_t offset) {  // sw value, offset(base)
        return 0xAC00'0000u | base << 21 | value << 16 | static_cast<std::uint16_t>(offset);
    };
    constexpr std::uint32_t a0 = 4, a1 = 5, a2 = 6, a3 = 7;
    const std::uint32_t code[] = {store(a0, a1, -4), store(a3, a1, 0), store(a2, a1, 4), 0x03E0'0008u, 0};
    std::memcpy(memory.host(*modules().address("write_bmp"), sizeof code), code, sizeof code);
    console_->spawn("caller", 0x20, [&] {
        const std::uint32_t args[] = {at, 0x5A5A'5A5Au, at + 0x1FC, at + 0x208};
        modules().call("write_bmp", args);
        return 0;
    });
    console_->run_for(1'000'000);

    const auto violations = memory.take_violations();
    ASSERT_THAT(violations, SizeIs(3)) << (violations.empty() ? "" : violations[0].what);
    const struct {
        std::uint32_t address;
        const char* block;
        const char* why;
    } expected[] = {
        {at - 4, "th", "made through a pointer into block \"frame\""},
        {at + 0x208, "next", "a block no thread of the module took"},
        {at + 0x200, "next", "made through a pointer into block \"frame\""},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(violations[i].address, expected[i].address) << violations[i].what;
        EXPECT_EQ(violations[i].block, expected[i].block) << violations[i].what;
        EXPECT_THAT(violations[i].what, HasSubstr(expected[i].why));
        EXPECT_THAT(violations[i].what, HasSubstr("by thread \"caller\""));
    }
}

TEST_F(EmulatedModuleTest, ACallToAnUnlinkedImportStopsTheThreadWithAReport) {
    boot();
    // A module whose import of sceIoDopen carries a NID the kernel does not export.
    Bytes module = read_file(console_module());
    Bytes linked = read_file(sim::prx::linked_image_beside(console_module()));
    for (Bytes* file : {&module, &linked}) {
        replace_bytes(*file, word_bytes(0xB29DDF9C), word_bytes(0x12345678));
    }
    write_file(card_path("seplugins/wrong_nid.prx"), module);
    write_file(card_path("seplugins/wrong_nid.elf"), linked);
    ASSERT_GT(modules().load(card_path("seplugins/wrong_nid.prx")), 0) << modules().load_problem();
    console_->run_until(2'000'000);  // the worker reads the settings after a second

    const auto faults = modules().faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"" + std::string(zelk_plugin::kWorkerThreadName) + "\""));
    EXPECT_THAT(faults[0], HasSubstr("IoFileMgrForKernel NID 0x12345678"));
    EXPECT_THAT(faults[0], HasSubstr("not linked"));
}

TEST_F(EmulatedModuleTest, AStackOverflowStopsTheThreadWithAReport) {
    open_console();
    // write_bmp on a thread whose argument block leaves it 16 bytes of stack.
    const std::uint32_t entry = *modules().address("write_bmp");
    const std::int32_t thread = console_->create_thread(
        "tight", modules().emulated()->thread_body(entry, modules().emulated()->loaded().gp), 0x20,
        0x200, 0);
    ASSERT_GT(thread, 0);
    const std::vector<std::uint8_t> block(0xF0, 0);
    ASSERT_EQ(console_->start_thread(thread, static_cast<std::uint32_t>(block.size()), block.data()), 0);
    console_->run_for(1'000'000);

    const auto info = console_->scheduler().info(thread);
    const auto faults = modules().faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"tight\""));
    EXPECT_THAT(faults[0], HasSubstr("overflowed its stack"));
    std::ostringstream base;
    base << "[0x" << std::hex << info->stack_base << ", ";
    EXPECT_THAT(faults[0], HasSubstr(base.str()));
    // The store below the stack lands in free memory: that is reported too.
    console_->memory().check();
    const auto violations = console_->memory().take_violations();
    ASSERT_THAT(violations, Not(IsEmpty()));
    EXPECT_THAT(violations[0].what, HasSubstr("before block \"tight\""));
}

TEST_F(EmulatedModuleTest, StackUseOfTheModulesThreadsIsMeasured) {
    boot();
    show_picture(3, 48, 16, 64, [](int x, int y) { return static_cast<std::uint32_t>(x * y); });
    ASSERT_GT(modules().load(console_module()), 0);
    console_->controller().hold(1'500'000, 200'000, 0x2000);
    console_->run_until(3'000'000);
    ASSERT_TRUE(modules().stop());
    EXPECT_TRUE(std::filesystem::exists(card_path("PICTURE/Vantelor/frmbuf000.bmp")));

    const auto uses = modules().emulated()->stack_uses();
    const auto use_of = [&](const std::string& name) {
        const auto found = std::ranges::find(uses, name, &sim::prx::StackUse::name);
        EXPECT_NE(found, uses.end()) << name;
        return found != uses.end() ? *found : sim::prx::StackUse{};
    };
    const auto worker = use_of(zelk_plugin::kWorkerThreadName);
    EXPECT_EQ(worker.size, 0x800u);
    EXPECT_GT(worker.deepest, 0x100u);  // below the reserved area: the capture's frames
    EXPECT_LT(worker.deepest, worker.size);
    const auto writer = use_of("Zelk_writer");
    EXPECT_EQ(writer.size, 0x800u);
    EXPECT_GT(writer.deepest, 0x100u);  // the capture's frames
    EXPECT_LT(writer.deepest, writer.size);
    const auto start = use_of("SceModmgrStart");
    EXPECT_EQ(start.size, 0x1000u);
    EXPECT_GT(start.deepest, 0x100u);
    EXPECT_LT(start.deepest, start.size);
    EXPECT_GT(use_of("SceModmgrStop").deepest, 0u);
}

TEST_F(EmulatedModuleTest, SwitchingOffUnwindsThreadsBlockedInModuleCode) {
    boot();
    ASSERT_GT(modules().load(console_module()), 0);
    console_->run_until(1'200'000);  // the worker waits in sceKernelDelayThread, inside the emulator
    switch_console_off();
}

}  // namespace
}  // namespace zelk::test
