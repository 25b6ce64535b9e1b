// One set of scenarios, two builds: every end-to-end scenario runs once with
// the desktop module and once with the console module on the emulated CPU,
// and what each leaves behind must be the same: the same files, byte for
// byte, and the same timeline of kernel calls (time, thread, service, failed
// or not; ids differ, since the console module's image takes a block). The
// console's cost model is off for that comparison; with it on, the console
// module's timeline differs by its charged computation only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contract/plugin_facts.h"
#include "harness/game.h"
#include "kernel/errors.h"
#include "sim/console.h"
#include "sim/module_host.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using ::testing::IsEmpty;

constexpr std::uint32_t kCircle = 0x2000;
constexpr std::uint32_t kStart = 0x0008;
constexpr sim::Micros kHoldTime = 200'000;
constexpr sim::Micros kFrozenLimit = zelk_plugin::kFrozenLimitUs;
// A capture whose file cannot be created while the game is frozen lets it go by then.
constexpr sim::Micros kEarlyThawLimit = 300'000;

struct Hold {
    sim::Micros start;
    std::uint32_t buttons;
};

// Something the player does to the card between two moments of the run.
struct Step {
    sim::Micros at;
    std::function<void(const std::filesystem::path& card)> action;
};

struct FailedCall {
    std::string service;
    int nth;
    int result;
};

struct Scenario {
    std::string name;
    harness::GameSettings game;
    std::function<void(const std::filesystem::path& card)> setup = [](const auto&) {};
    std::vector<Hold> holds;
    std::vector<Step> steps;
    sim::Micros end = 3'000'000;
    std::vector<std::string> expected_files;  // the pictures (.bmp) on the card afterwards, and no others
    std::function<void(sim::ConsoleSettings&)> configure = [](auto&) {};
    bool saving_game = false;  // a game thread writes the card without pause (start_saving_thread)
    sim::Micros frozen_limit = kFrozenLimit;  // the longest a capture may keep the game
    std::map<std::string, std::vector<std::uint8_t>> unchanged = {};  // files set up that must keep their bytes
};

struct Outcome {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> timeline;
    std::vector<std::string> faults;
    std::uint64_t frames_drawn = 0;
    bool render_ran_while_frozen = false;
    sim::Micros longest_frozen = 0;  // of the captures' frozen windows
    std::optional<int> stop_result;
    std::vector<sim::TraceEntry> trace;
    // Threads that existed before the module was loaded (the kernel's) that were suspended.
    std::vector<std::int32_t> kernel_threads_suspended;
};

std::map<std::string, std::vector<std::uint8_t>> card_files(const std::filesystem::path& card) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), card).generic_string()] = read_file(entry.path());
        }
    }
    return files;
}

// Whether the game's render thread held the CPU while a capture had the other
// threads frozen: from the freezer's last suspend (after it took its list
// block, "th") until its first resume. (A turn at the very moment of the last
// suspend came before it. Outside that window the game may run: with the cost
// model on, the freezer's own work takes time.)
bool render_ran_while_frozen(sim::Console& console, const harness::Game& game) {
    bool freezing = false;
    sim::Micros frozen = sim::kNever;  // the last suspend, while freezing
    for (const auto& entry : console.trace().entries()) {
        if (entry.service == sim::Service::sceKernelAllocPartitionMemory && entry.text(1) == "th") {
            freezing = true;
        } else if (freezing && entry.service == sim::Service::sceKernelSuspendThread) {
            frozen = entry.time;
        } else if (frozen != sim::kNever && entry.service == sim::Service::sceKernelResumeThread) {
            if (console.scheduler().ran_between(game.render_thread(), frozen + 1, entry.time)) {
                return true;
            }
            freezing = false;
            frozen = sim::kNever;
        }
    }
    return false;
}

// With the cost model off, computation takes no virtual time in either build.
// The console module runs alone, as on an owner's card, without the linked
// image the build leaves beside it: the stop, like the start, goes through
// its exports only.
Outcome run(ModuleBuild build, const Scenario& scenario, const std::optional<FailedCall>& failure = {},
            bool cost_model = false) {
    TempDir card;
    TempDir module_folder;
    std::filesystem::path module = module_file(build);
    if (build == ModuleBuild::Console) {
        module = module_folder.path() / module.filename();
        std::filesystem::copy_file(module_file(build), module);
    }
    scenario.setup(card.path());
    sim::ConsoleSettings settings;
    settings.ms0 = card.path();
    settings.module_path = zelk_plugin::kModulePath;
    settings.cpu.enabled = cost_model;
    scenario.configure(settings);
    Outcome outcome;
    {
        sim::Console console(settings);
        harness::CaptureLog capture_log(settings.memstick, &console.scheduler());
        console.attach(capture_log);
        sim::ModuleHost host(console);
        if (failure) {
            console.faults().fail_call(failure->service, failure->nth, failure->result);
        }
        std::set<std::int32_t> kernel_threads;
        for (const auto& thread : console.scheduler().threads()) {
            kernel_threads.insert(thread.id);
        }
        const std::int32_t start = host.load(module);
        EXPECT_GT(start, 0) << host.load_problem();
        EXPECT_TRUE(console.run_until_ended(start, 1'000'000));
        harness::Game game(console, scenario.game);
        if (scenario.saving_game) {
            start_saving_thread(console);
        }
        for (const Hold& hold : scenario.holds) {
            console.controller().hold(hold.start, kHoldTime, hold.buttons);
        }
        for (const Step& step : scenario.steps) {
            console.run_until(step.at);
            step.action(card.path());
        }
        console.run_until(scenario.end);
        EXPECT_TRUE(host.stop());

        outcome.trace = console.trace().entries();
        for (const auto& entry : console.trace().calls("sceKernelSuspendThread")) {
            if (kernel_threads.contains(static_cast<std::int32_t>(entry.word(0)))) {
                outcome.kernel_threads_suspended.push_back(static_cast<std::int32_t>(entry.word(0)));
            }
        }
        for (const auto& entry : outcome.trace) {
            std::ostringstream line;
            line << entry.time << ' ' << entry.thread_name << ' ' << entry.service << (entry.result < 0 ? " failed" : "");
            outcome.timeline.push_back(line.str());
        }
        outcome.faults = host.faults();
        outcome.frames_drawn = game.frames_drawn();
        outcome.render_ran_while_frozen = render_ran_while_frozen(console, game);
        for (const auto& capture : capture_log.captures()) {
            outcome.longest_frozen = std::max(outcome.longest_frozen, capture.thawed_at - capture.frozen_since);
        }
        outcome.stop_result = host.stop_result();
    }
    outcome.files = card_files(card.path());
    return outcome;
}

// The first difference between the two builds' outcomes, or "".
std::string difference(const Outcome& desktop, const Outcome& console) {
    for (const auto& [path, bytes] : desktop.files) {
        const auto other = console.files.find(path);
        if (other == console.files.end()) {
            return "only the desktop build wrote " + path;
        }
        if (other->second != bytes) {
            const auto at = std::ranges::mismatch(bytes, other->second).in1 - bytes.begin();
            return path + " differs from byte " + std::to_string(at) + " (sizes " + std::to_string(bytes.size()) +
                   " and " + std::to_string(other->second.size()) + ")";
        }
    }
    for (const auto& [path, bytes] : console.files) {
        if (!desktop.files.contains(path)) {
            return "only the console build wrote " + path;
        }
    }
    const auto [d, c] = std::ranges::mismatch(desktop.timeline, console.timeline);
    if (d != desktop.timeline.end() || c != console.timeline.end()) {
        return "the timelines part at call " + std::to_string(d - desktop.timeline.begin()) + ": desktop \"" +
               (d != desktop.timeline.end() ? *d : "(end)") + "\", console \"" +
               (c != console.timeline.end() ? *c : "(end)") + "\"";
    }
    if (desktop.frames_drawn != console.frames_drawn) {
        return "the game drew " + std::to_string(desktop.frames_drawn) + " frames against " +
               std::to_string(console.frames_drawn);
    }
    return "";
}

harness::GameSettings game(int format, int width = 480, int height = 272, int buffer_width = 512) {
    harness::GameSettings settings;
    settings.pixel_format = format;
    settings.width = width;
    settings.height = height;
    settings.buffer_width = buffer_width;
    return settings;
}

std::vector<std::uint8_t> config_file(std::uint32_t mask, const std::string& folder) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                                    static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)};
    for (const char c : folder) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    bytes.push_back(0);
    return bytes;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    // The full screen in 8888; the other formats on a quarter of it, to keep the run short.
    for (int format = 0; format < 4; ++format) {
        all.push_back(Scenario{.name = "GameShotInFormat" + std::to_string(format),
                               .game = format == 3 ? game(format) : game(format, 240, 136, 256),
                               .holds = {{1'500'000, kCircle}},
                               .steps = {},
                               .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp"}});
    }
    all.push_back(Scenario{.name = "NamingSeries",
                           .game = game(3, 96, 32, 128),
                           .setup = [](const auto& card) { write_file(card / "PICTURE/Vantelor/frmbuf001.bmp", {1, 2, 3}); },
                           .holds = {{1'500'000, kCircle}, {2'500'000, kCircle}, {3'500'000, kCircle}},
                           .steps = {},
                           .end = 4'500'000,
                           .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp", "PICTURE/Vantelor/frmbuf001.bmp",
                                              "PICTURE/Vantelor/frmbuf002.bmp", "PICTURE/Vantelor/frmbuf003.bmp"}});
    // The game is frozen inside its own card call and keeps the card: the
    // writer, the frame in hand, cannot create its file; the game is let go
    // early and the file written after the thaw.
    all.push_back(Scenario{.name = "GameFrozenInsideACardCall",
                           .game = game(3, 96, 32, 128),
                           .holds = {{1'500'000, kCircle}},
                           .steps = {},
                           .end = 5'000'000,
                           .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp"},
                           .saving_game = true,
                           .frozen_limit = kEarlyThawLimit});
    // A card too slow for the limit: the capture is called off, the file
    // finished from the frame's copy after the thaw.
    all.push_back(Scenario{.name = "CardTooSlowForTheLimit",
                           .game = game(3),
                           .holds = {{1'500'000, kCircle}},
                           .steps = {},
                           .end = 7'000'000,
                           .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp"},
                           .configure = [](sim::ConsoleSettings& settings) { settings.io.write_bytes_per_second = 100'000; }});
    // ... and without room for that copy, removed.
    all.push_back(Scenario{.name = "CardTooSlowWithoutRoomForTheFrame",
                           .game = game(3),
                           .holds = {{1'500'000, kCircle}},
                           .steps = {},
                           .end = 7'000'000,
                           .expected_files = {},
                           .configure = [](sim::ConsoleSettings& settings) {
                               settings.io.write_bytes_per_second = 100'000;
                               settings.memory.kernel_partition_bytes = 0x4'0000;
                           }});
    // A card whose driver opens an existing name for an exclusive create,
    // and a name taken after the worker found it free: the owner's pictures
    // stay as they were, byte for byte, and the new ones take the free names.
    all.push_back(Scenario{.name = "CardIgnoresTheExclusiveCreate",
                           .game = game(3, 96, 32, 128),
                           .setup =
                               [](const auto& card) {
                                   write_file(card / "PICTURE/Vantelor/frmbuf000.bmp", {'o', 'w', 'n'});
                                   write_file(card / "PICTURE/Vantelor/frmbuf003.bmp", {'e', 'r'});
                               },
                           .holds = {{1'500'000, kCircle}, {2'500'000, kCircle}},
                           .steps = {{1'200'000,
                                      [](const auto& card) {
                                          write_file(card / "PICTURE/Vantelor/frmbuf001.bmp", {'l', 'a', 't', 'e'});
                                      }}},
                           .end = 3'500'000,
                           .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp", "PICTURE/Vantelor/frmbuf001.bmp",
                                              "PICTURE/Vantelor/frmbuf002.bmp", "PICTURE/Vantelor/frmbuf003.bmp",
                                              "PICTURE/Vantelor/frmbuf004.bmp"},
                           .configure = [](sim::ConsoleSettings& settings) { settings.memstick.honours_exclusive = false; },
                           .unchanged = {{"PICTURE/Vantelor/frmbuf000.bmp", {'o', 'w', 'n'}},
                                         {"PICTURE/Vantelor/frmbuf001.bmp", {'l', 'a', 't', 'e'}},
                                         {"PICTURE/Vantelor/frmbuf003.bmp", {'e', 'r'}}}});
    // A console of many threads: the kernel's own and a game's dozens.
    all.push_back(Scenario{.name = "ManyKernelAndGameThreads",
                           .game = game(3, 96, 32, 128),
                           .holds = {{1'500'000, kCircle}},
                           .steps = {},
                           .expected_files = {"PICTURE/Vantelor/frmbuf000.bmp"},
                           .configure =
                               [](sim::ConsoleSettings& settings) {
                                   settings.threads.kernel = 40;
                                   settings.game.threads = 60;
                               }});
    all.push_back(Scenario{
        .name = "ConfigurationReload",
        .game = game(1, 96, 32, 128),
        .setup = [](const auto& card) { write_file(card / "seplugins/config.key", config_file(kStart, "SHOTS/ONE")); },
        .holds = {{1'500'000, kStart}, {3'000'000, kStart}},
        .steps = {{2'500'000,
                   [](const auto& card) { write_file(card / "seplugins/config.key", config_file(kStart, "SHOTS/TWO")); }}},
        .end = 4'000'000,
        .expected_files = {"SHOTS/ONE/frmbuf000.bmp", "SHOTS/TWO/frmbuf000.bmp"}});
    return all;
}

// The pictures among the files on the card.
std::vector<std::string> pictures(const Outcome& outcome) {
    std::vector<std::string> found;
    for (const auto& [path, bytes] : outcome.files) {
        if (path.ends_with(".bmp")) {
            found.push_back(path);
        }
    }
    return found;
}

class CrossBuildTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrossBuildTest, BothBuildsLeaveTheSameFilesAndTimeline) {
    const Scenario& scenario = GetParam();
    const Outcome desktop = run(ModuleBuild::Desktop, scenario);
    const Outcome console = run(ModuleBuild::Console, scenario);
    EXPECT_THAT(console.faults, IsEmpty());
    EXPECT_EQ(pictures(console), scenario.expected_files);
    EXPECT_EQ(difference(desktop, console), "");
    // The freezer holds the game for the whole capture, and never longer than the limit, in both builds.
    EXPECT_FALSE(desktop.render_ran_while_frozen);
    EXPECT_FALSE(console.render_ran_while_frozen);
    EXPECT_LE(desktop.longest_frozen, scenario.frozen_limit);
    EXPECT_LE(console.longest_frozen, scenario.frozen_limit);
    EXPECT_GT(console.frames_drawn, 0u);
    EXPECT_EQ(desktop.stop_result, 0);
    EXPECT_EQ(console.stop_result, 0);
    EXPECT_THAT(desktop.kernel_threads_suspended, IsEmpty());
    EXPECT_THAT(console.kernel_threads_suspended, IsEmpty());
    for (const auto& [path, bytes] : scenario.unchanged) {
        EXPECT_EQ(desktop.files.at(path), bytes) << path;
        EXPECT_EQ(console.files.at(path), bytes) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrossBuildTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& param_info) { return param_info.param.name; });

// The module's own calls, thread by thread, in order, with their times. (How
// two threads' calls interleave may change with the computation: the worker's
// first wait for the writer runs out while the writer is still writing.)
std::map<std::string, std::vector<std::pair<std::string, sim::Micros>>> module_calls(const Outcome& outcome) {
    std::map<std::string, std::vector<std::pair<std::string, sim::Micros>>> calls;
    for (const auto& entry : outcome.trace) {
        if (entry.thread_name.starts_with("Zelk_") || entry.thread_name.starts_with("SceModmgr")) {
            calls[entry.thread_name].emplace_back(
                std::string(sim::service_name(entry.service)) + (entry.result < 0 ? " failed" : ""), entry.time);
        }
    }
    return calls;
}

// With the cost model on, the console module makes the same calls and writes
// the same files; its calls only come later, by the computation charged before them.
TEST(CrossBuildCostModel, TheConsoleModuleIsLaterByItsComputationOnly) {
    const Scenario scenario = scenarios()[3];  // the full screen in 8888
    const Outcome desktop = run(ModuleBuild::Desktop, scenario, {}, true);
    const Outcome console = run(ModuleBuild::Console, scenario, {}, true);
    EXPECT_THAT(console.faults, IsEmpty());
    EXPECT_EQ(desktop.files, console.files);
    const auto desktop_calls = module_calls(desktop);
    const auto console_calls = module_calls(console);
    ASSERT_EQ(desktop_calls.size(), console_calls.size());
    sim::Micros lag = 0;
    for (const auto& [thread, calls] : desktop_calls) {
        ASSERT_TRUE(console_calls.contains(thread)) << thread;
        const auto& other = console_calls.at(thread);
        ASSERT_EQ(calls.size(), other.size()) << thread;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            ASSERT_EQ(calls[i].first, other[i].first) << thread << " call " << i;
            ASSERT_GE(other[i].second, calls[i].second) << thread << " call " << i << ": " << calls[i].first;
            lag = std::max(lag, other[i].second - calls[i].second);
        }
    }
    // The capture's computation (tens of milliseconds for a full screen) shows in the calls after it.
    EXPECT_GT(lag, 10'000u);
    EXPECT_FALSE(console.render_ran_while_frozen);
}

// The result a failing call of each service gives in the sweep.
int failure_result(const std::string& service) {
    if (service.starts_with("sceIo")) {
        return psp::err::kIo;
    }
    if (service == "sceKernelAllocPartitionMemory") {
        return psp::err::kMemblockAllocFailed;
    }
    if (service.starts_with("sceKernel")) {
        return psp::err::kUnknownThid;
    }
    return static_cast<int>(0x80000107);
}

// Each kind of kernel call of one capture fails in turn (its first and its
// last call in the capture: the header and the last row for the writes), in
// both builds; each time the two builds must end the same way.
TEST(CrossBuildFaultSweep, AFailingCallOfACaptureEndsTheSameInBothBuilds) {
    const Scenario scenario{.name = "Sweep",
                            .game = game(0, 32, 4, 64),
                            .holds = {{1'500'000, kCircle}},
                            .steps = {},
                            .end = 2'000'000,
                            .expected_files = {}};
    const Outcome clean = run(ModuleBuild::Desktop, scenario);

    // The capture's calls: the worker's and the writer's, from the freezer's block to its release.
    const auto& trace = clean.trace;
    const auto is_worker = [](const sim::TraceEntry& e) { return e.thread_name.starts_with("Zelk_"); };
    const auto first = std::ranges::find_if(
        trace, [&](const auto& e) { return is_worker(e) && e.service == sim::Service::sceKernelAllocPartitionMemory; });
    const auto last = std::ranges::find_if(trace.rbegin(), trace.rend(), [&](const auto& e) {
        return is_worker(e) && e.service == sim::Service::sceKernelFreePartitionMemory;
    });
    ASSERT_NE(first, trace.end());
    ASSERT_NE(last, trace.rend());
    const auto from = static_cast<std::size_t>(first - trace.begin());
    const std::size_t to = trace.size() - 1 - static_cast<std::size_t>(last - trace.rbegin());

    // service -> its first and last call (counted from the boot) within the capture.
    std::map<std::string, std::pair<int, int>> points;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const sim::TraceEntry& entry = trace[i];
        const std::string service(sim::service_name(entry.service));
        const int nth = ++seen[service];
        // The C-library routines are not in the fault plan.
        if (i < from || i > to || !is_worker(entry) || entry.service == sim::Service::sprintf ||
            entry.service == sim::Service::memset) {
            continue;
        }
        auto& point = points.try_emplace(service, nth, nth).first->second;
        point.second = nth;
    }
    ASSERT_GT(points.size(), 10u);

    for (const auto& [service, calls] : points) {
        std::vector<int> failing{calls.first};
        if (calls.second != calls.first) {
            failing.push_back(calls.second);
        }
        for (const int nth : failing) {
            SCOPED_TRACE(service + " #" + std::to_string(nth));
            const FailedCall failure{service, nth, failure_result(service)};
            const Outcome desktop = run(ModuleBuild::Desktop, scenario, failure);
            const Outcome console = run(ModuleBuild::Console, scenario, failure);
            EXPECT_THAT(console.faults, IsEmpty());
            EXPECT_EQ(difference(desktop, console), "");
        }
    }
}

// The stop routine keeps the module loaded (result 1) while the worker may
// still run, in both builds: when its wait for the worker fails, and when the
// worker is held in a card call.
struct StopCase {
    const char* name;
    std::optional<FailedCall> failure;
    sim::Micros card_call_us;
};

class CrossBuildStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CrossBuildStop, TheModuleStaysLoadedWhileTheWorkerMayRun) {
    const StopCase& c = GetParam();
    const Scenario scenario{.name = "Stop",
                            .game = game(0, 32, 4, 64),
                            .holds = {},
                            .steps = {},
                            .end = 1'500'000,
                            .expected_files = {},
                            .configure = [&c](sim::ConsoleSettings& settings) { settings.io.call_latency_us = c.card_call_us; }};
    const Outcome desktop = run(ModuleBuild::Desktop, scenario, c.failure);
    const Outcome console = run(ModuleBuild::Console, scenario, c.failure);
    EXPECT_THAT(console.faults, IsEmpty());
    EXPECT_EQ(desktop.stop_result, 1);
    EXPECT_EQ(console.stop_result, 1);
    EXPECT_EQ(difference(desktop, console), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CrossBuildStop,
    ::testing::Values(
        // No capture: the stop routine's wait is the first.
        StopCase{"WaitForTheWorkerFails", FailedCall{"sceKernelWaitThreadEnd", 1, psp::err::kUnknownThid}, 500},
        // Every card call takes a minute; the worker reads the settings at 1 s.
        StopCase{"WorkerInACardCall", std::nullopt, 60'000'000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::test
