// `zelkshot calibrate`: a console's record against the simulated console.
// The records are written here as the calibration module would write them:
// one measured as the simulated console with its default settings, one from
// a console whose card is slower, whose driver lets go of the card, which
// truncates at open and whose video memory costs 20 cycles an access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calibration/record_path.h"
#include "common/hex.h"
#include "sim/settings_file.h"
#include "conformance/conformance.h"
#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tools/zelkshot/calibrate/calibration.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The simulated console with its defaults (0.5 ms a card call, writes at
// 2 MB/s, reads at 8 MB/s), measured by a module whose own code adds a
// microsecond here and there.
const std::map<std::string, std::string> kAsTheSimulator = {
    {"time open_existing", "20 500 501 503"},
    {"time open_missing", "20 500 500 502"},
    {"time close", "20 500 500 501"},
    {"time mkdir", "5 500 501 501"},
    {"time remove", "5 500 500 501"},
    {"time write_1440", "20 1220 1221 1223"},        // 500 + 720
    {"time write_2880", "20 1940 1940 1942"},        // 500 + 1440
    {"time write_picture_1440", "3 331840 331900 332000"},  // 272 x 1220
    {"time write_picture_2880", "3 527680 527700 527800"},  // 272 x 1940
    {"time write_391734", "3 196367 196368 196370"},  // 500 + 195867
    {"time write_picture_32768", "3 201868 201870 201900"},  // 11 x (500 + 16384) + 500 + 15643
    {"time read_1440", "20 680 680 681"},             // 500 + 180
    {"time read_391734", "3 49466 49467 49468"},      // 500 + 48966
    {"time vblank_period", "60 16683 16683 16684"},
    {"time create_thread", "10 144 145 146"},
    {"time delay_100000", "5 100000 100001 100001"},
    {"time delay_1", "10 200 200 201"},
    {"cost clock_mhz", "221.9"},
    {"cost cached_access_cycles", "1.0"},
    {"cost uncached_video_access_cycles", "10.1"},
    {"lock write", "waited 2000512"},
    {"lock read", "waited 2000490"},
};

// A card call of 2 ms, the driver's lock off, TRUNC cutting at open, 20 cycles an access.
std::map<std::string, std::string> changed_console() {
    // Starts from the simulator's record and changes only what the four settings move: a card call
    // 1500 µs longer raises each one-call time by 1500, so write_1440 goes from 1220 to 2720 and
    // read_1440 from 680 to 2180. A picture of 272 calls becomes 272 x 2720 = 739840, and
    // write_picture_32768, with its 12 calls, becomes 201868 + 12 x 1500 = 219868.
    auto lines = kAsTheSimulator;
    lines["time open_existing"] = "20 2000 2001 2003";
    lines["time open_missing"] = "20 2000 2000 2002";
    lines["time close"] = "20 2000 2000 2001";
    lines["time mkdir"] = "5 2000 2001 2001";
    lines["time remove"] = "5 2000 2000 2001";
    lines["time write_1440"] = "20 2720 2721 2723";
    lines["time write_2880"] = "20 3440 3440 3442";
    lines["time write_picture_1440"] = "3 739840 739900 740000";
    lines["time write_picture_2880"] = "3 935680 935700 935800";
    lines["time write_391734"] = "3 197867 197868 197870";
    lines["time write_picture_32768"] = "3 219868 219870 219900";
    lines["time read_1440"] = "20 2180 2180 2181";
    lines["time read_391734"] = "3 50966 50967 50968";
    lines["cost uncached_video_access_cycles"] = "20.0";
    // With the driver's lock off, the lock lines say free with a short time, where the simulator's
    // say waited about two seconds.
    lines["lock write"] = "free 2001";
    lines["lock read"] = "free 2000";
    return lines;
}

bool prepared_by_the_host(const conformance::Row& row) {
    // Rows that need a state the host arranges (a pulled or full card, the hold switch, a stalled
    // card) are written as skipped in every record.
    return (row.setup & (conformance::kCardPulled | conformance::kCardFull | conformance::kHoldSwitch |
                         conformance::kCardStall)) != 0;
}

std::string row_list_line() {
    // "0x", up to eight hex digits and the terminating zero take at most 11 of the 16 bytes.
    char fingerprint[16];
    std::snprintf(fingerprint, sizeof fingerprint, "0x%08x", conformance_fingerprint());
    return "rows " + std::to_string(conformance_row_count()) + " " + fingerprint;
}

// A whole record: every row of the list (passing, the ones the host must
// prepare skipped, `failing` failed), then the measurements.
std::string record(const std::map<std::string, std::string>& measurements, int failing = -1) {
    // Three opening lines, one line per row, the measurements in the map's key order, a step line,
    // then an end line that counts every line before it. With, say, 100 rows and the 22 default
    // measurements, that is 3 + 100 + 22 + 1 = 126 lines and "end 126". A failing index of -1
    // matches no row.
    std::vector<std::string> lines{"zelkshot-calibration 3", row_list_line(),
                                   "# written by hand, as the module writes it"};
    for (int index = 0; index < conformance_row_count(); ++index) {
        const conformance::Row& row = *conformance_row(index);
        const std::string start = "row " + std::to_string(index) + " " + row.service;
        lines.push_back(index == failing             ? start + " fail 212 0x00000000 0x00000024"
                        : prepared_by_the_host(row) ? start + " skipped prepared"
                                                     : start + " pass");
    }
    for (const auto& [name, values] : measurements) {
        lines.push_back(name + " " + values);
    }
    // Every record carries this step line; the command turns it into a note, as
    // PrintsTheDifferencesAndWritesTheSettings expects.
    lines.push_back("step mkdir_scratch failed 0x80010011");
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text + "end " + std::to_string(lines.size()) + "\n";
}

// Keeps the findings' order, so the comparisons below also check the order of the report.
std::vector<std::string> subjects(const std::vector<zelkshot::Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& finding : findings) {
        out.push_back(finding.subject);
    }
    return out;
}

void expect_same_settings(const sim::ConsoleSettings& got, const sim::ConsoleSettings& want) {
    // Compares every key the settings list by its number; a failure names the key.
    for (const auto key : sim::settings_keys()) {
        EXPECT_EQ(sim::setting_number(got, key), sim::setting_number(want, key)) << key;
    }
}

sim::ConsoleSettings changed_settings() {
    // The settings the changed record stands for; every other setting keeps its default.
    sim::ConsoleSettings settings;
    settings.io.call_latency_us = 2000;
    settings.memstick.driver_lock = false;
    settings.memstick.truncate_at_first_write = false;
    settings.cpu.uncached_video_access_cycles = 20;
    return settings;
}

std::string truncation_row() {
    // The subject the command gives the TRUNC row: "row <index> <service>".
    const int index = zelkshot::truncation_row_index();
    return "row " + std::to_string(index) + " " + conformance_row(index)->service;
}

TEST(Calibration, ARecordMeasuredAsTheSimulatorDiffersInNothing) {
    // The defaults' own record, read against the defaults, must name nothing and give the defaults
    // back.
    const std::string text = record(kAsTheSimulator);
    EXPECT_EQ(subjects(zelkshot::calibration_differences(text, {})), std::vector<std::string>{});
    expect_same_settings(zelkshot::calibrated_settings(text, {}), {});
    // and measured on a console set as the changed one, against those settings:
    // only the row about TRUNC, whose statement is the default's, still differs
    const std::string changed = record(changed_console(), zelkshot::truncation_row_index());
    // Read against the settings it was made on, the changed record gives the same settings back.
    expect_same_settings(zelkshot::calibrated_settings(changed, changed_settings()), changed_settings());
    EXPECT_EQ(subjects(zelkshot::calibration_differences(changed, changed_settings())),
              std::vector<std::string>{truncation_row()});
}

TEST(Calibration, NamesExactlyTheDifferences) {
    const std::string text = record(changed_console(), zelkshot::truncation_row_index());
    // Against the defaults, the failing TRUNC row comes first and the settings follow in this
    // order. truncate_at_first_write turns false from that failing row alone, since
    // changed_console changes no measurement for it.
    EXPECT_EQ(subjects(zelkshot::calibration_differences(text, {})),
              (std::vector<std::string>{truncation_row(), "io.call_latency_us", "cpu.uncached_video_access_cycles",
                                        "memstick.driver_lock", "memstick.truncate_at_first_write"}));
    expect_same_settings(zelkshot::calibrated_settings(text, {}), changed_settings());
}

class CalibrateCommand : public ::testing::Test {
protected:
    void put_on_card(const std::string& text) {
        // The card's file system ignores case; so does the command.
        const fs::path file = card_.path() / "SEPLUGINS" / "Zelkshot-Calibration.TXT";
        write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // The settings file is kept off the card, in its own folder.
    fs::path settings_file() const { return files_.path() / "console.txt"; }
    TempDir card_;
    TempDir files_;
};

TEST_F(CalibrateCommand, PrintsTheDifferencesAndWritesTheSettings) {
    // Beyond the changed console: delay_1 is taken out, so its setting keeps the simulator's
    // value, and an unknown time and a thread count are added, each of which must come back as a
    // note.
    auto measurements = changed_console();
    measurements.erase("time delay_1");
    measurements["time open_music"] = "1 5 5 5";
    measurements["threads menu_listed"] = "47";
    put_on_card(record(measurements, zelkshot::truncation_row_index()));

    const CliResult result =
        run_zelkshot({"calibrate", card_.path().string(), "--write-settings", settings_file().string()});
    // err must stay empty: the differences and notes go to stdout only.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> wanted = {
        truncation_row() + " differs: TRUNC cuts the file where the first write lands",
        "not measured (prepared): with no card, every card call answers 0x80010013",
        "io.call_latency_us differs: the console's 2000 µs against the simulator's 500 µs (open_existing 2001 µs, "
        "close 2000 µs)\n",
        "io.write_bytes_per_second as the simulator: 2000000 bytes/s",
        "scheduler.minimum_delay_us not measured: the simulator's 200 µs stands\n",
        "memstick.driver_lock differs: the console's false against the simulator's true (lock read free 2000 µs, "
        "lock write free 2001 µs)\n",
        "time mkdir as the simulator: the console's 2001 µs against the simulator's 2000 µs\n",
        "time vblank_period as the simulator: the console's 16683 µs against the simulator's 16683.3 µs\n",
        "note: step mkdir_scratch failed on the console: 0x80010011 (the name is taken)\n",
        "note: time open_music: not known to this zelkshot; left out\n",
        "note: threads menu_listed: the console listed 47 threads at its menu (the kernel's and the menu's, every "
        "plugin's, and the calibration module's one)\n",
        "wrote " + settings_file().string() + ": zelkshot sim --settings " + settings_file().string(),
    };
    // Each line is looked for as a part of the output, in no set order; those that end in a
    // newline must also end their line.
    for (const auto& line : wanted) {
        EXPECT_TRUE(contains(result.out, line)) << line << "\n--- in ---\n" << result.out;
    }
    EXPECT_TRUE(contains(result.out, " as the simulator, 1 differs, ")) << result.out;

    // The settings are read back from the written file, not taken from the output.
    const sim::SettingsFile written = sim::read_settings_file(settings_file());
    expect_same_settings(written.settings, changed_settings());
}

// why names the case and becomes its test name; message is what follows the file's path.
struct BadRecord {
    const char* why;
    std::string text;
    std::string message;
};

class CalibrateBadRecord : public CalibrateCommand, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(CalibrateBadRecord, GetsOneLineAndStatus2) {
    const fs::path file = files_.path() / "record.txt";
    write_file(file, std::vector<std::uint8_t>(GetParam().text.begin(), GetParam().text.end()));
    const CliResult result =
        run_zelkshot({"calibrate", file.string(), "--write-settings", settings_file().string()});
    // A bad record gives status 2, one line on stderr, nothing on stdout and no settings file.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zelkshot calibrate: " + file.string() + ": " + GetParam().message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(settings_file()));
}

std::string cut(const std::string& text, std::size_t keep) { return text.substr(0, keep); }


// `text` with `line` added just before its end line, the count mended.
std::string with_line(const std::string& text, const std::string& line) {
    // The last "end " starts the end line, and the count of newlines, end line included, is the
    // number of lines before the new end line: a record ending "end 125" has 126 newlines and,
    // with one line added, ends "end 126".
    const std::size_t end_line = text.rfind("end ");
    const int lines = static_cast<int>(std::ranges::count(text, '\n'));
    return text.substr(0, end_line) + line + "\nend " + std::to_string(lines) + "\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // from must be in text: otherwise find returns npos and replace throws std::out_of_range.
    return text.replace(text.find(from), from.size(), to);
}

// What the command says an owner can do, after the fault, for a record file named itself.
const std::string kNotAsWritten = "; it is not as the module writes it: copy the record off the card again";
// Said after a truncated record file.
const std::string kCopyAgain = "; copy the whole record off the card again";
// Said for a record of another version, or one whose row list is not this zelkshot's.
const std::string kReinstall =
    "; install this zelkshot's calibration module (zelkshot calibrate install --ms0 CARD), delete the record and "
    "switch the console on to its menu once more; or read it with the zelkshot that installed the module that "
    "wrote it";

std::vector<BadRecord> bad_records() {
    const std::string whole = record(kAsTheSimulator);
    // lines counts the newlines of the whole record, end line included, and end_line is where that
    // end line starts.
    const std::size_t end_line = whole.rfind("end ");
    const int lines = static_cast<int>(std::ranges::count(whole, '\n'));
    std::string fewer = whole;
    // Removes the time close line with its newline, so the end line counts one line more than
    // there are.
    fewer.erase(fewer.find("time close"), fewer.find('\n', fewer.find("time close")) + 1 - fewer.find("time close"));
    // The line numbers follow from lines. Cut short leaves lines - 1 lines and fewer leaves lines
    // - 2. with_line puts its line at number lines, so a second added line is at lines + 1, as is
    // the first line after the end. The limits show that a cost above 429496729.5 (4294967295 /
    // 10) or a time above 4294967295 is refused, and so is one within those limits but outside its
    // setting's range.
    return {
        {"cut short", cut(whole, end_line),
         "the calibration record is truncated: it has no end line (" + std::to_string(lines - 1) + " lines)" + kCopyAgain},
        {"a line lost", fewer,
         "the calibration record is truncated: its end line counts " + std::to_string(lines - 1) +
             " lines before it, there are " + std::to_string(lines - 2) + kCopyAgain},
        {"another version", "zelkshot-calibration 1\nend 1\n",
         "a calibration record of version 1; this zelkshot reads version 3" + kReinstall},
        {"not a record", "\x89PNG\r\n\x1a\n", "not a calibration record: its first line is not \"zelkshot-calibration 3\"" + kNotAsWritten},
        {"empty", "", "not a calibration record: its first line is not \"zelkshot-calibration 3\"" + kNotAsWritten},
        {"a bad line", "zelkshot-calibration 3\ntime close 20 500 x 501\nend 2\n",
         "line 2: a time line is \"time <name> <samples> <min_us> <median_us> <max_us>\", min <= median <= max" + kNotAsWritten},
        {"a line after the end", whole + "row 0 x pass\n", "line " + std::to_string(lines + 1) + ": a line after the end line" + kNotAsWritten},
        {"a row twice", with_line(whole, "row 0 " + std::string(conformance_row(0)->service) + " fail 1 0x1 0x2"),
         "line " + std::to_string(lines) + ": row 0 is given twice" + kNotAsWritten},
        {"a step twice", with_line(whole, "step mkdir_scratch kept 0x00000001"),
         "line " + std::to_string(lines) + ": step mkdir_scratch is given twice" + kNotAsWritten},
        {"a cut step twice", with_line(whole, "step mkdir_scratch cut"),
         "line " + std::to_string(lines) + ": step mkdir_scratch is given twice" + kNotAsWritten},
        {"a threads count twice", with_line(with_line(whole, "threads menu_listed 40"), "threads menu_listed 41"),
         "line " + std::to_string(lines + 1) + ": threads menu_listed is given twice" + kNotAsWritten},
        {"a time twice", with_line(whole, "time close 5 1 2 3"), "line " + std::to_string(lines) + ": time close is given twice" + kNotAsWritten},
        {"a cost twice", with_line(whole, "cost clock_mhz 333.0"),
         "line " + std::to_string(lines) + ": cost clock_mhz is given twice" + kNotAsWritten},
        {"no row list", replaced(whole, row_list_line(), "# no rows line"),
         "the calibration record has no rows line: it does not name its row list" + kNotAsWritten},
        {"another row list", replaced(whole, row_list_line(), "rows 3 0x12345678"),
         "the calibration record was made by another version of the calibration module: its row list is 3 rows, "
         "0x12345678; this zelkshot's is " + std::to_string(conformance_row_count()) + " rows, " +
             common::hex_digits(conformance_fingerprint()) + kReinstall},
        {"two empty lines after the end", whole + "\n\n", "line " + std::to_string(lines + 1) + ": a line after the end line" + kNotAsWritten},
        {"a cost beyond the records words", "zelkshot-calibration 3\ncost clock_mhz 100000000000000000000000000000000\nend 2\n",
         "line 2: cost clock_mhz 100000000000000000000000000000000 is more than the module records (429496729.5)" + kNotAsWritten},
        {"a clock beyond the settings range", "zelkshot-calibration 3\ncost clock_mhz 5000.0\nend 2\n",
         "line 2: cost clock_mhz is outside what cpu.clock_mhz takes, 1 to 1000" + kNotAsWritten},
        {"a time beyond the consoles clock", "zelkshot-calibration 3\ntime mkdir 1 5 5 18446744073709551615\nend 2\n",
         "line 2: time mkdir: 18446744073709551615 µs is more than the console's clock counts (4294967295)" + kNotAsWritten},
        {"a time beyond the settings range", "zelkshot-calibration 3\ntime create_thread 1 5 2000000 2000000\nend 2\n",
         "line 2: time create_thread is outside what scheduler.create_thread_us takes, 0 to 1000000" + kNotAsWritten},
    };
}

std::string case_name(const ::testing::TestParamInfo<BadRecord>& param_info) {
    // Test names may hold only letters, digits and underscores, so each space of why becomes an
    // underscore.
    std::string name = param_info.param.why;
    std::ranges::replace(name, ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrateBadRecord, ::testing::ValuesIn(bad_records()), case_name);

// What an editor adds when the owner opens the record and saves it again: a
// byte-order mark, carriage returns, one empty line at the end.
TEST_F(CalibrateCommand, ARecordSavedByAnEditorIsRead) {
    // A byte-order mark, CRLF line ends and one extra empty line must still read as the defaults;
    // two empty lines after the end are refused in bad_records.
    std::string text = "\xEF\xBB\xBF";
    for (const char c : record(kAsTheSimulator) + "\n") {
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const fs::path file = files_.path() / "record.txt";
    write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
    const CliResult result = run_zelkshot({"calibrate", file.string(), "--write-settings", settings_file().string()});
    // Status 0 and the defaults written: nothing the editor added changes what is read.
    EXPECT_EQ(result.status, 0) << result.err;
    expect_same_settings(sim::read_settings_file(settings_file()).settings, sim::ConsoleSettings{});
}

// Every file and folder below `root`, with each file's bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Folders map to empty text, so comparing two maps shows any path added or removed and any
    // file whose bytes changed.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto bytes = entry.is_directory() ? std::vector<std::uint8_t>{} : read_file(entry.path());
        entries[fs::relative(entry.path(), root).generic_string()] = std::string(bytes.begin(), bytes.end());
    }
    return entries;
}

void put(const fs::path& file, const std::string& text) {
    write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct CardRefusal {
    // arrange sets the card up; message is built from the card's path, which the line names.
    const char* why;
    std::function<void(const fs::path& card)> arrange;
    // The one line after "zelkshot calibrate: ", from the card's folder.
    std::function<std::string(const fs::path& card)> message;
};

class CalibrateCardRefusal : public CalibrateCommand, public ::testing::WithParamInterface<CardRefusal> {};

// A card the command cannot read a record from: one line with the remedy,
// status 2, no report, no settings, the card untouched.
TEST_P(CalibrateCardRefusal, GetsOneLineWithItsRemedy) {
    GetParam().arrange(card_.path());
    // Made after arrange and before the snapshot, so it is among what the command must leave
    // alone.
    fs::create_directories(card_.path() / "PSP");
    const auto before = tree(card_.path());
    const CliResult result =
        run_zelkshot({"calibrate", card_.path().string(), "--write-settings", settings_file().string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zelkshot calibrate: " + GetParam().message(card_.path()) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(settings_file()));
    // The tree afterwards must equal the snapshot: the command wrote, removed and changed nothing
    // on the card, not even a cut run's scratch folder.
    EXPECT_EQ(tree(card_.path()), before);
}

const std::string kBootAgain = "switch the console on to its menu once more";

std::vector<CardRefusal> card_refusals() {
    // scratch is the module's folder on the card; record_on is where the console puts the record,
    // written here in lower case.
    const auto scratch = [](const fs::path& card) { return (card / "ZELKCAL").string(); };
    const auto record_on = [](const fs::path& card) { return card / "seplugins" / "zelkshot-calibration.txt"; };
    return {
        {"no record", [](const fs::path&) {},
         [](const fs::path& card) {
             return card.string() + " holds no seplugins/zelkshot-calibration.txt: run the calibration module on the "
                                    "console with this card first (zelkshot calibrate install --ms0 " + card.string() +
                    ", then switch the console on to its menu once)";
         }},
        {"a run cut short",
         [](const fs::path& card) {
             // The marker with RUNNING.TXT beside it is what a run that was cut off leaves.
             put(card / "ZELKCAL" / "ZELKCAL.RUN", ZELK_CALIBRATION_MARKER_TEXT);
             put(card / "ZELKCAL" / "RUNNING.TXT", ZELK_CALIBRATION_RUNNING_TEXT);
         },
         [scratch](const fs::path& card) {
             return card.string() + " holds no calibration record: the module's run was cut short (" + scratch(card) +
                    " is left); " + kBootAgain + " and leave it there a minute: the module clears that folder and, "
                    "measuring nothing, writes a record that says the run was cut; delete that record and " +
                    kBootAgain + " to measure";
         }},
        {"the record of the boot after a cut",
         [record_on](const fs::path& card) {
             // What the module writes at the boot after a cut run: steps but no measurements.
             put(record_on(card), "zelkshot-calibration 3\n" + row_list_line() +
                                      "\nstep previous_run cut\nstep stale_scratch cleared 0x00000008\n"
                                      "step own_thread kept 0x00000001\nend 5\n");
         },
         [record_on](const fs::path& card) {
             return record_on(card).string() +
                    ": no measurements: the calibration module's previous run on this console was cut short (the "
                    "console was switched off, or it hung or crashed at its menu while the module ran), so at the "
                    "next boot the module cleared its scratch folder, measured nothing and wrote this record, rather "
                    "than risk the same at every boot; to try once more, delete this record and " + kBootAgain +
                    " (if the run is cut short again, the module writes this record again)";
         }},
        {"a run that could not write its record",
         [](const fs::path& card) { put(card / "ZELKCAL" / "ZELKCAL.RUN", ZELK_CALIBRATION_MARKER_TEXT); },
         [scratch](const fs::path& card) {
             // The marker alone, with no RUNNING.TXT and no record, is told as a finished run
             // whose record the card did not take.
             return card.string() + " holds no calibration record: the module finished, but the card did not take "
                                    "its record (a full card?); free some space, delete " + scratch(card) + " and " +
                    kBootAgain;
         }},
        {"a record cut short", [record_on](const fs::path& card) { put(record_on(card), "zelkshot-calibration 3\n"); },
         [record_on](const fs::path& card) {
             // On a card, the remedy is to measure again rather than to copy the record again as
             // for a record file; "(1 lines)" counts only the header.
             return record_on(card).string() + ": the calibration record is truncated: it has no end line (1 lines); "
                                               "the console was switched off while it was written? delete it and " +
                    kBootAgain + " to measure again";
         }},
        {"a record of another version",
         [record_on](const fs::path& card) { put(record_on(card), "zelkshot-calibration 1\nend 1\n"); },
         [record_on](const fs::path& card) {
             return record_on(card).string() + ": a calibration record of version 1; this zelkshot reads version 3" +
                    kReinstall;
         }},
    };
}

std::string card_case_name(const ::testing::TestParamInfo<CardRefusal>& param_info) {
    std::string name = param_info.param.why;
    std::ranges::replace(name, ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrateCardRefusal, ::testing::ValuesIn(card_refusals()), card_case_name);

// The settings' folder missing: said before any report, with its remedy.
TEST_F(CalibrateCommand, ASettingsFileInAMissingFolderIsRefusedFirst) {
    // The record is good, so only the settings path can refuse.
    put_on_card(record(kAsTheSimulator));
    const fs::path file = files_.path() / "missing" / "console.txt";
    const CliResult result = run_zelkshot({"calibrate", card_.path().string(), "--write-settings", file.string()});
    // A missing folder gives status 1 and is said before any report, so stdout stays empty; a
    // folder where the file belongs gives status 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zelkshot calibrate: cannot write " + file.string() + ": the folder " +
                              file.parent_path().string() +
                              " does not exist; create it, or name another file with --write-settings\n");

    // A folder where the file belongs: status 2, as for every command.
    const CliResult folder = run_zelkshot({"calibrate", card_.path().string(), "--write-settings", files_.path().string()});
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "zelkshot calibrate: cannot write " + files_.path().string() +
                              ": it is a folder, where a file belongs; name a file with --write-settings\n");
}

// Records read from elsewhere than where the console puts them, and what
// kept a run from measuring: each said in words, with what to do.
TEST_F(CalibrateCommand, SaysWhereTheRecordCameFromAndWhatToDo) {
    struct Case {
        const char* why;
        std::function<void(const fs::path& card)> arrange;
        std::vector<std::string> wanted;  // lines, or parts of lines, of the report
    };
    const std::string whole = record(kAsTheSimulator);
    // Three failed steps are added after the measurements, each expected to give its own note.
    const std::string troubled =
        with_line(with_line(with_line(whole, "step scratch failed 0x80010011"), "step read_1440 failed 0x8001001C"),
                  "step record_rename failed 0x80010005");
    const Case cases[] = {
        {"left aside by a finished run",
         [&](const fs::path& card) {
             // The marker with the record left in the scratch folder: the command reads it from
             // there and says why it was left.
             put(card / "ZELKCAL" / "ZELKCAL.RUN", ZELK_CALIBRATION_MARKER_TEXT);
             put(card / "ZELKCAL" / "RECORD.TXT", whole);
         },
         {"record: " + (card_.path() / "ZELKCAL" / "RECORD.TXT").string() + " (left in " +
          (card_.path() / "ZELKCAL").string() +
          ": the console did not let the module put it in seplugins/; the module does nothing at later boots while "
          "that folder stays)\n"}},
        {"made in the simulated console",
         [&](const fs::path& card) {
             // A record marked by mark_simulated, under the -sim name, is read and labelled as the
             // simulator's figures.
             put(card / "seplugins" / "zelkshot-calibration-sim.txt", zelkshot::mark_simulated(whole));
         },
         {"\nmade in the simulated console by zelkshot sim: the simulator's own figures, not a console's\n"}},
        {"an owner's folder, a full card, a refused rename", [&](const fs::path&) { put_on_card(troubled); },
         {"note: the card's timings were not measured: ms0:/ZELKCAL on the card is not the module's, and it never "
          "touches a folder of that name it did not make; move or rename that folder, delete the record and switch "
          "the console on to its menu once more\n",
          "note: step read_1440 failed on the console: 0x8001001C (the card is full)\n",
          "note: the card was full during the run: free some space on it, then delete the record and switch the "
          "console on to its menu once more to measure what it could not\n",
          "note: the console refused to rename the record from ms0:/ZELKCAL into seplugins/ (0x80010005): the module "
          "wrote it in place instead\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from an empty card, so no case sees another's files; SCOPED_TRACE names
        // the case that fails.
        fs::remove_all(card_.path());
        fs::create_directories(card_.path());
        c.arrange(card_.path());
        const CliResult result =
            run_zelkshot({"calibrate", card_.path().string(), "--write-settings", settings_file().string()});
        // Every case holds a readable record, so each ends with status 0, and only the report
        // tells the cases apart.
        EXPECT_EQ(result.status, 0) << result.err;
        for (const auto& line : c.wanted) {
            EXPECT_TRUE(contains(result.out, line)) << line << "\n--- in ---\n" << result.out;
        }
    }
}

}  // namespace
}  // namespace zelk::test
