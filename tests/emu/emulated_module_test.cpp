// The console module's code on the emulated CPU: calls into it, what it sees
// of the kernel, and how a module that goes wrong is stopped and reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/prx/emulated_module.h"
#include "tests/emu/module_bytes.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::uint32_t kIllegalAddr = 0x800200D3;

class EmulatedModuleTest : public SimTest {
protected:
    void open_console() {
        boot();
        console_->open_module(console_module());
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
            console_->call_module_function(function, args);
            return 0;
        });
        console_->run_for(1'000'000);
    }
    std::vector<std::uint8_t> capture_with(ModuleBuild build, int format) {
        boot();
        show_picture(format, 40, 12, 64, [](int x, int y) { return static_cast<std::uint32_t>(0x9E3779B9u * (x + 41u * y)); });
        console_->open_module(module_file(build));
        const std::string path = "ms0:/shot.bmp";
        if (build == ModuleBuild::Console) {
            console_->emulated_module()->count_cached_video_stores(true);
            const std::uint32_t at = put_string(path);
            run_on_thread([&] {
                const std::uint32_t args[] = {at};
                console_->call_module_function("write_bmp", args);
            });
        } else {
            auto* write_bmp = console_->module_function<void(const char*)>("write_bmp");
            run_on_thread([&] { write_bmp(path.c_str()); });
        }
        EXPECT_THAT(console_->module_faults(), IsEmpty());
        return read_file(card_path("shot.bmp"));
    }
};

TEST_F(EmulatedModuleTest, DataIsReadThroughTheSymbolsOfTheLinkedImage) {
    open_console();
    EXPECT_STREQ(static_cast<const char*>(console_->module_symbol("g_save_dir")), "ms0:/PICTURE/Vantelor");
    std::uint32_t mask = 0;
    std::memcpy(&mask, console_->module_symbol("g_trigger_mask"), sizeof mask);
    EXPECT_EQ(mask, 0x2000u);
    EXPECT_THROW(console_->module_function<void(const char*)>("write_bmp"), std::logic_error);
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
    EXPECT_EQ(console_->emulated_module()->cached_video_stores(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelFormatTest, ::testing::Values(0, 1, 2, 3));

TEST_F(EmulatedModuleTest, AnUnmappedPathIsRefusedByTheKernel) {
    open_console();
    call_on_thread("write_bmp", 0x00000010);
    EXPECT_THAT(console_->module_faults(), IsEmpty());
    const auto opens = console_->trace().calls("sceIoOpen");
    ASSERT_THAT(opens, SizeIs(1));
    EXPECT_EQ(static_cast<std::uint32_t>(opens[0].result), kIllegalAddr);
}

TEST_F(EmulatedModuleTest, ABadReadStopsTheThreadWithAReport) {
    open_console();
    call_on_thread("save_screenshot", 0x00000010);  // the folder name is read by the module itself
    const auto faults = console_->module_faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"caller\""));
    EXPECT_THAT(faults[0], HasSubstr("invalid read"));
    EXPECT_THAT(faults[0], HasSubstr("0x10 "));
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
    ASSERT_GT(console_->load_module(card_path("seplugins/wrong_nid.prx")), 0) << console_->load_problem();
    console_->run_until(2'000'000);  // the worker reads the settings after a second

    const auto faults = console_->module_faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"Zelk_sreenshot\""));
    EXPECT_THAT(faults[0], HasSubstr("IoFileMgrForKernel NID 0x12345678"));
    EXPECT_THAT(faults[0], HasSubstr("not linked"));
}

TEST_F(EmulatedModuleTest, AStackOverflowStopsTheThreadWithAReport) {
    open_console();
    // write_bmp on a thread whose argument block leaves it 16 bytes of stack.
    const std::uint32_t entry = *console_->module_address("write_bmp");
    const std::int32_t thread = console_->create_thread(
        "tight", console_->emulated_module()->thread_body(entry, console_->emulated_module()->loaded().gp), 0x20,
        0x200, 0);
    ASSERT_GT(thread, 0);
    const std::vector<std::uint8_t> block(0xF0, 0);
    ASSERT_EQ(console_->start_thread(thread, static_cast<std::uint32_t>(block.size()), block.data()), 0);
    console_->run_for(1'000'000);

    const auto info = console_->scheduler().info(thread);
    const auto faults = console_->module_faults();
    ASSERT_THAT(faults, SizeIs(1));
    EXPECT_THAT(faults[0], HasSubstr("\"tight\""));
    EXPECT_THAT(faults[0], HasSubstr("overflowed its stack"));
    std::ostringstream base;
    base << "[0x" << std::hex << info->stack_base << ", ";
    EXPECT_THAT(faults[0], HasSubstr(base.str()));
}

TEST_F(EmulatedModuleTest, StackUseOfTheModulesThreadsIsMeasured) {
    boot();
    show_picture(3, 48, 16, 64, [](int x, int y) { return static_cast<std::uint32_t>(x * y); });
    ASSERT_GT(console_->load_module(console_module()), 0);
    console_->controller().hold(1'500'000, 200'000, 0x2000);
    console_->run_until(3'000'000);
    ASSERT_TRUE(console_->stop_module());
    EXPECT_TRUE(std::filesystem::exists(card_path("PICTURE/Vantelor/frmbuf000.bmp")));

    const auto uses = console_->emulated_module()->stack_uses();
    const auto use_of = [&](const std::string& name) {
        const auto found = std::ranges::find(uses, name, &sim::prx::StackUse::name);
        EXPECT_NE(found, uses.end()) << name;
        return found != uses.end() ? *found : sim::prx::StackUse{};
    };
    const auto worker = use_of("Zelk_sreenshot");
    EXPECT_EQ(worker.size, 0x800u);
    EXPECT_GT(worker.deepest, 0x100u);  // below the reserved area: the capture's frames
    EXPECT_LT(worker.deepest, worker.size);
    const auto start = use_of("SceModmgrStart");
    EXPECT_EQ(start.size, 0x1000u);
    EXPECT_GT(start.deepest, 0x100u);
    EXPECT_LT(start.deepest, start.size);
    EXPECT_GT(use_of("SceModmgrStop").deepest, 0u);
}

TEST_F(EmulatedModuleTest, SwitchingOffUnwindsThreadsBlockedInModuleCode) {
    boot();
    ASSERT_GT(console_->load_module(console_module()), 0);
    console_->run_until(1'200'000);  // the worker waits in sceKernelDelayThread, inside the emulator
    console_.reset();
}

}  // namespace
}  // namespace zelk::test
