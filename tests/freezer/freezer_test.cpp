// The thread freezer on the simulated console: "game" threads nap a few
// milliseconds at a time for ever, a worker freezes, works for 100 ms and
// thaws as the plugin's worker does, and the tests look at which threads held
// the CPU while frozen and after, and at the suspend and resume calls made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/errors.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kGamePriority = 0x30;
constexpr int kWorkerPriority = 0x20;
constexpr std::uint32_t kNap = 5'000;  // a game thread's sleep between turns
constexpr std::uint32_t kCrowdNap = 40'000;  // the same for crowds of threads, to keep the test quick
constexpr sim::Micros kHold = 100'000;  // how long the worker keeps the threads frozen
constexpr int kListCapacity = 256;  // ids in the boot snapshot and the frozen-thread list

using Ids = std::vector<std::int32_t>;

class FreezerTest : public SimTest {
protected:
    struct Capture {
        std::int32_t worker = 0;
        int freeze_result = -1;
        int thaw_result = -1;
        sim::Micros frozen_at = 0;
        sim::Micros thawed_at = 0;
    };

    void SetUp() override { open(sim::IdListOrder::Creation); }
    // The simulated threads use this fixture's members: they go first.
    void TearDown() override { switch_console_off(); }

    void open(sim::IdListOrder order) {
        sim::ConsoleSettings settings = default_settings();
        settings.scheduler.id_list_order = order;
        boot(settings);
        modules().open(plugin_module());
        snapshot_ = modules().function<int()>("snapshot_boot_threads");
        freeze_ = modules().function<int(std::int32_t)>("freeze_threads");
        thaw_ = modules().function<int(std::int32_t)>("thaw_threads");
    }

    std::int32_t& global(const char* name) const { return *static_cast<std::int32_t*>(modules().symbol(name)); }

    int play(std::uint32_t nap = kNap) {
        for (;;) {
            console_->delay_thread(nap);
        }
    }
    sim::ThreadBody game_body() {
        return [this](std::uint32_t, std::uint32_t) { return play(); };
    }
    std::int32_t spawn_game(const std::string& name, std::uint32_t nap = kNap) {
        // Small stacks: a crowd of 256 must fit the kernel partition.
        return console_->spawn(name, kGamePriority, [this, nap] { return play(nap); }, 0x1000);
    }
    Ids spawn_games(const std::string& prefix, int count, std::uint32_t nap = kNap) {
        Ids ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(spawn_game(prefix + std::to_string(i), nap));
        }
        return ids;
    }

    void take_snapshot() {
        run_on_thread([this] { snapshot_(); });
    }
    int call(int (*operation)(std::int32_t), std::int32_t spare) {
        int result = -1;
        run_on_thread([&] { result = operation(spare); });
        return result;
    }

    // Creates the worker: it freezes sparing `spare`, calls `while_frozen`,
    // naps for kHold, thaws and ends. Nothing runs until the test lets time go.
    void start_capture(std::int32_t spare, std::function<void()> while_frozen = {}) {
        capture_ = Capture{};
        capture_.worker = console_->spawn("worker", kWorkerPriority, [this, spare, while_frozen] {
            capture_.freeze_result = freeze_(spare);
            capture_.frozen_at = console_->now();
            if (while_frozen) {
                while_frozen();
            }
            for (sim::Micros slept = 0; slept < kHold; slept += kNap) {
                console_->delay_thread(kNap);
            }
            capture_.thaw_result = thaw_(spare);
            capture_.thawed_at = console_->now();
            return 0;
        });
    }
    // Runs the capture to its end, then kHold more.
    void finish_capture() {
        ASSERT_TRUE(console_->run_until_ended(capture_.worker, 10 * kHold));
        console_->run_for(kHold);
    }

    bool ran_while_frozen(std::int32_t id) const {
        return console_->scheduler().ran_between(id, capture_.frozen_at + 1, capture_.thawed_at);
    }
    bool ran_after_thaw(std::int32_t id) const {
        return console_->scheduler().ran_between(id, capture_.thawed_at, capture_.thawed_at + kHold);
    }

    // The threads the thread manager lists now, in its order, at most `limit`.
    Ids listed(std::size_t limit = SIZE_MAX) const {
        Ids ids;
        for (const auto& thread : console_->scheduler().threads()) {
            ids.push_back(thread.id);
        }
        if (console_->settings().scheduler.id_list_order == sim::IdListOrder::NewestFirst) {
            std::ranges::reverse(ids);
        }
        ids.resize(std::min(limit, ids.size()));
        return ids;
    }

    // The thread ids that calls of `service` were made on, in call order.
    Ids targets(std::string_view service, bool only_succeeded = false) const {
        Ids ids;
        for (const auto& entry : console_->trace().calls(service)) {
            if (!only_succeeded || entry.result == 0) {
                ids.push_back(static_cast<std::int32_t>(entry.word(0)));
            }
        }
        return ids;
    }
    Ids suspended() const { return targets("sceKernelSuspendThread", true); }
    Ids resumed() const { return targets("sceKernelResumeThread"); }

    std::size_t calls(std::string_view service) const { return console_->trace().calls(service).size(); }

    std::vector<sim::MemoryBlock> list_blocks() const {
        std::vector<sim::MemoryBlock> found;
        for (const auto& [address, block] : console_->memory().blocks()) {
            if (block.name == "th") {
                found.push_back(block);
            }
        }
        return found;
    }

    int (*snapshot_)() = nullptr;
    int (*freeze_)(std::int32_t) = nullptr;
    int (*thaw_)(std::int32_t) = nullptr;
    Capture capture_;
};

TEST_F(FreezerTest, HoldsLateThreadsAndSparesBootThreadsCallerAndSpare) {
    const Ids boot_games = spawn_games("boot", 2);
    take_snapshot();
    const Ids late = spawn_games("late", 2);
    const std::int32_t spare = spawn_game("spare");
    start_capture(spare);
    finish_capture();

    EXPECT_EQ(capture_.freeze_result, 0);
    EXPECT_EQ(capture_.thaw_result, 0);
    for (const std::int32_t id : {boot_games[0], boot_games[1], spare, capture_.worker}) {
        EXPECT_TRUE(ran_while_frozen(id)) << id;
    }
    for (const std::int32_t id : late) {
        EXPECT_FALSE(ran_while_frozen(id)) << id;
        EXPECT_TRUE(ran_after_thaw(id)) << id;
    }
    EXPECT_THAT(targets("sceKernelSuspendThread"), ElementsAreArray(late));
    EXPECT_THAT(suspended(), ElementsAreArray(late));
    EXPECT_THAT(resumed(), ElementsAreArray(late));
}

TEST_F(FreezerTest, ListBlockIsHeldFromFreezeToThaw) {
    take_snapshot();
    start_capture(spawn_game("spare"));
    console_->run_for(kHold / 2);

    const auto held = list_blocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].size, 1024u);
    EXPECT_EQ(held[0].id, global("g_frozen_block"));
    const auto allocations = console_->trace().calls("sceKernelAllocPartitionMemory");
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args_text(), R"(1, "th", 0, 1024, 0x0)");

    finish_capture();
    EXPECT_THAT(list_blocks(), IsEmpty());
    EXPECT_EQ(global("g_frozen_block"), 0);
    EXPECT_EQ(global("g_frozen_count"), 0);
    const auto frees = console_->trace().calls("sceKernelFreePartitionMemory");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].word(0), static_cast<std::uint32_t>(held[0].id));
    EXPECT_EQ(frees[0].result, 0);
}

// Threads the freeze cannot suspend: the thaw leaves them as they were.
struct Unsuspendable {
    const char* name;
    bool ended;  // else the game suspended it itself
};
void PrintTo(const Unsuspendable& param, std::ostream* out) { *out << param.name; }

class FreezerUnsuspendableTest : public FreezerTest, public ::testing::WithParamInterface<Unsuspendable> {};

TEST_P(FreezerUnsuspendableTest, IsNotResumedAndComesOutAsItWentIn) {
    take_snapshot();
    const std::int32_t late = spawn_game("late");
    std::int32_t odd = 0;
    if (GetParam().ended) {
        odd = console_->spawn("brief", kGamePriority, [] { return 0; });
        ASSERT_TRUE(console_->run_until_ended(odd, kHold));
    } else {
        odd = spawn_game("paused");
        // Another game thread holds it, as a game may do with its own threads.
        run_on_thread([&] { ASSERT_EQ(console_->suspend_thread(odd), 0); });
    }
    const sim::ThreadInfo before = *console_->scheduler().info(odd);
    console_->trace().clear();
    start_capture(spawn_game("spare"));
    finish_capture();

    EXPECT_THAT(targets("sceKernelSuspendThread"), Contains(odd));
    EXPECT_THAT(suspended(), ElementsAreArray({late}));
    EXPECT_THAT(resumed(), ElementsAreArray({late}));
    EXPECT_TRUE(ran_after_thaw(late));
    const sim::ThreadInfo after = *console_->scheduler().info(odd);
    EXPECT_EQ(after.suspended, before.suspended);
    EXPECT_EQ(after.state == sim::ThreadState::Dormant, before.state == sim::ThreadState::Dormant);
    EXPECT_FALSE(console_->scheduler().ran_between(odd, capture_.frozen_at, sim::kNever));
}

INSTANTIATE_TEST_SUITE_P(Threads, FreezerUnsuspendableTest,
                         ::testing::Values(Unsuspendable{"SuspendedByTheGame", false}, Unsuspendable{"Ended", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FreezerTest, WithNoBootThreadsStillSparesCallerAndSpare) {
    const Ids boot_games = spawn_games("boot", 2);
    take_snapshot();
    global("g_boot_thread_count") = 0;
    const std::int32_t spare = spawn_game("spare");
    start_capture(spare);
    finish_capture();

    EXPECT_EQ(capture_.freeze_result, 0);
    EXPECT_EQ(capture_.thaw_result, 0);
    EXPECT_TRUE(ran_while_frozen(spare));
    EXPECT_TRUE(ran_while_frozen(capture_.worker));
    EXPECT_THAT(targets("sceKernelSuspendThread"), Not(Contains(spare)));
    EXPECT_THAT(targets("sceKernelSuspendThread"), Not(Contains(capture_.worker)));
    for (const std::int32_t id : boot_games) {
        EXPECT_FALSE(ran_while_frozen(id)) << id;
        EXPECT_TRUE(ran_after_thaw(id)) << id;
    }
    EXPECT_THAT(resumed(), ElementsAreArray(suspended()));
}

// A snapshot that cannot tell the threads that were there before the module
// (the kernel's) from the game's: no freeze is ever made, so no thread that
// existed at start is suspended, at this capture or any later one.
struct UnusableSnapshot {
    const char* name;
    bool list_fails;  // else the snapshot's count reaches its room
};
void PrintTo(const UnusableSnapshot& param, std::ostream* out) { *out << param.name; }

class FreezerUnusableSnapshotTest : public FreezerTest, public ::testing::WithParamInterface<UnusableSnapshot> {};

TEST_P(FreezerUnusableSnapshotTest, NoFreezeIsEverMade) {
    const int threads_now = static_cast<int>(listed().size());
    // The snapshot's own thread is listed too.
    const Ids boot_games =
        spawn_games("boot", GetParam().list_fails ? 2 : kListCapacity - threads_now - 1, kCrowdNap);
    if (GetParam().list_fails) {
        console_->faults().fail_call("sceKernelGetThreadmanIdList", 1, sim::err::kIllegalType);
    }
    take_snapshot();
    const std::int32_t late = spawn_game("late");
    const std::int32_t spare = spawn_game("spare");
    for (int capture = 0; capture < 2; ++capture) {
        start_capture(spare);
        finish_capture();
        EXPECT_EQ(capture_.freeze_result, 1);
        EXPECT_EQ(capture_.thaw_result, 1);
    }
    EXPECT_EQ(calls("sceKernelSuspendThread"), 0u);
    EXPECT_EQ(calls("sceKernelResumeThread"), 0u);
    EXPECT_THAT(list_blocks(), IsEmpty());
    for (const std::int32_t id : {boot_games.front(), boot_games.back(), late}) {
        EXPECT_TRUE(ran_while_frozen(id)) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, FreezerUnusableSnapshotTest,
                         ::testing::Values(UnusableSnapshot{"ListFails", true}, UnusableSnapshot{"ListFull", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FreezerTest, SecondFreezeReturnsOneAndChangesNothing) {
    take_snapshot();
    const Ids late = spawn_games("late", 2);
    const std::int32_t spare = spawn_game("spare");
    start_capture(spare);
    console_->run_for(kHold / 2);
    const std::int32_t block = global("g_frozen_block");
    const std::int32_t count = global("g_frozen_count");
    const std::size_t suspends = calls("sceKernelSuspendThread");

    EXPECT_EQ(call(freeze_, spare), 1);
    EXPECT_EQ(global("g_frozen_block"), block);
    EXPECT_EQ(global("g_frozen_count"), count);
    EXPECT_EQ(calls("sceKernelAllocPartitionMemory"), 1u);
    EXPECT_EQ(calls("sceKernelSuspendThread"), suspends);
    EXPECT_EQ(calls("sceKernelResumeThread"), 0u);

    finish_capture();
    EXPECT_EQ(capture_.thaw_result, 0);
    for (const std::int32_t id : late) {
        EXPECT_FALSE(ran_while_frozen(id)) << id;
        EXPECT_TRUE(ran_after_thaw(id)) << id;
    }
    EXPECT_THAT(resumed(), ElementsAreArray(late));
}

TEST_F(FreezerTest, ThawWithoutFreezeReturnsOneAndChangesNothing) {
    take_snapshot();
    const std::int32_t late = spawn_game("late");
    const std::int32_t spare = spawn_game("spare");

    EXPECT_EQ(call(thaw_, spare), 1);  // before any freeze
    start_capture(spare);
    finish_capture();
    EXPECT_EQ(call(thaw_, spare), 1);  // after the capture's own thaw

    EXPECT_THAT(resumed(), ElementsAreArray({late}));
    EXPECT_EQ(calls("sceKernelFreePartitionMemory"), 1u);
    EXPECT_EQ(global("g_frozen_block"), 0);
    EXPECT_EQ(global("g_frozen_count"), 0);
    EXPECT_TRUE(console_->scheduler().ran_between(late, console_->now() - kHold / 2, console_->now()));
}

// A freeze that cannot be complete suspends nothing and keeps no block: the
// capture is then not taken.
struct IncompleteFreeze {
    const char* name;
    const char* failing;  // the freeze's call that fails
    int result;
};
void PrintTo(const IncompleteFreeze& param, std::ostream* out) { *out << param.name; }

class FreezerIncompleteTest : public FreezerTest, public ::testing::WithParamInterface<IncompleteFreeze> {};

TEST_P(FreezerIncompleteTest, SuspendsNothingAndKeepsNoBlock) {
    take_snapshot();
    const std::int32_t late = spawn_game("late");
    console_->faults().fail_call(GetParam().failing, 1, GetParam().result);
    start_capture(spawn_game("spare"));
    finish_capture();

    EXPECT_EQ(capture_.freeze_result, 1);
    EXPECT_EQ(capture_.thaw_result, 1);
    EXPECT_EQ(calls("sceKernelSuspendThread"), 0u);
    EXPECT_EQ(calls("sceKernelResumeThread"), 0u);
    EXPECT_THAT(list_blocks(), IsEmpty());
    EXPECT_EQ(global("g_frozen_block"), 0);
    EXPECT_EQ(global("g_frozen_count"), 0);
    EXPECT_TRUE(ran_while_frozen(late));
}

INSTANTIATE_TEST_SUITE_P(Freezes, FreezerIncompleteTest,
                         ::testing::Values(IncompleteFreeze{"ListBlockRefused", "sceKernelAllocPartitionMemory",
                                                            sim::err::kMemblockAllocFailed},
                                           IncompleteFreeze{"NoAddressForTheBlock", "sceKernelGetBlockHeadAddr", 0},
                                           IncompleteFreeze{"IdListFails", "sceKernelGetThreadmanIdList",
                                                            sim::err::kIllegalType}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FreezerTest, ThreadBornWhileFrozenIsLeftAlone) {
    take_snapshot();
    const std::int32_t late = spawn_game("late");
    std::int32_t born = 0;
    start_capture(spawn_game("spare"), [&] {
        born = console_->create_thread("born", game_body(), kGamePriority, 0x1000, 0);
        console_->start_thread(born, 0, nullptr);
    });
    finish_capture();

    ASSERT_GT(born, 0);
    EXPECT_THAT(targets("sceKernelSuspendThread"), Not(Contains(born)));
    EXPECT_THAT(targets("sceKernelResumeThread"), Not(Contains(born)));
    EXPECT_TRUE(ran_while_frozen(born));
    EXPECT_TRUE(ran_after_thaw(born));
    EXPECT_THAT(resumed(), ElementsAreArray({late}));
}

// Lists that fill the room or all but one entry of it, in either order of
// the thread manager's list.
class FreezerListOrderTest : public FreezerTest, public ::testing::WithParamInterface<sim::IdListOrder> {
protected:
    void SetUp() override { open(GetParam()); }
};

// A count that reaches the list's room may leave threads out (what the count
// means past the room is not known), and some would run on: the freeze is
// not made at all. One thread fewer and the freeze is whole.
TEST_P(FreezerListOrderTest, AListThatReachesItsRoomFreezesNothing) {
    for (const int listed_at_freeze : {kListCapacity, kListCapacity - 1}) {
        SCOPED_TRACE(listed_at_freeze);
        open(GetParam());
        take_snapshot();
        // The spare and the capture's worker are listed at the freeze too.
        const Ids late = spawn_games("late", listed_at_freeze - static_cast<int>(listed().size()) - 2, kCrowdNap);
        start_capture(spawn_game("spare"));
        finish_capture();

        const bool whole = listed_at_freeze < kListCapacity;
        EXPECT_EQ(capture_.freeze_result, whole ? 0 : 1);
        EXPECT_EQ(capture_.thaw_result, whole ? 0 : 1);
        EXPECT_EQ(suspended().size(), whole ? late.size() : 0u);
        EXPECT_THAT(resumed(), ElementsAreArray(suspended()));
        EXPECT_THAT(list_blocks(), IsEmpty());
        for (const std::int32_t id : late) {
            EXPECT_EQ(ran_while_frozen(id), !whole) << id;
        }
        switch_console_off();
    }
}

// A snapshot of one thread fewer than its room keeps every id, in the list's order.
TEST_P(FreezerListOrderTest, SnapshotJustInsideItsRoomKeepsEveryId) {
    spawn_games("boot", kListCapacity - static_cast<int>(listed().size()) - 2, kCrowdNap);
    take_snapshot();
    const Ids kept = listed();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kListCapacity - 1));
    EXPECT_EQ(global("g_boot_thread_count"), kListCapacity - 1);
    const auto* snapshot = static_cast<const std::int32_t*>(modules().symbol("g_boot_threads"));
    EXPECT_THAT(std::span(snapshot, kept.size()), ElementsAreArray(kept));
}

INSTANTIATE_TEST_SUITE_P(Orders, FreezerListOrderTest,
                         ::testing::Values(sim::IdListOrder::Creation, sim::IdListOrder::NewestFirst),
                         [](const auto& param_info) {
                             const bool creation = param_info.param == sim::IdListOrder::Creation;
                             return std::string(creation ? "Creation" : "NewestFirst");
                         });

}  // namespace
}  // namespace zelk::test
