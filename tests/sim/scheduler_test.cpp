// The scheduler's rules, observed through what the threads do and when.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/errors.h"
#include "sim/memory.h"
#include "sim/threads.h"

namespace {

using sim::Micros;

class SchedulerTest : public ::testing::Test {
protected:
    // Creates and starts a thread from the driver.
    std::int32_t start(const std::string& name, int priority, std::function<int()> body) {
        const std::int32_t id = create(name, priority, std::move(body));
        EXPECT_EQ(scheduler.start(id, 0, nullptr), 0);
        return id;
    }
    std::int32_t create(const std::string& name, int priority, std::function<int()> body) {
        const std::int32_t id = scheduler.create(
            name.c_str(), [body = std::move(body)](std::uint32_t, std::uint32_t) { return body(); }, priority,
            0x800, 0);
        EXPECT_GT(id, 0);
        return id;
    }
    void log(const std::string& what) { events.push_back(what + "@" + std::to_string(scheduler.now())); }

    sim::UidAllocator uids;
    sim::Memory memory{uids};
    std::vector<std::string> events;
    sim::Scheduler scheduler{memory, uids};  // last: its threads use the members above
};

// A lower number is more urgent: b and c at 20 run before a at 30, and b runs before c because it
// was started first. All three run at time 0, so each event carries "@0".
TEST_F(SchedulerTest, MostUrgentReadyThreadRunsFirstAndTiesKeepReadyOrder) {
    start("a", 30, [&] { log("a"); return 0; });
    start("b", 20, [&] { log("b"); return 0; });
    start("c", 20, [&] { log("c"); return 0; });
    scheduler.run_until(0);
    EXPECT_EQ(events, (std::vector<std::string>{"b@0", "c@0", "a@0"}));
}

TEST_F(SchedulerTest, StartingAStrictlyMoreUrgentThreadPreemptsAtOnce) {
    struct Case {
        int child_priority;
        std::vector<std::string> expected;
    };
    // With the child at 20, more urgent than the parent's 30, start switches to the child before
    // it returns to the parent. With the child at 30, an equal priority does not preempt, so the
    // child waits until the parent ends.
    for (const Case& c : {Case{20, {"parent before@0", "child@0", "parent after@0"}},
                          Case{30, {"parent before@0", "parent after@0", "child@0"}}}) {
        events.clear();
        // The child is only created here, so it stays dormant until the parent starts it. Both
        // loop turns use the same fixture, and the second turn adds new threads to the same
        // scheduler.
        const std::int32_t child = create("child", c.child_priority, [&] { log("child"); return 0; });
        start("parent", 30, [&] {
            log("parent before");
            scheduler.start(child, 0, nullptr);
            log("parent after");
            return 0;
        });
        scheduler.run_until(sim::kNever);
        EXPECT_EQ(events, c.expected) << "child priority " << c.child_priority;
    }
}

// Both threads wait 1000 and both wake at 1000. High at 20 logs before low at 40. Once no thread
// is left, run_until still moves the clock on to 5000.
TEST_F(SchedulerTest, ClockJumpsToTheNextWakeUpAndTheMoreUrgentWakerRunsFirst) {
    start("low", 40, [&] {
        scheduler.delay(1000);
        log("low");
        return 0;
    });
    start("high", 20, [&] {
        scheduler.delay(1000);
        log("high");
        return 0;
    });
    scheduler.run_until(5000);
    EXPECT_EQ(events, (std::vector<std::string>{"high@1000", "low@1000"}));
    EXPECT_EQ(scheduler.now(), 5000u);
}

// Sleeper delays until 1000; controller wakes at 500 and suspends it. The sleeper's wait still
// ends at 1000, which leaves it Ready but suspended. At 2000 the resume lets the sleeper at 20
// preempt the controller at 30, so "sleeper woke" falls between "resuming" and "resumed".
TEST_F(SchedulerTest, SuspendedWaitingThreadKeepsWaitingAndRunsOnlyAfterResume) {
    const std::int32_t sleeper = start("sleeper", 20, [&] {
        scheduler.delay(1000);
        log("sleeper woke");
        return 0;
    });
    start("controller", 30, [&] {
        scheduler.delay(500);
        EXPECT_EQ(scheduler.suspend(sleeper), 0);
        EXPECT_EQ(scheduler.info(sleeper)->state, sim::ThreadState::Waiting);
        scheduler.delay(1500);  // the sleeper's wait ends meanwhile, at 1000
        EXPECT_EQ(scheduler.info(sleeper)->state, sim::ThreadState::Ready);
        log("resuming");
        scheduler.resume(sleeper);  // more urgent: runs at once
        log("resumed");
        return 0;
    });
    scheduler.run_until(10'000);
    EXPECT_EQ(events, (std::vector<std::string>{"resuming@2000", "sleeper woke@2000", "resumed@2000"}));
    // The sleeper's only turn was at 0, when it began its delay, so it has no turn from 1 to 2000.
    EXPECT_FALSE(scheduler.ran_between(sleeper, 1, 2000));
}

// A computation moves the clock; a more urgent thread that wakes inside it
// runs at its wake-up, one of the same or a lower priority only after it.
TEST_F(SchedulerTest, ComputationIsPreemptedOnlyByAMoreUrgentWaker) {
    std::int32_t worker = 0;
    worker = start("worker", 30, [&] {
        log("worker computes");
        // The worker holds the CPU from 0 to 1000. Urgent at 20 wakes at 300 and runs inside the
        // computation. Equal at 30 wakes at 200 but waits until 1000, after "worker goes on".
        scheduler.compute(1000);
        log("worker goes on");
        scheduler.delay(5000);
        return 0;
    });
    start("urgent", 20, [&] {
        scheduler.block_until(300, 0);
        log("urgent");
        return 0;
    });
    start("equal", 30, [&] {
        scheduler.block_until(200, 0);
        log("equal");
        return 0;
    });
    scheduler.run_until(600);  // a run that ends inside the computation stops it there
    // The clock stops at 600, partway through the computation. The next run_until finishes the
    // rest, and the worker goes on at 1000.
    EXPECT_EQ(scheduler.now(), 600u);
    scheduler.run_until(10'000);
    EXPECT_EQ(events, (std::vector<std::string>{"worker computes@0", "urgent@300", "worker goes on@1000",
                                                "equal@1000"}));
    const sim::TimeSpent spent = scheduler.time_spent(worker, 0, 10'000);
    // The computation counts 1000 in total, even though it was paused at 600. The delay counts
    // 5000, from 1000 to 6000.
    EXPECT_EQ(spent.computation, 1000u);
    EXPECT_EQ(spent.delay, 5000u);
    // The window from 500 to 800 lies wholly inside the computation, so all 300 of it counts.
    EXPECT_EQ(scheduler.time_spent(worker, 500, 800).computation, 300u);
    EXPECT_TRUE(scheduler.ran_between(worker, 100, 200));
}

// What each thread did, as the activity record tells it: the changes in
// effect for some time (several at one moment count as the last of them).
std::vector<std::string> activity_of(const sim::Scheduler& scheduler, std::int32_t thread) {
    // Names are looked up by the Activity value cast to int, so their order must follow that enum.
    static const char* const names[] = {"dormant", "ready", "running", "waiting", "suspended"};
    std::vector<std::pair<Micros, sim::Activity>> kept;
    for (const auto& change : scheduler.activity_changes()) {
        if (change.thread != thread) {
            continue;
        }
        // Changes at the same moment collapse to the last one: the earlier change is dropped
        // before the new one is weighed.
        if (!kept.empty() && kept.back().first == change.time) {
            kept.pop_back();
        }
        // A change equal to the last kept activity adds nothing. For example, kept waiting@0, then
        // ready@500 and waiting@500: ready is dropped, and waiting simply goes on from 0.
        if (kept.empty() || kept.back().second != change.activity) {
            kept.emplace_back(change.time, change.activity);
        }
    }
    std::vector<std::string> shown;
    for (const auto& [time, activity] : kept) {
        shown.push_back(std::string(names[static_cast<int>(activity)]) + "@" + std::to_string(time));
    }
    return shown;
}

// A suspend shows over a wait; a computation is running; a thread a more
// urgent one preempts is ready. Forgetting keeps each thread's activity then.
TEST_F(SchedulerTest, ActivityRecordFollowsEachThread) {
    const std::int32_t sleeper = start("sleeper", 20, [&] {
        scheduler.delay(1000);
        scheduler.compute(100);
        return 0;
    });
    const std::int32_t controller = start("controller", 30, [&] {
        scheduler.delay(500);
        scheduler.suspend(sleeper);
        scheduler.delay(1500);
        scheduler.resume(sleeper);
        return 0;
    });
    scheduler.run_until(10'000);
    // Sleeper: its suspend at 500 shows over its wait, and its resumed compute runs from 2000 to
    // 2100. Controller: it is ready at 2000 while the sleeper preempts it, then ends at 2100.
    EXPECT_EQ(activity_of(scheduler, sleeper),
              (std::vector<std::string>{"waiting@0", "suspended@500", "running@2000", "dormant@2100"}));
    EXPECT_EQ(activity_of(scheduler, controller),
              (std::vector<std::string>{"waiting@0", "ready@2000", "dormant@2100"}));
    // Changes older than 2050 go, but the activity in effect at 2050 stays with its own time of
    // 2000.
    scheduler.forget_before(2050);
    EXPECT_EQ(activity_of(scheduler, sleeper), (std::vector<std::string>{"running@2000", "dormant@2100"}));
    EXPECT_EQ(activity_of(scheduler, controller), (std::vector<std::string>{"ready@2000", "dormant@2100"}));
}

TEST_F(SchedulerTest, SuspendAndResumeResults) {
    using namespace sim::err;
    const std::int32_t never_started = create("never", 30, [] { return 0; });
    const std::int32_t ended = start("ended", 30, [] { return 0; });
    const std::int32_t waiting = start("waiting", 30, [&] { return scheduler.delay(100'000); });
    const std::int32_t suspended = start("suspended", 30, [&] { return scheduler.delay(100'000); });
    // By 10, ended has returned and both other threads sit in their delays, which lets suspended
    // be suspended beforehand.
    scheduler.run_until(10);
    ASSERT_EQ(scheduler.suspend(suspended), 0);

    std::int32_t self_id = 0;
    std::vector<int> results;
    start("caller", 20, [&] {
        self_id = scheduler.current_id();
        // The targets in order are 0, self (both illegal), an id never issued (unknown), a thread
        // never started and one that ended (both dormant), a waiting thread (suspends, gives 0)
        // and one already suspended (kSuspend).
        for (std::int32_t target : {0, self_id, 0x12345, never_started, ended, waiting, suspended}) {
            results.push_back(scheduler.suspend(target));
        }
        // The first suspend of `waiting` succeeded; resume each in the same order.
        for (std::int32_t target : {0, self_id, 0x12345, never_started, ended, waiting, suspended}) {
            // Resume gives the same three id errors. Both dormant threads give kNotSuspend, and
            // waiting and suspended each resume with 0.
            results.push_back(scheduler.resume(target));
        }
        return 0;
    });
    scheduler.run_until(20);
    EXPECT_EQ(results, (std::vector<int>{kIllegalThid, kIllegalThid, kUnknownThid, kDormant, kDormant, 0, kSuspend,
                                         kIllegalThid, kIllegalThid, kUnknownThid, kNotSuspend, kNotSuspend, 0, 0}));
}

TEST_F(SchedulerTest, WaitThreadEndReturnsTheExitStatus) {
    const std::int32_t worker = start("worker", 30, [&] {
        scheduler.delay(700);
        return 5;
    });
    const std::int32_t never = create("never", 30, [] { return 0; });
    std::vector<int> results;
    start("waiter", 20, [&] {
        // The waiter at 20 blocks until the worker returns 5 at 700. A second wait on the ended
        // worker again gives 5. A thread never started gives kDormant, and waiting on oneself
        // gives kIllegalThid.
        results.push_back(scheduler.wait_end(worker, nullptr));
        log("joined");
        results.push_back(scheduler.wait_end(worker, nullptr));
        results.push_back(scheduler.wait_end(never, nullptr));
        results.push_back(scheduler.wait_end(scheduler.current_id(), nullptr));
        return 0;
    });
    scheduler.run_until(sim::kNever);
    EXPECT_EQ(results, (std::vector<int>{5, 5, sim::err::kDormant, sim::err::kIllegalThid}));
    EXPECT_EQ(events, (std::vector<std::string>{"joined@700"}));
}

TEST_F(SchedulerTest, IdListReportsTheTotalButWritesOnlyWhatFits) {
    std::vector<std::int32_t> created;
    for (int i = 0; i < 5; ++i) {
        created.push_back(create("t" + std::to_string(i), 30, [] { return 0; }));
    }
    std::vector<std::int32_t> ids(3, -7);
    ids.push_back(-7);  // a guard behind the room given
    int total = 0;
    // Room is given for 3 ids out of 5. The call returns the number written, sets total to all 5,
    // and writes the ids in creation order.
    EXPECT_EQ(scheduler.id_list(1, std::span(ids.data(), 3), &total), 3);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 3),
              std::vector<std::int32_t>(created.begin(), created.begin() + 3));
    EXPECT_EQ(ids[3], -7);
    // A first argument of 0 is refused with kIllegalType.
    EXPECT_EQ(scheduler.id_list(0, std::span(ids.data(), 3), &total), sim::err::kIllegalType);
}

TEST_F(SchedulerTest, StartCopiesTheArgumentBlockOntoTheThreadsStack) {
    char block[10] = "ninebytes";
    std::string seen;
    std::uint32_t seen_address = 0;
    const std::int32_t id = scheduler.create(
        "reader",
        [&](std::uint32_t arglen, std::uint32_t argp) {
            seen_address = argp;
            // arglen counts the terminating zero of the block, so arglen - 1 leaves it out of the
            // string. memory.host gives the host bytes at the thread's address argp.
            seen.assign(reinterpret_cast<const char*>(memory.host(argp, arglen)), arglen - 1);
            return 0;
        },
        30, 0x800, 0);
    ASSERT_EQ(scheduler.start(id, sizeof block, block), 0);
    // Changing the block after start must not show in the thread, which proves start took a copy.
    std::strcpy(block, "changed!");
    scheduler.run_until(0);
    EXPECT_EQ(seen, "ninebytes");
    const auto info = scheduler.info(id);
    // The copy is expected 0x100 + 16 bytes below the top of the 0x800 stack.
    EXPECT_EQ(seen_address, info->stack_base + 0x800 - 0x100 - 16);
}

TEST_F(SchedulerTest, CreateRefusesBadArguments) {
    const auto body = [](std::uint32_t, std::uint32_t) { return 0; };
    // Each refusal has its own code: a null name, priorities 7 and 0x78, a stack of 0x1FF that is
    // too small, and a stack too large to allocate.
    EXPECT_EQ(scheduler.create(nullptr, body, 30, 0x800, 0), sim::err::kError);
    EXPECT_EQ(scheduler.create("p", body, 7, 0x800, 0), sim::err::kIllegalPriority);
    EXPECT_EQ(scheduler.create("p", body, 0x78, 0x800, 0), sim::err::kIllegalPriority);
    EXPECT_EQ(scheduler.create("s", body, 30, 0x1FF, 0), sim::err::kIllegalStackSize);
    EXPECT_EQ(scheduler.create("s", body, 30, 0x7FFF'FFFF, 0), sim::err::kNoMemory);
}

// The same program twice gives the same timeline.
TEST(SchedulerDeterminism, TwoRunsGiveTheSameTimeline) {
    // Each run builds its own allocator, memory and scheduler, so the second run starts from the
    // same state as the first.
    auto run = [] {
        sim::UidAllocator uids;
        sim::Memory memory{uids};
        std::vector<std::string> log;
        sim::Scheduler scheduler{memory, uids};
        for (int t = 0; t < 4; ++t) {
            const std::int32_t id = scheduler.create(
                "t",
                [&, t](std::uint32_t, std::uint32_t) {
                    for (int i = 0; i < 5; ++i) {
                        // The delays are 300, 470, 640 and 810 for t from 0 to 3. Priorities
                        // alternate between 20 and 30.
                        scheduler.delay(static_cast<std::uint32_t>(300 + 170 * t));
                        log.push_back(std::to_string(t) + "@" + std::to_string(scheduler.now()));
                    }
                    return 0;
                },
                20 + (t % 2) * 10, 0x800, 0);
            scheduler.start(id, 0, nullptr);
        }
        scheduler.run_until(sim::kNever);
        std::vector<std::pair<sim::Micros, std::int32_t>> turns;
        // Both the logged wake-ups and the record of CPU turns, with their time and thread, must
        // match between runs.
        for (const auto& turn : scheduler.cpu_turns()) {
            turns.emplace_back(turn.time, turn.thread);
        }
        return std::make_pair(log, turns);
    };
    EXPECT_EQ(run(), run());
}

}  // namespace
