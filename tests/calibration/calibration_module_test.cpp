// The calibration module, run once on the emulated CPU in the simulated
// console as an owner would run it at the system menu: its record must say
// what the console's settings say, change exactly where the settings change,
// and the card must hold nothing new but the record, whatever the card, the
// driver or the power switch do meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/console.h"
#include "calibration/record_path.h"
#include "conformance/conformance.h"
#include "kernel/errors.h"
#include "tests/support/sim_fixture.h"
#include "tools/zelkshot/calibrate/calibration.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

constexpr char kRecordName[] = "zelkshot-calibration.txt";

struct Time {
    int samples = 0;
    std::uint32_t min = 0;
    std::uint32_t median = 0;
    std::uint32_t max = 0;
};

struct Record {
    std::vector<std::string> lines;
    std::map<std::string, std::string> rows;  // index -> the rest after the service
    std::map<std::string, Time> times;
    std::map<std::string, std::string> costs;
    std::map<std::string, std::pair<std::string, std::uint32_t>> locks;
    std::vector<std::string> steps;
    std::map<std::string, std::string> counts;  // `threads` and `memory` lines: "threads menu_listed" -> "4"
    sim::Micros took = 0;  // virtual time from the start routine to the thread's end
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

Record parse(const std::string& text) {
    Record record;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        record.lines.push_back(line);
        const auto w = words(line);
        if (w.empty()) {
            continue;
        }
        if (w[0] == "row" && w.size() >= 4) {
            std::string rest;
            for (std::size_t i = 3; i < w.size(); ++i) {
                rest += (i > 3 ? " " : "") + w[i];
            }
            record.rows[w[1]] = rest;
        } else if (w[0] == "time" && w.size() == 6) {
            record.times[w[1]] = Time{std::stoi(w[2]), static_cast<std::uint32_t>(std::stoul(w[3])),
                                      static_cast<std::uint32_t>(std::stoul(w[4])),
                                      static_cast<std::uint32_t>(std::stoul(w[5]))};
        } else if (w[0] == "cost" && w.size() == 3) {
            record.costs[w[1]] = w[2];
        } else if (w[0] == "lock" && w.size() == 4) {
            record.locks[w[1]] = {w[2], static_cast<std::uint32_t>(std::stoul(w[3]))};
        } else if (w[0] == "step") {
            record.steps.push_back(line);
        } else if ((w[0] == "threads" || w[0] == "memory") && w.size() == 3) {
            record.counts[w[0] + " " + w[1]] = w[2];
        }
    }
    return record;
}

// Every file and folder below `root` with the bytes of each file.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            entries[name + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

int row_index(const char* statement_start) {
    for (int i = 0; i < conformance_row_count(); ++i) {
        if (std::strncmp(conformance_row(i)->statement, statement_start, std::strlen(statement_start)) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no row says " << statement_start;
    return -1;
}

// The same line, or the same time within the clock's resolution (the phase
// of a measurement against the vertical blank may move by a microsecond).
bool same_line(const std::string& a, const std::string& b) {
    const auto x = words(a);
    const auto y = words(b);
    if (x.size() != 6 || y.size() != 6 || x[0] != "time" || y[0] != "time" || x[1] != y[1] || x[2] != y[2]) {
        return a == b;
    }
    for (std::size_t i = 3; i < 6; ++i) {
        const long difference = std::stol(x[i]) - std::stol(y[i]);
        if (difference < -1 || difference > 1) {
            return false;
        }
    }
    return true;
}

bool needs_the_host(const conformance::Row& row) {
    return (row.setup & (conformance::kCardPulled | conformance::kCardFull | conformance::kHoldSwitch |
                         conformance::kCardStall | conformance::kPreparedScreen | conformance::kPreparedButtons)) != 0;
}

// What a run records for a row when everything it needs is there.
std::string usual_outcome(const conformance::Row& row) {
    if (needs_the_host(row)) {
        return "skipped prepared";
    }
    if (!conformance::safe_for_a_kernel_caller(row.kernel_caller)) {
        return "skipped unsafe";
    }
    return (row.setup & conformance::kWaitsWithoutTimeOut) != 0 ? "skipped unbounded" : "pass";
}

bool is_card_row(const conformance::Row& row) { return std::strncmp(row.service, "sceIo", 5) == 0; }

// The threads (id and name) and the kernel partition's free bytes.
struct KernelState {
    std::vector<std::pair<std::int32_t, std::string>> threads;
    std::uint32_t free_bytes = 0;
    bool operator==(const KernelState&) const = default;
};

KernelState kernel_state(sim::Console& console) {
    KernelState state;
    for (const auto& thread : console.scheduler().threads()) {
        state.threads.emplace_back(thread.id, thread.name);
    }
    state.free_bytes = console.memory().free_bytes();
    return state;
}

void PrintTo(const KernelState& state, std::ostream* out) {
    *out << state.threads.size() << " threads, " << state.free_bytes << " bytes free";
}

// The step line of every run: its own thread stays, dormant.
constexpr char kOwnThread[] = "step own_thread kept 0x00000001";
// The step line of the boot after a run cut short.
constexpr char kPreviousRunCut[] = "step previous_run cut";

constexpr int kCardError = psp::err::kIo;  // the card's driver failed: not "not found"

// The names of every thread the console has.
std::multiset<std::string> thread_names(sim::Console& console) {
    std::multiset<std::string> names;
    for (const auto& thread : console.scheduler().threads()) {
        names.insert(thread.name);
    }
    return names;
}

class CalibrationModuleTest : public SimTest {
protected:
    // The card an owner has: the plugin installed for games, pictures, a save.
    void owners_card() {
        write_file(card_path("seplugins/game.txt"), bytes("ms0:/seplugins/zelkshot.prx 1\n"));
        write_file(card_path("seplugins/vsh.txt"), bytes("ms0:/seplugins/zelkcal.prx 1\n"));
        write_file(card_path("PICTURE/frmbuf000.bmp"), bytes("BM..."));
        write_file(card_path("PSP/SAVEDATA/GAME0001/DATA.BIN"), bytes("save"));
        fs::create_directories(card_path("PSP/GAME"));
    }

    static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    // Boots with `settings` and starts the module as the system menu's
    // plugin loader does; `before_it_runs` may plan faults before the module's
    // thread first runs. The module's thread.
    std::int32_t start_module(const sim::ConsoleSettings& settings,
                              const std::function<void(sim::Console&)>& before_it_runs = {}) {
        boot(settings);
        started_at_ = console_->now();
        const std::int32_t started = modules().load(ZELK_CALIBRATION_MODULE, ZELK_CALIBRATION_SYMBOLS);
        EXPECT_GE(started, 0) << modules().load_problem();
        kernel_at_start_ = kernel_state(*console_);
        threads_at_load_ = console_->scheduler().threads().size();
        if (before_it_runs) {
            before_it_runs(*console_);
        }
        console_->run_for(1000);
        std::int32_t worker = 0;
        for (const auto& thread : console_->scheduler().threads()) {
            if (thread.name == "ZelkCalibration") {
                worker = thread.id;
            }
        }
        EXPECT_NE(worker, 0) << "the start routine made no thread";
        worker_ = worker;
        return worker;
    }

    // Runs until the module's thread has ended; its record (empty without one).
    Record finish(std::int32_t worker) {
        EXPECT_TRUE(console_->run_until_ended(worker, 120'000'000)) << "the module's thread did not end";
        EXPECT_THAT(modules().faults(), ::testing::IsEmpty());
        const fs::path file = card_path(std::string("seplugins/") + kRecordName);
        const auto bytes = fs::exists(file) ? read_file(file) : std::vector<std::uint8_t>{};
        Record record = parse(std::string(bytes.begin(), bytes.end()));
        record.took = console_->now() - started_at_;
        return record;
    }

    Record calibrate(const sim::ConsoleSettings& settings) { return finish(start_module(settings)); }

    // The console switched off `after` its module was started.
    void switch_off(sim::Micros after) {
        start_module(default_settings());
        console_->run_until(started_at_ + after);
        switch_console_off();
    }

    // What a run switched off midway leaves: its scratch folder, marker and all.
    void left_by_a_cut() {
        write_file(card_path("ZELKCAL/ZELKCAL.RUN"), bytes("zelkshot calibration module: scratch folder of a run\n"));
        write_file(card_path("ZELKCAL/ROWS/data.bin"), bytes("0123456789abcdefghijklmnopqrstuvwxyz"));
        write_file(card_path("ZELKCAL/ROWS/DIR/inner.txt"), bytes("inner"));
        write_file(card_path("ZELKCAL/SMALL.BIN"), bytes("small"));
        fs::create_directories(card_path("ZELKCAL/D0"));
    }

    void remove_record() { fs::remove(card_path(std::string("seplugins/") + kRecordName)); }

    // Booted again, the module measures nothing, makes no thread of the rows'
    // and leaves the card as it is.
    void expect_next_boot_does_nothing() {
        const auto before = tree(card_.path());
        const std::int32_t worker = start_module(default_settings());
        const auto threads = thread_names(*console_);
        const Record again = finish(worker);
        EXPECT_EQ(tree(card_.path()), before);
        EXPECT_EQ(thread_names(*console_), threads);
        EXPECT_FALSE(thread_names(*console_).contains("probe"));
        EXPECT_LT(again.took, 100'000);
    }

    sim::Micros started_at_ = 0;
    KernelState kernel_at_start_;
    std::size_t threads_at_load_ = 0;  // the start routine's thread included
    std::int32_t worker_ = 0;

    static void expect_time(const Record& record, const std::string& name, std::uint32_t want,
                            std::uint32_t slack = 1) {
        const auto found = record.times.find(name);
        ASSERT_NE(found, record.times.end()) << "no time " << name;
        EXPECT_GE(found->second.min + 1, want) << name;  // the clock's resolution
        EXPECT_LE(found->second.max, want + slack) << name;
    }
};

TEST_F(CalibrationModuleTest, WithDefaultSettingsTheRecordSaysWhatTheSimulatorAssumes) {
    owners_card();
    const auto before = tree(card_.path());
    const sim::ConsoleSettings settings = default_settings();
    const Record record = calibrate(settings);

    ASSERT_FALSE(record.lines.empty());
    EXPECT_EQ(record.lines.front(), "zelkshot-calibration 3");
    char row_list[40];
    std::snprintf(row_list, sizeof row_list, "rows %d 0x%08x", conformance_row_count(), conformance_fingerprint());
    EXPECT_EQ(record.lines.at(1), row_list);
    EXPECT_EQ(record.lines.back(), "end " + std::to_string(record.lines.size() - 1));
    EXPECT_THAT(record.steps, ::testing::ElementsAre(kOwnThread));
    // The kernel's list at the start: every thread there was at the load, and the module's own.
    EXPECT_EQ(record.counts.at("threads menu_listed"), std::to_string(threads_at_load_ + 1));

    ASSERT_EQ(record.rows.size(), static_cast<std::size_t>(conformance_row_count()));
    for (int i = 0; i < conformance_row_count(); ++i) {
        const conformance::Row& row = *conformance_row(i);
        EXPECT_EQ(record.rows.at(std::to_string(i)), usual_outcome(row))
            << "row " << i << " " << row.service << ": " << row.statement;
    }

    const std::uint32_t latency = static_cast<std::uint32_t>(settings.io.call_latency_us);
    const auto write_us = [&](std::uint64_t n) {
        return latency + static_cast<std::uint32_t>(n * 1'000'000 / settings.io.write_bytes_per_second);
    };
    const auto read_us = [&](std::uint64_t n) {
        return latency + static_cast<std::uint32_t>(n * 1'000'000 / settings.io.read_bytes_per_second);
    };
    for (const char* name : {"open_existing", "open_missing", "close", "mkdir", "remove"}) {
        expect_time(record, name, latency);
    }
    expect_time(record, "write_1440", write_us(1440));
    expect_time(record, "write_2880", write_us(2880));
    // 272 writes: the loop's own instructions add well under a microsecond a row.
    expect_time(record, "write_picture_1440", 272 * write_us(1440), 272);
    expect_time(record, "write_picture_2880", 272 * write_us(2880), 272);
    expect_time(record, "write_391734", write_us(391'734));
    // The same bytes in the capture writer's pieces: eleven of 32 KiB and the rest.
    expect_time(record, "write_picture_32768", 11 * write_us(32'768) + write_us(391'734 - 11 * 32'768), 12);
    expect_time(record, "read_1440", read_us(1440));
    expect_time(record, "read_391734", read_us(391'734));
    // The period is 16683.3 us: 16683 or 16684 between two vertical blanks,
    // and each end's reading may carry a microsecond of the module's own
    // computation (the cost model charges whole microseconds).
    expect_time(record, "vblank_period", 16'683, 2);
    expect_time(record, "create_thread", static_cast<std::uint32_t>(settings.scheduler.create_thread_us));
    expect_time(record, "delay_100000", 100'000);
    EXPECT_EQ(record.times.at("write_1440").samples, 272);

    EXPECT_EQ(record.costs, (std::map<std::string, std::string>{
                                {"clock_mhz", "222.0"}, {"cached_access_cycles", "1.0"},
                                {"uncached_video_access_cycles", "10.0"}}));

    // The caller waited out the suspended helper's second, then the rest of
    // the helper's transfer, then its own open.
    ASSERT_EQ(record.locks.size(), 2u);
    EXPECT_EQ(record.locks.at("write").first, "waited");
    EXPECT_EQ(record.locks.at("read").first, "waited");
    EXPECT_GE(record.locks.at("write").second, 1'000'000u + latency);
    EXPECT_GE(record.locks.at("read").second, 1'000'000u + latency);

    // Nothing on the card changed but the record.
    auto after = tree(card_.path());
    EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
    EXPECT_EQ(after, before);

    std::cout << "calibration run: " << record.took / 1000 << " ms of virtual time\n";
    for (const auto& line : record.lines) {
        std::cout << line << "\n";
    }
}

TEST_F(CalibrationModuleTest, ChangedSettingsChangeExactlyTheirLines) {
    owners_card();
    const Record usual = calibrate(default_settings());

    sim::ConsoleSettings settings = default_settings();
    settings.io.call_latency_us = 2000;
    settings.memstick.driver_lock = false;
    settings.memstick.truncate_at_first_write = false;
    settings.cpu.uncached_video_access_cycles = 20;
    remove_record();
    const auto before = tree(card_.path());
    const Record changed = calibrate(settings);

    // Lines that may differ: every card timing, the two rows about truncation
    // and the driver's lock, the uncached access cost and the lock answers.
    const std::set<std::string> card_times = {"open_existing", "open_missing", "close", "mkdir", "remove",
                                              "write_1440", "write_2880", "write_picture_1440",
                                              "write_picture_2880", "write_391734", "write_picture_32768",
                                              "read_1440", "read_391734"};
    const std::set<std::string> rows = {
        std::to_string(row_index("TRUNC cuts the file where the first write lands")),
        std::to_string(row_index("the card's driver holds the card"))};
    const auto may_differ = [&](const std::string& line) {
        const auto w = words(line);
        return (w[0] == "time" && card_times.contains(w[1])) || (w[0] == "row" && rows.contains(w[1])) ||
               (w[0] == "cost" && w[1] == "uncached_video_access_cycles") || w[0] == "lock";
    };
    ASSERT_EQ(changed.lines.size(), usual.lines.size());
    std::set<std::string> differing;
    for (std::size_t i = 0; i < usual.lines.size(); ++i) {
        if (!same_line(usual.lines[i], changed.lines[i])) {
            EXPECT_TRUE(may_differ(usual.lines[i])) << usual.lines[i] << "\n  became\n" << changed.lines[i];
            differing.insert(usual.lines[i]);
        } else {
            EXPECT_FALSE(may_differ(usual.lines[i])) << "unchanged: " << usual.lines[i];
        }
    }
    EXPECT_EQ(differing.size(), card_times.size() + rows.size() + 1 + 2);

    for (const auto& row : rows) {
        EXPECT_THAT(changed.rows.at(row), ::testing::StartsWith("fail "));
    }
    EXPECT_EQ(changed.times.at("open_existing").median, 2000u);
    EXPECT_EQ(changed.costs.at("uncached_video_access_cycles"), "20.0");
    EXPECT_EQ(changed.locks.at("write"), (std::pair<std::string, std::uint32_t>{"free", 2000}));
    EXPECT_EQ(changed.locks.at("read"), (std::pair<std::string, std::uint32_t>{"free", 2000}));

    auto after = tree(card_.path());
    EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
    EXPECT_EQ(after, before);
}

// The record read back by `zelkshot calibrate`: measured on a simulated
// console with the defaults it names no difference and gives back the
// defaults; with changed settings it names exactly those, and the settings it
// derives are the ones the record was measured with.
TEST_F(CalibrationModuleTest, CalibrateReadsBackTheSettingsItWasMeasuredWith) {
    const auto text_of = [](const Record& record) {
        std::string text;
        for (const auto& line : record.lines) {
            text += line + "\n";
        }
        return text;
    };
    const auto subjects = [](const std::vector<zelkshot::Finding>& findings) {
        std::set<std::string> found;
        for (const auto& finding : findings) {
            found.insert(finding.subject);
        }
        return found;
    };
    owners_card();
    const sim::ConsoleSettings defaults = default_settings();
    const std::string usual = text_of(calibrate(defaults));
    EXPECT_THAT(zelkshot::calibration_differences(usual, defaults), ::testing::IsEmpty());

    sim::ConsoleSettings settings = defaults;
    settings.io.call_latency_us = 2000;
    settings.memstick.driver_lock = false;
    settings.memstick.truncate_at_first_write = false;
    settings.cpu.uncached_video_access_cycles = 20;
    remove_record();
    const std::string changed = text_of(calibrate(settings));

    const auto differences = zelkshot::calibration_differences(changed, defaults);
    const auto row_subject = [](const char* statement_start) {
        const int index = row_index(statement_start);
        return "row " + std::to_string(index) + " " + conformance_row(index)->service;
    };
    EXPECT_EQ(subjects(differences),
              (std::set<std::string>{row_subject("TRUNC cuts the file where the first write lands"),
                                     row_subject("the card's driver holds the card"), "io.call_latency_us",
                                     "memstick.driver_lock", "memstick.truncate_at_first_write",
                                     "cpu.uncached_video_access_cycles"}));
    const sim::ConsoleSettings derived = zelkshot::calibrated_settings(changed, defaults);
    EXPECT_EQ(derived.io.call_latency_us, 2000u);
    EXPECT_FALSE(derived.memstick.driver_lock);
    EXPECT_FALSE(derived.memstick.truncate_at_first_write);
    EXPECT_EQ(derived.cpu.uncached_video_access_cycles, 20u);
    EXPECT_EQ(derived.io.write_bytes_per_second, defaults.io.write_bytes_per_second);
    EXPECT_EQ(derived.scheduler.create_thread_us, defaults.scheduler.create_thread_us);
    // Against the settings it was measured with, only the two rows that state
    // the defaults' behaviour still differ.
    EXPECT_EQ(subjects(zelkshot::calibration_differences(changed, settings)),
              (std::set<std::string>{row_subject("TRUNC cuts the file where the first write lands"),
                                     row_subject("the card's driver holds the card")}));
}

// Names the rows use at the card's root, and a folder of the scratch
// folder's name without the module's marker: the card rows are skipped, the
// card steps refused, and those files and folders stay exactly as they were.
TEST_F(CalibrationModuleTest, OwnersFilesAreNeverTouched) {
    owners_card();
    write_file(card_path("DATA.BIN"), bytes("the owner's own data"));
    write_file(card_path("ZelkCal/notes.txt"), bytes("the owner's notes"));
    write_file(card_path("ZelkCal/ZELKCAL.RUN"), bytes("a file of the marker's name, not the marker's text"));
    const auto before = tree(card_.path());
    const Record record = calibrate(default_settings());

    for (int i = 0; i < conformance_row_count(); ++i) {
        const conformance::Row& row = *conformance_row(i);
        if (usual_outcome(row) == "pass" && is_card_row(row)) {
            EXPECT_EQ(record.rows.at(std::to_string(i)), "skipped occupied") << row.statement;
        }
    }
    EXPECT_THAT(record.steps, ::testing::ElementsAre("step scratch failed 0x80010011", kOwnThread));
    EXPECT_FALSE(record.times.contains("open_existing"));
    EXPECT_TRUE(record.times.contains("vblank_period"));
    EXPECT_TRUE(record.locks.empty());
    EXPECT_EQ(record.costs.at("clock_mhz"), "222.0");

    auto after = tree(card_.path());
    EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
    EXPECT_EQ(after, before);
}

// The module an owner puts on a card names the sources of its rows from the
// tree's top, never with a folder of the machine that built it.
TEST(CalibrationModuleFile, CarriesNoPathOfTheBuildMachine) {
    const auto bytes = read_file(ZELK_CALIBRATION_MODULE);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find(ZELK_SOURCE_DIR), std::string::npos);
    EXPECT_NE(text.find("conformance/thread_rows.cpp"), std::string::npos);
}

// A card error other than "not found" on any first check (the record, the
// scratch folder, its marker) is a doubt, and a doubt makes the name the
// owner's: here a folder an interrupted run left, marker and all, is cleared
// only when every check answered.
TEST_F(CalibrationModuleTest, ADoubtOnAFirstCheckLeavesTheNameAlone) {
    struct Case {
        int failing_open;                // the n-th sceIoOpen of the run fails; 0: none does
        std::vector<std::string> steps;  // the record's step lines; none: no record at all
    };
    const Case cases[] = {
        {0, {kPreviousRunCut, "step stale_scratch cleared 0x00000008", kOwnThread}},
        {1, {}},  // is there a record already?
        {2, {"step scratch failed 0x80010005", kOwnThread}},  // is ms0:/ZELKCAL taken?
        {3, {"step scratch failed 0x80010005", kOwnThread}},  // does it hold the marker?
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_open);
        fs::remove_all(card_path("ZELKCAL"));
        owners_card();
        left_by_a_cut();
        const auto before = tree(card_.path());
        const Record record = finish(start_module(default_settings(), [&](sim::Console& console) {
            if (c.failing_open > 0) {
                console.faults().fail_call("sceIoOpen", c.failing_open, kCardError);
            }
        }));

        auto after = tree(card_.path());
        if (c.steps.empty()) {
            EXPECT_TRUE(record.lines.empty());
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(record.steps, c.steps);
        EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
        auto expected = before;
        if (c.failing_open == 0) {
            std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with("ZELKCAL/"); });
        }
        EXPECT_EQ(after, expected);
        remove_record();
    }
}

// The console switched off at any moment of a run: the card holds nothing of
// the run outside its scratch folder. The next boot clears that folder,
// measures nothing and writes a record that says the run was cut, so that a
// run that brings the console down is not made again at every boot; once
// that record is deleted, the boot after measures as a whole run does. The
// owner's card is left as it was.
TEST_F(CalibrationModuleTest, TheBootAfterACutMeasuresNothingAndSaysSo) {
    owners_card();
    const auto before = tree(card_.path());
    const Record whole = calibrate(default_settings());
    remove_record();
    const auto only_the_record_added = [&] {
        auto after = tree(card_.path());
        EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
        EXPECT_EQ(after, before);
        remove_record();
    };
    for (const sim::Micros cut : {sim::Micros{300'000}, sim::Micros{2'500'000}, whole.took / 2, whole.took - 30'000}) {
        SCOPED_TRACE(cut);
        switch_off(cut);
        bool scratch_left = false;
        for (const auto& [name, contents] : tree(card_.path())) {
            if (!before.contains(name)) {
                EXPECT_TRUE(name.starts_with("ZELKCAL/")) << name;
                scratch_left = true;
            }
        }
        if (scratch_left) {
            const std::int32_t worker = start_module(default_settings());
            const Record after_cut = finish(worker);
            EXPECT_THAT(after_cut.steps, ::testing::ElementsAre(kPreviousRunCut,
                                                                ::testing::StartsWith("step stale_scratch cleared "),
                                                                kOwnThread));
            EXPECT_TRUE(after_cut.rows.empty());
            EXPECT_TRUE(after_cut.times.empty());
            EXPECT_TRUE(after_cut.costs.empty());
            EXPECT_TRUE(after_cut.locks.empty());
            EXPECT_TRUE(after_cut.counts.empty());
            EXPECT_EQ(after_cut.lines.at(1), whole.lines.at(1));  // the rows line, which names the list
            EXPECT_EQ(after_cut.lines.size(), 6u);
            EXPECT_FALSE(thread_names(*console_).contains("probe"));
            only_the_record_added();
        }

        const Record next = calibrate(default_settings());
        EXPECT_EQ(next.rows, whole.rows);
        EXPECT_THAT(next.steps, ::testing::ElementsAre(kOwnThread));
        only_the_record_added();
    }
}

// The driver's lock off and the lock question's read stalled 15 s inside the
// driver, past the 10 s the module waits: the answer is unknown, and the
// helper keeps its kernel buffer, which its read fills long after the
// module's thread has ended.
TEST_F(CalibrationModuleTest, AHelperThatDoesNotEndKeepsItsBuffer) {
    owners_card();
    sim::ConsoleSettings settings = default_settings();
    settings.memstick.driver_lock = false;
    const std::int32_t worker = start_module(settings);
    // The write question's helper comes first; the next read is the read question's.
    while (!thread_names(*console_).contains("ZelkCalLong")) {
        console_->run_for(1000);
    }
    console_->faults().stall_call("sceIoRead", 1, 15'000'000);
    const Record record = finish(worker);

    ASSERT_EQ(record.locks.size(), 2u) << ::testing::PrintToString(record.lines);
    EXPECT_EQ(record.locks.at("write").first, "free");
    EXPECT_EQ(record.locks.at("read").first, "unknown");
    EXPECT_THAT(record.steps, ::testing::IsSupersetOf({"step lock_read_threads kept 0x00000001",
                                                       "step kernel_buffer kept 0x0005fa36"}));
    const auto kept = [&] {  // the big transfers' buffer, 391,734 bytes rounded up
        return std::ranges::count_if(console_->memory().blocks(), [](const auto& block) {
            return block.second.name == "ZelkCalibration" && block.second.size == 0x5FB00;
        });
    };
    EXPECT_EQ(kept(), 1);
    console_->run_for(10'000'000);  // the stalled read completes into the kept buffer
    EXPECT_EQ(kept(), 1);
    EXPECT_THAT(modules().faults(), ::testing::IsEmpty());
}

// Once: booted again with its record on the card, the module measures
// nothing, makes no thread of the rows' and leaves the card as it is.
TEST_F(CalibrationModuleTest, WithARecordOnTheCardItDoesNothing) {
    owners_card();
    calibrate(default_settings());
    expect_next_boot_does_nothing();
}

// Every rename refused (none has been seen across folders on a console): the
// record is written in its place and says so, and the next boot does nothing.
TEST_F(CalibrationModuleTest, ARecordThatCannotBeRenamedIsWrittenInPlace) {
    owners_card();
    const auto before = tree(card_.path());
    const Record record = finish(start_module(default_settings(), [](sim::Console& console) {
        console.faults().fail_call("sceIoRename", 1, kCardError, true);
    }));

    EXPECT_THAT(record.steps, ::testing::ElementsAre(kOwnThread, "step record_rename failed 0x80010005"));
    EXPECT_EQ(record.lines.back(), "end " + std::to_string(record.lines.size() - 1));
    auto after = tree(card_.path());
    EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
    EXPECT_EQ(after, before);
    expect_next_boot_does_nothing();
}

// A row stopped at a failed check (the driver's lock off; the card full one
// byte into the first write a card row makes itself, after the scratch
// folder's two files and six preparations of the rows' card) gives back what
// it opened: no descriptor stays open.
TEST_F(CalibrationModuleTest, RowsThatStopEarlyCloseWhatTheyOpened) {
    struct Case {
        const char* why;
        bool driver_lock;
        std::optional<std::uint64_t> fill_after;
    };
    constexpr std::uint64_t kScratchFiles =
        sizeof ZELK_CALIBRATION_MARKER_TEXT - 1 + sizeof ZELK_CALIBRATION_RUNNING_TEXT - 1;
    constexpr std::uint64_t kPreparation = 36 + 5;  // data.bin and DIR/inner.txt (conformance/probe.h)
    for (const Case& c : {Case{"driver lock off", false, std::nullopt},
                          Case{"card full", true, kScratchFiles + 6 * kPreparation + 1}}) {
        SCOPED_TRACE(c.why);
        fs::remove_all(card_path("ZELKCAL"));
        remove_record();
        owners_card();
        sim::ConsoleSettings settings = default_settings();
        settings.memstick.driver_lock = c.driver_lock;
        const Record record = finish(start_module(settings, [&](sim::Console& console) {
            if (c.fill_after) {
                console.faults().fill_card_after(*c.fill_after);
            }
        }));
        EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
        for (const auto& step : record.steps) {
            EXPECT_THAT(step, ::testing::Not(::testing::HasSubstr("row_descriptors")));
        }
    }
}

// The helper suspended inside its card call, and the thread that should
// resume it cannot be made (kernel memory short): the row resumes it at once
// and fails, the card is let go and the run ends as usual.
TEST_F(CalibrationModuleTest, AHelperSuspendedInACardCallIsAlwaysResumed) {
    owners_card();
    const auto before = tree(card_.path());
    const Record record = finish(start_module(default_settings(), [](sim::Console& console) {
        // The card rows begin with the rows' card made; the first suspension
        // among them is this row's.
        auto card_rows = std::make_shared<bool>(false);
        console.observe_calls([&console, card_rows](const sim::TraceEntry& call) {
            if (call.service == sim::Service::sceIoMkdir && call.path == "ms0:/ZELKCAL/ROWS/DIR") {
                *card_rows = true;
            } else if (*card_rows && call.service == sim::Service::sceKernelSuspendThread && call.result == 0) {
                *card_rows = false;
                console.faults().fail_call("sceKernelCreateThread", 1, psp::err::kNoMemory);
            }
        });
    }));

    const std::string row = std::to_string(row_index("the card's driver holds the card"));
    EXPECT_THAT(record.rows.at(row), ::testing::AllOf(::testing::StartsWith("fail "),
                                                      ::testing::EndsWith(" 0x80020190 0x00000000")));
    EXPECT_EQ(console_->memstick().open_descriptors(), 0u);
    EXPECT_THAT(record.steps, ::testing::ElementsAre(kOwnThread));
    auto after = tree(card_.path());
    EXPECT_EQ(after.erase(std::string("seplugins/") + kRecordName), 1u);
    EXPECT_EQ(after, before);
}

// A block whose address the kernel gives as 0: nothing is written through
// it, the block goes back, the steps that need it say so.
TEST_F(CalibrationModuleTest, ABufferWithoutAnAddressIsGivenBack) {
    owners_card();
    const Record record = finish(start_module(default_settings(), [](sim::Console& console) {
        console.observe_calls([&console](const sim::TraceEntry& call) {
            if (call.service == sim::Service::sceKernelAllocPartitionMemory && call.result >= 0 &&
                call.word(3) == 391'734) {
                console.faults().fail_call("sceKernelGetBlockHeadAddr", 1, 0);
            }
        });
    }));

    EXPECT_THAT(record.steps, ::testing::ElementsAre("step kernel_buffer_address failed 0x00000000", kOwnThread));
    EXPECT_EQ(record.locks.at("write").first, "failed");
    EXPECT_FALSE(record.times.contains("write_391734"));
    KernelState expected = kernel_at_start_;
    expected.threads.emplace_back(worker_, "ZelkCalibration");
    expected.free_bytes -= 0x4000;  // its stack
    EXPECT_EQ(kernel_state(*console_), expected);
}

// The kernel as the module found it: after the run the same threads and the
// same free bytes in the kernel partition but for the module's own thread,
// dormant with its stack (the record names it), though the rows and steps
// made and freed dozens of threads and blocks; the record gives the
// partition's largest free range before and after.
TEST_F(CalibrationModuleTest, TheKernelIsLeftAsFound) {
    owners_card();
    const std::uint32_t free_at_boot = boot().memory().free_bytes();
    const Record record = calibrate(default_settings());

    KernelState expected = kernel_at_start_;
    expected.threads.emplace_back(worker_, "ZelkCalibration");
    expected.free_bytes -= 0x4000;  // its stack
    EXPECT_EQ(kernel_state(*console_), expected);
    EXPECT_THAT(record.steps, ::testing::ElementsAre(kOwnThread));
    const std::uint32_t largest = console_->memory().largest_free(1);
    EXPECT_THAT(record.lines, ::testing::Contains("memory kernel_largest_free_after " + std::to_string(largest)));
    EXPECT_THAT(record.lines, ::testing::Contains("memory kernel_largest_free_before " + std::to_string(largest)));
    EXPECT_LT(largest, free_at_boot);
}

// No record can be put in place: the card full when it is written (the
// scratch folder just emptied), or every rename refused and the card full
// from then on. A record the card did not take whole is removed; the scratch
// folder stays, finished (its marker without RUNNING.TXT), with the record
// aside when the card took that whole, and later boots do nothing.
TEST_F(CalibrationModuleTest, ARecordThatCannotBePutInPlaceLeavesTheRunFinished) {
    struct Case {
        const char* why;
        bool refuse_renames;
        sim::Service fill_at;  // the card fills once this call has been made
        const char* fill_path;
        std::uint64_t fill_after;
        bool record_aside;
    };
    const Case cases[] = {
        {"full", false, sim::Service::sceIoRmdir, "ms0:/ZELKCAL/ROWS", 100, false},
        {"renames refused, then full", true, sim::Service::sceIoRename, "ms0:/ZELKCAL/RECORD.TXT", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(card_path("ZELKCAL"));
        owners_card();
        const auto before = tree(card_.path());
        const Record record = finish(start_module(default_settings(), [&c](sim::Console& console) {
            if (c.refuse_renames) {
                console.faults().fail_call("sceIoRename", 1, kCardError, true);
            }
            console.observe_calls([&console, &c](const sim::TraceEntry& call) {
                if (call.service == c.fill_at && call.path == c.fill_path) {
                    console.faults().fill_card_after(c.fill_after);
                }
            });
        }));

        EXPECT_TRUE(record.lines.empty());
        auto after = tree(card_.path());
        EXPECT_EQ(after.erase("ZELKCAL/"), 1u);
        EXPECT_EQ(after.erase("ZELKCAL/ZELKCAL.RUN"), 1u);
        const auto aside = after.find("ZELKCAL/RECORD.TXT");
        EXPECT_EQ(aside != after.end(), c.record_aside);
        if (aside != after.end()) {
            const Record left = parse(aside->second);
            EXPECT_EQ(left.lines.back(), "end " + std::to_string(left.lines.size() - 1));
            after.erase(aside);
        }
        EXPECT_EQ(after, before);
        expect_next_boot_does_nothing();
    }
}

}  // namespace
}  // namespace zelk::test
