// The simulated console's models other than threads and the card: memory,
// the formatter, display timing, the controller, I/O timing, faults, trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "common/hex.h"
#include "kernel/kernel.h"

#include "sim/errors.h"
#include "sim/sysclib.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

TEST(MemoryTest, PartitionGivesGranularBlocksFromTheLowEnd) {
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    const std::uint32_t base = memory.settings().kernel_partition_base;
    const std::int32_t first = memory.allocate(1, "th", 0, 1, 0);
    const std::int32_t second = memory.allocate(1, "block", 0, 0x101, 0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(memory.block_head(first), base);
    EXPECT_EQ(memory.block_head(second), base + 0x100);
    const std::int32_t high = memory.allocate(1, "top", 1, 0x200, 0);
    EXPECT_EQ(memory.block_head(high), base + memory.settings().kernel_partition_bytes - 0x200);

    EXPECT_EQ(memory.free(first), 0);
    EXPECT_EQ(memory.free(first), sim::err::kUnknownUid);
    EXPECT_EQ(memory.block_head(first), 0u);
    // The freed range is the lowest free one again.
    EXPECT_EQ(memory.block_head(memory.allocate(1, "again", 0, 0x80, 0)), base);
}

TEST(MemoryTest, AllocationErrors) {
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    EXPECT_EQ(memory.allocate(1, "x", 5, 16, 0), sim::err::kIllegalMemblockType);
    EXPECT_EQ(memory.allocate(9, "x", 0, 16, 0), sim::err::kIllegalPartition);
    EXPECT_EQ(memory.allocate(1, nullptr, 0, 16, 0), sim::err::kError);
    EXPECT_EQ(memory.allocate(1, "x", 0, 0, 0), sim::err::kMemblockAllocFailed);
    EXPECT_GT(memory.allocate(1, "all", 0, memory.settings().kernel_partition_bytes, 0), 0);
    EXPECT_EQ(memory.allocate(1, "more", 0, 16, 0), sim::err::kMemblockAllocFailed);
}

// A stray write by desktop-built code. Under AddressSanitizer the poisoned
// bytes would stop the program first; the poison's own check is what is shown here.
void stray_write(sim::Memory& memory, std::uint32_t address, std::uint32_t bytes) {
    std::uint8_t* at = memory.host(address, bytes);
    ASSERT_NE(at, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
    std::memset(at, 0x5A, bytes);
}

// Writes into memory no block owns: what the report says, and when it is made.
struct StrayWrite {
    const char* case_name;
    std::uint32_t asked;        // the block's size
    std::int32_t from;          // where the write starts, from the block's head
    std::uint32_t bytes;
    enum { Never, BeforeTheWrite, AfterTheWrite } freed;
    bool handed_out_again;      // the block's range is taken again before the end of the run
    const char* report;         // empty: none; {frame} stands for the block's name, id and owner
};

constexpr std::uint32_t kCopyRowBytes = 480 * 4;
constexpr std::uint32_t kFrameBytes = kCopyRowBytes * 272;
constexpr std::uint32_t kFileRowBytes = 480 * 3;

const StrayWrite kStrayWrites[] = {
    {"the row buffer behind a frame block one copy row short", kFrameBytes + kFileRowBytes - kCopyRowBytes,
     kFrameBytes, kFileRowBytes, StrayWrite::Never, false,
     "write into free memory after {frame} at 0x88080800, found at the end of the run"},
    {"one byte past the size asked", 0x101, 0x101, 1, StrayWrite::AfterTheWrite, false,
     "write into the guard past the end of {frame} (0x101 bytes asked at 0x88001000) "
     "at 0x88001101, found when the block was freed"},
    {"a word before the start", 0x100, -4, 4, StrayWrite::Never, false,
     "write into free memory before {frame} at 0x88000ffc, found at the end of the run"},
    {"a word into the block once freed", 0x100, 0x10, 4, StrayWrite::BeforeTheWrite, true,
     "write into freed {frame} at 0x88001010, found when the memory was handed out again "
     "as \"again\""},
    {"every byte of the block", 0x100, 0, 0x100, StrayWrite::AfterTheWrite, true, ""},
};

class StrayWriteTest : public ::testing::TestWithParam<StrayWrite> {};

TEST_P(StrayWriteTest, IsReportedWithItsBlock) {
    const StrayWrite& row = GetParam();
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    const std::uint32_t at = memory.settings().kernel_partition_base + 0x1000;
    const std::int32_t block = memory.allocate(1, "frame", psp::kAllocAt, row.asked, at, 7);
    ASSERT_EQ(memory.block_head(block), at);
    if (row.freed == StrayWrite::BeforeTheWrite) {
        ASSERT_EQ(memory.free(block), 0);
    }
    stray_write(memory, static_cast<std::uint32_t>(at + row.from), row.bytes);
    if (row.freed == StrayWrite::AfterTheWrite) {
        ASSERT_EQ(memory.free(block), 0);
    }
    if (row.handed_out_again) {
        ASSERT_GT(memory.allocate(1, "again", psp::kAllocAt, row.asked, at), 0);
    }
    const auto& violations = memory.check();
    if (*row.report == '\0') {
        EXPECT_TRUE(violations.empty()) << violations.front().what;
        return;
    }
    std::string report = row.report;
    const std::string frame = "block \"frame\" (id " + common::hex(static_cast<std::uint32_t>(block)) + ", owner 0x7)";
    report.replace(report.find("{frame}"), 7, frame);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].what, report);
    EXPECT_EQ(violations[0].block, report.starts_with("write into free memory") ? "" : "frame");
    EXPECT_EQ(violations[0].address, static_cast<std::uint32_t>(std::int64_t{at} + row.from));
    EXPECT_EQ(violations[0].thread, 0);  // the poison does not say who
}

INSTANTIATE_TEST_SUITE_P(MemoryTest, StrayWriteTest, ::testing::ValuesIn(kStrayWrites),
                         [](const auto& param_info) {
                             std::string name = param_info.param.case_name;
                             std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// A store through a block's own pointer that leaves it, where the console
// packs live blocks on both sides: it lands in the block's guard, never in
// the neighbour, and freeing the block reports it with the block's name.
struct LeavingStore {
    const char* case_name;
    std::int32_t from;  // from the block's head, through its pointer
    const char* report;
};

const LeavingStore kLeavingStores[] = {
    {"a word below the start", -4,
     "write into the guard before the start of {frame} (0x200 bytes asked at 0x88001000) at 0x88000ffc, "
     "found when the block was freed"},
    {"a word past the end", 0x200,
     "write into the guard past the end of {frame} (0x200 bytes asked at 0x88001000) at 0x88001200, "
     "found when the block was freed"},
};

class LeavingStoreTest : public ::testing::TestWithParam<LeavingStore> {};

TEST_P(LeavingStoreTest, NeverReachesALiveNeighbour) {
    const LeavingStore& row = GetParam();
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    const std::uint32_t at = memory.settings().kernel_partition_base + 0x1000;
    ASSERT_GT(memory.allocate(1, "th", psp::kAllocAt, 0x100, at - 0x100, 7), 0);
    const std::int32_t frame = memory.allocate(1, "frame", psp::kAllocAt, 0x200, at, 7);
    ASSERT_GT(frame, 0);
    ASSERT_GT(memory.allocate(1, "next", psp::kAllocAt, 0x100, at + 0x200, 7), 0);

    std::uint8_t* const stray = memory.host(at, 0x200) + row.from;
    sim::sanitizer_unpoison(stray, 4);  // as the plugin's store would, past AddressSanitizer
    std::memset(stray, 0x5A, 4);
    for (const std::uint32_t neighbour : {at - 0x100, at + 0x200}) {
        const std::uint8_t* bytes = memory.host(neighbour, 0x100);
        EXPECT_TRUE(std::all_of(bytes, bytes + 0x100, [](std::uint8_t b) { return b == sim::Memory::kFill; }))
            << "the neighbour at " << common::hex(neighbour) << " was written";
    }
    ASSERT_EQ(memory.free(frame), 0);
    std::string report = row.report;
    report.replace(report.find("{frame}"), 7,
                   "block \"frame\" (id " + common::hex(static_cast<std::uint32_t>(frame)) + ", owner 0x7)");
    const auto violations = memory.take_violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].what, report);
    EXPECT_EQ(violations[0].block, "frame");
    EXPECT_EQ(violations[0].address, static_cast<std::uint32_t>(std::int64_t{at} + row.from));
}

INSTANTIATE_TEST_SUITE_P(MemoryTest, LeavingStoreTest, ::testing::ValuesIn(kLeavingStores),
                         [](const auto& param_info) {
                             std::string name = param_info.param.case_name;
                             std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// Under AddressSanitizer the same store stops the program where it is made.
TEST(MemoryDeathTest, AStoreBelowABlockStopsTheProgramUnderTheSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    const std::uint32_t at = memory.settings().kernel_partition_base + 0x1000;
    ASSERT_GT(memory.allocate(1, "th", psp::kAllocAt, 0x100, at - 0x100), 0);
    ASSERT_GT(memory.allocate(1, "frame", psp::kAllocAt, 0x200, at), 0);
    volatile std::uint8_t* const frame = memory.host(at, 0x200);
    EXPECT_DEATH(frame[-4] = 0x5A, "use-after-poison");
#else
    GTEST_SKIP() << "only AddressSanitizer stops a store as it is made; the poison finds it in every build "
                    "(LeavingStoreTest)";
#endif
}

// A block handed out holds the fill, in either layout, and reading it is no violation.
TEST(MemoryTest, AFreshBlockHoldsTheFillNotZeros) {
    for (const bool console_image : {false, true}) {
        sim::UidAllocator uids;
        sim::Memory memory(uids);
        if (console_image) {
            memory.lay_out_as_console_image();
        }
        const std::int32_t used = memory.allocate(1, "used", psp::kAllocLow, 0x300, 0);
        std::memset(memory.host(memory.block_head(used), 0x300), 0, 0x300);
        ASSERT_EQ(memory.free(used), 0);
        const std::int32_t fresh = memory.allocate(1, "fresh", psp::kAllocLow, 0x2F0, 0);
        const std::uint8_t* bytes = memory.host(memory.block_head(fresh), 0x2F0);
        EXPECT_TRUE(std::all_of(bytes, bytes + 0x2F0, [](std::uint8_t b) { return b == sim::Memory::kFill; }))
            << (console_image ? "console image" : "separate blocks");
        EXPECT_TRUE(memory.check().empty()) << memory.check().front().what;
    }
}

TEST(MemoryTest, ConsoleAddressesTranslateInOnePlace) {
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    std::uint8_t* vram = memory.vram();
    for (std::uint32_t view : {0x0400'0000u, 0x4400'0000u, 0x8400'0000u, 0xA400'0000u, 0x0420'0000u}) {
        EXPECT_EQ(memory.host(view + 0x10), vram + 0x10) << std::hex << view;
    }
    EXPECT_EQ(memory.host(0x0400'0000u + memory.vram_bytes() - 2, 4), nullptr);  // runs off the end
    EXPECT_EQ(memory.host(0x0880'0000u), nullptr);                                 // not mapped here
    EXPECT_EQ(memory.console_address(vram + 5), 0x0400'0005u);
    EXPECT_EQ(memory.host(0xA800'0000u), memory.kernel_ram());
}

TEST(SysclibTest, FormatsAsTheKernelDoes) {
    struct Case {
        const char* format;
        std::vector<std::uint32_t> words;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"%s/frmbuf%03d.bmp", {7}, "ms0:/PICTURE", "ms0:/PICTURE/frmbuf007.bmp"},
        {"%03d", {1000}, nullptr, "1000"},
        {"%d|%5d|%-5d|%x|%X|%#x|%u", {static_cast<std::uint32_t>(-42), 7, 7, 255, 255, 255, 0xFFFFFFFFu}, nullptr,
         "-42|    7|7    |ff|FF|0xff|4294967295"},
        {"%f and %% and %.2s", {}, "abc", "f and % and ab"},
        {"%s", {}, nullptr, "(null)"},
    };
    for (const Case& c : cases) {
        std::size_t next = 0;
        const std::string out = sim::kernel_format(
            c.format, [&] { return c.words.at(next++); }, [&] { return c.text; });
        EXPECT_EQ(out, c.expected) << c.format;
    }
}

TEST(DisplayTest, VerticalBlanksComeEvery1001Over60Milliseconds) {
    EXPECT_EQ(sim::Display::vblank_time(1), 16'683u);
    EXPECT_EQ(sim::Display::vblank_time(60), 1'001'000u);
    EXPECT_EQ(sim::Display::next_vblank_after(0), 16'683u);
    EXPECT_EQ(sim::Display::next_vblank_after(16'683), 33'366u);
}

TEST(ControllerTest, HoldSwitchHidesKeysFromTheKernelView) {
    sim::Controller pad;
    pad.hold(1000, 500, 0x2000 | 0x0100);
    pad.set_buttons(5000, 0x2000 | psp::kButtonHold | 0x0200'0000);
    EXPECT_EQ(pad.kernel_view(999), 0u);
    EXPECT_EQ(pad.kernel_view(1000), 0x2100u);
    EXPECT_EQ(pad.kernel_view(1500), 0u);
    EXPECT_EQ(pad.kernel_view(5000), psp::kButtonHold | 0x0200'0000u);
}

// Holds that overlap combine, whatever order they are given in.
TEST(ControllerTest, OverlappingHoldsOrTheirButtonsInEitherOrder) {
    struct Hold {
        sim::Micros start, duration;
        std::uint32_t buttons;
    };
    const Hold long_l{1000, 3000, psp::kButtonLTrigger};
    const Hold short_r{1500, 200, psp::kButtonRTrigger};
    const Hold circle_short{1000, 200, psp::kButtonCircle};
    const Hold circle_long{1100, 3000, psp::kButtonCircle};
    for (const auto& [first, second] : {std::pair{long_l, short_r}, std::pair{short_r, long_l},
                                        std::pair{circle_short, circle_long}, std::pair{circle_long, circle_short}}) {
        sim::Controller pad;
        pad.set_buttons(0, psp::kButtonSelect);
        pad.hold(first.start, first.duration, first.buttons);
        pad.hold(second.start, second.duration, second.buttons);
        for (const sim::Micros at : {999u, 1000u, 1100u, 1499u, 1500u, 1699u, 1700u, 3999u, 4000u, 4099u, 4100u}) {
            std::uint32_t want = psp::kButtonSelect;
            for (const Hold& hold : {first, second}) {
                if (at >= hold.start && at < hold.start + hold.duration) {
                    want |= hold.buttons;
                }
            }
            EXPECT_EQ(pad.raw(at), want) << "at " << at;
        }
    }
}

class ConsoleTest : public SimTest {};

TEST_F(ConsoleTest, CardCallsBlockTheirThreadForTheModelledTimeWhileOthersRun) {
    sim::ConsoleSettings settings = default_settings();
    settings.io = sim::IoTiming{1000, 1'000'000, 500'000};
    boot(settings);
    std::vector<sim::Micros> ticks;
    console_->spawn("ticker", 0x30, [&] {
        for (int i = 0; i < 5; ++i) {
            console_->delay_thread(1000);
            ticks.push_back(console_->now());
        }
        return 0;
    });
    sim::Micros written_at = 0;
    run_on_thread([&] {
        const int fd = console_->io_open("ms0:/f.bin", 0x602, 0777);  // 1 ms
        const std::vector<std::uint8_t> data(1000, 0xAB);
        EXPECT_EQ(console_->io_write(fd, data.data(), 1000), 1000);  // 1 ms + 2 ms
        written_at = console_->now();
        console_->io_close(fd);
    });
    EXPECT_EQ(written_at, 4000u);
    EXPECT_EQ(ticks, (std::vector<sim::Micros>{1000, 2000, 3000, 4000, 5000}));
    EXPECT_EQ(read_file(card_path("f.bin")), std::vector<std::uint8_t>(1000, 0xAB));
}

TEST_F(ConsoleTest, FaultPlanFailsTheNthCallOnceOrFromThenOn) {
    boot();
    sim::FaultPlan& faults = console_->faults();
    const auto once = faults.fail_call("sceKernelAllocPartitionMemory", 2, sim::err::kMemblockAllocFailed);
    const auto persistent = faults.fail_call("sceIoMkdir", 2, sim::err::kIo, true);
    const auto too_late = faults.fail_call("sceIoMkdir", 4, sim::err::kIo);
    const auto other_thread = faults.fail_call("sceKernelAllocPartitionMemory", 1, sim::err::kError, false, 1);
    std::vector<int> allocations;
    std::vector<int> mkdirs;
    run_on_thread([&] {
        for (int i = 0; i < 3; ++i) {
            allocations.push_back(console_->alloc_partition_memory(1, "b", 0, 16, 0) > 0 ? 1 : 0);
            mkdirs.push_back(console_->io_mkdir(("ms0:/d" + std::to_string(i)).c_str(), 0777));
        }
    });
    EXPECT_EQ(allocations, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(mkdirs, (std::vector<int>{0, sim::err::kIo, sim::err::kIo}));
    EXPECT_TRUE(std::filesystem::exists(card_path("d0")));
    EXPECT_FALSE(std::filesystem::exists(card_path("d1")));

    // Each planned failure tells how often it fired and which call it hit first.
    EXPECT_EQ(faults.failure(once).hits, 1);
    ASSERT_TRUE(faults.failure(once).first_hit);
    EXPECT_EQ(faults.failure(once).first_hit->result, sim::err::kMemblockAllocFailed);
    EXPECT_EQ(faults.failure(once).first_hit->number, console_->trace().calls("sceKernelAllocPartitionMemory")[1].number);
    EXPECT_EQ(faults.failure(persistent).hits, 2);
    ASSERT_TRUE(faults.failure(persistent).first_hit);
    EXPECT_EQ(faults.failure(persistent).first_hit->path, "ms0:/d1");
    EXPECT_EQ(faults.failure(too_late).hits, 0);
    EXPECT_FALSE(faults.failure(too_late).first_hit);
    EXPECT_EQ(faults.failure(other_thread).hits, 0);
}

// A misspelt service would never fire: the plan and the trace refuse it when
// it is named, and the plan stays as it was.
TEST_F(ConsoleTest, AServiceNoKernelHasIsRefusedWhereItIsNamed) {
    boot();
    sim::FaultPlan& faults = console_->faults();
    EXPECT_THROW(faults.fail_call("sceIoOpn", 1, sim::err::kIo), std::invalid_argument);
    EXPECT_THROW(faults.stall_call("sceIoread", 1), std::invalid_argument);
    EXPECT_THROW((void)console_->trace().count("sceIoWrites"), std::invalid_argument);
    const auto planned = faults.fail_call("sceIoMkdir", 1, sim::err::kIo);
    EXPECT_EQ(planned, 0u);
    EXPECT_EQ(faults.failure(planned).service, sim::Service::sceIoMkdir);
}

TEST_F(ConsoleTest, DisarmedFailuresStopFiringAndKeepTheirCounts) {
    boot();
    const auto planned = console_->faults().fail_call("sceKernelDelayThread", 1, sim::err::kError, true);
    std::vector<int> results;
    run_on_thread([&] {
        results.push_back(console_->delay_thread(10));
        console_->faults().disarm();
        results.push_back(console_->delay_thread(10));
    });
    EXPECT_EQ(results, (std::vector<int>{sim::err::kError, 0}));
    EXPECT_EQ(console_->faults().failure(planned).hits, 1);
}

TEST_F(ConsoleTest, PullingTheCardAtAMomentKillsOpenFiles) {
    boot();
    console_->faults().pull_card_at(10'000);
    std::vector<int> results;
    run_on_thread([&] {
        const int fd = console_->io_open("ms0:/f.bin", 0x602, 0777);
        results.push_back(console_->io_write(fd, "ab", 2));
        console_->delay_thread(20'000);
        results.push_back(console_->io_write(fd, "cd", 2));
        results.push_back(console_->io_close(fd));
        results.push_back(console_->io_open("ms0:/g.bin", 0x602, 0777));
    });
    const int no_medium = console_->settings().memstick.no_medium_error;
    EXPECT_EQ(results, (std::vector<int>{2, no_medium, no_medium, no_medium}));
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
}

TEST_F(ConsoleTest, TheCardIsPulledAtItsTimeWithoutAnyCardCall) {
    boot();
    console_->faults().pull_card_at(10'000);
    console_->run_until(9'999);
    EXPECT_TRUE(console_->memstick().inserted());
    console_->run_until(10'000);
    EXPECT_FALSE(console_->memstick().inserted());
}

// The card's planned faults count the calls they made fail, as call faults
// do, so a sweep over bytes or writes knows when it has passed the last call.
struct CardFaultCase {
    const char* name;
    std::function<void(sim::FaultPlan&)> plan;
    bool filled;
    bool pulled;
    int hits;                 // of the fault that happened
    int first_hit_write = 0;  // the write it refused first, 1-based (0: none)
};

class CardFaultHitsTest : public SimTest, public ::testing::WithParamInterface<CardFaultCase> {};

TEST_P(CardFaultHitsTest, CountTheCallsTheCardRefused) {
    const CardFaultCase& c = GetParam();
    boot();
    c.plan(console_->faults());
    // Three writes of 2 bytes and a close, then nothing touches the card.
    run_on_thread([&] {
        const int fd = console_->io_open("ms0:/f.bin", 0x602, 0777);
        for (int i = 0; i < 3; ++i) {
            console_->io_write(fd, "ab", 2);
        }
        console_->io_close(fd);
    });
    console_->run_until(1'000'000);
    const sim::FaultPlan& faults = console_->faults();
    EXPECT_EQ(faults.card_fill().happened, c.filled);
    EXPECT_EQ(faults.card_pull().happened, c.pulled);
    const sim::PlannedCardFault& fault = c.filled ? faults.card_fill() : faults.card_pull();
    const sim::PlannedCardFault& other = c.filled ? faults.card_pull() : faults.card_fill();
    EXPECT_EQ(fault.hits, c.hits);
    EXPECT_EQ(other.hits, 0);
    if (c.first_hit_write == 0) {
        EXPECT_FALSE(fault.first_hit);
        return;
    }
    ASSERT_TRUE(fault.first_hit);
    const auto writes = console_->trace().calls("sceIoWrite");
    EXPECT_EQ(fault.first_hit->number, writes.at(static_cast<std::size_t>(c.first_hit_write - 1)).number);
    const auto& card = console_->settings().memstick;
    EXPECT_EQ(fault.first_hit->result, c.filled ? card.card_full_error : card.no_medium_error);
}

INSTANTIATE_TEST_SUITE_P(
    Card, CardFaultHitsTest,
    ::testing::Values(
        // Room for 3 bytes: the second write stores one of its two and fails, so does the third.
        CardFaultCase{"FullInTheSecondWrite", [](sim::FaultPlan& f) { f.fill_card_after(3); }, true, false, 2, 2},
        CardFaultCase{"RoomForEveryByte", [](sim::FaultPlan& f) { f.fill_card_after(6); }, true, false, 0},
        // The third write and the close find no card.
        CardFaultCase{"PulledAtTheThirdWrite", [](sim::FaultPlan& f) { f.pull_card_at_write(3); }, false, true, 2, 3},
        CardFaultCase{"PulledAfterTheLastCall", [](sim::FaultPlan& f) { f.pull_card_at(500'000); }, false, true, 0},
        CardFaultCase{"PulledAtAWriteNeverMade", [](sim::FaultPlan& f) { f.pull_card_at_write(4); }, false, false,
                      0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A failing call on a capture's file is named with the running card's own
// error results, not the default ones.
TEST_F(ConsoleTest, CaptureFailuresAreNamedWithTheRunningCardsResults) {
    sim::ConsoleSettings settings = default_settings();
    settings.memstick.card_full_error = sim::err::kIo;
    boot(settings);
    console_->faults().fill_card_after(1);
    run_on_thread([&] {
        const int fd = console_->io_open("ms0:/f.bin", 0x602, 0777);
        console_->io_write(fd, "ab", 2);
        console_->io_close(fd);
    });
    const auto& captures = capture_log().captures();
    ASSERT_EQ(captures.size(), 1u);
    ASSERT_TRUE(captures[0].failure);
    EXPECT_EQ(captures[0].failure->service, sim::Service::sceIoWrite);
    EXPECT_EQ(captures[0].failure->result, sim::err::kIo);
    EXPECT_EQ(captures[0].failure->refusal, harness::CardRefusal::Full);
    EXPECT_EQ(console_->faults().card_fill().hits, 1);
}

// Files created and captures, followed by the capture log while the trace keeps all, some or none of its entries.
class TraceQueryTest : public SimTest, public ::testing::WithParamInterface<std::optional<std::size_t>> {};

TEST_P(TraceQueryTest, KnowsFilesCreatedAndCapturesHoweverManyEntriesItKeeps) {
    boot();
    if (GetParam()) {
        console_->trace().keep_latest(*GetParam());
    }
    const std::int32_t game = console_->spawn("game", 0x30, [this] { return console_->delay_thread(1'000'000); });
    sim::Micros frozen_at = 0;
    sim::Micros thawed_at = 0;
    std::int32_t frozen_fd = 0;
    run_on_thread([&] {
        const int plain = console_->io_open("ms0:/plain.bmp", 0x602, 0777);
        console_->io_close(plain);
        console_->delay_thread(1000);
        frozen_at = console_->now();
        console_->suspend_thread(game);
        frozen_fd = console_->io_open("ms0:/frozen.bmp", 0x602, 0777);
        console_->io_open("ms0:/plain.bmp", 0x1, 0777);  // read only: not a file created
        console_->delay_thread(1000);
        thawed_at = console_->now();
        console_->resume_thread(game);
    });
    const sim::Trace& trace = console_->trace();
    EXPECT_EQ(trace.count("sceIoOpen"), 3u);
    EXPECT_EQ(trace.count("sceIoClose"), 1u);
    EXPECT_EQ(trace.count("sceIoRemove"), 0u);
    if (GetParam()) {
        EXPECT_LE(trace.entries().size(), 2 * *GetParam());
    }

    const auto& files = capture_log().captures();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "ms0:/plain.bmp");
    EXPECT_EQ(files[0].closed_at, sim::Micros{500});
    EXPECT_EQ(files[1].path, "ms0:/frozen.bmp");
    EXPECT_EQ(files[1].fd, frozen_fd);
    EXPECT_FALSE(files[1].closed_at);

    const auto& captures = capture_log().captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].frozen_since, captures[0].time);
    EXPECT_EQ(captures[0].thawed_at, captures[0].time);
    EXPECT_EQ(captures[1].path, "ms0:/frozen.bmp");
    EXPECT_EQ(captures[1].frozen_since, frozen_at);
    EXPECT_EQ(captures[1].thawed_at, thawed_at);
}

INSTANTIATE_TEST_SUITE_P(Kept, TraceQueryTest,
                         ::testing::Values(std::nullopt, std::optional<std::size_t>(0), std::optional<std::size_t>(1)),
                         [](const auto& param_info) {
                             return param_info.param ? "Latest" + std::to_string(*param_info.param) : std::string("All");
                         });

TEST_F(ConsoleTest, TraceRecordsThreadServiceArgumentsResultAndTime) {
    boot();
    run_on_thread([&] {
        console_->delay_thread(250);
        console_->io_mkdir("ms0:/PICTURE", 0777);
    });
    const auto calls = console_->trace().calls("sceIoMkdir");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread_name, "test");
    EXPECT_EQ(calls[0].path, "ms0:/PICTURE");
    EXPECT_EQ(calls[0].args_text(), "\"ms0:/PICTURE\", 0777");
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].time, 250u);
}

TEST_F(ConsoleTest, EveryBootOpensTheModuleWithItsInitialData) {
    for (int boot_number = 0; boot_number < 2; ++boot_number) {
        boot_with_plugin_opened();
        auto* mask = static_cast<std::uint32_t*>(modules().symbol("g_trigger_mask"));
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(*mask, 0x2000u) << "boot " << boot_number;
        *mask = 0x1234;
    }
}

}  // namespace
}  // namespace zelk::test
