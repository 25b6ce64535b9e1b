// A virtual hour of play with a screenshot every few seconds, on both builds:
// the card fills up, then has room again, and the series goes past
// frmbuf999.bmp. After every capture the kernel's memory blocks and the
// card's descriptors are back at their idle level; the record the simulator
// keeps stays bounded; every picture that was written whole is still there,
// whole, and shows a frame the game drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "harness/game.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

constexpr sim::Micros kMinute = 60'000'000;
constexpr sim::Micros kHour = 60 * kMinute;
constexpr sim::Micros kFirstHold = 1'500'000;
constexpr sim::Micros kEvery = 3'000'000;
// A hold of one cycle is seen by exactly one sample.
constexpr sim::Micros kHoldFor = 100'000;
// A tiny game keeps an hour of captures cheap; its rows still change every
// frame, and its logic ticks ten times a second rather than a hundred.
const harness::GameSettings kGame{.pixel_format = 3, .width = 16, .height = 8, .buffer_width = 16,
                              .logic_period_us = 100'000};
constexpr std::uint64_t kFileBytes = 54 + 16 * 3 * 8;
// Room for this many pictures before the card is full.
constexpr std::uint64_t kRoomFor = 600;
constexpr sim::Micros kRoomAgainAt = 35 * kMinute;

std::uint64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

class LongRunTest : public PluginTest, public ::testing::WithParamInterface<ModuleBuild> {};

TEST_P(LongRunTest, AnHourOfCapturesFillsTheCardAndGoesOnWhenThereIsRoom) {
    boot_card();
    console_->faults().fill_card_after(kRoomFor * kFileBytes + kFileBytes / 2);
    ASSERT_GT(modules().load(module_file(GetParam())), 0) << modules().load_problem();
    console_->run_for(1'000);
    const auto worker_id = worker();
    ASSERT_TRUE(worker_id);
    const std::size_t idle_blocks = console_->memory().blocks().size();
    start_game(kGame);
    // The game's threads take their stacks from the same partition.
    const std::size_t playing_blocks = console_->memory().blocks().size();
    ASSERT_GT(playing_blocks, idle_blocks);

    for (sim::Micros at = kFirstHold; at < kHour; at += kEvery) {
        console_->controller().hold(at, kHoldFor, kCircle);
    }

    // At the top of every cycle (one sample each), and so after every capture,
    // nothing of a capture may be left; at each read of its own id the worker
    // notes the frame on screen, so the pictures can be matched to frames.
    std::size_t cycles = 0;
    std::size_t not_idle = 0;
    std::vector<std::uint64_t> frames_seen;
    console_->observe_calls([&](const sim::TraceEntry& call) {
        if (call.thread != *worker_id) {
            return;
        }
        if (call.service == sim::Service::sceCtrlPeekBufferPositive) {
            ++cycles;
            if (console_->memory().blocks().size() != playing_blocks || console_->memstick().open_descriptors() != 0) {
                ++not_idle;
            }
        } else if (call.service == sim::Service::sceKernelGetThreadId &&
                   (frames_seen.empty() || frames_seen.back() != game_->frames_drawn())) {
            frames_seen.push_back(game_->frames_drawn());
        }
    });

    // The driver follows the calls as they are made (above) and asks the trace
    // only what it keeps as calls arrive, so the trace keeps no entries: held
    // for a whole minute they were most of the resident memory late in the
    // hour (when each capture probed every name taken).
    console_->trace().keep_latest(0);
    std::map<std::string, std::vector<std::uint8_t>> on_full_card;
    std::size_t largest_record = 0;
    std::uint64_t rss_at_ten_minutes = 0;
    for (sim::Micros minute = kMinute; minute <= kHour; minute += kMinute) {
        console_->run_until(minute);
        // The driver keeps the simulator's record to what a minute makes.
        largest_record = std::max({largest_record, console_->trace().entries().size(),
                                   console_->scheduler().cpu_turns().size()});
        console_->trace().clear();
        console_->scheduler().forget_before(minute);
        if (minute == 10 * kMinute) {
            rss_at_ten_minutes = resident_kib();
        }
        if (minute + kMinute > kRoomAgainAt && minute <= kRoomAgainAt) {
            // The card is full by now: what it holds must survive the rest of the hour.
            for (const Shot& shot : shots_on(card_.path())) {
                on_full_card[shot.path.filename().string()] = shot.bytes;
            }
            console_->memstick().fill_after(std::uint64_t{1} << 40);
        }
    }
    console_->observe_calls(nullptr);
    ASSERT_TRUE(modules().stop());

    // Late in the hour a capture probes a thousand names first, so cycles grow longer.
    EXPECT_GT(cycles, 20'000u);
    EXPECT_EQ(not_idle, 0u) << "cycles that began with a capture's block or descriptor still there";
    EXPECT_EQ(on_full_card.size(), kRoomFor) << "the card held a different number of pictures when it was full";

    const auto shots = shots_on(card_.path());
    ASSERT_GT(shots.size(), 1000u) << "the series did not pass frmbuf999.bmp";
    for (const Shot& shot : shots) {
        const std::string file = shot.path.filename().string();
        SCOPED_TRACE(file);
        ASSERT_TRUE(shot.complete);
        const auto kept = on_full_card.find(file);
        if (kept != on_full_card.end()) {
            EXPECT_TRUE(kept->second == shot.bytes) << "a picture written whole was changed";
        }
    }
    for (const auto& [file, bytes] : on_full_card) {
        EXPECT_TRUE(std::filesystem::exists(card_path(std::string(kShotFolder) + "/" + file))) << file << " was lost";
    }
    // Every picture is a frame the worker saw on screen at a capture.
    std::map<std::size_t, const Shot*> by_number;
    for (const Shot& shot : shots) {
        const std::string file = shot.path.filename().string();
        by_number[std::stoul(file.substr(6))] = &shot;
    }
    EXPECT_EQ(by_number.rbegin()->first + 1, by_number.size()) << "the series has gaps";
    std::size_t frame_index = 0;
    for (const auto& [number, shot] : by_number) {
        const auto rows = shot->rows();
        while (frame_index < frames_seen.size() && harness::Game::bmp_rows(kGame, frames_seen[frame_index]) != rows) {
            ++frame_index;
        }
        ASSERT_LT(frame_index, frames_seen.size()) << "frmbuf" << number << " is not a frame seen at a capture, in order";
    }

    // The record is bounded by what one minute makes (at most some 75,000
    // turns of the CPU once a capture probes a thousand names; the trace
    // keeps no entries), not by the hour's millions.
    EXPECT_LT(largest_record, 150'000u);
    std::cout << "long run (" << (GetParam() == ModuleBuild::Console ? "console" : "desktop") << "): " << cycles
              << " cycles, " << shots.size() << " pictures, largest record " << largest_record
              << " entries; resident memory " << rss_at_ten_minutes << " KiB at 10 min, " << resident_kib()
              << " KiB at 60 min\n";
}

INSTANTIATE_TEST_SUITE_P(Builds, LongRunTest, ::testing::Values(ModuleBuild::Desktop, ModuleBuild::Console),
                         [](const auto& param_info) {
                             return param_info.param == ModuleBuild::Console ? "Console" : "Desktop";
                         });

}  // namespace
}  // namespace zelk::test
