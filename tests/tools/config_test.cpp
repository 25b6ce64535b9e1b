// `zelkshot config write` and `config show`: the bytes on the card, what the
// user reads back, and the refusals that leave no file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/config_file.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// Builds a settings file image: head holds the four button-mask bytes, least significant first, so
// {0x00, 0x20, 0, 0} gives mask 0x00002000, and tail the folder bytes; callers append the
// terminating '\0' themselves, or leave it out on purpose.
std::vector<std::uint8_t> bytes_of(std::initializer_list<std::uint8_t> head, const std::string& tail = {}) {
    std::vector<std::uint8_t> bytes(head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// An empty part always matches, since find of an empty string returns 0.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fixture giving each test a fresh temporary card folder; config_file() is the path a write
// through --ms0 is expected to report and fill.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() { fs::create_directories(card_.path() / "PSP"); }  // what makes a folder look like a card

    fs::path config_file() const { return card_.path() / "seplugins" / "config.key"; }
    // Appends "--ms0 <card>" after args, so the options given come first and the card is always
    // the last option.
    std::vector<std::string> with_card(const std::vector<std::string>& args) const {
        // Built whole rather than grown: GCC 12 at -O3 misreads a vector of
        // strings grown by push_back as written past its end (-Wstringop-overflow).
        std::vector<std::string> all(args.size() + 2);
        std::ranges::copy(args, all.begin());
        all[args.size()] = "--ms0";
        all[args.size() + 1] = card_.path().string();
        return all;
    }

    TempDir card_;
};

// What `config write` says of a single button games use, CIRCLE here.
const std::string kCircleAlone = "zelkshot config write: warning: CIRCLE alone is a button games use all the time: "
                                 "held in play, it makes the plugin capture again and again, freezing the game for "
                                 "most of the time and filling the card; choose a combination games do not press, "
                                 "e.g. L+R+SELECT, with --buttons\n";

// One case for ConfigRoundTrip: the options, the exact file expected on the card, the buttons and
// folder lines `config show` must print for it, and an expected warning.
struct RoundTrip {
    std::vector<std::string> options;  // after "config write"
    std::vector<std::uint8_t> file;
    std::string buttons_line;
    std::string folder_line;
    std::string warning;  // a part of what both commands print on stderr; empty: no warning at all
};

// CIRCLE, written alone, draws the one warning of `write` that `show` does not repeat.
std::string write_warnings(const RoundTrip& c, std::string err) {
    // Only a lone CIRCLE's line starts this way; "L+R+CIRCLE (" does not, so combinations keep
    // their warnings.
    if (c.buttons_line.starts_with("CIRCLE (")) {
        EXPECT_TRUE(contains(err, kCircleAlone)) << err;
        // Cutting this warning out leaves the rest of write's stderr to compare with what show
        // prints.
        err.erase(err.find(kCircleAlone), kCircleAlone.size());
    }
    return err;
}

class ConfigRoundTrip : public ConfigTest, public ::testing::WithParamInterface<RoundTrip> {};

// Writes with the case's options, checks the exact bytes and the "wrote" line, then reads the card
// back with `config show`; an expected warning must appear on both commands' stderr, and a case
// with none needs both empty once the lone-CIRCLE warning is removed.
TEST_P(ConfigRoundTrip, WritesTheBytesAndShowsThemBack) {
    const RoundTrip& c = GetParam();
    std::vector<std::string> args{"config", "write"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult written = run_zelkshot(with_card(args));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(read_file(config_file()), c.file);
    EXPECT_TRUE(contains(written.out, "wrote " + config_file().string())) << written.out;

    const CliResult shown = run_zelkshot(with_card({"config", "show"}));
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "buttons: " + c.buttons_line + "\n")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "folder:  " + c.folder_line + "\n")) << shown.out;
    const std::string written_err = write_warnings(c, written.err);
    if (c.warning.empty()) {
        EXPECT_EQ(written_err, "");
        EXPECT_EQ(shown.err, "");
    } else {
        EXPECT_TRUE(contains(written_err, c.warning)) << written.err;
        EXPECT_TRUE(contains(shown.err, c.warning)) << shown.err;
    }
}

// The longest folder accepted: "ms0:/" (5) + 44 + "/frmbuf000.bmp" (14) + the terminating zero (1)
// makes 64 bytes, the plugin's name buffer named in the refusal of k45.
const std::string k44(44, 'f');
// One byte past the limit, refused by write and warned of by show.
const std::string k45(45, 'f');
// 60 bytes, all the folder room after the 4 mask bytes in the 64 bytes read, yet refused as over
// 44.
const std::string k60 = "PICTURE/" + std::string(52, 'x');

// With no options, write stores the built-in CIRCLE and PICTURE/Vantelor; button names are
// case-insensitive ("l+R+circle"); show lists buttons in mask order, low bit first, so L+R+START
// comes back START+L+R (0x08 below 0x100 and 0x200); a folder with a trailing, leading or "." part
// is written as typed but warned of with its plain form; non-ASCII UTF-8 bytes pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRoundTrip,
    ::testing::Values(
        RoundTrip{{}, bytes_of({0x00, 0x20, 0, 0}, std::string("PICTURE/Vantelor") + '\0'),
                  "CIRCLE (mask 0x00002000)", "PICTURE/Vantelor", ""},
        RoundTrip{{"--buttons", "l+R+circle", "--folder", "PICTURE/Shots"},
                  bytes_of({0x00, 0x23, 0, 0}, std::string("PICTURE/Shots") + '\0'),
                  "L+R+CIRCLE (mask 0x00002300)", "PICTURE/Shots", ""},
        RoundTrip{{"--buttons", "L+R+START", "--folder", "A\\B"},
                  bytes_of({0x08, 0x03, 0, 0}, std::string("A\\B") + '\0'), "START+L+R (mask 0x00000308)",
                  "A\\B", ""},
        RoundTrip{{"--buttons", "NOTE", "--folder", "A/B/"}, bytes_of({0, 0, 0x80, 0}, std::string("A/B/") + '\0'),
                  "NOTE (mask 0x00800000)", "A/B/", "written plainly it is \"A/B\""},
        RoundTrip{{"--every-cycle"}, bytes_of({0, 0, 0, 0}, std::string("PICTURE/Vantelor") + '\0'),
                  "(none) (mask 0x00000000)", "PICTURE/Vantelor", "captures on every cycle"},
        RoundTrip{{"--buttons", "l+r+home"}, bytes_of({0x00, 0x03, 0x01, 0}, std::string("PICTURE/Vantelor") + '\0'),
                  "L+R+HOME (mask 0x00010300)", "PICTURE/Vantelor",
                  "HOME brings up the system's menu over the game, and the picture will show it"},
        RoundTrip{{"--buttons", "SELECT+VOLUP"}, bytes_of({0x01, 0x00, 0x10, 0}, std::string("PICTURE/Vantelor") + '\0'),
                  "SELECT+VOLUP (mask 0x00100001)", "PICTURE/Vantelor",
                  "VOLUP brings up the system's volume bar over the game, and the picture will show it"},
        RoundTrip{{"--folder", k44}, bytes_of({0x00, 0x20, 0, 0}, k44 + '\0'), "CIRCLE (mask 0x00002000)", k44, ""},
        RoundTrip{{"--folder", "PICTURE/\xC3\x89" "crans"}, bytes_of({0x00, 0x20, 0, 0}, std::string("PICTURE/\xC3\x89" "crans") + '\0'),
                  "CIRCLE (mask 0x00002000)", "PICTURE/\xC3\x89" "crans", ""},
        RoundTrip{{"--folder", "/PICTURE/x"}, bytes_of({0x00, 0x20, 0, 0}, std::string("/PICTURE/x") + '\0'),
                  "CIRCLE (mask 0x00002000)", "/PICTURE/x", "written plainly it is \"PICTURE/x\""},
        RoundTrip{{"--folder", "PICTURE/./x/"}, bytes_of({0x00, 0x20, 0, 0}, std::string("PICTURE/./x/") + '\0'),
                  "CIRCLE (mask 0x00002000)", "PICTURE/./x/", "written plainly it is \"PICTURE/x\""}));

// One case for ConfigRefusal: the words OUT and CARD in the options stand for an output file and
// the card folder; status and message are the exit status and a part of stderr.
struct Refusal {
    std::vector<std::string> options;  // after "config write"
    int status;
    std::string message;
};

class ConfigRefusal : public ConfigTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConfigRefusal, SaysWhyAndWritesNothing) {
    std::vector<std::string> args{"config", "write"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const fs::path output = card_.path() / "out.key";
    // Substitutes OUT and CARD in place; every other word, "config" and "write" included, is kept.
    for (auto& arg : args) {
        arg = arg == "OUT" ? output.string() : arg == "CARD" ? card_.path().string() : arg;
    }
    const CliResult result = run_zelkshot(args);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_TRUE(contains(result.err, GetParam().message)) << result.err;
    // A refusal prints nothing on stdout and, with the two checks below, leaves neither the card's
    // settings file nor the -o file behind.
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(fs::exists(output));
}

// Each refusal is status 2: a misspelt or absent button, a name left empty after '+', an empty
// --buttons without --every-cycle, clashing options, a folder over 44 bytes counted as bytes (the
// UTF-8 case is 42 characters but 45 bytes), any ".." part with either separator, a folder left
// empty or "." alone, a doubled separator the plugin's walk stops at, and characters such as ':'
// or a tab; console states are refused alone, with HOLD since L+R would never be seen, and with
// other buttons since the combination works only while the state lasts.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRefusal,
    ::testing::Values(
        Refusal{{"--ms0", "CARD", "--buttons", "CIRCEL"}, 2, "unknown button \"CIRCEL\"; the buttons are SELECT, START"},
        Refusal{{"--ms0", "CARD", "--buttons", "L1+R1"}, 2, "no button \"L1\": the console has one pair of shoulder "
                                                          "buttons, L and R"},
        Refusal{{"--ms0", "CARD", "--buttons", "L3"}, 2, "no button \"L3\""},
        Refusal{{"-o", "OUT", "--buttons", "CIRCLE+r3"}, 2, "no button \"r3\""},
        Refusal{{"-o", "OUT", "--buttons", "L+R+"}, 2, "an empty button name"},
        Refusal{{"--ms0", "CARD", "--buttons", ""}, 2, "give --every-cycle"},
        Refusal{{"--ms0", "CARD", "--every-cycle", "--buttons", "CIRCLE"}, 2, "excludes"},
        Refusal{{"--ms0", "CARD", "-o", "OUT"}, 2, "excludes"},
        Refusal{{"--ms0", "CARD", "--folder", std::string(61, 'x')}, 2, "is 61 bytes long"},
        Refusal{{"--ms0", "CARD", "--folder", k45}, 2, "is 45 bytes long: \"ms0:/<folder>/frmbuf000.bmp\" would not "
                                                       "fit the plugin's 64-byte name buffer"},
        Refusal{{"--ms0", "CARD", "--folder", k60}, 2, "(at most 44 bytes)"},
        // Three two-byte characters among 39 one-byte ones: 42 characters, 45 bytes.
        Refusal{{"--ms0", "CARD", "--folder", "\xC3\xA9" + std::string(20, 'e') + "\xC3\xA9\xC3\xA9" + std::string(19, 'e')}, 2,
                "is 45 bytes long"},
        Refusal{{"--ms0", "CARD", "--folder", ".."}, 2, "climbs a level with \"..\""},
        Refusal{{"--ms0", "CARD", "--folder", "../x"}, 2, "climbs a level"},
        Refusal{{"-o", "OUT", "--folder", "PICTURE/../../etc"}, 2, "climbs a level"},
        Refusal{{"-o", "OUT", "--folder", "PICTURE\\.."}, 2, "climbs a level"},
        Refusal{{"--ms0", "CARD", "--folder", ""}, 2, "the folder is empty"},
        Refusal{{"--ms0", "CARD", "--folder", "/"}, 2, "the folder is empty"},
        Refusal{{"--ms0", "CARD", "--folder", "."}, 2, "the pictures would go to ms0:/frmbuf000.bmp"},
        Refusal{{"--folder", "PICTURE"}, 2, "zelkshot config write: where to? give the folder the memory stick is "
                                            "mounted on with --ms0 DIR, or a file with -o FILE\n"},
        Refusal{{"--ms0", "CARD", "--buttons", "MS"}, 2, "MS is a state of the console"},
        Refusal{{"-o", "OUT", "--buttons", "hold+disc+wlan_up+remote"}, 2,
                "HOLD+WLAN_UP+REMOTE+DISC are states of the console"},
        // A state with buttons one presses: never with HOLD, else only while the state lasts.
        Refusal{{"--ms0", "CARD", "--buttons", "L+R+HOLD"}, 2,
                "in L+R+HOLD, HOLD is a state of the console (the HOLD switch, the wireless switch, the remote's hold "
                "switch, a disc or a memory stick in place), not a button one presses: while the HOLD switch is on, "
                "the plugin cannot see L+R, so it would never capture; leave it out, e.g. L+R"},
        Refusal{{"-o", "OUT", "--buttons", "HOLD+DISC+START"}, 2, "in START+HOLD+DISC, HOLD+DISC are states"},
        Refusal{{"-o", "OUT", "--buttons", "CIRCLE+DISC"}, 2,
                "the combination would work only while that state lasts; leave it out, e.g. CIRCLE"},
        Refusal{{"--ms0", "CARD", "--folder", "A//B"}, 2,
                "the plugin cannot make the folder \"A//B\": it makes it a level at a time and stops at the doubled "
                "separator after \"ms0:/A\", so no picture could be saved there; write it with single separators, "
                "\"A/B\""},
        Refusal{{"-o", "OUT", "--folder", "//PICTURE"}, 2, "stops at the doubled separator after \"ms0:/\""},
        Refusal{{"-o", "OUT", "--folder", "PICTURE\\/Shots"}, 2, "after \"ms0:/PICTURE\""},
        Refusal{{"--ms0", "CARD", "--folder", "ms0:/PICTURE"}, 2, "contains ':'"},
        Refusal{{"-o", "OUT", "--folder", "a|b"}, 2, "contains '|'"},
        Refusal{{"-o", "OUT", "--folder", "a<b"}, 2, "contains '<'"},
        Refusal{{"-o", "OUT", "--folder", "a>b"}, 2, "contains '>'"},
        Refusal{{"-o", "OUT", "--folder", "a*b"}, 2, "contains '*'"},
        Refusal{{"-o", "OUT", "--folder", "a?b"}, 2, "contains '?'"},
        Refusal{{"-o", "OUT", "--folder", "a\"b"}, 2, "contains '\"'"},
        Refusal{{"-o", "OUT", "--folder", "a\tb"}, 2, "contains the control byte \\x09"},
        Refusal{{"-o", "OUT", "--colour", "red"}, 2, "--colour"}));

// Status 2 goes to a place named wrongly (a file as --ms0, a missing path, a folder where the file
// belongs); status 1 goes to a real folder without the PSP folder, unless --any-folder is given,
// and to a -o file whose folder is missing.
TEST_F(ConfigTest, AnUnwritablePlaceIsAFailureOfItsOwn) {
    write_file(card_.path() / "plain", {1});
    const CliResult under_a_file = run_zelkshot({"config", "write", "--ms0", (card_.path() / "plain").string()});
    EXPECT_EQ(under_a_file.status, 2);  // a folder named on the command line that is none
    EXPECT_TRUE(contains(under_a_file.err, (card_.path() / "plain").string() + " is not a folder")) << under_a_file.err;

    // A mistyped card is no card: nothing is created on the way to it.
    const fs::path typo = card_.path() / "typo" / "deep" / "media" / "crad";
    const CliResult mistyped = run_zelkshot({"config", "write", "--ms0", typo.string()});
    EXPECT_EQ(mistyped.status, 2);
    EXPECT_TRUE(contains(mistyped.err, typo.string() + " does not exist")) << mistyped.err;
    // Not even the first missing level, typo, is made.
    EXPECT_FALSE(fs::exists(card_.path() / "typo"));
    TempDir documents;
    const CliResult no_card = run_zelkshot({"config", "write", "--ms0", documents.path().string()});
    EXPECT_EQ(no_card.status, 1);
    EXPECT_TRUE(contains(no_card.err, "--any-folder")) << no_card.err;
    // The refusal leaves the folder untouched; the next write, with --any-folder, makes
    // seplugins/config.key in it.
    EXPECT_TRUE(fs::is_empty(documents.path()));
    EXPECT_EQ(run_zelkshot({"config", "write", "--ms0", documents.path().string(), "--any-folder"}).status, 0);
    EXPECT_TRUE(fs::exists(documents.path() / "seplugins" / "config.key"));

    // A folder where the file goes, or the folder of files, is named.
    fs::create_directories(config_file());
    const CliResult folder_in_the_way = run_zelkshot(with_card({"config", "write"}));
    EXPECT_EQ(folder_in_the_way.status, 2);  // a folder where a file belongs, as for every command
    EXPECT_TRUE(contains(folder_in_the_way.err, config_file().string() + " is a folder")) << folder_in_the_way.err;
    const CliResult output_folder = run_zelkshot({"config", "write", "-o", config_file().string()});
    EXPECT_EQ(output_folder.status, 2);
    EXPECT_EQ(output_folder.err, "zelkshot config write: " + config_file().string() +
                                     " is a folder, where a file belongs; name a file in it, e.g. -o " +
                                     (config_file() / "config.key").string() + "\n");
    // Still empty: neither attempt wrote into the folder.
    EXPECT_TRUE(fs::is_empty(config_file()));

    const fs::path output = card_.path() / "missing" / "config.key";
    const CliResult missing_folder = run_zelkshot({"config", "write", "-o", output.string()});
    // -o does not make the missing folder: the write fails with the system's reason and status 1,
    // and no file appears.
    EXPECT_EQ(missing_folder.status, 1);
    EXPECT_TRUE(contains(missing_folder.err, "cannot write " + output.string() + ": No such file or directory"))
        << missing_folder.err;
    EXPECT_FALSE(fs::exists(output));
}

// 15 bytes are the 4 mask bytes, the 10 of DCIM\Shots and its terminating zero; mask 0x09 is
// SELECT (0x01) plus START (0x08), and the names line joins "ms0:/", the folder and frmbuf000.bmp,
// backslash kept.
TEST_F(ConfigTest, ShowPrintsTheSettingsAndTheNamesTheyGive) {
    write_file(config_file(), bytes_of({0x09, 0x00, 0, 0}, std::string("DCIM\\Shots") + '\0'));
    const CliResult shown = run_zelkshot({"config", "show", config_file().string()});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "file:    " + config_file().string() +
                             " (15 bytes)\n"
                             "buttons: SELECT+START (mask 0x00000009)\n"
                             "folder:  DCIM\\Shots\n"
                             "names:   ms0:/DCIM\\Shots/frmbuf000.bmp, frmbuf001.bmp, ...\n");
    EXPECT_EQ(shown.err, "");
}

// The card's file is optional: without it the plugin keeps its built-in
// settings. A file named on the command line must be there.
TEST_F(ConfigTest, ShowWithoutAFile) {
    // Through --ms0 a missing file is no error: status 0, the built-in CIRCLE and
    // PICTURE/Vantelor, and a next: line.
    const CliResult shown = run_zelkshot(with_card({"config", "show"}));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "file:    none (" + config_file().string() + " is missing")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "buttons: CIRCLE (mask 0x00002000)\nfolder:  PICTURE/Vantelor\n")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "next:    ")) << shown.out;

    // The same path named directly is status 2, and the message still names the settings the
    // plugin falls back on.
    const CliResult named = run_zelkshot({"config", "show", config_file().string()});
    EXPECT_EQ(named.status, 2);
    EXPECT_TRUE(contains(named.err, "cannot read " + config_file().string() + ": No such file or directory"))
        << named.err;
    EXPECT_TRUE(contains(named.err, "the plugin uses CIRCLE and PICTURE/Vantelor")) << named.err;

    // A mistyped mount path is not a card without a configuration.
    const std::string typo = (card_.path() / "crad").string();
    // A missing --ms0 folder is status 2 with nothing on stdout, unlike a card that merely lacks
    // the file.
    const CliResult mistyped = run_zelkshot({"config", "show", "--ms0", typo});
    EXPECT_EQ(mistyped.status, 2);
    EXPECT_EQ(mistyped.out, "");
    EXPECT_EQ(mistyped.err, "zelkshot config show: " + typo +
                                " does not exist; give the folder the memory stick is mounted on with --ms0 DIR\n");
}

// The file is replaced whole and keeps its permissions; nothing is left beside it.
TEST_F(ConfigTest, WriteReplacesTheFileWhole) {
    // The first write makes the file; it is then set to owner read and write only, so the check
    // below shows whether the permissions carry over.
    ASSERT_EQ(run_zelkshot(with_card({"config", "write"})).status, 0);
    fs::permissions(config_file(), fs::perms::owner_read | fs::perms::owner_write);
    // Reads the inode number; a failed stat leaves it zero.
    const auto inode = [](const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_ino;
    };
    const auto before = inode(config_file());
    ASSERT_EQ(run_zelkshot(with_card({"config", "write", "--buttons", "START"})).status, 0);
    EXPECT_NE(inode(config_file()), before);  // a new file renamed over the old one
    EXPECT_EQ(fs::status(config_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Counts every entry of seplugins; one means only config.key.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_file().parent_path()), fs::directory_iterator()), 1);
}

// One file written by hand and what show must make of it; an empty warning requires empty stderr,
// otherwise stderr must hold "warning: " followed by it.
struct OddFile {
    std::vector<std::uint8_t> bytes;
    std::string buttons_line;
    std::string folder_line;
    std::string warning;
};

class ConfigOddFile : public ConfigTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(ConfigOddFile, ShowsWhatThePluginWouldTake) {
    write_file(config_file(), GetParam().bytes);
    const CliResult shown = run_zelkshot(with_card({"config", "show"}));
    EXPECT_EQ(shown.status, 0);
    const std::size_t size = GetParam().bytes.size();
    // "1 byte" for a size of one, "N bytes" for every other size, zero included.
    EXPECT_TRUE(contains(shown.out, " (" + std::to_string(size) + (size == 1 ? " byte)\n" : " bytes)\n"))) << shown.out;
    EXPECT_TRUE(contains(shown.out, "buttons: " + GetParam().buttons_line + "\n")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "folder:  " + GetParam().folder_line + "\n")) << shown.out;
    if (GetParam().warning.empty()) {
        EXPECT_EQ(shown.err, "");
    } else {
        EXPECT_TRUE(contains(shown.err, "warning: " + GetParam().warning)) << shown.err;
    }
}

// A short file replaces only the low bytes of the built-in mask 0x00002000, so {0x01} gives
// 0x00002001 and {0x01, 0x02} gives 0x00000201; a folder with no zero byte overwrites only the
// start of PICTURE/Vantelor, "ABC" giving ABCTURE/Vantelor; a byte such as 0x7F is printed
// escaped; 60 bytes of folder plus "tail" make a 68-byte file, so 4 bytes after offset 63 are
// ignored; bytes 00 00 00 02 are mask 0x02000000, MS.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigOddFile,
    ::testing::Values(
        OddFile{{}, "CIRCLE (mask 0x00002000)", "PICTURE/Vantelor", "the file is empty"},
        OddFile{{0x01}, "SELECT+CIRCLE (mask 0x00002001)", "PICTURE/Vantelor", "the file has only 1 byte: the plugin replaces only the low byte of its button mask"},
        OddFile{{0x01, 0x02}, "SELECT+R (mask 0x00000201)", "PICTURE/Vantelor", "the file has only 2 bytes: the plugin replaces only the low bytes"},
        OddFile{{0x00, 0x01, 0, 0}, "L (mask 0x00000100)", "PICTURE/Vantelor", "the file holds no folder"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, "ABC"), "CIRCLE (mask 0x00002000)", "ABCTURE/Vantelor",
                "the folder has no terminating zero byte"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, "A\x7F" + std::string(1, '\0')), "CIRCLE (mask 0x00002000)", "A\\x7F",
                ""},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, std::string(60, 'y') + "tail"), "CIRCLE (mask 0x00002000)",
                std::string(60, 'y'), "4 bytes after offset 63 are ignored"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, k45 + '\0'), "CIRCLE (mask 0x00002000)", k45,
                "the folder \"" + k45 + "\" is 45 bytes long"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, std::string("a:b") + '\0'), "CIRCLE (mask 0x00002000)", "a:b",
                "the folder \"a:b\" contains ':', which the card's file system refuses"},
        // what `config write` refuses, `show` says of a file written otherwise
        OddFile{bytes_of({0x00, 0x20, 0, 0}, std::string(1, '\0')), "CIRCLE (mask 0x00002000)", "",
                "the folder is empty, so the pictures would go to ms0:/frmbuf000.bmp"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, std::string("PICTURE/../x") + '\0'), "CIRCLE (mask 0x00002000)",
                "PICTURE/../x", "the folder \"PICTURE/../x\" climbs a level"},
        OddFile{bytes_of({0x00, 0x20, 0, 0}, std::string("A//B") + '\0'), "CIRCLE (mask 0x00002000)", "A//B",
                "the plugin cannot make the folder \"A//B\""},
        OddFile{bytes_of({0x00, 0x00, 0, 0x02}, std::string("X") + '\0'), "MS (mask 0x02000000)", "X",
                "MS is a state of the console"}));

// What cannot be a settings file is refused, and a huge one is not read whole.
TEST_F(ConfigTest, ShowRefusesWhatCannotBeASettingsFile) {
    // config.key as a folder and /dev/zero as a device are both refused with status 2.
    fs::create_directories(config_file());
    const CliResult folder = run_zelkshot(with_card({"config", "show"}));
    EXPECT_EQ(folder.status, 2);
    EXPECT_TRUE(contains(folder.err, "zelkshot config show: " + config_file().string() + " is a folder, not a file\n"))
        << folder.err;
    const CliResult device = run_zelkshot({"config", "show", "/dev/zero"});
    EXPECT_EQ(device.status, 2);
    EXPECT_TRUE(contains(device.err, "/dev/zero is not a regular file")) << device.err;

    const fs::path sparse = card_.path() / "huge.key";
    write_file(sparse, bytes_of({0x00, 0x01, 0, 0}, std::string("BIG") + '\0'));
    // 5 << 30 is 5368709120 bytes; only offsets 0 to 63 count, so 5368709120 - 64 = 5368709056
    // bytes are reported ignored.
    fs::resize_file(sparse, 5ULL << 30);  // sparse: no disk space used
    const CliResult huge = run_zelkshot({"config", "show", sparse.string()});
    EXPECT_EQ(huge.status, 0) << huge.err;
    // Bytes 00 01 00 00 are mask 0x00000100, L.
    EXPECT_TRUE(contains(huge.out, "(5368709120 bytes)\nbuttons: L (mask 0x00000100)\nfolder:  BIG\n"))
        << huge.out;
    EXPECT_TRUE(contains(huge.err, "5368709056 bytes after offset 63 are ignored")) << huge.err;
}

// The tools judge a folder by the plugin's own walk: run in the simulated
// console, the plugin makes the folder exactly when the tools say it can.
class PluginWalk : public SimTest {};

// For each folder, clears the card except seplugins, writes a settings file, runs the plugin's
// load_config through run_on_thread, then checks the folder exists on the host exactly when
// save_dir_walk_stop reports no stop.
TEST_F(PluginWalk, MakesTheFoldersTheToolsAccept) {
    boot_with_plugin_opened();
    auto* load_config = modules().function<void()>("load_config");
    ASSERT_NE(load_config, nullptr);
    // Doubled, trailing, leading and mixed separators, "." parts, 44 bytes at the limit, and 44
    // bytes with a doubled separator in the middle.
    const std::string folders[] = {
        "A", "A/B", "A//B", "A/B/", "A/B//", "/A/B", "//A", "A\\B", "A\\\\B", "A/\\B", "A\\/", "./A", "A/./B",
        "A/.//B", "A/B///", "A///B/C", std::string(44, 'L'), std::string(20, 'M') + "//" + std::string(20, 'N'),
    };
    for (const std::string& folder : folders) {
        // Removes what the last folder's walk made, so one case cannot pass on another's folder.
        for (const auto& entry : fs::directory_iterator(card_.path())) {
            if (entry.path().filename() != "seplugins") {
                fs::remove_all(entry.path());
            }
        }
        std::vector<std::uint8_t> config(4 + 60, 0);  // the whole folder setting, so no earlier byte stays
        // Mask byte 1 set to 0x20 gives mask 0x00002000, CIRCLE, as the built-in setting.
        config[1] = 0x20;
        std::ranges::copy(folder, config.begin() + 4);
        write_file(card_path("seplugins/config.key"), config);
        run_on_thread([load_config] { load_config(); });
        const auto made = zelkshot::card_host_path(card_.path(), "ms0:/" + folder);
        // A missing host path, or the card root itself, counts as not made, so a folder that
        // resolves to ms0:/ alone is not taken as made.
        const bool plugin_made = made && fs::is_directory(*made) && *made != card_.path();
        EXPECT_EQ(plugin_made, !zelkshot::save_dir_walk_stop(folder).has_value()) << folder;
    }
}

// An unknown word is status 2 at either level and lists the subcommands of that level; --version
// prints ZELKSHOT_VERSION, a macro the build must define, with status 0.
TEST(CommandLine, NamesAnUnknownSubcommandOrOptionAndGivesTheVersion) {
    const CliResult word = run_zelkshot({"bogus"});
    EXPECT_EQ(word.status, 2);
    EXPECT_TRUE(contains(word.err, "unknown subcommand \"bogus\"; the subcommands are sim, config, inspect"))
        << word.err;
    const CliResult nested = run_zelkshot({"config", "bogus"});
    EXPECT_EQ(nested.status, 2);
    EXPECT_TRUE(contains(nested.err, "zelkshot config: unknown subcommand \"bogus\"; the subcommands are write, show"))
        << nested.err;
    const CliResult option = run_zelkshot({"--bogus"});
    EXPECT_EQ(option.status, 2);
    EXPECT_TRUE(contains(option.err, "unknown option \"--bogus\"")) << option.err;
    const CliResult version = run_zelkshot({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zelkshot " ZELKSHOT_VERSION "\n");
}

// A file or folder named on the command line that is not there: exit status
// 2 in every subcommand, one line naming the subcommand, nothing created.
TEST(CommandLine, AMissingFileOrFolderIsAUsageFailureEverywhere) {
    // PSP makes the folder a card, so the only fault left in each case is the missing path.
    TempDir card;
    fs::create_directories(card.path() / "PSP");
    const std::string missing = (card.path() / "missing").string();
    const std::string ms0 = card.path().string();
    // Pairs of the subcommand name expected at the start of the message and its arguments; install
    // and calibrate install appear twice, once with a missing card and once with a missing
    // --module.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"shots", {"shots", "--ms0", missing}},
        {"install", {"install", "--ms0", missing}},
        {"uninstall", {"uninstall", "--ms0", missing}},
        {"config write", {"config", "write", "--ms0", missing}},
        {"config show", {"config", "show", "--ms0", missing}},
        {"calibrate", {"calibrate", missing}},
        {"calibrate install", {"calibrate", "install", "--ms0", missing}},
        {"calibrate uninstall", {"calibrate", "uninstall", "--ms0", missing}},
        {"install", {"install", "--ms0", ms0, "--module", missing}},
        {"calibrate install", {"calibrate", "install", "--ms0", ms0, "--module", missing}},
        {"sim", {"sim", "--ms0", ms0, "--module", missing}},
        {"inspect", {"inspect", missing}},
    };
    for (const auto& [command, args] : cases) {
        const CliResult result = run_zelkshot(args);
        EXPECT_EQ(result.status, 2) << command << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("zelkshot " + command + ": ")) << result.err;
        // Exactly one newline: the whole message is a single line.
        EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "") << command;
        EXPECT_FALSE(fs::exists(missing)) << command;
        // Not even seplugins is made on the real card before the missing module is noticed.
        EXPECT_FALSE(fs::exists(card.path() / "seplugins")) << command;
    }
}

// What stands where it cannot: one line naming the subcommand and the word,
// exit status 2, nothing created.
TEST(CommandLine, SaysWhichWordItDidNotExpect) {
    TempDir card;
    fs::create_directories(card.path() / "PSP");
    const std::string ms0 = card.path().string();
    struct Unexpected {
        std::vector<std::string> args;
        std::string line;
    };
    // Lines without a trailing newline are checked only as prefixes, so the rest of that line is
    // free.
    const std::vector<Unexpected> cases{
        {{"calibrate", "install", "--ms0", ms0, "--contexts", "game"},
         "zelkshot calibrate install: unknown option \"--contexts\" (zelkshot calibrate install --help shows the usage)\n"},
        {{"install", ms0, "again"}, "zelkshot install: \"again\" was not expected"},
        {{"install"}, "zelkshot install: give the folder the memory stick is mounted on, as CARD or with --ms0 DIR"},
        {{"uninstall"}, "zelkshot uninstall: give the folder the memory stick is mounted on, as CARD or with --ms0 DIR"},
        // The parser's counts, in the tool's words with what to do.
        {{"config"}, "zelkshot config: say what to do: write, show (zelkshot config --help shows the usage)\n"},
        {{}, "zelkshot: say what to do: sim, config, inspect, install, uninstall, shots, calibrate (zelkshot --help "
             "shows the usage)\n"},
        {{"config", "write", "--ms0", ms0, "--ms0", ms0},
         "zelkshot config write: --ms0 takes one value, and was given 2; give it once (zelkshot config write --help "
         "shows the usage)\n"},
        {{"config", "write", "--ms0"}, "zelkshot config write: --ms0 needs a value after it"},
    };
    for (const Unexpected& c : cases) {
        const CliResult result = run_zelkshot(c.args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(result.err.starts_with(c.line)) << result.err;
        // Every message is one line however it ends.
        EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(card.path() / "seplugins")) << result.err;
    }
    // The card as a word of its own, as `calibrate` and `config show` take it.
    const CliResult installed = run_zelkshot({"install", ms0});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(fs::exists(card.path() / "seplugins" / "zelkshot.prx"));
    EXPECT_EQ(run_zelkshot({"uninstall", ms0}).status, 0);
    EXPECT_FALSE(fs::exists(card.path() / "seplugins"));
}

// A file that is no module is said on the error output too, in one line.
TEST(CommandLine, InspectSaysWhyOnTheErrorOutput) {
    // A file that is not ELF gives status 1, the report on stdout with its error line, and the
    // one-line reason on stderr.
    const CliResult result = run_zelkshot({"inspect", "/etc/passwd"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.out, "error: not an ELF file")) << result.out;
    EXPECT_EQ(result.err, "zelkshot inspect: /etc/passwd is not a module the console would load: not an ELF file\n");
}

// Each help is status 0 with "Usage:" on stdout; write's help mentions --every-cycle and sim's
// gives the COMBO@SECONDS[+DURATION] form.
TEST(ConfigHelp, EverySubcommandHasHelp) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"config", "--help"}, {"config", "write", "--help"}, {"config", "show", "--help"}, {"sim", "--help"}}) {
        const CliResult help = run_zelkshot(args);
        // args[1] names the case in a failure, "--help" for the bare config.
        EXPECT_EQ(help.status, 0) << args[1];
        EXPECT_TRUE(contains(help.out, "Usage:")) << help.out;
    }
    EXPECT_TRUE(contains(run_zelkshot({"config", "write", "--help"}).out, "--every-cycle"));
    const std::string sim_help = run_zelkshot({"sim", "--help"}).out;
    EXPECT_TRUE(contains(sim_help, "COMBO@SECONDS[+DURATION]"));
    EXPECT_FALSE(contains(sim_help, "INT:INT")) << sim_help;  // the checks' own wording is noise there
}

}  // namespace
}  // namespace zelk::test
