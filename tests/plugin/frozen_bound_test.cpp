// How long a capture may keep the game frozen, whatever the card does, and
// what the stop routine reports while a thread of the module may still run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sim/errors.h"
#include "sim/module_host.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

constexpr sim::Micros kFrozenLimit = 2'500'000;
constexpr sim::Micros kHoldAt = 1'500'000;

class FrozenBoundTest : public PluginTest {
protected:
    // Boots a card that writes `write_bytes_per_second`, starts the plugin and
    // the game, and holds the trigger once; notes the frame on screen when the
    // capture's file was created.
    void capture_on_card(std::uint64_t write_bytes_per_second, sim::Micros run_until) {
        boot_card({}, [&](sim::ConsoleSettings& settings) { settings.io.write_bytes_per_second = write_bytes_per_second; });
        start_plugin();
        start_game(settings_);
        console_->observe_calls([this](const sim::TraceEntry& call) {
            if (call.creates_file()) {
                frame_at_open_ = game_->frames_drawn();
            }
        });
        console_->controller().hold(kHoldAt, 100'000, kCircle);
        console_->run_until(run_until);
    }

    // Every thread the worker suspended was resumed by it exactly once, each
    // within the limit of the first suspend; the game's threads are running.
    void expect_game_thawed_in_time() {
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
            EXPECT_LE(call.time - suspends.front().time, kFrozenLimit) << "thread " << call.word(0);
        }
        EXPECT_EQ(resumed, suspended);
        // Nothing else ever resumes a thread.
        EXPECT_EQ(console_->trace().calls("sceKernelResumeThread").size(), resumes.size());
        for (const std::int32_t thread : {game_->render_thread(), game_->logic_thread()}) {
            EXPECT_TRUE(suspended.contains(static_cast<std::uint32_t>(thread)));
            EXPECT_FALSE(console_->scheduler().info(thread)->suspended);
            EXPECT_TRUE(console_->scheduler().ran_between(thread, resumes.back().time, console_->now()));
        }
    }

    sim::GameSettings settings_;
    std::uint64_t frame_at_open_ = 0;
};

struct CardCase {
    const char* name;
    std::uint64_t write_bytes_per_second;  // a full 480x272 capture is 391,734 bytes
    bool saved;
};

class SlowCardTest : public FrozenBoundTest, public ::testing::WithParamInterface<CardCase> {};

// A card slow enough to keep the game frozen past the limit has its capture
// called off: the game runs again in time and the card keeps no picture that
// may mix frames. One just under the limit still gives the shown frame.
TEST_P(SlowCardTest, TheGameRunsAgainWithinTheLimitAndTheCardHoldsOnlyWholeFrames) {
    const CardCase& c = GetParam();
    capture_on_card(c.write_bytes_per_second, 6'000'000);
    expect_game_thawed_in_time();

    const auto shots = shots_on(card_.path());
    if (!c.saved) {
        EXPECT_TRUE(shots.empty());
        // The file was created, then removed once the capture was called off.
        ASSERT_EQ(console_->capture_log().captures().size(), 1u);
        EXPECT_EQ(console_->trace().count("sceIoRemove"), 1u);
    } else {
        ASSERT_EQ(shots.size(), 1u);
        ASSERT_TRUE(shots[0].complete);
        EXPECT_TRUE(shots[0].rows() == sim::Game::bmp_rows(settings_, frame_at_open_));
    }
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    EXPECT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, SlowCardTest,
                         ::testing::Values(CardCase{"UnderTheLimit", 250'000, true},
                                           CardCase{"PastTheLimit", 100'000, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What a capture leaves on the card.
enum class Left {
    Nothing,
    Frame,  // the frame shown when the file was created
    // Part of that frame: a call that never returns keeps the file open, and
    // nothing can remove it, but no row was converted after the thaw.
    PartOfTheFrame,
};

struct StallCase {
    const char* name;
    const char* service;  // the writer's card call that stalls
    int nth;              // which of the writer's calls of it
    sim::Micros duration;
    Left left;
};

class WriterStallTest : public FrozenBoundTest, public ::testing::WithParamInterface<StallCase> {};

// A card call of the capture that stalls past the limit has the capture
// called off; one that stalls for less still gives the shown frame.
TEST_P(WriterStallTest, TheGameRunsAgainWithinTheLimit) {
    const StallCase& c = GetParam();
    boot_card();
    start_plugin();
    start_game(settings_);
    console_->faults().stall_call(c.service, c.nth, c.duration, *writer());
    console_->observe_calls([this](const sim::TraceEntry& call) {
        if (call.creates_file()) {
            frame_at_open_ = game_->frames_drawn();
        }
    });
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 6'000'000);
    expect_game_thawed_in_time();

    const auto shots = shots_on(card_.path());
    const auto frame = sim::Game::bmp_rows(settings_, frame_at_open_);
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
    ASSERT_TRUE(console_->modules().stop());
    // The module stays loaded while the writer is stuck in its card call.
    EXPECT_EQ(console_->modules().stop_result(), stuck ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, WriterStallTest,
    ::testing::Values(StallCase{"OpenForEver", "sceIoOpen", 1, sim::kNever, Left::Nothing},
                      StallCase{"RowWriteForEver", "sceIoWrite", 100, sim::kNever, Left::PartOfTheFrame},
                      StallCase{"RowWriteForFiveSeconds", "sceIoWrite", 100, 5'000'000, Left::Nothing},
                      StallCase{"RowWriteForOneSecond", "sceIoWrite", 100, 1'000'000, Left::Frame},
                      StallCase{"CloseForFiveSeconds", "sceIoClose", 1, 5'000'000, Left::Nothing},
                      StallCase{"CloseForOneSecond", "sceIoClose", 1, 1'000'000, Left::Frame}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The worker held in a stalled card call (reading the settings, outside any
// freeze) keeps the module loaded when it is stopped.
TEST_F(FrozenBoundTest, StopFailsWhileTheWorkerIsStalledInACardCall) {
    boot_card();
    start_plugin();
    console_->faults().stall_call("sceIoOpen", 1, sim::kNever, *worker());
    console_->run_until(1'500'000);
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 1);
    EXPECT_NE(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
}

// A game thread frozen inside its own card call keeps the card (the driver's
// lock): the capture cannot have it while the game is frozen. The game runs
// again within the limit, the saver's call completes, and the capture, called
// off, leaves no picture.
TEST_F(FrozenBoundTest, AGameFrozenInsideACardCallIsThawedWithinTheLimit) {
    boot_card();
    ASSERT_TRUE(console_->settings().memstick.driver_lock);
    start_plugin();
    start_game(settings_);
    const std::int32_t saver = start_saving_thread(*console_);
    std::optional<std::int32_t> holder_while_frozen;
    std::vector<std::int32_t> waiting_while_frozen;
    console_->observe_calls([&](const sim::TraceEntry& call) {
        // The freeze's last suspend is the saver's (it was started last).
        if (call.service == sim::Service::sceKernelSuspendThread && call.word(0) == static_cast<std::uint32_t>(saver)) {
            holder_while_frozen = console_->card_holder();
        }
    });
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 1'000'000);
    waiting_while_frozen = console_->card_waiters();
    console_->run_until(kHoldAt + 4'000'000);

    // The saver was caught inside a card call, and the writer queued behind it.
    EXPECT_EQ(holder_while_frozen, saver);
    EXPECT_EQ(waiting_while_frozen, std::vector<std::int32_t>{*writer()});
    expect_game_thawed_in_time();
    EXPECT_TRUE(worker_calls("sceKernelSuspendThread").size() == 3u);
    EXPECT_TRUE(console_->scheduler().ran_between(saver, worker_calls("sceKernelResumeThread").back().time,
                                                  console_->now()));
    EXPECT_TRUE(shots_on(card_.path()).empty());
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    EXPECT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 0);
}

// The rows a called-off capture inverted are inverted back: a still picture
// is whole again afterwards.
TEST_F(FrozenBoundTest, ACalledOffCaptureRestoresTheScreen) {
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    // 96 bytes a row at 400 bytes a second: the limit falls in the middle of the rows.
    boot_card({}, [](sim::ConsoleSettings& settings) { settings.io.write_bytes_per_second = 400; });
    show_still_picture(kWidth, kHeight);
    std::vector<std::uint32_t> before;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            before.push_back(screen_pixel(x, y));
        }
    }
    start_plugin();
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(kHoldAt + 2'000'000);
    // The capture is under way: the bottom rows are inverted.
    ASSERT_GT(console_->trace().count("sceIoWrite"), 3u);
    ASSERT_NE(screen_pixel(0, kHeight - 1), before[(kHeight - 1) * kWidth]);
    console_->run_until(kHoldAt + 5'000'000);

    std::vector<std::uint32_t> after;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            after.push_back(screen_pixel(x, y));
        }
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(shots_on(card_.path()).empty());
    EXPECT_LT(console_->trace().count("sceIoWrite"), 3u + kHeight);
}

// A wait for the writer that fails at once is treated as one that ran out:
// the game is thawed at once and the capture leaves nothing behind. The next
// capture works again.
TEST_F(FrozenBoundTest, AFailingWaitForTheWriterThawsAndLeavesNothing) {
    boot_card();
    start_plugin();
    start_game(settings_);
    // The worker's first wait is the one for the first capture's writer.
    console_->faults().fail_call("sceKernelWaitThreadEnd", 1, sim::err::kUnknownThid);
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(2'500'000);
    expect_game_thawed_in_time();
    EXPECT_TRUE(shots_on(card_.path()).empty());

    console_->observe_calls([this](const sim::TraceEntry& call) {
        if (call.creates_file()) {
            frame_at_open_ = game_->frames_drawn();
        }
    });
    console_->controller().hold(3'000'000, 100'000, kCircle);
    console_->run_until(4'000'000);
    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].path.filename(), "frmbuf000.bmp");
    EXPECT_TRUE(shots[0].rows() == sim::Game::bmp_rows(settings_, frame_at_open_));
}

// The name probe and the settings are read before the freeze: the frozen
// window holds only the settle, the display, the file and the restore.
TEST_F(FrozenBoundTest, TheNameIsChosenBeforeTheFreeze) {
    boot_card();
    for (int n = 0; n < 20; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frmbuf%03d.bmp", n);
        write_file(card_path(std::string(kShotFolder) + "/" + name), {1});
    }
    start_plugin();
    start_game(settings_);
    console_->controller().hold(kHoldAt, 100'000, kCircle);
    console_->run_until(2'500'000);
    const auto suspends = worker_calls("sceKernelSuspendThread");
    ASSERT_FALSE(suspends.empty());
    for (const auto& open : console_->trace().calls("sceIoOpen")) {
        if (open.word(1) == 1 /* read only */ && open.time >= 1'000'000) {
            EXPECT_LT(open.time, suspends.front().time) << open.args_text();
        }
    }
    for (const auto& open : console_->trace().calls("sceIoDopen")) {
        EXPECT_LT(open.time, suspends.front().time);
    }
    ASSERT_EQ(console_->capture_log().captures().size(), 1u);
    EXPECT_EQ(console_->capture_log().captures()[0].path, std::string("ms0:/") + kShotFolder + "/frmbuf020.bmp");
}

// A worker held in a card call that does not come back in time keeps the
// module loaded; once the call has returned, the worker ends and a stop succeeds.
TEST_F(FrozenBoundTest, StopFailsWhileTheWorkerIsInACardCall) {
    // Every card call takes a minute: the worker reads the settings at 1 s.
    boot_card({}, [](sim::ConsoleSettings& settings) { settings.io.call_latency_us = 60'000'000; });
    start_plugin();
    console_->run_until(1'200'000);
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 1);
    EXPECT_NE(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);

    console_->run_for(300'000'000);
    EXPECT_EQ(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 0);
}

// A stop asked while the worker reads the settings for a capture (a card call,
// before the freeze) finds the game running, and the game stays so: the
// worker, back from its card calls, takes no capture.
TEST_F(FrozenBoundTest, AStopAskedBeforeTheFreezeKeepsTheGameRunning) {
    // Every card call takes 2 s: the worker's start (the settings, the
    // picture folder made) ends at 9 s; the capture's card calls then take
    // longer than the stop routine waits.
    boot_card({}, [](sim::ConsoleSettings& settings) { settings.io.call_latency_us = 2'000'000; });
    start_plugin();
    start_game(settings_);
    console_->controller().hold(9'500'000, 200'000, kCircle);
    console_->run_until(9'700'000);
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 1);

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
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 1);

    // The worker still ends by itself; a second stop then succeeds.
    console_->run_for(500'000);
    EXPECT_EQ(console_->scheduler().info(*worker())->state, sim::ThreadState::Dormant);
    ASSERT_TRUE(console_->modules().stop());
    EXPECT_EQ(console_->modules().stop_result(), 0);
}

}  // namespace
}  // namespace zelk::test
