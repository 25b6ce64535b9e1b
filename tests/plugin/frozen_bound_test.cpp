// How long a capture may keep the game frozen, whatever the card does; what a
// capture called off leaves (the screen put back before the thaw, the game's
// memory untouched after it, the picture finished from the frame's copy); and
// what the stop routine reports while a thread of the module may still run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "contract/bmp_layout.h"
#include "contract/plugin_facts.h"
#include "kernel/kernel.h"
#include "sim/errors.h"
#include "sim/module_host.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

constexpr sim::Micros kFrozenLimit = zelk_plugin::kFrozenLimitUs;
// How long a capture whose file cannot be created keeps the game.
constexpr sim::Micros kEarlyThawLimit = 300'000;
constexpr sim::Micros kHoldAt = 1'500'000;

class FrozenBoundTest : public PluginTest {
protected:
    // Boots a card that writes `write_bytes_per_second` (and a kernel
    // partition of `kernel_bytes`, when given), starts the plugin and the
    // game, and holds the trigger once.
    void capture_on_card(std::uint64_t write_bytes_per_second, sim::Micros run_until,
                         std::uint32_t kernel_bytes = 0) {
        boot_card({}, [&](sim::ConsoleSettings& settings) {
            settings.io.write_bytes_per_second = write_bytes_per_second;
            if (kernel_bytes != 0) {
                settings.memory.kernel_partition_bytes = kernel_bytes;
            }
        });
        start_plugin();
        start_game(settings_);
        watch_the_capture();
        console_->controller().hold(kHoldAt, 100'000, kCircle);
        console_->run_until(run_until);
    }

    // Notes the frame the writer copies (the one on screen when it asks the
    // display for it) and the screen when the worker begins the thaw (its
    // last request for its own id).
    // `also` sees every call too.
    void watch_the_capture(const std::function<void(const sim::TraceEntry&)>& also = {}) {
        console_->observe_calls([this, also](const sim::TraceEntry& call) {
            if (call.service == sim::Service::get_frame_buffer && call.thread == writer()) {
                frame_copied_ = game_->frames_drawn();
            } else if (call.service == sim::Service::sceKernelGetThreadId && call.thread == worker()) {
                frame_at_thaw_ = game_->frames_drawn();
                screen_at_thaw_ = screen_words(*console_, settings_);
                card_waiters_at_thaw_ = console_->card_waiters();
            }
            if (also) {
                also(call);
            }
        });
    }

    // Every thread the worker suspended was resumed by it exactly once, each
    // within `limit` of the first suspend; the game's threads are running;
    // the screen showed the frozen frame again when the thaw began.
    void expect_game_thawed_in_time(sim::Micros limit = kFrozenLimit) {
        const auto suspends = worker_calls("sceKernelSuspendThread");
        const auto resumes = worker_calls("sceKernelResumeThread");
        ASSERT_FALSE(suspends.empty());
        std::map<std::uint32_t, int> suspended;
        std::map<std::uint32_t, int> resumed;
        for (const auto& call : suspends) {
            suspended[call.word(0)] += call.result >= 0 ? 1 : 0;
        }
        for (const auto& call : resumes) {
            ++resumed[call.word(0)];
            EXPECT_LE(call.time - suspends.front().time, limit) << "thread " << call.word(0);
        }
        EXPECT_EQ(resumed, suspended);
        // Nothing else ever resumes a thread.
        EXPECT_EQ(console_->trace().calls("sceKernelResumeThread").size(), resumes.size());
        for (const std::int32_t thread : {game_->render_thread(), game_->logic_thread()}) {
            EXPECT_TRUE(suspended.contains(static_cast<std::uint32_t>(thread)));
            EXPECT_FALSE(console_->scheduler().info(thread)->suspended);
            EXPECT_TRUE(console_->scheduler().ran_between(thread, resumes.back().time, console_->now()));
        }
        EXPECT_TRUE(screen_at_thaw_ == frame_words(settings_, frame_at_thaw_)) << "inverted rows left at the thaw";
        // ... and the game found its frame as it had drawn it whenever it ran.
        EXPECT_EQ(game_->frames_overwritten(), 0u) << "first at " << game_->first_overwritten_at() << " us";
    }

    harness::GameSettings settings_;
    std::uint64_t frame_copied_ = 0;
    std::uint64_t frame_at_thaw_ = 0;
    std::vector<std::uint32_t> screen_at_thaw_;
    std::vector<std::int32_t> card_waiters_at_thaw_;
};

struct CardCase {
    const char* name;
    std::uint64_t write_bytes_per_second;  // a full 480x272 capture is 391,734 bytes
    std::uint32_t kernel_bytes;            // the kernel partition (0: the console's)
    bool saved;
};

class SlowCardTest : public FrozenBoundTest, public ::testing::WithParamInterface<CardCase> {};

// A card slow enough to keep the game frozen past the limit has its capture
// called off: the game runs again in time, and the writer finishes the file
// from its copy of the frame. Without room for the copy, the capture leaves
// no picture that may mix frames. One just under the limit gives the shown
// frame without a call-off.
TEST_P(SlowCardTest, TheGameRunsAgainWithinTheLimitAndTheCardHoldsOnlyWholeFrames) {
    const CardCase& c = GetParam();
    capture_on_card(c.write_bytes_per_second, 7'000'000, c.kernel_bytes);
    expect_game_thawed_in_time();

    const auto shots = shots_on(card_.path());
    if (!c.saved) {
        EXPECT_TRUE(shots.empty());
        // The file was created, then removed once the capture was called off.
        ASSERT_EQ(capture_log().captures().size(), 1u);
        EXPECT_EQ(console_->trace().count("sceIoRemove"), 1u);
    } else {
        ASSERT_EQ(shots.size(), 1u);
        ASSERT_TRUE(shots[0].complete);
        EXPECT_TRUE(shots[0].rows() == harness::Game::bmp_rows(settings_, frame_copied_));
    }
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    for (const auto& [address, block] : console_->memory().blocks()) {
        EXPECT_NE(block.name, "frame") << "the frame block was not given back";
    }
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
}

// 256 KiB of kernel partition hold the threads' stacks, not a 480x272 frame.
INSTANTIATE_TEST_SUITE_P(Cards, SlowCardTest,
                         ::testing::Values(CardCase{"UnderTheLimit", 250'000, 0, true},
                                           CardCase{"PastTheLimit", 100'000, 0, true},
                                           CardCase{"PastTheLimitWithoutRoomForTheFrame", 100'000, 0x4'0000, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What a capture leaves on the card.
enum class Left {
    Nothing,
    Frame,  // the frame the writer copied
    // Part of that frame: a call that never returns keeps the file open, and
    // nothing can remove it.
    PartOfTheFrame,
};

struct StallCase {
    const char* name;
    const char* service;  // the writer's card call that stalls
    int nth;              // which of the writer's calls of it
    sim::Micros duration;
    Left left;
    sim::Micros frozen_at_most;
};

class WriterStallTest : public FrozenBoundTest, public ::testing::WithParamInterface<StallCase> {};

// A card call of the capture that stalls past the limit has the capture
// called off, one that holds up the file's creation lets the game go early;
// the writer finishes the file from its copy once the call returns.
TEST_P(WriterStallTest, TheGameRunsAgainWithinTheLimit) {
    const StallCase& c = GetParam();
    boot_card();
    start_plugin();
    start_game(settings_);
    console_->faults().stall_call(c.service, c.nth, c.duration, *writer());
    watch_the_capture();
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 6'000'000);
    expect_game_thawed_in_time(c.frozen_at_most);

    const auto shots = shots_on(card_.path());
    const auto frame = harness::Game::bmp_rows(settings_, frame_copied_);
    switch (c.left) {
    case Left::Nothing: EXPECT_TRUE(shots.empty()); break;
    case Left::Frame:
        ASSERT_EQ(shots.size(), 1u);
        ASSERT_TRUE(shots[0].complete);
        EXPECT_TRUE(shots[0].rows() == frame);
        break;
    case Left::PartOfTheFrame: {
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_FALSE(shots[0].complete);
        const auto rows = shots[0].rows();
        ASSERT_LT(rows.size(), frame.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), frame.begin()));
        break;
    }
    }
    const bool stuck = c.duration == sim::kNever;
    EXPECT_EQ(console_->scheduler().info(*writer())->state != sim::ThreadState::Dormant, stuck);
    // While the writer is stuck the trigger starts no other capture: one freeze only.
    console_->controller().hold(console_->now() + 100'000, 300'000, kCircle);
    console_->run_for(1'000'000);
    EXPECT_EQ(worker_calls("sceKernelAllocPartitionMemory").size(), stuck ? 1u : 2u);
    ASSERT_TRUE(modules().stop());
    // The module stays loaded while the writer is stuck in its card call.
    EXPECT_EQ(modules().stop_result(), stuck ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, WriterStallTest,
    ::testing::Values(StallCase{"OpenForEver", "sceIoOpen", 1, sim::kNever, Left::Nothing, kEarlyThawLimit},
                      StallCase{"OpenForOneSecond", "sceIoOpen", 1, 1'000'000, Left::Frame, kEarlyThawLimit},
                      // The sixth of the file's twelve pieces.
                      StallCase{"PieceWriteForEver", "sceIoWrite", 6, sim::kNever, Left::PartOfTheFrame, kFrozenLimit},
                      StallCase{"PieceWriteForFiveSeconds", "sceIoWrite", 6, 5'000'000, Left::Frame, kFrozenLimit},
                      StallCase{"PieceWriteForOneSecond", "sceIoWrite", 6, 1'000'000, Left::Frame, kFrozenLimit},
                      StallCase{"CloseForFiveSeconds", "sceIoClose", 1, 5'000'000, Left::Frame, kFrozenLimit},
                      StallCase{"CloseForOneSecond", "sceIoClose", 1, 1'000'000, Left::Frame, kFrozenLimit}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A stop that gives up waiting for a writer held up in a card call keeps the
// module loaded; the writer, once its call returns, finishes the file and
// gives its frame block back itself, so no kernel memory is left behind.
TEST_F(FrozenBoundTest, AWriterThatOutlastsTheStopGivesItsBlockBack) {
    boot_card();
    start_plugin();
    start_game(settings_);
    console_->faults().stall_call("sceIoWrite", 6, 8'000'000, *writer());
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 3'000'000);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);
    console_->run_until(kHoldAt + 15'000'000);
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    for (const auto& [address, block] : console_->memory().blocks()) {
        EXPECT_NE(block.name, "frame") << "at " << address;
    }
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(shots[0].complete);
}

// The worker held in a stalled card call (reading the settings, outside any
// freeze) keeps the module loaded when it is stopped.
// The frame block lies right above the freezer's thread list, and another
// block may follow it: on the console a store through the writer's pointer a
// word below the frame block, or just past its end, lands in them. On the
// desktop build it lands in the frame block's guard: the neighbours keep
// their bytes, every suspended thread is resumed, and the run reports both
// stores with the frame block.
TEST_F(FrozenBoundTest, AStoreLeavingTheFrameBlockSparesItsNeighboursAndIsReported) {
    boot_card();
    start_plugin();
    start_game(settings_);
    console_->faults().stall_call("sceIoWrite", 2, 200'000, *writer());
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 150'000);
    sim::Memory& memory = console_->memory();
    const auto frame = std::ranges::find_if(memory.blocks(), [](const auto& b) { return b.second.name == "frame"; });
    ASSERT_NE(frame, memory.blocks().end()) << "no capture under way";
    const sim::MemoryBlock block = frame->second;
    const std::int32_t next = memory.allocate(1, "next", psp::kAllocAt, 0x100, block.address + block.size);
    ASSERT_GT(next, 0);
    const auto word_at = [&memory](std::uint32_t address) {
        std::uint32_t word = 0;
        std::memcpy(&word, memory.host(address, 4), 4);
        return word;
    };
    const std::uint32_t below = word_at(block.address - 4);
    const std::uint32_t past = word_at(block.address + block.size);
    std::uint8_t* const head = memory.host(block.address, block.asked);
    for (const std::int64_t offset : {std::int64_t{-4}, std::int64_t{block.size}}) {
        sim::sanitizer_unpoison(head + offset, 4);  // as the writer's store would, past AddressSanitizer
        std::memset(head + offset, 0x5A, 4);
    }
    EXPECT_EQ(word_at(block.address - 4), below);
    EXPECT_EQ(word_at(block.address + block.size), past);
    console_->run_until(kHoldAt + 3'000'000);

    std::multiset<std::uint32_t> suspended;
    std::multiset<std::uint32_t> resumed;
    for (const auto& call : worker_calls("sceKernelSuspendThread")) {
        if (call.result >= 0) {
            suspended.insert(call.word(0));
        }
    }
    for (const auto& call : worker_calls("sceKernelResumeThread")) {
        resumed.insert(call.word(0));
    }
    EXPECT_FALSE(suspended.empty());
    EXPECT_EQ(resumed, suspended);
    const auto violations = memory.take_violations();
    ASSERT_EQ(violations.size(), 2u);
    for (const auto& [violation, where] : {std::pair{violations[0], "before the start"}, std::pair{violations[1], "past the end"}}) {
        EXPECT_EQ(violation.block, "frame");
        EXPECT_THAT(violation.what, ::testing::HasSubstr(std::string("write into the guard ") + where + " of block \"frame\""));
    }
    EXPECT_EQ(memory.free(next), 0);
}

TEST_F(FrozenBoundTest, StopFailsWhileTheWorkerIsStalledInACardCall) {
    boot_card();
    start_plugin();
    console_->faults().stall_call("sceIoOpen", 1, sim::kNever, *worker());
    console_->run_until(1'500'000);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);
    EXPECT_NE(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
}

// A game thread frozen inside its own card call keeps the card (the driver's
// lock): the capture cannot create its file while the game is frozen. The
// writer has the frame by then, so the game is let go early, the saver's call
// completes, and the writer saves the frozen frame after the thaw.
TEST_F(FrozenBoundTest, AGameFrozenInsideACardCallIsLetGoEarlyAndTheFrameSaved) {
    boot_card();
    ASSERT_TRUE(console_->settings().memstick.driver_lock);
    start_plugin();
    start_game(settings_);
    const std::int32_t saver = start_saving_thread(*console_);
    std::optional<std::int32_t> holder_while_frozen;
    watch_the_capture([&](const sim::TraceEntry& call) {
        // The freeze's last suspend is the saver's (it was started last).
        if (call.service == sim::Service::sceKernelSuspendThread && call.word(0) == static_cast<std::uint32_t>(saver)) {
            holder_while_frozen = console_->card_holder();
        }
    });
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 4'000'000);

    // The saver was caught inside a card call, and the writer queued behind it.
    EXPECT_EQ(holder_while_frozen, saver);
    EXPECT_EQ(card_waiters_at_thaw_, std::vector<std::int32_t>{*writer()});
    expect_game_thawed_in_time(kEarlyThawLimit);
    EXPECT_TRUE(worker_calls("sceKernelSuspendThread").size() == 3u);
    EXPECT_TRUE(console_->scheduler().ran_between(saver, worker_calls("sceKernelResumeThread").back().time,
                                                  console_->now()));
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_TRUE(shots[0].complete);
    EXPECT_TRUE(shots[0].rows() == harness::Game::bmp_rows(settings_, frame_copied_));
    // The game's own files are in the log too.
    const auto& captures = capture_log().captures();
    const auto capture = std::ranges::find_if(captures, [](const harness::Capture& c) { return c.path.ends_with(".bmp"); });
    ASSERT_NE(capture, captures.end());
    EXPECT_TRUE(capture->called_off);
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
}

struct CalledOffCase {
    const char* name;
    ModuleBuild build;
    int width;
    int height;
    // The writer's first write (its first piece, 43 rows of a 256x64 frame)
    // stalls this long (0: none).
    sim::Micros stall;
    // The emulated CPU's clock; a slow one makes the capture outlast the
    // limit in computation, and the worker cut in wherever its wait runs out.
    std::uint32_t clock_mhz;
};

class CalledOffCaptureTest : public FrozenBoundTest, public ::testing::WithParamInterface<CalledOffCase> {};

// The capture is called off at the limit with some of its rows inverted. The
// screen is whole again when the game may run on; the game then shows its
// next frame elsewhere and fills the old frame buffer with data of its own.
// The writer finishes the file from its copy of the frame and changes not one
// byte of that memory.
TEST_P(CalledOffCaptureTest, LeavesTheGamesMemoryAlone) {
    const CalledOffCase& c = GetParam();
    const auto bytes = static_cast<std::uint32_t>(c.width * c.height * 4);
    const harness::GameSettings still{3, c.width, c.height, c.width};
    constexpr std::uint32_t kNextFrame = 0x8'0000;  // where the game draws next, in video memory
    build_ = c.build;
    boot_card({}, [&](sim::ConsoleSettings& settings) {
        if (c.clock_mhz != 0) {
            settings.cpu.clock_mhz = c.clock_mhz;
            settings.cpu.charge_every_us = 20;
        }
    });
    show_still_picture(c.width, c.height);
    const auto before = screen_words(*console_, still);
    start_plugin();
    if (c.stall != 0) {
        console_->faults().stall_call("sceIoWrite", 1, c.stall, *writer());
    }
    std::vector<std::uint32_t> at_thaw;
    console_->observe_calls([&](const sim::TraceEntry& call) {
        if (call.service == sim::Service::sceKernelGetThreadId && call.thread == worker()) {
            at_thaw = screen_words(*console_, still);
        }
    });
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 3'000'000);

    // The worker's wait for the writer ran out; the writer is still at work, from the copy.
    const auto waits = worker_calls("sceKernelWaitThreadEnd");
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front().result, sim::err::kWaitTimeout);
    ASSERT_EQ(capture_log().captures().size(), 1u);
    ASSERT_FALSE(capture_log().captures()[0].closed_at);
    EXPECT_TRUE(at_thaw == before) << "the screen was not whole when the game could run again";
    if (c.clock_mhz != 0) {
        // The worker caught the writer inside a row and let it finish that row first.
        const auto delays = worker_calls("sceKernelDelayThread");
        EXPECT_TRUE(std::ranges::any_of(delays, [](const sim::TraceEntry& d) { return d.word(0) == 200; }));
    }

    show_picture(3, c.width, c.height, c.width, [](int x, int y) { return static_cast<std::uint32_t>(x * y); }, 0,
                 kNextFrame);
    std::uint8_t* old_frame = console_->memory().host(sim::kVramBase, bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        old_frame[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    console_->run_until(kHoldAt + 10'000'000);

    ASSERT_TRUE(capture_log().captures()[0].closed_at);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        ASSERT_EQ(old_frame[i], static_cast<std::uint8_t>(i * 13 + 7)) << "byte " << i << " of the old frame changed";
    }
    EXPECT_EQ(screen_pixel(5, 7), 35u);
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_TRUE(shots[0].complete);
    EXPECT_TRUE(shots[0].rows() == still_rows(c.width, c.height));
    EXPECT_THAT(modules().faults(), ::testing::IsEmpty());
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
    for (const auto& [address, block] : console_->memory().blocks()) {
        EXPECT_NE(block.name, "frame") << "the frame block was not given back";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, CalledOffCaptureTest,
    ::testing::Values(CalledOffCase{"PieceWriteStallsDesktop", ModuleBuild::Desktop, 256, 64, 6'000'000, 0},
                      CalledOffCase{"PieceWriteStallsConsole", ModuleBuild::Console, 256, 64, 6'000'000, 0},
                      // 1 MHz: the copy and the rows take several seconds of computation.
                      CalledOffCase{"CutInMidRowConsole", ModuleBuild::Console, 480, 272, 0, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------- a call-off in the last row

// A call-off in the capture's last row, with a fast card: the worker, having
// caught the writer inside the row, sleeps until the writer leaves the
// screen, and meanwhile the writer can write that row, close the file and
// end. The worker then restores the screen from the copy in the frame block,
// so the writer may give the block back only once the screen is taken back:
// a block given back earlier is read after it was freed, which the emulated
// CPU reports at once. The desktop build's code takes no virtual time, so
// its worker only ever finds the writer inside a card call and restores at
// once: the same call-off, reached without the wait, ends the same way.
class LastRowCallOffTest : public FrozenBoundTest, public ::testing::WithParamInterface<ModuleBuild> {
protected:
    // The file's first piece is full once the last row but one is converted
    // (54 + 23 * 1,440 bytes reach 32 KiB, 22 rows do not): the last row is
    // converted after the first piece's write and goes to the card with the
    // rest.
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 24;
    // How long before the worker's wait runs out the first piece's write
    // returns: the writer then moves the bytes past the piece to the staging
    // area's start and converts the last row, which takes it into the worker's
    // wake-up (the middle of the 35 to 70 µs that catch it inside the row).
    static constexpr sim::Micros kPieceWrittenBefore = 50;
    static constexpr sim::Micros kCardCallUs = 20;
    static constexpr std::uint64_t kCardBytesPerSecond = 1'000'000'000;

    // Boots a fast card, starts the plugin on a still picture, stalls the
    // writer's write of the first piece for `stall` and captures once.
    // The stall's record.
    sim::PlannedStall capture_with_stalled_row(sim::Micros stall) {
        build_ = GetParam();
        boot_card({}, [](sim::ConsoleSettings& settings) {
            settings.io.call_latency_us = kCardCallUs;
            settings.io.write_bytes_per_second = kCardBytesPerSecond;
            settings.cpu.charge_every_us = 5;
        });
        show_still_picture(kWidth, kHeight);
        before_ = screen_words(*console_, kStill);
        start_plugin();
        const auto stalled = console_->faults().stall_call("sceIoWrite", 1, stall, *writer());
        console_->observe_calls([this](const sim::TraceEntry& call) {
            if (call.service == sim::Service::sceKernelGetThreadId && call.thread == worker()) {
                at_thaw_ = screen_words(*console_, kStill);
            }
        });
        console_->controller().hold(kHoldAt, 100'000, kCircle);
        console_->run_until(kHoldAt + 4'000'000);
        return console_->faults().stall(stalled);
    }

    // When the worker's wait for the writer ran out: the end of its first
    // wait begun after `after`.
    sim::Micros wait_ran_out(sim::Micros after) const {
        for (const sim::TimeSpan& span : console_->scheduler().time_spans(after, console_->now())) {
            if (span.thread == *worker() && span.use == sim::TimeUse::Other && span.begin > after) {
                return span.end;
            }
        }
        ADD_FAILURE() << "the worker did not wait for the writer";
        return 0;
    }

    inline static const harness::GameSettings kStill{3, kWidth, kHeight, kWidth};
    std::vector<std::uint32_t> before_;
    std::vector<std::uint32_t> at_thaw_;
};

TEST_P(LastRowCallOffTest, TheFrameBlockOutlastsTheRestore) {
    // A first run finds when the stalled write begins and when the worker's
    // wait runs out; the same run again has the stall end so that the last
    // row's computation begins just before that moment.
    const sim::PlannedStall probe = capture_with_stalled_row(sim::kNever);
    ASSERT_EQ(probe.hits, 1);
    const sim::Micros ran_out = wait_ran_out(probe.stalled_at);
    const sim::Micros piece_write = kCardCallUs + zelk_bmp::kPieceBytes * 1'000'000 / kCardBytesPerSecond;
    ASSERT_GT(ran_out, probe.stalled_at + piece_write + kPieceWrittenBefore);
    const sim::Micros stall = ran_out - probe.stalled_at - piece_write - kPieceWrittenBefore;
    ASSERT_EQ(capture_with_stalled_row(stall).stalled_at, probe.stalled_at);
    ASSERT_EQ(wait_ran_out(probe.stalled_at), ran_out);

    std::vector<sim::TraceEntry> writer_closes;
    std::ranges::copy_if(console_->trace().calls("sceIoClose"), std::back_inserter(writer_closes),
                         [&](const sim::TraceEntry& call) { return call.thread == *writer(); });
    ASSERT_EQ(writer_closes.size(), 1u);
    if (build_ == ModuleBuild::Console) {
        // The edge: the worker caught the writer inside the last row, and the
        // writer wrote it and closed the file while the worker slept.
        const auto delays = worker_calls("sceKernelDelayThread");
        const auto poll = std::ranges::find_if(delays, [&](const sim::TraceEntry& d) {
            return d.word(0) == 200 && d.time >= ran_out;
        });
        ASSERT_NE(poll, delays.end()) << "the worker did not catch the writer inside a row";
        EXPECT_LT(writer_closes[0].time, poll->time + 200) << "the writer was not done before the worker looked again";
    }
    const auto waits = worker_calls("sceKernelWaitThreadEnd");
    EXPECT_TRUE(std::ranges::any_of(waits, [](const sim::TraceEntry& w) { return w.result == sim::err::kWaitTimeout; }))
        << "the capture was not called off";
    EXPECT_TRUE(at_thaw_ == before_) << "the screen was not whole when the game could run again";
    EXPECT_TRUE(screen_words(*console_, kStill) == before_);
    std::string violations;
    for (const sim::MemoryViolation& violation : console_->memory().take_violations()) {
        violations += "\n  " + violation.what;
    }
    EXPECT_EQ(violations, "") << "kernel memory nobody owned was touched";
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_TRUE(shots[0].complete);
    EXPECT_TRUE(shots[0].rows() == still_rows(kWidth, kHeight));
    for (const auto& [address, block] : console_->memory().blocks()) {
        EXPECT_NE(block.name, "frame") << "the frame block was not given back";
    }
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, LastRowCallOffTest, ::testing::Values(ModuleBuild::Desktop, ModuleBuild::Console),
                         [](const auto& param_info) {
                             return std::string(param_info.param == ModuleBuild::Desktop ? "Desktop" : "Console");
                         });

// A wait for the writer that fails at once is treated as one that ran out:
// the game is thawed at once and the capture leaves nothing behind. The next
// capture works again.
TEST_F(FrozenBoundTest, AFailingWaitForTheWriterThawsAndLeavesNothing) {
    boot_card();
    start_plugin();
    start_game(settings_);
    // The worker's first wait is the one for the first capture's writer.
    console_->faults().fail_call("sceKernelWaitThreadEnd", 1, sim::err::kUnknownThid);
    watch_the_capture();
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(2'500'000);
    expect_game_thawed_in_time();
    EXPECT_TRUE(shots_on(card_.path()).empty());

    watch_the_capture();
    console_->controller().hold(3'000'000, 100'000, kCircle);
    console_->run_until(4'000'000);
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].path.filename(), "frmbuf000.bmp");
    EXPECT_TRUE(shots[0].rows() == harness::Game::bmp_rows(settings_, frame_copied_));
}

// Empty files frmbuf000.bmp .. frmbuf<count - 1>.bmp in the save folder.
void fill_save_folder(const std::filesystem::path& card, int count) {
    std::filesystem::create_directories(card / kShotFolder);
    for (int n = 0; n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frmbuf%03d.bmp", n);
        std::ofstream(card / kShotFolder / name);
    }
}

// The next picture's name is learnt before the press, so the time from the
// worker's sample that sees the press to its first suspension, and the card
// calls inside the freeze, do not grow with the pictures in the folder.
TEST_F(FrozenBoundTest, PressToFreezeDoesNotGrowWithThePicturesTaken) {
    // The virtual time from the sample that sees the press to the first suspension.
    const auto press_to_freeze = [this](ModuleBuild build, int pictures) -> sim::Micros {
        build_ = build;
        boot_card();
        fill_save_folder(card_.path(), pictures);
        start_plugin();
        start_game(settings_);
        // The start-up probes of a thousand names take about a second.
        console_->controller().hold(3'000'000, 100'000, kCircle);
        console_->run_until(4'500'000);

        const auto samples = worker_calls("sceCtrlPeekBufferPositive");
        const auto press = std::ranges::find_if(samples, [](const sim::TraceEntry& c) { return c.word(1) == kCircle; });
        const auto suspends = worker_calls("sceKernelSuspendThread");
        const auto resumes = worker_calls("sceKernelResumeThread");
        if (press == samples.end() || suspends.empty() || resumes.empty()) {
            ADD_FAILURE() << "no capture";
            return 0;
        }
        int opens_while_frozen = 0;
        for (const auto& open : console_->trace().calls("sceIoOpen")) {
            EXPECT_FALSE(open.time > press->time && open.time < suspends.front().time &&
                         open.path.find("frmbuf") != std::string::npos)
                << "a name probed between the press and the freeze: " << open.args_text();
            opens_while_frozen += open.time > suspends.front().time && open.time < resumes.back().time ? 1 : 0;
        }
        EXPECT_EQ(opens_while_frozen, 2) << "the writer's probe of the name and its create are the freeze's only opens";
        char expected[32];
        std::snprintf(expected, sizeof expected, "/frmbuf%03d.bmp", pictures);
        EXPECT_EQ(capture_log().captures().size(), 1u);
        EXPECT_EQ(capture_log().captures().at(0).path, std::string("ms0:/") + kShotFolder + expected);
        return suspends.front().time - press->time;
    };
    for (const ModuleBuild build : {ModuleBuild::Desktop, ModuleBuild::Console}) {
        const std::string name = build == ModuleBuild::Desktop ? "desktop" : "console";
        SCOPED_TRACE(name + " build");
        const sim::Micros empty = press_to_freeze(build, 0);
        const sim::Micros thousand = press_to_freeze(build, 1000);
        RecordProperty("press_to_freeze_us_0_" + name, std::to_string(empty));
        RecordProperty("press_to_freeze_us_1000_" + name, std::to_string(thousand));
        // The emulated CPU's cost is charged at a microsecond's resolution.
        EXPECT_LE(std::max(empty, thousand) - std::min(empty, thousand), 10);
        EXPECT_LT(thousand, 10'000);
    }
}

// A file put at the kept number behind the plugin's back is never written
// over: the picture goes to the next free name, and the series goes on after it.
TEST_F(FrozenBoundTest, APictureIsNeverWrittenOver) {
    boot_card();
    start_plugin();
    start_game(settings_);
    console_->run_until(1'500'000);  // frmbuf000.bmp was probed free at start-up
    const std::vector<std::uint8_t> theirs{'B', 'M', 1, 2, 3};
    write_file(card_.path() / kShotFolder / "frmbuf000.bmp", theirs);
    console_->controller().hold(2'000'000, 100'000, kCircle);
    console_->controller().hold(3'500'000, 100'000, kCircle);
    console_->run_until(5'000'000);

    EXPECT_EQ(read_file(card_.path() / kShotFolder / "frmbuf000.bmp"), theirs);
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[1].path.filename(), "frmbuf001.bmp");
    EXPECT_EQ(shots[2].path.filename(), "frmbuf002.bmp");
    EXPECT_TRUE(shots[1].complete && shots[2].complete);
}

// A worker held in a card call that does not come back in time keeps the
// module loaded; once the call has returned, the worker ends and a stop succeeds.
TEST_F(FrozenBoundTest, StopFailsWhileTheWorkerIsInACardCall) {
    // Every card call takes a minute: the worker reads the settings at 1 s.
    boot_card({}, [](sim::ConsoleSettings& settings) { settings.io.call_latency_us = 60'000'000; });
    start_plugin();
    console_->run_until(1'200'000);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);
    EXPECT_NE(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);

    console_->run_for(300'000'000);
    EXPECT_EQ(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
}

// A stop asked while the worker reads the settings for a capture (a card call,
// before the freeze) finds the game running, and the game stays so: the
// worker, back from its card calls, takes no capture.
TEST_F(FrozenBoundTest, AStopAskedBeforeTheFreezeKeepsTheGameRunning) {
    // Every card call takes 2 s: the worker's start (the settings, the
    // picture folder made, the first name probed) ends at 11 s; the capture's
    // card calls then take longer than the stop routine waits.
    boot_card({}, [](sim::ConsoleSettings& settings) { settings.io.call_latency_us = 2'000'000; });
    start_plugin();
    start_game(settings_);
    console_->controller().hold(11'500'000, 200'000, kCircle);
    console_->run_until(11'700'000);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);

    console_->run_for(30'000'000);
    EXPECT_TRUE(worker_calls("sceKernelSuspendThread").empty());
    EXPECT_EQ(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
    for (const std::int32_t thread : {game_->render_thread(), game_->logic_thread()}) {
        EXPECT_FALSE(console_->scheduler().info(thread)->suspended);
    }
}

// The stop routine reports success only once the module's threads have ended.
TEST_F(FrozenBoundTest, StopFailsWhileTheWorkerMayStillRun) {
    boot_card();
    start_plugin();
    console_->run_until(1'200'000);
    // No capture so far: the stop routine's is the first wait.
    console_->faults().fail_call("sceKernelWaitThreadEnd", 1, sim::err::kUnknownThid);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);

    // The worker still ends by itself; a second stop then succeeds.
    console_->run_for(500'000);
    EXPECT_EQ(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
}

}  // namespace
}  // namespace zelk::test
