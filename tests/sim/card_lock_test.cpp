// The card driver's lock and planned stalls, seen from the threads that use
// the card: when each call returns, who holds the card, who waits for it; and
// the hazard they make for a capture that freezes a game streaming from the
// card.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/game.h"
#include "kernel/kernel.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

constexpr sim::Micros kCall = 500;  // an open's modelled time (the default latency)
constexpr sim::Micros kStall = 10'000;

struct Caller {
    int priority;
    sim::Micros opens_at;
};

struct LockCase {
    const char* what;
    bool lock;
    std::optional<int> stalled_call;  // the sceIoOpen that stalls, 1-based
    sim::Micros stall = kStall;
    std::vector<std::optional<sim::Micros>> returns_at;  // per caller; nothing: never
    std::optional<std::size_t> holder;                  // the caller left holding the card
    std::vector<std::size_t> waiters;                    // the callers left waiting for it
};

// A and B are less urgent than C, which asks last.
const std::vector<Caller> kCallers{{0x30, 0}, {0x30, 300}, {0x10, 600}};

const LockCase kLockCases[] = {
    {"one call at a time, in the order asked, a more urgent caller too", true, {}, kStall, {500, 1000, 1500}, {}, {}},
    {"without the lock the calls overlap", false, {}, kStall, {500, 800, 1100}, {}, {}},
    {"a stall keeps the card for its time", true, 1, kStall, {10'500, 11'000, 11'500}, {}, {}},
    {"without the lock a stall holds up only its caller", false, 1, kStall, {10'500, 800, 1100}, {}, {}},
    {"the second call stalls once it has the card", true, 2, kStall, {500, 11'000, 11'500}, {}, {}},
    {"a stall for ever keeps the card for ever", true, 1, sim::kNever, {{}, {}, {}}, 0, {1, 2}},
    {"without the lock a stall for ever holds only its caller", false, 1, sim::kNever, {{}, 800, 1100}, {}, {}},
};

class CardLockTest : public SimTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(CardLockTest, CallsReturnWhenTheCardIsTheirs) {
    const LockCase& c = GetParam();
    write_file(card_path("data.bin"), {1, 2, 3});
    sim::ConsoleSettings settings = default_settings();
    settings.memstick.driver_lock = c.lock;
    boot(settings);
    std::optional<sim::FaultPlan::StallId> stall;
    if (c.stalled_call) {
        stall = console_->faults().stall_call("sceIoOpen", *c.stalled_call, c.stall);
    }
    std::vector<std::optional<sim::Micros>> returned(kCallers.size());
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < kCallers.size(); ++i) {
        ids.push_back(console_->spawn("caller" + std::to_string(i), kCallers[i].priority, [this, i, &returned] {
            if (kCallers[i].opens_at > 0) {
                console_->delay_thread(static_cast<std::uint32_t>(kCallers[i].opens_at));
            }
            EXPECT_GE(console_->io_open("ms0:/data.bin", psp::kIoRdOnly, 0), 0);
            returned[i] = console_->now();
            return 0;
        }));
    }
    console_->run_for(1'000'000);

    EXPECT_EQ(returned, c.returns_at);
    EXPECT_EQ(console_->card_holder(), c.holder ? ids[*c.holder] : 0);
    std::vector<std::int32_t> waiters;
    for (const std::size_t i : c.waiters) {
        waiters.push_back(ids[i]);
    }
    EXPECT_EQ(console_->card_waiters(), waiters);
    if (stall) {
        const sim::PlannedStall& planned = console_->faults().stall(*stall);
        EXPECT_EQ(planned.hits, 1);
        EXPECT_EQ(planned.stalled_thread, ids[static_cast<std::size_t>(*c.stalled_call - 1)]);
    }
    // Switching the console off now unwinds a call stalled for ever.
    switch_console_off();
}

INSTANTIATE_TEST_SUITE_P(Cases, CardLockTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

// The hazard: a capture freezes the game while the game's reader is inside a
// card call, waits 100 ms as the plugin does, then opens its picture. With
// the lock, the suspended reader keeps the card, so the open never returns
// and the game stays frozen; without it the open returns at once.
struct HazardCase {
    bool lock;
    bool open_returns;
};

class FreezeWhileStreamingTest : public SimTest, public ::testing::WithParamInterface<HazardCase> {};

TEST_P(FreezeWhileStreamingTest, TheReaderKeepsTheCardWhileFrozen) {
    sim::ConsoleSettings settings = default_settings();
    settings.memstick.driver_lock = GetParam().lock;
    boot(settings);
    modules().open(plugin_module());
    const auto snapshot = modules().function<int()>("snapshot_boot_threads");
    const auto freeze = modules().function<int(std::int32_t)>("freeze_threads");
    const auto thaw = modules().function<int(std::int32_t)>("thaw_threads");
    run_on_thread([snapshot] { snapshot(); });
    const harness::Game game(*console_, harness::GameSettings{.card = harness::GameCard::Stream});
    const std::int32_t reader = game.card_thread();
    console_->run_for(50'000);
    ASSERT_GT(game.card_calls(), 3u) << "the game is not streaming";

    struct {
        std::optional<sim::ThreadState> reader_state;
        std::int32_t holder = 0;
        sim::Micros frozen_at = 0;
        std::uint64_t frames = 0;
        std::optional<sim::Micros> opened_at;
        bool thawed = false;
    } capture;
    const std::int32_t capturer = console_->spawn("capturer", 0x20, [&] {
        capture.reader_state = console_->scheduler().info(reader)->state;
        capture.holder = console_->card_holder();
        EXPECT_EQ(freeze(0), 0);
        capture.frozen_at = console_->now();
        capture.frames = game.frames_drawn();
        console_->delay_thread(100'000);
        const int fd = console_->io_open("ms0:/shot.bmp", psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc, 0777);
        capture.opened_at = console_->now();
        console_->io_close(fd);
        capture.thawed = thaw(0) == 0;
        return 0;
    });
    console_->run_for(5'000'000);

    EXPECT_EQ(capture.reader_state, sim::ThreadState::Waiting) << "the reader was not inside a card call";
    if (GetParam().open_returns) {
        EXPECT_EQ(capture.holder, 0);
        ASSERT_TRUE(capture.opened_at);
        EXPECT_EQ(*capture.opened_at - capture.frozen_at, 100'000 + kCall);
        EXPECT_TRUE(capture.thawed);
        EXPECT_GT(game.frames_drawn(), capture.frames + 100) << "the game did not come back";
    } else {
        EXPECT_EQ(capture.holder, reader);
        EXPECT_FALSE(capture.opened_at) << "the capture's open returned while the reader was suspended";
        EXPECT_EQ(console_->card_holder(), reader);
        EXPECT_EQ(console_->card_waiters(), std::vector<std::int32_t>{capturer});
        EXPECT_TRUE(console_->scheduler().info(reader)->suspended);
        EXPECT_EQ(game.frames_drawn(), capture.frames) << "the game drew while it should be frozen";
    }
    switch_console_off();  // the threads use this test's locals
}

INSTANTIATE_TEST_SUITE_P(Lock, FreezeWhileStreamingTest,
                         ::testing::Values(HazardCase{true, false}, HazardCase{false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.lock ? "On" : "Off"); });

}  // namespace
}  // namespace zelk::test
