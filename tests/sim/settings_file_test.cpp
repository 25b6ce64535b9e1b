// Settings files: what is written is read back, a key left out keeps the
// value read over, and a bad file is refused with one line naming the fault.
#include <gtest/gtest.h>

#include <string>

#include "sim/settings_file.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

// Settings with every key of the file away from its default.
sim::ConsoleSettings changed_settings() {
    // Each field moves away from the ConsoleSettings default. The read-back test checks this for
    // every key.
    sim::ConsoleSettings settings;
    settings.io.call_latency_us = 2000;
    settings.io.read_bytes_per_second = 12'300'000;
    settings.io.write_bytes_per_second = 1'500'000;
    settings.scheduler.create_thread_us = 310;
    settings.scheduler.minimum_delay_us = 15;
    settings.cpu.clock_mhz = 333;
    settings.cpu.uncached_video_access_cycles = 20;
    settings.memstick.driver_lock = false;
    settings.memstick.truncate_at_first_write = false;
    settings.memstick.honours_exclusive = false;
    settings.threads.kernel = 40;
    settings.game.threads = 60;
    return settings;
}

TEST(SettingsFile, WhatIsWrittenIsReadBack) {
    const sim::ConsoleSettings written = changed_settings();
    // The map puts "# measured" on the line above that key. The title becomes a comment right
    // after the header line.
    const std::string text = sim::settings_text(written, {{"io.call_latency_us", "measured"}}, "a title");
    EXPECT_TRUE(text.starts_with("zelkshot-settings 1\n# a title\n")) << text;
    EXPECT_NE(text.find("# measured\nio.call_latency_us = 2000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("memstick.driver_lock = false\n"), std::string::npos) << text;

    const sim::SettingsFile read = sim::parse_settings(text);
    // Every key is written. read.keys holds the keys the text gave, so its size equals the full
    // key list.
    EXPECT_EQ(read.keys.size(), sim::settings_keys().size());
    for (const auto key : sim::settings_keys()) {
        EXPECT_EQ(sim::setting_number(read.settings, key), sim::setting_number(written, key)) << key;
        // Each value must also differ from its default, so a key the parser ignored would fail
        // here rather than pass by chance.
        EXPECT_NE(sim::setting_number(read.settings, key), sim::setting_number(sim::ConsoleSettings{}, key)) << key;
    }
    // Written to a file and read from it, as the commands do.
    TempDir folder;
    const auto file = folder.path() / "settings.txt";
    write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(sim::read_settings_file(file).settings.io.write_bytes_per_second, 1'500'000u);
}

TEST(SettingsFile, KeysLeftOutKeepTheValuesReadOver) {
    sim::ConsoleSettings base;
    base.threads.kernel = 5;
    base.io.read_bytes_per_second = 4'000'000;
    const sim::SettingsFile read =
        sim::parse_settings("zelkshot-settings 1\n\n  # the card only\nio.call_latency_us=750\r\n", base);
    // Only the keys the text gives are listed. Every other value comes from base, and driver_lock
    // keeps base's default of true.
    EXPECT_EQ(read.keys, std::vector<std::string>{"io.call_latency_us"});
    EXPECT_EQ(read.settings.io.call_latency_us, 750u);
    EXPECT_EQ(read.settings.io.read_bytes_per_second, 4'000'000u);
    EXPECT_EQ(read.settings.threads.kernel, 5);
    EXPECT_TRUE(read.settings.memstick.driver_lock);
}

struct BadFile {
    const char* text;
    const char* message;
};

class BadSettingsFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSettingsFile, IsRefusedWithOneLine) {
    try {
        sim::parse_settings(GetParam().text);
        // Reaching this line means the bad text parsed without an error.
        FAIL() << "accepted";
    } catch (const sim::SettingsFileError& problem) {
        const std::string message = problem.what();
        // The whole message is compared, not just a part of it.
        EXPECT_EQ(message, GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSettingsFile,
    ::testing::Values(
        BadFile{"", "not a settings file: its first line is not \"zelkshot-settings 1\""},
        BadFile{"io.call_latency_us = 500\n", "not a settings file: its first line is not \"zelkshot-settings 1\""},
        BadFile{"zelkshot-settings 2\nio.call_latency_us = 500\n",
                "a settings file of version 2; this zelkshot reads version 1"},
        BadFile{"zelkshot-settings 1\nio.latency = 500\n",
                "line 2: unknown key \"io.latency\"; the keys are io.call_latency_us, io.read_bytes_per_second, "
                "io.write_bytes_per_second, scheduler.create_thread_us, scheduler.minimum_delay_us, cpu.clock_mhz, "
                "cpu.uncached_video_access_cycles, memstick.driver_lock, memstick.truncate_at_first_write, "
                "memstick.honours_exclusive, threads.kernel, game.threads"},
        BadFile{"zelkshot-settings 1\nio.call_latency_us 500\n", "line 2: not \"key = value\": \"io.call_latency_us 500\""},
        BadFile{"zelkshot-settings 1\nio.call_latency_us = 0.5ms\n",
                "line 2: io.call_latency_us = 0.5ms: not a whole number from 0 to 10000000"},
        BadFile{"zelkshot-settings 1\nio.call_latency_us = -1\n",
                "line 2: io.call_latency_us = -1: not a whole number from 0 to 10000000"},
        BadFile{"zelkshot-settings 1\nio.call_latency_us =\n",
                "line 2: io.call_latency_us = : not a whole number from 0 to 10000000"},
        BadFile{"zelkshot-settings 1\nio.write_bytes_per_second = 0\n",
                "line 2: io.write_bytes_per_second = 0: not a whole number from 1 to 10000000000"},
        BadFile{"zelkshot-settings 1\ncpu.clock_mhz = 99999999999999999999999\n",
                "line 2: cpu.clock_mhz = 99999999999999999999999: not a whole number from 1 to 1000"},
        BadFile{"zelkshot-settings 1\nmemstick.driver_lock = yes\n",
                "line 2: memstick.driver_lock = yes: not true or false"},
        BadFile{"zelkshot-settings 1\ncpu.clock_mhz = 333\n# again\ncpu.clock_mhz = 222\n",
                "line 4: cpu.clock_mhz is given twice (first on line 2)"}));

TEST(SettingsFile, AFileThatCannotBeReadIsNamed) {
    TempDir folder;
    try {
        // A missing file is refused with its path followed by ": no such file".
        sim::read_settings_file(folder.path() / "missing.txt");
        FAIL() << "accepted";
    } catch (const sim::SettingsFileError& problem) {
        EXPECT_EQ(std::string(problem.what()), (folder.path() / "missing.txt").string() + ": no such file");
    }
    const auto file = folder.path() / "bad.txt";
    const std::string text = "zelkshot-settings 1\nfoo = 1\n";
    write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
    try {
        sim::read_settings_file(file);
        FAIL() << "accepted";
    } catch (const sim::SettingsFileError& problem) {
        // A parse error from a file is prefixed with the file's path, ahead of the line number.
        EXPECT_TRUE(std::string(problem.what()).starts_with(file.string() + ": line 2: unknown key \"foo\""))
            << problem.what();
    }
}

}  // namespace
}  // namespace zelk::test
