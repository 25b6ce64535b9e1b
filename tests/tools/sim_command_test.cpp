// `zelkshot sim`: its options, and runs of the plugin on a still picture.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "contract/plugin_facts.h"
#include "harness/game.h"
#include "sim/settings_file.h"
#include "tests/emu/module_bytes.h"
#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tests/tools/shot_line.h"
#include "tools/zelkshot/shots/png_writer.h"
#include "tools/zelkshot/sim/options.h"
#include "tools/zelkshot/png/png_image.h"
#include "tools/zelkshot/sim/report.h"
#include "tools/zelkshot/sim/run.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using zelkshot::Hold;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct HoldCase {
    const char* text;
    Hold hold;
};

class HoldOption : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldOption, GivesButtonsStartAndDuration) {
    const auto parsed = zelkshot::parse_hold(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<Hold>(parsed)) << std::get<std::string>(parsed);
    const Hold& hold = std::get<Hold>(parsed);
    EXPECT_EQ(hold.buttons, GetParam().hold.buttons);
    EXPECT_EQ(hold.start, GetParam().hold.start);
    EXPECT_EQ(hold.duration, GetParam().hold.duration);
}

INSTANTIATE_TEST_SUITE_P(Table, HoldOption,
                         ::testing::Values(HoldCase{"CIRCLE@1.5", {0x2000, 1'500'000, 200'000}},
                                           HoldCase{"l+r+circle@2+0.5", {0x2300, 2'000'000, 500'000}},
                                           HoldCase{"HOLD+NOTE@0", {0x820000, 0, 200'000}},
                                           HoldCase{"SELECT@3+10", {0x1, 3'000'000, 10'000'000}},
                                           HoldCase{"START@1.0000004+0.0000006", {0x8, 1'000'000, 1}},
                                           HoldCase{"0x08000000@3600", {0x08000000, 3'600'000'000, 200'000}}));

struct BadHold {
    const char* text;
    const char* message;
};

class BadHoldOption : public ::testing::TestWithParam<BadHold> {};

TEST_P(BadHoldOption, IsRefusedWithTheReason) {
    const auto parsed = zelkshot::parse_hold(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_TRUE(contains(std::get<std::string>(parsed), GetParam().message)) << std::get<std::string>(parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadHoldOption,
    ::testing::Values(BadHold{"CIRCLE", "\"CIRCLE\" is not COMBO@SECONDS[+DURATION], e.g. CIRCLE@1.5"},
                      BadHold{"CIRCLE 1.5", "is not COMBO@SECONDS"}, BadHold{"@1.5", "no buttons to hold"},
                      BadHold{"CIRCEL@1.5", "unknown button \"CIRCEL\""}, BadHold{"CIRCLE@", "seconds are decimal"},
                      BadHold{"CIRCLE@-1", "seconds are decimal"}, BadHold{"CIRCLE@1s", "seconds are decimal"},
                      BadHold{"CIRCLE@inf", "seconds are decimal"}, BadHold{"CIRCLE@nan", "seconds are decimal"},
                      BadHold{"CIRCLE@3600.5", "from 0 to 3600"}, BadHold{"CIRCLE@1+", "seconds are decimal"},
                      BadHold{"CIRCLE@1+0.5+1", "seconds are decimal"}, BadHold{"CIRCLE@1+0", "lasts no time"}));

TEST(SizeOption, ReadsWidthByHeight) {
    const auto size = zelkshot::parse_size("720x480");
    ASSERT_TRUE(std::holds_alternative<zelkshot::DisplaySize>(size));
    EXPECT_EQ(std::get<zelkshot::DisplaySize>(size).width, 720);
    EXPECT_EQ(std::get<zelkshot::DisplaySize>(size).height, 480);
    EXPECT_TRUE(std::holds_alternative<zelkshot::DisplaySize>(zelkshot::parse_size("480X272")));
    for (const char* bad : {"480", "0x272", "480x", "x272", "5000x10", "480x272x3", "-4x4", ""}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(zelkshot::parse_size(bad))) << bad;
    }
}

sim::TraceEntry call(sim::Micros time, const char* service, std::int64_t result = 0) {
    return sim::TraceEntry{time, 5, zelk_plugin::kWorkerThreadName, sim::service_named(service), {}, result, {}};
}

sim::TraceEntry open(sim::Micros time, const char* path, std::uint32_t flags, std::int64_t result) {
    return sim::TraceEntry{time,
                           5,
                           zelk_plugin::kWorkerThreadName,
                           sim::Service::sceIoOpen,
                           {sim::TraceArg::string(path), sim::TraceArg::hex(flags), sim::TraceArg::octal(0777)},
                           result,
                           path};
}

TEST(Captures, AreFramedByTheFreezeAroundTheirFiles) {
    const std::vector<sim::TraceEntry> trace{
        open(100, "ms0:/seplugins/config.key", 0x1, 7),
        call(200, "sceKernelSuspendThread"), call(210, "sceKernelSuspendThread"),
        open(300, "ms0:/P/frmbuf000.bmp", 0x1, -1),
        open(310, "ms0:/P/frmbuf000.bmp", 0x602, 8),
        call(900, "sceKernelResumeThread"), call(950, "sceKernelResumeThread"),
        open(2000, "ms0:/P/frmbuf001.bmp", 0x602, 9),  // nothing to freeze
        call(3000, "sceKernelSuspendThread"),
        open(3100, "ms0:/P/frmbuf002.bmp", 0x602, -2),  // refused: no capture
        call(3500, "sceKernelResumeThread")};
    harness::CaptureLog recorded{sim::MemoryStickSettings{}};
    for (const auto& entry : trace) {
        recorded.on_call(entry);
    }
    const auto& captures = recorded.captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].time, 310u);
    EXPECT_EQ(captures[0].path, "ms0:/P/frmbuf000.bmp");
    EXPECT_EQ(captures[0].frozen_since, 200u);
    EXPECT_EQ(captures[0].thawed_at, 950u);
    EXPECT_EQ(captures[1].path, "ms0:/P/frmbuf001.bmp");
    EXPECT_EQ(captures[1].thawed_at - captures[1].frozen_since, 0u);
    // Every freeze is kept, the one whose file could not be created too.
    const auto& freezes = recorded.freezes();
    ASSERT_EQ(freezes.size(), 2u);
    EXPECT_EQ(freezes[0].capture, std::optional<std::size_t>(0));
    EXPECT_FALSE(freezes[1].capture);
    EXPECT_EQ(freezes[1].thawed_at - freezes[1].since, 500u);
    ASSERT_TRUE(freezes[1].failed_create);
    EXPECT_EQ(freezes[1].failed_create->path, "ms0:/P/frmbuf002.bmp");
    zelkshot::Capture capture;
    capture.time = 1'602'345;
    capture.path = "ms0:/a.bmp";
    capture.frozen_since = 1'200'000;
    capture.thawed_at = 1'682'400;
    capture.bytes = 42;
    // With nothing on record, the whole of the frozen time is the rest.
    EXPECT_EQ(zelkshot::describe(capture),
              "1.602 s  ms0:/a.bmp  42 bytes  frozen 482.4 ms: settle 0.0 ms, card I/O 0.0 ms, computation not "
              "modelled, vertical blank 0.0 ms, other threads and the kernel 482.4 ms");
    // The parts are rounded so that they add up to the total as printed: 482.049 ms named, 0.351 ms the rest.
    capture.spent = sim::TimeSpent{.computation = 31'849, .delay = 100'000, .io = 336'400, .vblank = 13'800, .other = 0};
    capture.computation_modelled = true;
    EXPECT_EQ(zelkshot::describe(capture),
              "1.602 s  ms0:/a.bmp  42 bytes  frozen 482.4 ms: settle 100.0 ms, card I/O 336.4 ms, computation "
              "31.8 ms, vertical blank 13.8 ms, other threads and the kernel 0.4 ms");
    // Called off, and finished after the thaw from the frame's copy.
    capture.called_off = true;
    EXPECT_EQ(zelkshot::describe(capture),
              "1.602 s  ms0:/a.bmp  42 bytes  frozen 482.4 ms: settle 100.0 ms, card I/O 336.4 ms, computation "
              "31.8 ms, vertical blank 13.8 ms, other threads and the kernel 0.4 ms; the file was finished after the "
              "game ran again");
    capture.saved = false;
    EXPECT_EQ(zelkshot::describe(capture),
              "1.602 s  ms0:/a.bmp was called off and removed: the game was let go after 482.4 ms frozen");
    capture.called_off = false;
    capture.failure_text = "sceIoWrite: failed";
    EXPECT_EQ(zelkshot::describe(capture), "1.602 s  ms0:/a.bmp was not saved: sceIoWrite: failed");
    capture.saved = true;
    capture.complete = false;
    capture.closed_at.reset();
    capture.bytes = 1494;
    capture.expected_bytes = 391'734;
    capture.failure_text.clear();
    EXPECT_EQ(zelkshot::describe(capture),
              "1.602 s  ms0:/a.bmp is incomplete on the card: 1494 of 391734 bytes, still open when the run ended (a "
              "longer --seconds lets the plugin finish it)");
}

struct UsageError {
    std::vector<std::string> options;  // after "sim"
    int status;
    std::string message;
};

class SimUsage : public ::testing::TestWithParam<UsageError> {};

TEST_P(SimUsage, IsRefusedBeforeTheConsoleStarts) {
    TempDir card;
    std::vector<std::string> args{"sim", "--ms0", (card.path() / "card").string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const CliResult result = run_zelkshot(args);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_TRUE(contains(result.err, GetParam().message)) << result.err;
    // One line, the command's own, and where the usage is.
    EXPECT_TRUE(result.err.starts_with("zelkshot sim: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("(zelkshot sim --help shows the usage)\n")) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(card.path() / "card"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimUsage,
    ::testing::Values(UsageError{{"--format", "4"}, 2, "--format: \"4\" is not a pixel format: give 0, 1, 2 or 3"},
                      UsageError{{"--buffer-width", "wide"}, 2, "\"wide\" is not a number of pixels"},
                      UsageError{{"--hold", "CIRCEL@1"}, 2, "unknown button \"CIRCEL\""},
                      UsageError{{"--hold", "CIRCLE"}, 2, "is not COMBO@SECONDS[+DURATION]"},
                      UsageError{{"--size", "480"}, 2, "is not a size WxH"},
                      UsageError{{"--size", "480x272", "--buffer-width", "256"}, 2,
                                 "the buffer width 256 is less than the display's width 480"},
                      UsageError{{"--size", "1024x1024"}, 2, "does not fit the 2 MiB of video memory"},
                      UsageError{{"--seconds", "0"}, 2, "--seconds: \"0\" is not a number of virtual seconds: give "
                                                        "decimal seconds, more than 0 and at most 3600"},
                      UsageError{{"--seconds", "abc"}, 2, "\"abc\" is not a number of virtual seconds"},
                      UsageError{{"--image", "/nonexistent/picture.png"}, 2, "--image"},
                      UsageError{{"--frames", "3"}, 2, "--frames"},
                      UsageError{{"--game-card", "load"}, 2, "--game-card"},
                      UsageError{{"--game-card", "streem"}, 2,
                                 "\"streem\" is not what the game does with the card: none, stream or save"},
                      UsageError{{"--game-card", "1"}, 2, "\"1\" is not what the game does with the card"},
                      UsageError{{"--timeline", ""}, 2, "--timeline: the file name is empty"},
                      UsageError{{"--settings", ""}, 2, "--settings: the file name is empty"},
                      UsageError{{"--timeline", "t.svg", "--timeline-window", "500:500"}, 2,
                                 "the window \"500:500\" is empty: it ends where it begins"}));

// A picture whose every pixel is different enough to be found again in a file.
std::vector<std::uint8_t> test_picture(int width, int height) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x));
            rgb.push_back(static_cast<std::uint8_t>(y));
            rgb.push_back(static_cast<std::uint8_t>(x / 2 + y * 3));
        }
    }
    return rgb;
}

void write_png(const fs::path& path, int width, int height) {
    zelkshot::write_png(path, width, height, test_picture(width, height));
}

class SimRun : public ::testing::Test {
protected:
    fs::path shot(int number) const {
        return card_.path() / "PICTURE" / "Vantelor" / ("frmbuf00" + std::to_string(number) + ".bmp");
    }
    TempDir card_;
    TempDir files_;
};

TEST_F(SimRun, CapturesAStillPictureOncePerHold) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(),
                                           "--hold", "CIRCLE@1.5", "--hold", "circle@3+0.1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto shots = parse_shot_lines(result.out);
    ASSERT_TRUE(shots) << result.out;
    ASSERT_EQ(shots->size(), 2u) << result.out;
    for (int number = 0; number < 2; ++number) {
        const ShotLine& line = (*shots)[static_cast<std::size_t>(number)];
        EXPECT_EQ(line.path, "ms0:/PICTURE/Vantelor/frmbuf00" + std::to_string(number) + ".bmp");
        EXPECT_EQ(line.bytes, 391'734u);
        EXPECT_EQ(line.frozen_ms, 0.0);  // a still picture: no thread to freeze
        // but writing the picture takes its time, told apart as for a freeze
        EXPECT_GT(line.io_ms, 0.0) << result.out;
        EXPECT_NEAR(line.settle_ms + line.io_ms + line.vblank_ms, line.written_ms, 0.3) << result.out;
        EXPECT_GT(line.seconds, number == 0 ? 1.5 : 3.0);
        EXPECT_LT(line.seconds, number == 0 ? 1.8 : 3.3);
    }
    EXPECT_FALSE(fs::exists(shot(2)));

    // Format 8888 keeps every bit: the rows, bottom first, are the picture's.
    const auto file = read_file(shot(0));
    ASSERT_EQ(file.size(), 391'734u);
    const auto rgb = test_picture(480, 272);
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            const std::uint8_t* pixel = file.data() + 54 + ((271 - y) * 480 + x) * 3;
            const std::uint8_t* want = rgb.data() + (y * 480 + x) * 3;
            ASSERT_EQ(pixel[0], want[2]) << x << "," << y;
            ASSERT_EQ(pixel[1], want[1]) << x << "," << y;
            ASSERT_EQ(pixel[2], want[0]) << x << "," << y;
        }
    }
    EXPECT_EQ(read_file(shot(1)), file);
}

// A game that saves (at 3 s, after the screenshot): the game's own save is
// not reported as a screenshot, and the game's folder goes away after the
// run unless the card had it before.
struct GameCardRun {
    const char* use;
    bool folder_there_before;
};

class SimGameCardRun : public SimRun, public ::testing::WithParamInterface<GameCardRun> {};

TEST_P(SimGameCardRun, TakesTheScreenshotAndLeavesTheCardAsItWas) {
    const fs::path game_folder = card_.path() / "ZELKGAME";
    if (GetParam().folder_there_before) {
        write_file(game_folder / "keep.txt", {'k'});
    }
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--game-card", GetParam().use,
                                           "--hold", "CIRCLE@1.5", "--seconds", "4"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto shots = parse_shot_lines(result.out);
    ASSERT_TRUE(shots) << result.out;
    ASSERT_EQ(shots->size(), 1u) << result.out;
    EXPECT_EQ(read_file(shot(0)).size(), 391'734u);
    EXPECT_EQ(fs::exists(game_folder / "keep.txt"), GetParam().folder_there_before);
    EXPECT_EQ(fs::exists(game_folder), GetParam().folder_there_before);
}

INSTANTIATE_TEST_SUITE_P(Uses, SimGameCardRun,
                         ::testing::Values(GameCardRun{"save", false}, GameCardRun{"save", true}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.use) +
                                    (param_info.param.folder_there_before ? "WithItsFolderThere" : "");
                         });

// A settings file changes the console the run sees: with card calls of 2 ms
// rather than 0.5 ms, the game stays frozen at least 1.5 ms longer for each
// of the capture's 12 writes (pieces of 32 KiB), all of it card I/O.
TEST_F(SimRun, RunsWithTheConsolesSettingsFromAFile) {
    sim::ConsoleSettings slow_card;
    slow_card.io.call_latency_us = 2000;
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = sim::settings_text(slow_card);
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));

    const auto shot_of = [&](const fs::path& card, std::vector<std::string> more) {
        std::vector<std::string> args{"sim", "--ms0", card.string(), "--seconds", "3"};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult result = run_zelkshot(args);
        EXPECT_EQ(result.status, 0) << result.err;
        const auto shots = parse_shot_lines(result.out);
        EXPECT_TRUE(shots && shots->size() == 1) << result.out;
        return shots && !shots->empty() ? shots->front() : ShotLine{};
    };
    constexpr double kWrites = 12;
    const ShotLine usual = shot_of(card_.path(), {});
    const ShotLine slow = shot_of(files_.path() / "card", {"--settings", settings.string()});
    EXPECT_GE(slow.io_ms - usual.io_ms, kWrites * 1.5) << usual.io_ms << " ms against " << slow.io_ms << " ms";
    // Less the wait for the vertical blank, whose phase the card calls before the freeze move.
    EXPECT_GE((slow.frozen_ms - slow.vblank_ms) - (usual.frozen_ms - usual.vblank_ms), kWrites * 1.5)
        << usual.frozen_ms << " ms against " << slow.frozen_ms;
}

// A card so slow that the capture is given up with its file begun and the run
// ends first: what the card holds at the end is told as it is, not as a
// screenshot, and the run fails.
TEST_F(SimRun, AFileLeftIncompleteOnTheCardIsSaidSo) {
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.write_bytes_per_second = 50\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const CliResult result =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--settings", settings.string(), "--seconds", "4"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    const fs::path file = shot(0);
    ASSERT_TRUE(fs::exists(file)) << result.err;
    const std::string size = std::to_string(fs::file_size(file));
    EXPECT_TRUE(contains(result.err, "frmbuf000.bmp is incomplete on the card: " + size + " of 391734 bytes")) << result.err;
    EXPECT_TRUE(result.err.starts_with("zelkshot sim: ")) << result.err;
}

// The calibration module is not the plugin: its run is told by the record it
// writes, which `zelkshot calibrate` then reads as the simulated console's.
// The record goes under a name of its own, so that a console's module still
// measures on the card.
TEST_F(SimRun, TheCalibrationModuleWritesItsRecord) {
    const fs::path card = files_.path() / "card";
    const CliResult result = run_zelkshot({"sim", "--ms0", card.string(), "--module", ZELK_CALIBRATION_MODULE});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const fs::path record = card / "seplugins" / "zelkshot-calibration-sim.txt";
    EXPECT_EQ(result.out, "created " + (card / "seplugins").string() +
                              ", where the calibration module writes its record\nwrote " + record.string() + " (" +
                              std::to_string(fs::file_size(record)) +
                              " bytes): the calibration module's record of the simulated console, under a name of its "
                              "own so that the console's module still measures on this card\n"
                              "read it with: zelkshot calibrate " + card.string() + "\n");
    EXPECT_FALSE(fs::exists(card / "seplugins" / "zelkshot-calibration.txt"));
    const CliResult read = run_zelkshot({"calibrate", card.string(), "--write-settings",
                                         (files_.path() / "settings.txt").string()});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(contains(read.out, "\nmade in the simulated console by zelkshot sim: the simulator's own figures, "
                                   "not a console's\n")) << read.out;
    // The thread every run keeps is said to be expected, not a fault.
    EXPECT_TRUE(contains(read.out, "note: step own_thread: the module's own thread ended and stays, dormant, until the "
                                   "console is switched off, as a thread cannot delete itself; this is expected\n"))
        << read.out;

    // A second run finds the record and leaves it for the owner to read.
    const auto before = read_file(record);
    const CliResult again = run_zelkshot({"sim", "--ms0", card.string(), "--module", ZELK_CALIBRATION_MODULE});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "is there already")) << again.err;
    EXPECT_EQ(read_file(record), before);
    const CliResult hold = run_zelkshot(
        {"sim", "--ms0", card.string(), "--module", ZELK_CALIBRATION_MODULE, "--hold", "CIRCLE@1"});
    EXPECT_EQ(hold.status, 2);
    EXPECT_TRUE(contains(hold.err, "--hold is for the screenshot plugin")) << hold.err;
}

TEST_F(SimRun, ABadSettingsFileIsRefusedWithOneLine) {
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.call_latency_us = fast\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const fs::path card = files_.path() / "card";
    const CliResult result = run_zelkshot({"sim", "--ms0", card.string(), "--settings", settings.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zelkshot sim: " + settings.string() +
                              ": line 2: io.call_latency_us = fast: not a whole number from 0 to 10000000\n");
    EXPECT_FALSE(fs::exists(card));
}

struct HeldCardRun {
    const char* use;  // --game-card
    ModuleBuild build;
};

class SimHeldCardRun : public SimRun, public ::testing::WithParamInterface<HeldCardRun> {};

// With the card's driver lock, a game that reads the card all the time (or
// saves now and then) may be caught inside a card call by a freeze and keep
// the card while suspended: the writer, its copy of the frame in hand, lets
// the game go early and writes the file once the card is free. Every capture
// is saved, whole, a picture of one frame of the game; one finished after
// the game ran again kept it frozen at most 300 ms. Both builds.
TEST_P(SimHeldCardRun, EveryCaptureSavesAWholeFrame) {
    const HeldCardRun& run = GetParam();
    std::vector<std::string> args{"sim", "--ms0", card_.path().string(), "--game-card", run.use,
                                  "--hold", "CIRCLE@1.5", "--hold", "CIRCLE@4", "--hold", "CIRCLE@6.5",
                                  "--seconds", "9"};
    if (run.build == ModuleBuild::Console) {
        args.insert(args.end(), {"--module", console_module().string()});
    }
    const CliResult result = run_zelkshot(args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto shots = parse_shot_lines(result.out);
    ASSERT_TRUE(shots) << result.out;
    ASSERT_EQ(shots->size(), 3u) << result.out;
    int finished_after_thaw = 0;
    const harness::GameSettings game;
    for (int number = 0; number < 3; ++number) {
        const ShotLine& line = (*shots)[static_cast<std::size_t>(number)];
        if (line.finished_after_thaw) {
            ++finished_after_thaw;
            EXPECT_LE(line.frozen_ms, 300.0) << result.out;
        }
        const auto file = read_file(shot(number));
        ASSERT_EQ(file.size(), 391'734u);
        const std::vector<std::uint8_t> rows(file.begin() + 54, file.end());
        bool one_frame = false;
        for (std::uint64_t n = 0; n <= 9 * 60 && !one_frame; ++n) {
            const auto bottom = harness::Game::bmp_row(game, game.height - 1, n);
            one_frame = std::equal(bottom.begin(), bottom.end(), rows.begin()) && rows == harness::Game::bmp_rows(game, n);
        }
        EXPECT_TRUE(one_frame) << shot(number) << " is not a frame the game drew";
    }
    // The stream is inside a card call at every freeze.
    if (std::string(run.use) == "stream") {
        EXPECT_EQ(finished_after_thaw, 3) << result.out;
    }
    // The file is written a piece a call while the game runs again: the
    // game's card calls wait behind one call at a time (a piece of 32 KiB
    // takes 16.9 ms), never behind a whole picture.
    const std::string said = "the game's card calls waited at most ";
    const auto at = result.err.find(said);
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_LT(std::stod(result.err.substr(at + said.size())), 20.0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Games, SimHeldCardRun,
                         ::testing::Values(HeldCardRun{"stream", ModuleBuild::Desktop},
                                           HeldCardRun{"stream", ModuleBuild::Console},
                                           HeldCardRun{"save", ModuleBuild::Desktop},
                                           HeldCardRun{"save", ModuleBuild::Console}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.use) +
                                    (param_info.param.build == ModuleBuild::Desktop ? "Desktop" : "Console");
                         });

// The timeline draws the writer's wait for the card the frozen streaming
// game holds, apart from the call's own time.
TEST_F(SimRun, TheTimelineDrawsTheWritersWaitForTheCard) {
    const fs::path svg = files_.path() / "timeline.svg";
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--game-card", "stream", "--hold",
                                           "CIRCLE@1.5", "--seconds", "3", "--timeline", svg.string()});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto drawing = read_file(svg);
    const std::string text(drawing.begin(), drawing.end());
    EXPECT_NE(text.find("class=\"call card-wait\""), std::string::npos);
    EXPECT_NE(text.find("waited "), std::string::npos);
}

// The console module's frozen time, told apart: the settle delay, the card,
// the computation its CPU was charged for, the wait for the vertical blank.
TEST_F(SimRun, TheConsoleModulesFrozenTimeIsBrokenDown) {
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--module",
                                           console_module().string(), "--hold", "CIRCLE@1.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto shots = parse_shot_lines(result.out);
    ASSERT_TRUE(shots) << result.out;
    ASSERT_EQ(shots->size(), 1u) << result.out;
    const ShotLine& line = shots->front();
    EXPECT_EQ(line.bytes, 391'734u);
    EXPECT_EQ(line.settle_ms, 100.0);
    EXPECT_GT(line.io_ms, 0.0);
    ASSERT_TRUE(line.computation_ms.has_value()) << result.out;
    EXPECT_GT(*line.computation_ms, 1.0);  // a full screen's worth of pixels
    EXPECT_NEAR(line.parts_ms(), line.frozen_ms, 0.1 + 1e-9);
    // Written while the game stood still, though longer than the worker's first wait for it.
    EXPECT_FALSE(line.finished_after_thaw);
}

TEST_F(SimRun, FolderNamesLongerThan44BytesGiveNoFile) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    for (const std::size_t length : {44u, 45u}) {
        // Written directly: the command refuses to write a folder that can never hold a picture.
        const std::string folder(length, 'd');
        std::vector<std::uint8_t> config(4 + length + 1, 0);
        config[1] = 0x20;
        std::copy(folder.begin(), folder.end(), config.begin() + 4);
        write_file(card_.path() / "seplugins" / "config.key", config);
        const CliResult result =
            run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(), "--seconds", "2"});
        EXPECT_EQ(result.status, length == 44 ? 0 : 1) << result.err;
        EXPECT_EQ(fs::exists(card_.path() / folder / "frmbuf000.bmp"), length == 44);
        EXPECT_EQ(contains(result.out, "ms0:/" + folder + "/frmbuf000.bmp  391734 bytes"), length == 44)
            << result.out;
        EXPECT_EQ(contains(result.err, "no picture could ever be saved"), length == 45) << result.err;
        EXPECT_EQ(contains(result.err, "the plugin froze nothing after its sample at "), length == 45) << result.err;
    }
}

// Every hold is told: its picture on the output, or on the error output why
// it has none, as the plugin's samples of the buttons, its freezes and its
// files show it. Holds that take no picture do not change the exit status.
struct HoldReport {
    const char* name;
    std::vector<std::string> args;  // besides --ms0
    bool file_for_folder;           // a file named as the plugin's folder
    int status;
    std::size_t shots;
    std::vector<std::string> said;  // each a part of one line of the error output
};

class SimHoldReport : public SimRun, public ::testing::WithParamInterface<HoldReport> {};

TEST_P(SimHoldReport, SaysWhatCameOfEveryHold) {
    if (GetParam().file_for_folder) {
        write_file(card_.path() / "PICTURE" / "Vantelor", {'x'});
    }
    std::vector<std::string> args{"sim", "--ms0", card_.path().string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliResult result = run_zelkshot(args);
    EXPECT_EQ(result.status, GetParam().status) << result.out << result.err;
    EXPECT_EQ(parse_shot_lines(result.out).value_or(std::vector<ShotLine>{}).size(), GetParam().shots) << result.out;
    std::istringstream lines(result.err);
    std::vector<std::string> err_lines;
    for (std::string line; std::getline(lines, line);) {
        err_lines.push_back(line);
    }
    for (const std::string& part : GetParam().said) {
        EXPECT_TRUE(std::ranges::any_of(err_lines, [&](const std::string& line) {
            return line.starts_with("zelkshot sim: ") && contains(line, part);
        })) << part << "\n" << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, SimHoldReport,
    ::testing::Values(
        HoldReport{"SecondHoldWhileTheFirstIsWritten",
                   // The output's picture (1 MB) is still being written at 2 s.
                   {"--game-card", "stream", "--size", "720x480", "--buffer-width", "768", "--hold", "CIRCLE@1.5",
                    "--hold", "CIRCLE@2", "--seconds", "8"},
                   false, 0, 1,
                   {"the hold of CIRCLE at 2.000 s took no picture: the plugin was still writing the previous picture, "
                    "ms0:/PICTURE/Vantelor/frmbuf000.bmp (begun at 1."}},
        HoldReport{"HeldInThePluginsFirstSecond", {"--hold", "CIRCLE@0.5", "--seconds", "2"}, false, 1, 0,
                   {"the hold of CIRCLE at 0.500 s took no picture: it was over before the plugin's first sample of the "
                    "buttons, at 1.0"}},
        HoldReport{"ReleasedBetweenTwoSamples", {"--hold", "CIRCLE@1.55+0.02", "--seconds", "2"}, false, 1, 0,
                   {"the hold of CIRCLE at 1.550 s took no picture: the combination was released before the next "
                    "100 ms sample (the plugin sampled the buttons at 1.5"}},
        HoldReport{"NotTheCardsCombination", {"--hold", "CROSS@1.5", "--seconds", "2"}, false, 1, 0,
                   {"the hold of CROSS at 1.500 s took no picture: the plugin's sample at 1.5",
                    " s saw CROSS, not the card's combination CIRCLE"}},
        HoldReport{"AFreezeThatMadeNoFile", {"--hold", "CIRCLE@1.5", "--seconds", "2.5"}, true, 1, 0,
                   {"the hold of CIRCLE at 1.500 s took no picture: the game was frozen at 1.",
                    "ms: settle 100.0 ms, card I/O ", "but the file could not be created: sceIoOpen: failed (0x",
                    "for ms0:/PICTURE/Vantelor/frmbuf000.bmp"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With many pictures in the folder, the plugin's search for the first free
// name, not its start-up wait, keeps its first sample back: said so.
TEST_F(SimRun, AHoldMissedWhileThePluginSearchesForANameSaysSo) {
    for (int number = 0; number < 300; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "frmbuf%03d.bmp", number);
        write_file(card_.path() / "PICTURE" / "Vantelor" / name, {'B'});
    }
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.call_latency_us = 5000\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--settings", settings.string(),
                                           "--hold", "CIRCLE@1.2", "--seconds", "3"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "the hold of CIRCLE at 1.200 s took no picture: it was over before the plugin's "
                                     "first sample of the buttons, at ")) << result.err;
    EXPECT_TRUE(contains(result.err, " s the plugin looked for the first free picture name, trying 301 names on the "
                                     "card, one card call for each picture already in its folder\n")) << result.err;
}

// The parts of every frozen time add up to its total, as printed, to the
// tenth: whatever the card's speed, on both builds, for a capture saved, one
// finished after the thaw, and one left incomplete at the 2.4 s bound.
struct CardSpeed {
    long bytes_per_second;  // 0: the simulated console's own
    ModuleBuild build;
};

class SimFigures : public SimRun, public ::testing::WithParamInterface<CardSpeed> {};

// Every breakdown in `text`: its total and the sum of its parts, e.g. for "frozen 482.0 ms: settle 100.0 ms,
// card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms" 482.0 and 482.0.
std::vector<std::pair<double, double>> breakdowns(const std::string& text) {
    std::vector<std::pair<double, double>> found;
    for (const std::string& head : {std::string("frozen "), std::string("written in ")}) {
        for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            double total = 0;
            int used = 0;
            if (std::sscanf(text.c_str() + at + head.size(), "%lf ms: %n", &total, &used) != 1 || used == 0) {
                continue;
            }
            const std::size_t from = at + head.size() + static_cast<std::size_t>(used);
            const std::string parts = text.substr(from, text.find_first_of(";)\n", from) - from);
            double sum = 0;
            for (auto ms = parts.find(" ms"); ms != std::string::npos; ms = parts.find(" ms", ms + 1)) {
                const auto number = parts.find_last_of(' ', ms - 1) + 1;
                sum += std::stod(parts.substr(number, ms - number));
            }
            found.emplace_back(total, sum);
        }
    }
    return found;
}

TEST_P(SimFigures, ThePartsOfTheFrozenTimeAddUpToIt) {
    std::vector<std::string> args{"sim", "--ms0", card_.path().string(), "--hold", "CIRCLE@1.5", "--seconds", "4"};
    if (GetParam().bytes_per_second != 0) {
        const fs::path settings = files_.path() / "console.txt";
        const std::string text =
            "zelkshot-settings 1\nio.write_bytes_per_second = " + std::to_string(GetParam().bytes_per_second) + "\n";
        write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
        args.insert(args.end(), {"--settings", settings.string()});
    }
    if (GetParam().build == ModuleBuild::Console) {
        args.insert(args.end(), {"--module", console_module().string()});
    }
    const CliResult result = run_zelkshot(args);
    const auto found = breakdowns(result.out + result.err);
    ASSERT_FALSE(found.empty()) << result.out << result.err;
    for (const auto& [total, sum] : found) {
        EXPECT_NEAR(sum, total, 0.1 + 1e-9) << result.out << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SimFigures,
    ::testing::Values(CardSpeed{0, ModuleBuild::Desktop}, CardSpeed{0, ModuleBuild::Console},
                      CardSpeed{1, ModuleBuild::Desktop}, CardSpeed{1, ModuleBuild::Console},
                      CardSpeed{20'000, ModuleBuild::Desktop}, CardSpeed{20'000, ModuleBuild::Console},
                      CardSpeed{100'000, ModuleBuild::Desktop}, CardSpeed{100'000, ModuleBuild::Console},
                      CardSpeed{400'000, ModuleBuild::Desktop}, CardSpeed{400'000, ModuleBuild::Console}),
    [](const ::testing::TestParamInfo<CardSpeed>& card) {
        return (card.param.bytes_per_second == 0 ? std::string("Usual") : std::to_string(card.param.bytes_per_second) + "BytesPerSecond") +
               (card.param.build == ModuleBuild::Desktop ? "Desktop" : "Console");
    });

// A card so slow that writing the file outlasts the default run: the run goes
// on until the file is closed. A run of fixed --seconds that ends first says
// how to finish it.
TEST_F(SimRun, ASlowCardsFileIsFinishedOrSaidHowToFinish) {
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.call_latency_us = 20000\nio.write_bytes_per_second = 20000\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const CliResult whole = run_zelkshot({"sim", "--ms0", card_.path().string(), "--settings", settings.string()});
    EXPECT_EQ(whole.status, 0) << whole.err;
    const auto shots = parse_shot_lines(whole.out);
    ASSERT_TRUE(shots && shots->size() == 1) << whole.out << whole.err;
    EXPECT_EQ(read_file(shot(0)).size(), 391'734u);

    const CliResult cut = run_zelkshot({"sim", "--ms0", (files_.path() / "card").string(), "--settings",
                                        settings.string(), "--seconds", "2.5"});
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(contains(cut.err, "still open when the run ended (a longer --seconds lets the plugin finish it)"))
        << cut.err;
}

// A card call still running when the game is let go (the card answers the
// file's creation only after 200 ms): its time so far is card I/O, so the
// frozen time's parts add up. (The plugin's settings, read from so slow a
// card, put its first sample of the buttons at 1.8 s.)
TEST_F(SimRun, TheFrozenTimesPartsAddUpWhenACardCallOutlastsTheFreeze) {
    const fs::path settings = files_.path() / "console.txt";
    const std::string text = "zelkshot-settings 1\nio.call_latency_us = 200000\n";
    write_file(settings, std::vector<std::uint8_t>(text.begin(), text.end()));
    const CliResult result =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--settings", settings.string(), "--hold",
                      "CIRCLE@2+0.3", "--seconds", "3"});
    // The picture is finished within the run (on the output) or not (on the error output).
    const std::string told = result.out + result.err;
    const auto at = told.find("frozen ");
    ASSERT_NE(at, std::string::npos) << result.err;
    double frozen = 0, settle = 0, io = 0, vblank = 0;
    ASSERT_EQ(std::sscanf(told.c_str() + at,
                          "frozen %lf ms: settle %lf ms, card I/O %lf ms, computation not modelled, vertical blank %lf",
                          &frozen, &settle, &io, &vblank),
              4)
        << result.err;
    EXPECT_GT(io, 100.0) << result.err;
    EXPECT_NEAR(settle + io + vblank, frozen, 2.0) << result.err;
}

// Input that cannot be used is a usage failure (2), said in one line, and
// no card folder is left behind.
TEST_F(SimRun, RefusesInputItCannotUse) {
    const fs::path small = files_.path() / "small.png";
    write_png(small, 32, 16);
    write_file(files_.path() / "plain", {1});
    const fs::path new_card = card_.path() / "new";
    struct Unusable {
        std::vector<std::string> args;  // after "sim"
        std::string message;
    };
    const std::vector<Unusable> cases{
        {{"--ms0", new_card.string(), "--image", small.string()}, "is 32x16 pixels but the display is 480x272"},
        {{"--ms0", new_card.string(), "--image", "/etc/hostname"},
         "cannot read the PNG image /etc/hostname: not a PNG file"},
        {{"--ms0", "/dev/null"}, "cannot use /dev/null as the memory stick: it is not a folder; give a folder with --ms0 DIR"},
        {{"--ms0", (files_.path() / "plain" / "ms0").string()}, "something on the way to it is not a folder"},
        {{"--ms0", new_card.string(), "--module", files_.path().string()}, "is a folder, not a file"},
        {{"--ms0", new_card.string(), "--module", "/dev/zero"}, "the plugin module /dev/zero is not a regular file"},
    };
    for (const Unusable& c : cases) {
        std::vector<std::string> args{"sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = run_zelkshot(args);
        EXPECT_EQ(result.status, 2) << c.message << "\n" << result.err;
        EXPECT_TRUE(result.err.starts_with("zelkshot sim: ")) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(new_card)) << c.message;
    }
}

// The console build's linked image is no module: said so, not the loader's words.
TEST_F(SimRun, TheLinkedImageIsNoModule) {
    const fs::path linked = fs::path(ZELK_CONSOLE_MODULE).replace_extension(".elf");
    ASSERT_TRUE(fs::exists(linked)) << linked;
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--module", linked.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "is an ELF file for another CPU (the console's MIPS), but no console module"))
        << result.err;
    EXPECT_FALSE(contains(result.err, "ELF class")) << result.err;
}

TEST_F(SimRun, AMissingPluginModuleIsAFailure) {
    ASSERT_EQ(::setenv("ZELKSHOT_PLUGIN", (files_.path() / "none.so").c_str(), 1), 0);
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string()});
    ::unsetenv("ZELKSHOT_PLUGIN");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "the plugin module " + (files_.path() / "none.so").string() + " is missing"))
        << result.err;
}

TEST_F(SimRun, WarnsWhenAHoldCannotTrigger) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(),
                                           "--hold", "CIRCLE@0.5", "--hold", "HOLD+CIRCLE@1.5"});
    EXPECT_EQ(result.status, 1) << "nothing saved is a failure";
    EXPECT_TRUE(contains(result.err, "the hold of CIRCLE at 0.500 s is over before the plugin starts watching"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "the hold of CIRCLE+HOLD at 1.500 s does not trigger the card's combination CIRCLE"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "no screenshot was taken")) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(SimRun, ShortRunsAndHoldsAfterTheEndAreSaidPlainly) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult short_run =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(), "--seconds", "0.5"});
    EXPECT_EQ(short_run.status, 1);
    EXPECT_TRUE(contains(short_run.err, "no screenshot was taken in 0.500 s")) << short_run.err;
    EXPECT_TRUE(contains(short_run.err, "the hold of CIRCLE at 1.500 s starts after the run ends at 0.500 s"))
        << short_run.err;
}

// Holds that overlap combine: the same screenshots in either order, and
// buttons held by different holds together make a combination.
TEST_F(SimRun, OverlappingHoldsCombine) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const auto shots = [&](const std::vector<std::string>& holds) {
        fs::remove_all(card_.path() / "PICTURE");
        std::vector<std::string> args{"sim", "--ms0", card_.path().string(), "--image", picture.string()};
        for (const auto& hold : holds) {
            args.insert(args.end(), {"--hold", hold});
        }
        const CliResult result = run_zelkshot(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(contains(result.err, "does not trigger")) << result.err;
        return parse_shot_lines(result.out).value_or(std::vector<ShotLine>{}).size();
    };
    const std::size_t merged = shots({"CIRCLE@1+3.1"});
    EXPECT_GE(merged, 1u);
    EXPECT_EQ(shots({"CIRCLE@1+0.2", "CIRCLE@1.1+3"}), merged);
    EXPECT_EQ(shots({"CIRCLE@1.1+3", "CIRCLE@1+0.2"}), merged);

    ASSERT_EQ(
        run_zelkshot({"config", "write", "--ms0", card_.path().string(), "--any-folder", "--buttons", "L+R"}).status,
        0);
    EXPECT_EQ(shots({"L@1+3", "R@1.5+0.2"}), 1u);
    EXPECT_EQ(shots({"R@1.5+0.2", "L@1+3"}), 1u);
}

TEST_F(SimRun, AFullCardSavesNothingAndSaysWhy) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    zelkshot::SimOptions options;
    options.ms0 = card_.path();
    options.image = picture;
    zelkshot::SimHooks hooks;
    hooks.prepare = [](sim::Console& console) { console.memstick().fill_after(0); };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(zelkshot::run_sim(options, out, err, hooks), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(contains(err.str(), " s  ms0:/PICTURE/Vantelor/frmbuf000.bmp was not saved: sceIoWrite: the card is "
                                    "full (0x8001001C)\n"))
        << err.str();
    EXPECT_TRUE(contains(err.str(), "no screenshot was saved")) << err.str();
    EXPECT_FALSE(fs::exists(shot(0)));
}

// The records of kernel calls and CPU turns are dropped as the run goes: a
// long run keeps no more of them than a short one.
TEST_F(SimRun, ALongRunKeepsNoGrowingRecord) {
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const auto kept = [&](double seconds) {
        zelkshot::SimOptions options;
        options.ms0 = card_.path();
        options.image = picture;
        options.seconds = seconds;
        std::size_t entries = 0;
        zelkshot::SimHooks hooks;
        hooks.finished = [&entries](sim::Console& console, const harness::CaptureLog&) {
            entries = console.trace().entries().size() + console.scheduler().cpu_turns().size();
        };
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(zelkshot::run_sim(options, out, err, hooks), 0) << err.str();
        EXPECT_EQ(parse_shot_lines(out.str()).value_or(std::vector<ShotLine>{}).size(), 1u) << out.str();
        return entries;
    };
    const std::size_t short_run = kept(4);
    const std::size_t long_run = kept(60);
    EXPECT_GT(short_run, 0u);
    EXPECT_LT(long_run, 2 * short_run);
}

TEST_F(SimRun, AModuleFileIsCheckedBeforeTheCardIsTouched) {
    const fs::path new_card = card_.path() / "new";
    write_file(files_.path() / "empty.so", {});
    write_file(files_.path() / "notes.txt", {'h', 'i', '\n'});
    // The verdict `inspect` and `install` give: the console would not run these.
    Bytes unexported = read_file(console_module());
    put32(unexported, image_offset(unexported) + get32(unexported, first_import_entry(unexported) + 12), 0xBB927219);
    write_file(files_.path() / "unexported.prx", unexported);
    Bytes garbled = read_file(console_module());
    garbled.at(image_offset(garbled) + get32(garbled, first_import_entry(garbled))) ^= 0xFF;
    write_file(files_.path() / "garbled.prx", garbled);
    const std::pair<std::string, std::string> cases[] = {
        {(files_.path() / "unexported.prx").string(), "would not load on the console: import entry at"},
        {(files_.path() / "garbled.prx").string(), "the kernel has no library named \\x"},
        {(files_.path() / "empty.so").string(), "is empty"},
        {(files_.path() / "notes.txt").string(),
         "is not an ELF file: neither the console module (.prx) nor the desktop build (.so)"},
    };
    for (const auto& [module, message] : cases) {
        const CliResult result = run_zelkshot({"sim", "--ms0", new_card.string(), "--module", module});
        EXPECT_EQ(result.status, 1) << module;
        EXPECT_TRUE(contains(result.err, "the plugin module " + module)) << result.err;
        EXPECT_TRUE(contains(result.err, message)) << result.err;
        EXPECT_FALSE(contains(result.err, "missing")) << result.err;
        EXPECT_FALSE(fs::exists(new_card));
    }
}

// A module named by a bare file name is the file in the current folder, not
// one for the dynamic loader to look for.
TEST_F(SimRun, ARelativeModulePathIsAFile) {
    const std::string name = "zelk_relative_plugin_" + std::to_string(::getpid()) + ".so";
    fs::copy_file(desktop_module(), fs::current_path() / name);
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult result =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(), "--module", name});
    fs::remove(fs::current_path() / name);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(shot(0)));
}

// The console module as owners have it, beside a linked image of another
// module (one an earlier install left): the image is not the module's and is
// left alone; the plugin runs and is stopped through its export.
TEST_F(SimRun, AConsoleModuleRunsBesideAStaleLinkedImage) {
    const fs::path module = files_.path() / "zelkshot.prx";
    fs::copy_file(console_module(), module);
    fs::copy_file(fs::path(ZELK_CALIBRATION_MODULE).replace_extension(".elf"), files_.path() / "zelkshot.elf");
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult result =
        run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string(), "--module", module.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto shots = parse_shot_lines(result.out);
    ASSERT_TRUE(shots) << result.out;
    EXPECT_EQ(shots->size(), 1u) << result.out;
    EXPECT_EQ(fs::file_size(shot(0)), 391'734u);
    EXPECT_EQ(result.err.find("zelkshot.elf"), std::string::npos) << result.err;
}

TEST_F(SimRun, AFolderForTheSettingsFileIsNamed) {
    fs::create_directories(card_.path() / "seplugins" / "config.key");
    const fs::path picture = files_.path() / "picture.png";
    write_png(picture, 480, 272);
    const CliResult result = run_zelkshot({"sim", "--ms0", card_.path().string(), "--image", picture.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, (card_.path() / "seplugins" / "config.key").string() +
                                         " is a folder, not a file: the plugin cannot read it and keeps its "
                                         "built-in settings (CIRCLE, PICTURE/Vantelor)"))
        << result.err;
    EXPECT_TRUE(fs::exists(shot(0)));
}

// A picture's values as they stand: the same grey with and without an alpha
// channel, and partial alpha dropped rather than blended.
TEST(PngImage, AlphaIsDroppedAndNoGammaApplied) {
    TempDir files;
    const auto write = [&](const std::string& name, png_uint_32 format, const void* pixels) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 4;
        image.height = 1;
        image.format = format;
        const fs::path path = files.path() / name;
        EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr), 0) << image.message;
        return zelkshot::read_png(path);
    };
    const std::uint16_t grey[4] = {0, 257 * 77, 257 * 128 + 100, 65535};
    const std::uint16_t grey_alpha[8] = {grey[0], 65535, grey[1], 65535, grey[2], 65535, grey[3], 65535};
    const harness::RgbImage plain = write("grey.png", PNG_FORMAT_LINEAR_Y, grey);
    const harness::RgbImage with_alpha = write("grey_alpha.png", PNG_FORMAT_LINEAR_Y_ALPHA, grey_alpha);
    EXPECT_EQ(plain.rgb, with_alpha.rgb);

    const std::uint8_t rgba[16] = {200, 100, 50, 128, 10, 20, 30, 0, 255, 255, 255, 1, 7, 8, 9, 255};
    const harness::RgbImage dropped = write("rgba.png", PNG_FORMAT_RGBA, rgba);
    EXPECT_EQ(dropped.rgb, (std::vector<std::uint8_t>{200, 100, 50, 10, 20, 30, 255, 255, 255, 7, 8, 9}));
}

}  // namespace
}  // namespace zelk::test
