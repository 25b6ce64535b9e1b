// The plugin from load to stop: when the worker captures, what it names the
// files, how it stops, and what a capture of a running game holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "contract/plugin_facts.h"
#include "sim/errors.h"
#include "sim/module_host.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

constexpr int kStillWidth = 32;
constexpr int kStillHeight = 16;

class LifecycleTest : public PluginTest {
protected:
    // A console with the plugin started on a still picture.
    void start_on_still(const std::vector<std::uint8_t>& config = {}) {
        boot_card(config);
        show_still_picture(kStillWidth, kStillHeight);
        start_plugin();
    }

    // Every screenshot must be a whole copy of the still picture.
    void expect_still_shots(std::size_t count) {
        const auto shots = shots_on(card_.path());
        ASSERT_EQ(shots.size(), count);
        const auto rows = still_rows(kStillWidth, kStillHeight);
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frmbuf%03zu.bmp", i);
            EXPECT_EQ(shots[i].path.filename(), name);
            EXPECT_EQ(folder_of(shots[i], card_.path()), kShotFolder);
            EXPECT_TRUE(shots[i].complete) << name;
            EXPECT_EQ(shots[i].rows(), rows) << name;
        }
    }

    // The button words of the worker's samples, in order.
    std::vector<std::uint32_t> samples() const {
        std::vector<std::uint32_t> buttons;
        for (const auto& call : worker_calls("sceCtrlPeekBufferPositive")) {
            buttons.push_back(call.word(1));
        }
        return buttons;
    }
};

TEST_F(LifecycleTest, MaskOfZeroCapturesInEveryCycle) {
    start_on_still(config_file(0, kShotFolder));
    console_->run_until(2'000'000);
    ASSERT_TRUE(modules().stop());

    const std::size_t cycles = worker_calls("sceCtrlPeekBufferPositive").size();
    EXPECT_GE(cycles, 3u);
    expect_still_shots(cycles);
}

// A settings file cut inside the mask keeps the built-in mask: nothing is
// taken while no button is held, and the built-in button still captures.
TEST_F(LifecycleTest, FileCutInsideTheMaskCapturesOnlyWhenTheButtonIsHeld) {
    start_on_still({0x00, 0x00});
    console_->run_until(5'000'000);
    EXPECT_TRUE(shots_on(card_.path()).empty());
    console_->controller().hold(5'100'000, 150'000, kCircle);
    console_->run_until(6'000'000);
    ASSERT_TRUE(modules().stop());
    expect_still_shots(1);
}

TEST_F(LifecycleTest, CombinationHeldAcrossACaptureGivesTheNextName) {
    start_on_still();
    // Long enough to cover the sample after the first capture, released before the third.
    console_->controller().hold(1'500'000, 300'000, kCircle);
    console_->run_until(2'500'000);
    ASSERT_TRUE(modules().stop());

    const auto buttons = samples();
    const auto held = std::ranges::count(buttons, kCircle);
    ASSERT_EQ(held, 2) << "the hold must span exactly two samples";
    // The two held samples are consecutive: the second capture comes from the very next cycle.
    const auto first = std::ranges::find(buttons, kCircle);
    EXPECT_TRUE(first + 1 != buttons.end() && first[1] == kCircle);
    expect_still_shots(2);
}

struct TriggerCase {
    const char* name;
    std::uint32_t mask;
    std::uint32_t held;
    std::size_t shots;
};

class TriggerTest : public LifecycleTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTest, EveryBitOfTheMaskMustBeHeld) {
    const TriggerCase& c = GetParam();
    start_on_still(config_file(c.mask, kShotFolder));
    console_->controller().hold(1'500'000, 150'000, c.held);
    console_->run_until(2'500'000);
    ASSERT_TRUE(modules().stop());
    expect_still_shots(c.shots);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, TriggerTest,
    ::testing::Values(TriggerCase{"ExactCombination", 0x0009, 0x0009, 1},
                      TriggerCase{"ExtraButtonsToo", 0x0009, 0x0009 | 0x2000 | 0x0010 | 0x8000, 1},
                      TriggerCase{"ExtraButtonsWithDefaultMask", kCircle, kCircle | 0x0001 | 0x0008, 1},
                      TriggerCase{"OnePartOfTheCombination", 0x0009, 0x0001, 0},
                      TriggerCase{"OtherPart", 0x0009, 0x0008 | 0x2000, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LifecycleTest, HoldInTheFirstSecondIsNotSeen) {
    start_on_still();
    console_->controller().hold(0, 1'000'000, kCircle);
    console_->run_until(2'000'000);
    ASSERT_TRUE(modules().stop());

    const auto calls = worker_calls("sceCtrlPeekBufferPositive");
    ASSERT_FALSE(calls.empty());
    EXPECT_GE(calls.front().time, 1'000'000u);
    expect_still_shots(0);
}

TEST_F(LifecycleTest, HoldAcrossTheFirstSampleIsSeen) {
    start_on_still();
    console_->controller().hold(0, 1'050'000, kCircle);
    console_->run_until(2'000'000);
    ASSERT_TRUE(modules().stop());
    expect_still_shots(1);
}

TEST_F(LifecycleTest, WorkerAndWriterAreNamedAndSizedAsDocumented) {
    start_on_still();
    const auto id = worker();
    ASSERT_TRUE(id);
    const auto created = console_->trace().calls("sceKernelCreateThread");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].args_text(), "\"" + std::string(zelk_plugin::kWorkerThreadName) + "\", 32, 0x800, 0x0");
    EXPECT_EQ(created[0].result, *id);
    const auto info = console_->scheduler().info(*id);
    EXPECT_EQ(info->priority, 32);
    EXPECT_EQ(info->stack_size, 0x800u);
    // The writer is less urgent than the worker and waits, dormant, for a capture.
    EXPECT_EQ(created[1].args_text(), "\"Zelk_writer\", 33, 0x800, 0x0");
    ASSERT_TRUE(writer());
    EXPECT_EQ(created[1].result, *writer());
    EXPECT_EQ(console_->scheduler().info(*writer())->state, sim::ThreadState::Dormant);
    // The start routine hands on the loader's argument block unchanged.
    const auto started = console_->trace().calls("sceKernelStartThread");
    ASSERT_EQ(started.size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%x, %zu", static_cast<unsigned>(*id),
                  console_->settings().module_path.size() + 1);
    EXPECT_EQ(started[0].args_text(), expected);
}

TEST_F(LifecycleTest, StartReturnsZeroWhenTheWorkerCannotBeCreated) {
    boot_card();
    show_still_picture(kStillWidth, kStillHeight);
    console_->faults().fail_call("sceKernelCreateThread", 1, sim::err::kNoMemory);
    const std::int32_t start = modules().load(plugin_module());
    console_->controller().hold(1'000'000, 1'000'000, kCircle);
    console_->run_until(3'000'000);

    const auto info = console_->scheduler().info(start);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, sim::ThreadState::Dormant);
    EXPECT_EQ(info->exit_status, 0);
    EXPECT_FALSE(worker());
    EXPECT_TRUE(console_->trace().calls("sceKernelStartThread").empty());
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
    expect_still_shots(0);
}

// Without the writer the frozen time could not be bounded: nothing is ever frozen or captured.
TEST_F(LifecycleTest, WithoutAWriterNoCaptureIsTaken) {
    boot_card();
    show_still_picture(kStillWidth, kStillHeight);
    console_->faults().fail_call("sceKernelCreateThread", 2, sim::err::kNoMemory);
    start_plugin();
    console_->controller().hold(1'000'000, 1'000'000, kCircle);
    console_->run_until(3'000'000);

    ASSERT_TRUE(worker());
    EXPECT_FALSE(writer());
    EXPECT_GE(worker_calls("sceCtrlPeekBufferPositive").size(), 10u);
    EXPECT_EQ(console_->trace().count("sceKernelSuspendThread"), 0u);
    EXPECT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
    expect_still_shots(0);
}

// ---------------------------------------------------------------- what a stop leaves

// The kernel's free memory and its threads (ids and names).
struct KernelState {
    std::uint32_t free_bytes = 0;
    std::vector<std::pair<std::int32_t, std::string>> threads;
    bool operator==(const KernelState&) const = default;
};

KernelState kernel_state(sim::Console& console) {
    KernelState state{console.memory().free_bytes(), {}};
    for (const auto& thread : console.scheduler().threads()) {
        state.threads.emplace_back(thread.id, thread.name);
    }
    return state;
}

void PrintTo(const KernelState& state, std::ostream* out) {
    *out << state.free_bytes << " bytes free, threads";
    for (const auto& [id, name] : state.threads) {
        *out << " " << name;
    }
}

class ReloadTest : public LifecycleTest, public ::testing::WithParamInterface<ModuleBuild> {};

// A stop that returns 0 leaves nothing of the module behind: loaded, made to
// capture and stopped fifty times over, the module leaves the kernel with the
// free memory and the threads it had before the first load, every time, and
// each load takes its picture.
TEST_P(ReloadTest, FiftyLoadsCapturesAndStopsLeaveTheKernelAsItWas) {
    constexpr int kLoads = 50;
    build_ = GetParam();
    boot_card();
    show_still_picture(kStillWidth, kStillHeight);
    const KernelState before = kernel_state(*console_);
    for (int load = 0; load < kLoads; ++load) {
        SCOPED_TRACE(load);
        const sim::Micros loaded_at = console_->now();
        start_plugin();
        ASSERT_TRUE(worker() && console_->scheduler().info(*worker()));
        ASSERT_TRUE(writer() && console_->scheduler().info(*writer()));
        console_->controller().hold(loaded_at + 1'150'000, 100'000, kCircle);
        console_->run_until(loaded_at + 1'600'000);
        ASSERT_TRUE(modules().stop());
        ASSERT_EQ(modules().stop_result(), 0);
        modules().unload();
        ASSERT_EQ(kernel_state(*console_), before);
    }
    expect_still_shots(kLoads);
}

INSTANTIATE_TEST_SUITE_P(Builds, ReloadTest, ::testing::Values(ModuleBuild::Desktop, ModuleBuild::Console),
                         [](const auto& param_info) {
                             return std::string(param_info.param == ModuleBuild::Desktop ? "Desktop" : "Console");
                         });

// A deletion that fails keeps the module loaded (its threads point into
// it); the stop asked again deletes what is left and lets it go.
TEST_F(LifecycleTest, AFailedDeletionKeepsTheModuleUntilTheNextStop) {
    start_on_still();
    console_->run_until(1'500'000);
    const std::int32_t the_worker = *worker();
    const std::int32_t the_writer = *writer();
    console_->faults().fail_call("sceKernelDeleteThread", 2, sim::err::kError);
    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 1);
    EXPECT_FALSE(console_->scheduler().info(the_worker));
    ASSERT_TRUE(console_->scheduler().info(the_writer));
    EXPECT_EQ(console_->scheduler().info(the_writer)->state, sim::ThreadState::Dormant);

    ASSERT_TRUE(modules().stop());
    EXPECT_EQ(modules().stop_result(), 0);
    EXPECT_FALSE(console_->scheduler().info(the_writer));
    // Each thread deleted once; the stop asked again waited for the writer alone.
    const auto deletions = console_->trace().calls("sceKernelDeleteThread");
    ASSERT_EQ(deletions.size(), 3u);
    EXPECT_EQ(deletions[1].word(0), static_cast<std::uint32_t>(the_writer));
    EXPECT_EQ(deletions[2].word(0), static_cast<std::uint32_t>(the_writer));
    modules().unload();
}

// ---------------------------------------------------------------- with a game

class GameCaptureTest : public PluginTest {
protected:
    // Starts the plugin and the game, holds the trigger for one capture and
    // notes which frame the game had on screen when the file was created.
    void capture_once(const harness::GameSettings& settings) {
        start_plugin();
        start_game(settings);
        console_->observe_calls([this](const sim::TraceEntry& call) {
            if (call.creates_file()) {
                frame_at_open_ = game_->frames_drawn();
                open_time_ = call.time;
            }
        });
        console_->controller().hold(1'500'000, 100'000, kCircle);
        console_->run_until(2'400'000);
    }

    std::uint64_t frame_at_open_ = 0;
    sim::Micros open_time_ = 0;
};

class FrozenCaptureTest : public GameCaptureTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrozenCaptureTest, CaptureOfTheRunningGameIsExactlyOneFrame) {
    boot_card();
    harness::GameSettings settings;
    settings.pixel_format = GetParam();
    capture_once(settings);

    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_TRUE(shots[0].complete);
    EXPECT_TRUE(shots[0].rows() == harness::Game::bmp_rows(settings, frame_at_open_))
        << "the capture is not frame " << frame_at_open_;
    // The game was really running around the capture.
    EXPECT_GT(frame_at_open_, 60u);
    EXPECT_GT(game_->frames_drawn(), frame_at_open_ + 10);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FrozenCaptureTest, ::testing::Values(0, 1, 2, 3));

// A freeze that cannot be made takes no picture: the game, drawing on, would
// tear it, and the rows inverted on screen would be drawn over.
TEST_F(GameCaptureTest, WithoutTheFreezeNoCaptureIsTaken) {
    boot_card();
    // The freezer's list is the first kernel block the plugin asks for.
    console_->faults().fail_call("sceKernelAllocPartitionMemory", 1, sim::err::kMemblockAllocFailed);
    const harness::GameSettings settings;
    capture_once(settings);

    const auto allocations = console_->trace().calls("sceKernelAllocPartitionMemory");
    ASSERT_EQ(allocations.size(), 1u);
    ASSERT_EQ(allocations[0].text(1), "th");
    EXPECT_TRUE(shots_on(card_.path()).empty());
    EXPECT_EQ(game_->frames_overwritten(), 0u);
    EXPECT_TRUE(worker_calls("sceKernelSuspendThread").empty());
    EXPECT_TRUE(worker_calls("sceKernelStartThread").empty());
    // The worker watches on: a later press is taken.
    console_->controller().hold(3'000'000, 100'000, kCircle);
    console_->run_until(4'000'000);
    EXPECT_EQ(shots_on(card_.path()).size(), 1u);
}

TEST_F(GameCaptureTest, StopDuringACaptureFinishesItAndThawsFirst) {
    boot_card();
    const harness::GameSettings settings;
    start_plugin();
    start_game(settings);
    console_->observe_calls([this](const sim::TraceEntry& call) {
        if (call.creates_file()) {
            frame_at_open_ = game_->frames_drawn();
        }
    });
    console_->controller().hold(1'500'000, 100'000, kCircle);
    console_->run_until(1'750'000);

    const auto id = worker();
    ASSERT_TRUE(id);
    // The capture is under way: the threads are frozen and the file is being written.
    ASSERT_EQ(worker_calls("sceKernelSuspendThread").size(), 2u);
    ASSERT_TRUE(worker_calls("sceKernelResumeThread").empty());
    ASSERT_TRUE(console_->scheduler().info(game_->render_thread())->suspended);
    const sim::Micros stop_requested = console_->now();

    ASSERT_TRUE(modules().stop());

    const auto shots = shots_on(card_.path());
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_TRUE(shots[0].complete);
    EXPECT_TRUE(shots[0].rows() == harness::Game::bmp_rows(settings, frame_at_open_));

    const auto resumes = worker_calls("sceKernelResumeThread");
    ASSERT_EQ(resumes.size(), 2u);
    EXPECT_GT(resumes.front().time, stop_requested);
    // Ended, then deleted by the stop.
    EXPECT_FALSE(console_->scheduler().info(*id));
    // The worker's last turn is when it found the flag cleared and returned.
    const auto turns = console_->scheduler().cpu_turns();
    const auto last_turn = std::ranges::find_if(turns.rbegin(), turns.rend(),
                                                [&](const sim::CpuTurn& turn) { return turn.thread == *id; });
    ASSERT_NE(last_turn, turns.rend());
    for (const std::int32_t thread : {game_->render_thread(), game_->logic_thread()}) {
        EXPECT_FALSE(console_->scheduler().info(thread)->suspended);
        EXPECT_TRUE(console_->scheduler().ran_between(thread, resumes.back().time, last_turn->time))
            << "thread " << thread << " did not run again before the worker ended";
    }
}

}  // namespace
}  // namespace zelk::test
