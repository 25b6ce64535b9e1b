// `zelkshot install` and `uninstall` on a folder that stands in for a mounted
// memory stick: the files they leave, byte for byte, and the refusals that
// leave the card as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/emu/module_bytes.h"
#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tools/zelkshot/card/card_files.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
    const auto bytes = read_file(file);
    return {bytes.begin(), bytes.end()};
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    write_file(file, {text.begin(), text.end()});
}

// Every file below `root` with its contents, for "nothing changed" checks.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? text_of(entry.path()) : "/";
    }
    return files;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InstallCommand : public ::testing::Test {
protected:
    InstallCommand() { fs::create_directories(card_.path() / "PSP" / "GAME"); }

    CliResult zelkshot(const std::string& command, std::vector<std::string> more = {}) {
        std::vector<std::string> args{command, "--ms0", card_.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        return run_zelkshot(args);
    }
    fs::path on_card(const std::string& relative) const { return card_.path() / relative; }

    TempDir card_;
};

TEST_F(InstallCommand, InstallsOnceAndUninstallsLeavingSettingsAndPictures) {
    const CliResult first = zelkshot("install");  // the build tree's module
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_file(on_card("seplugins/zelkshot.prx")), read_file(ZELK_CONSOLE_MODULE));
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "ms0:/seplugins/zelkshot.prx 1\n");
    const auto installed = snapshot(card_.path());
    EXPECT_EQ(installed.size(), 5u);  // PSP, PSP/GAME, seplugins and its two files: nothing left aside

    const CliResult second = zelkshot("install", {"--module", ZELK_CONSOLE_MODULE});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(snapshot(card_.path()), installed);
    EXPECT_TRUE(contains(second.out, "game.txt: unchanged")) << second.out;

    write_text(on_card("seplugins/config.key"), std::string("\x00\x20\x00\x00PICTURE/Vantelor", 20));
    write_text(on_card("PICTURE/Vantelor/frmbuf000.bmp"), "BM");
    const CliResult removed = zelkshot("uninstall");
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(fs::exists(on_card("seplugins/zelkshot.prx")));
    EXPECT_FALSE(fs::exists(on_card("seplugins/game.txt")));  // install made it; it held only our line
    EXPECT_TRUE(fs::exists(on_card("seplugins/config.key")));
    EXPECT_TRUE(fs::exists(on_card("PICTURE/Vantelor/frmbuf000.bmp")));
    const CliResult again = zelkshot("uninstall");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.out, "zelkshot is not installed on")) << again.out;
}

// A list in UTF-16 cannot take our line (the firmware reads a byte a
// character): refused, naming the encoding and the remedy, card untouched.
TEST_F(InstallCommand, RefusesAListInUtf16) {
    for (const std::string& mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        TempDir card;
        fs::create_directories(card.path() / "PSP");
        std::string list = mark;
        for (const char c : std::string("ms0:/seplugins/other.prx 1\r\n")) {
            list += mark[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
        }
        write_text(card.path() / "seplugins/game.txt", list);
        const auto before = snapshot(card.path());
        const CliResult result = run_zelkshot({"install", "--ms0", card.path().string()});
        EXPECT_EQ(result.status, 1);
        const std::string named = mark[0] == '\xFF' ? "FF FE" : "FE FF";
        EXPECT_TRUE(contains(result.err, "game.txt is in UTF-16 (it begins with " + named + ")")) << result.err;
        EXPECT_TRUE(contains(result.err, "save the list as plain text (ASCII or UTF-8)")) << result.err;
        EXPECT_EQ(snapshot(card.path()), before);
        // Nothing of ours is in it, so uninstall has nothing to do there.
        EXPECT_EQ(run_zelkshot({"uninstall", "--ms0", card.path().string()}).status, 0);
        EXPECT_EQ(snapshot(card.path()), before);
    }
}

// A list the owner made read-only is replaced all the same when its folder
// allows it (as it does for root, and on most cards): said, and it stays
// read-only. Told by the mode bits, so the same when the tests run as root.
TEST_F(InstallCommand, SaysAReadOnlyListWasReplaced) {
    write_text(on_card("seplugins/game.txt"), "ms0:/seplugins/other.prx 1\n");
    fs::permissions(on_card("seplugins/game.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const CliResult result = zelkshot("install");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, on_card("seplugins/game.txt").string() +
                                         ": replaced although it was read-only (its folder lets files be "
                                         "replaced); it stays read-only\n")) << result.out;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "ms0:/seplugins/other.prx 1\nms0:/seplugins/zelkshot.prx 1\n");
    EXPECT_EQ(fs::status(on_card("seplugins/game.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
    // A read-only list left as it was draws no such line.
    const CliResult again = zelkshot("install", {"--contexts", "game,vsh"});
    EXPECT_FALSE(contains(again.out, "read-only")) << again.out;
}

// A card the user may not write: the message says what to do. Root writes
// anywhere, so this is seen only when the tests run as another user.
TEST_F(InstallCommand, AnUnwritableCardGivesTheRemedy) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write into a folder without write permission";
    }
    fs::create_directories(on_card("seplugins"));
    fs::permissions(on_card("seplugins"), fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = snapshot(card_.path());
    const CliResult result = zelkshot("install");
    fs::permissions(on_card("seplugins"), fs::perms::owner_all);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "mount it with write access for your user")) << result.err;
    EXPECT_EQ(snapshot(card_.path()), before);
}

// The words for a card that refuses writing, by the system's error: a card
// mounted read-only (its write-protect switch, or the mount's options), or
// one the user may not write.
TEST(CardWriteFailure, GivesTheRemedyForACardThatRefusesWriting) {
    const std::string read_only = zelkshot::card_write_failure("cannot write /m/seplugins/game.txt",
                                                               std::make_error_code(std::errc::read_only_file_system));
    EXPECT_TRUE(read_only.starts_with("cannot write /m/seplugins/game.txt: Read-only file system: ")) << read_only;
    EXPECT_TRUE(contains(read_only, "write-protect switch")) << read_only;
    EXPECT_TRUE(contains(read_only, "mount -o remount,rw")) << read_only;
    const std::string denied = zelkshot::card_write_failure("cannot write x", std::make_error_code(std::errc::permission_denied));
    EXPECT_TRUE(contains(denied, "uid= and umask= mount options")) << denied;
    EXPECT_EQ(zelkshot::card_write_failure("cannot write x", std::make_error_code(std::errc::no_space_on_device)),
              "cannot write x: No space left on device");
}

TEST_F(InstallCommand, InstallThenUninstallLeavesTheCardAsFound) {
    const auto found = snapshot(card_.path());
    ASSERT_EQ(zelkshot("install").status, 0);
    const CliResult removed = zelkshot("uninstall");
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(contains(removed.out, "seplugins: removed, as it was left empty")) << removed.out;
    EXPECT_EQ(snapshot(card_.path()), found);
}

TEST_F(InstallCommand, EditsTheCardsOwnListsWhateverTheirCase) {
    fs::remove_all(on_card("PSP"));
    write_text(on_card("SEPLUGINS/GAME.TXT"), "ms0:/seplugins/other.prx 1\r\nms0:/SEPLUGINS/ZELKSHOT.PRX 0\r\n");
    write_text(on_card("SEPLUGINS/ZELKSHOT.PRX"), "an older module");
    const CliResult result = zelkshot("install", {"--contexts", "game,vsh"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The line that is off is the owner's: ours follows it.
    EXPECT_EQ(text_of(on_card("SEPLUGINS/GAME.TXT")),
              "ms0:/seplugins/other.prx 1\r\nms0:/SEPLUGINS/ZELKSHOT.PRX 0\r\nms0:/seplugins/zelkshot.prx 1\r\n");
    EXPECT_EQ(text_of(on_card("SEPLUGINS/vsh.txt")), "ms0:/seplugins/zelkshot.prx 1\n");
    EXPECT_EQ(read_file(on_card("SEPLUGINS/ZELKSHOT.PRX")), read_file(ZELK_CONSOLE_MODULE));
    EXPECT_EQ(snapshot(card_.path()).size(), 4u);  // no second folder, list or module in other letters

    ASSERT_EQ(zelkshot("uninstall").status, 0);
    EXPECT_EQ(text_of(on_card("SEPLUGINS/GAME.TXT")), "ms0:/seplugins/other.prx 1\r\nms0:/SEPLUGINS/ZELKSHOT.PRX 0\r\n");
    EXPECT_FALSE(fs::exists(on_card("SEPLUGINS/ZELKSHOT.PRX")));
}

TEST_F(InstallCommand, WritesTheSingleListWhenAskedOnACardWithout) {
    ASSERT_EQ(zelkshot("install", {"--lists", "PLUGINS.TXT"}).status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/PLUGINS.TXT")), "game, ms0:/SEPLUGINS/zelkshot.prx, on\n");
    EXPECT_FALSE(fs::exists(on_card("seplugins/game.txt")));
}

TEST_F(InstallCommand, FollowsTheSingleListTheCardUses) {
    write_text(on_card("seplugins/plugins.txt"), "vsh, ms0:/seplugins/other.prx, on\n");
    ASSERT_EQ(zelkshot("install", {"--contexts", "game,pops"}).status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/plugins.txt")),
              "vsh, ms0:/seplugins/other.prx, on\n"
              "game, ms0:/SEPLUGINS/zelkshot.prx, on\n"
              "pops, ms0:/SEPLUGINS/zelkshot.prx, on\n");
    EXPECT_FALSE(fs::exists(on_card("seplugins/game.txt")));

    // Asked for, the other convention is used on the same card, and the owner is told.
    const CliResult both = zelkshot("install", {"--lists", "Per-Context"});
    ASSERT_EQ(both.status, 0);
    EXPECT_TRUE(contains(both.err, "now holds both PLUGINS.TXT and per-context lists")) << both.err;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "ms0:/seplugins/zelkshot.prx 1\n");

    ASSERT_EQ(zelkshot("uninstall").status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/plugins.txt")), "vsh, ms0:/seplugins/other.prx, on\n");
    EXPECT_FALSE(fs::exists(on_card("seplugins/game.txt")));
}

// A module as the console build makes it, damaged by `edit`, written to `file`.
fs::path damaged_module(const fs::path& file, const std::function<void(Bytes&)>& edit) {
    Bytes module = read_file(ZELK_CONSOLE_MODULE);
    edit(module);
    write_file(file, module);
    return file;
}

TEST_F(InstallCommand, RefusalsLeaveTheCardAsItWas) {
    write_text(on_card("seplugins/game.txt"), "ms0:/seplugins/other.prx 1\n");
    write_text(on_card("seplugins/PLUGINS.TXT"), "");
    write_text(on_card("notes.txt"), "not a module");
    TempDir modules;
    const auto module = [&](const char* name, const std::function<void(Bytes&)>& edit) {
        return damaged_module(modules.path() / name, edit).string();
    };
    const std::string huge = (modules.path() / "huge.prx").string();
    write_file(huge, {0x7F, 'E', 'L', 'F'});
    fs::resize_file(huge, 65ULL << 20);  // sparse: one mebibyte more than any module
    const auto before = snapshot(card_.path());
    struct Refused {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Whatever the console would not load stays off the card: a broken kernel
    // plugin in a list can stop the console from booting.
    const std::vector<Refused> cases{
        {{}, 1, "both PLUGINS.TXT and per-context lists"},
        {{"--lists", "per-context", "--module", on_card("notes.txt").string()}, 1, "not an ELF file"},
        {{"--lists", "per-context", "--module", ZELK_CALIBRATION_MODULE}, 1,
         "is the calibration module (zelkcal.prx) (its record names it ZelkCalibration), not the screenshot plugin"},
        {{"--lists", "per-context", "--module", module("header.prx", [](Bytes& m) { m.resize(52); })}, 1,
         "header.prx is not a module the console would load"},
        {{"--lists", "per-context", "--module", module("cut.prx", [](Bytes& m) { m.resize(3000); })}, 1,
         "cut.prx is not a module the console would load"},
        {{"--lists", "per-context", "--module", module("user.prx", [](Bytes& m) { put16(m, module_record(m), 0xEFFF); })},
         1, "not a kernel-mode one"},
        {{"--lists", "per-context", "--module",
          module("relocation.prx", [](Bytes& m) { m.at(relocation_entries(m).front() + 4) = 7; })},
         1, "is not accepted by the loader"},
        {{"--lists", "per-context", "--module", module("segment.prx", [](Bytes& m) { put32(m, program_header(m), 0); })},
         1, "no loadable segment"},
        {{"--lists", "per-context", "--module",
          module("library.prx", [](Bytes& m) { m.at(image_offset(m) + get32(m, first_import_entry(m))) ^= 0xFF; })},
         1, "the kernel has no library named \\x"},
        {{"--lists", "per-context", "--module",
          module("nid.prx", [](Bytes& m) { put32(m, image_offset(m) + get32(m, first_import_entry(m) + 12), 0xBB927219); })},
         1, "NID 0xBB927219"},
        {{"--contexts", "games"}, 2, "games"},
        {{"--lists", "ini"}, 2, "ini"},
        {{"--lists", "per-context", "--module", modules.path().string()}, 2, modules.path().string() + " is a folder, not a file\n"},
        {{"--lists", "per-context", "--module", huge}, 2, "huge.prx is 68157440 bytes, more than the console's memory"},
        {{"--lists", "per-context", "--module", on_card("missing.prx").string()}, 2,
         "cannot read " + on_card("missing.prx").string() + ": No such file or directory\n"},
        {{"--lists", "per-context", "--buttons", "MS"}, 2,
         "--buttons: MS is a state of the console (the HOLD switch, the wireless switch, the remote's hold switch, a "
         "disc or a memory stick in place), not a button one presses: it stays on, so the plugin would capture on "
         "every cycle; combine buttons one presses, e.g. L+R+SELECT"},
        {{"--lists", "per-context", "--buttons", "HOLD+DISC+wlan_up"}, 2, "HOLD+WLAN_UP+DISC are states"},
        {{"--lists", "per-context", "--buttons", "L+R+HOLD"}, 2,
         "--buttons: in L+R+HOLD, HOLD is a state of the console (the HOLD switch, the wireless switch, the remote's "
         "hold switch, a disc or a memory stick in place), not a button one presses: while the HOLD switch is on, "
         "the plugin cannot see L+R, so it would never capture; leave it out, e.g. L+R"},
        {{"--lists", "per-context", "--module", ZELK_CALIBRATION_MODULE}, 1,
         "is the calibration module (zelkcal.prx) (its record names it ZelkCalibration), not the screenshot plugin "
         "(zelkshot.prx); it goes on the card with zelkshot calibrate install --ms0 DIR"},
        {{"--lists", "per-context", "--buttons", ""}, 2, "no buttons: give a combination to hold, e.g. L+R+SELECT"},
        {{"--lists", "per-context", "--buttons", "L1"}, 2, "no button \"L1\""},
        {{card_.path().string(), "--lists", "per-context"}, 2, "give the card once, as CARD or with --ms0 DIR"},
    };
    for (const Refused& c : cases) {
        const CliResult result = zelkshot("install", c.args);
        EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.err.starts_with("zelkshot install: ")) << result.err;
        EXPECT_EQ(snapshot(card_.path()), before) << c.message;
    }
}

// Everything is checked before anything changes: a list that cannot be
// written leaves the module uncopied and the other lists as they were.
TEST_F(InstallCommand, AnObstacleAnywhereLeavesTheCardUntouched) {
    struct Obstacle {
        const char* folder;   // a folder where the command needs a file
        const char* message;  // what the one line names
    };
    const Obstacle obstacles[] = {
        {"seplugins/game.txt", "game.txt is a folder, where a file of that name should be"},
        {"seplugins/.vsh.txt.zelkshot-new", ".vsh.txt.zelkshot-new is in the way"},
        {"seplugins/zelkshot.prx", "zelkshot.prx is a folder"},
    };
    for (const Obstacle& obstacle : obstacles) {
        TempDir card;
        fs::create_directories(card.path() / "PSP");
        write_text(card.path() / "seplugins/pops.txt", "ms0:/seplugins/other.prx 1\n");
        fs::create_directories(card.path() / obstacle.folder);
        const auto before = snapshot(card.path());
        const CliResult result =
            run_zelkshot({"install", "--ms0", card.path().string(), "--contexts", "game,vsh,pops"});
        EXPECT_EQ(result.status, 2) << obstacle.folder;  // a folder where a file belongs, as for every command
        EXPECT_TRUE(contains(result.err, obstacle.message)) << result.err;
        EXPECT_EQ(snapshot(card.path()), before) << obstacle.folder;
    }
    // seplugins itself a file
    TempDir card;
    fs::create_directories(card.path() / "PSP");
    write_text(card.path() / "seplugins", "");
    const CliResult result = run_zelkshot({"install", "--ms0", card.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "seplugins is a file, where a folder of that name should be")) << result.err;
}

// The owner's lists come back as they were found, byte for byte and with
// their permissions, and the contexts end as the last command said.
TEST_F(InstallCommand, ListsComeBackAsFound) {
    const std::string game = "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/last.prx 0";  // no line end at the end
    write_text(on_card("seplugins/game.txt"), game);
    fs::permissions(on_card("seplugins/game.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_text(on_card("seplugins/vsh.txt"), "");
    fs::permissions(on_card("seplugins/vsh.txt"), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(zelkshot("install", {"--contexts", "GAME,vsh,game"}).status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), game + "\r\nms0:/seplugins/zelkshot.prx 1");
    EXPECT_EQ(fs::status(on_card("seplugins/game.txt")).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(fs::status(on_card("seplugins/vsh.txt")).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Naming contexts sets them: the plugin now loads in the system menu only.
    const CliResult only_vsh = zelkshot("install", {"--contexts", "vsh"});
    ASSERT_EQ(only_vsh.status, 0) << only_vsh.err;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), game);
    EXPECT_TRUE(contains(only_vsh.out, "game.txt: removed our line")) << only_vsh.out;
    // Without --contexts the plugin stays where it is.
    ASSERT_EQ(zelkshot("install").status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), game);
    EXPECT_EQ(text_of(on_card("seplugins/vsh.txt")), "ms0:/seplugins/zelkshot.prx 1\n");

    // Uninstalling one context keeps the module while another list names it.
    ASSERT_EQ(zelkshot("install", {"--contexts", "vsh,pops"}).status, 0);
    ASSERT_EQ(zelkshot("uninstall", {"--contexts", "Pops"}).status, 0);
    EXPECT_FALSE(fs::exists(on_card("seplugins/pops.txt")));
    EXPECT_TRUE(fs::exists(on_card("seplugins/zelkshot.prx")));
    const CliResult last = zelkshot("uninstall", {"--contexts", "vsh"});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_FALSE(fs::exists(on_card("seplugins/zelkshot.prx"))) << last.out;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), game);
    // A list left empty goes: most often install made it, and to the firmware
    // a missing list is an empty one.
    EXPECT_FALSE(fs::exists(on_card("seplugins/vsh.txt")));
}

TEST_F(InstallCommand, SaysHowManyLinesItRemoved) {
    write_text(on_card("seplugins/PLUGINS.TXT"),
               "game, ms0:/seplugins/zelkshot.prx, on\nvsh, ms0:/seplugins/zelkshot.prx, off\n"
               "vsh, ms0:/seplugins/other.prx, on\n");
    write_text(on_card("seplugins/game.txt"), "ms0:/seplugins/zelkshot.prx 1\nms0:/SEPLUGINS/ZELKSHOT.PRX 0\n");
    write_text(on_card("seplugins/pops.txt"), "ms0:/seplugins/zelkshot.prx 1\nMS0:/SEPLUGINS/ZELKSHOT.PRX 1\n");
    const CliResult result = zelkshot("uninstall");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "PLUGINS.TXT: removed our line for game\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "for vsh")) << result.out;  // that line is off: the owner's
    EXPECT_TRUE(contains(result.out, "game.txt: removed our line\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "pops.txt: removed our 2 lines\n")) << result.out;
    EXPECT_EQ(text_of(on_card("seplugins/PLUGINS.TXT")),
              "vsh, ms0:/seplugins/zelkshot.prx, off\nvsh, ms0:/seplugins/other.prx, on\n");
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "ms0:/SEPLUGINS/ZELKSHOT.PRX 0\n");
}

// A line of ours that is off is the owner's: install and uninstall leave it
// as it is, wherever it is, and every list gets back the very bytes install
// found.
TEST_F(InstallCommand, TheOwnersLinesComeBackByteForByte) {
    struct Card {
        const char* why;
        std::map<std::string, std::string> lists;  // seplugins/<file> -> text
        std::vector<std::string> install;          // options of install
    };
    const std::vector<Card> cards{
        {"a list holding only a line of ours that is off", {{"vsh.txt", "ms0:/seplugins/zelkshot.prx 0"}}, {}},
        {"lines that are off in the other lists",
         {{"game.txt", "ms0:/a.prx 1\n"}, {"pops.txt", "ms0:/b.prx 1\r\nms0:/seplugins/zelkshot.prx 0\r\n"}},
         {}},
        {"our line off, in capitals, no final line end", {{"game.txt", "ms0:/a.prx 1\nms0:/SEPLUGINS/ZELKSHOT.PRX 0"}},
         {}},
        {"naming the contexts", {{"game.txt", "ms0:/SEPLUGINS/ZELKSHOT.PRX 0"}, {"vsh.txt", "ms0:/seplugins/zelkshot.prx"}},
         {"--contexts", "game,vsh"}},
        {"the single list",
         {{"PLUGINS.TXT", "game, ms0:/SEPLUGINS/zelkshot.prx, off\r\npops, ms0:/SEPLUGINS/zelkshot.prx, 0"}},
         {"--contexts", "game,pops"}},
    };
    for (const Card& c : cards) {
        TempDir card;
        fs::create_directories(card.path() / "PSP");
        for (const auto& [file, text] : c.lists) {
            write_text(card.path() / "seplugins" / file, text);
        }
        const auto before = snapshot(card.path());
        std::vector<std::string> install{"install", card.path().string()};
        install.insert(install.end(), c.install.begin(), c.install.end());
        const CliResult installed = run_zelkshot(install);
        ASSERT_EQ(installed.status, 0) << c.why << "\n" << installed.err;
        if (c.install.empty()) {
            // Only game.txt is install's to change: the plugin loads nowhere yet.
            for (const auto& [file, text] : c.lists) {
                if (file != "game.txt") {
                    EXPECT_EQ(text_of(card.path() / "seplugins" / file), text) << c.why << ": " << file;
                }
            }
        }
        const CliResult removed = run_zelkshot({"uninstall", card.path().string()});
        ASSERT_EQ(removed.status, 0) << c.why << "\n" << removed.err;
        EXPECT_EQ(snapshot(card.path()), before) << c.why << "\n" << installed.out << removed.out;
    }
}

// Install says which buttons take a picture, warns of a single button games
// use (the plugin's built-in CIRCLE), and writes another with --buttons.
TEST_F(InstallCommand, SaysWhichButtonsTakeAPictureAndSetsThem) {
    const CliResult first = zelkshot("install");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "buttons: CIRCLE (the plugin's built-in combination: the card has no "
                                    "seplugins/config.key)\n")) << first.out;
    EXPECT_EQ(first.err, "zelkshot install: warning: CIRCLE alone is a button games use all the time: held in play, "
                         "it makes the plugin capture again and again, freezing the game for most of the time and "
                         "filling the card; choose a combination games do not press, e.g. L+R+SELECT, with zelkshot "
                         "install --buttons COMBO (or zelkshot config write)\n");

    const CliResult chosen = zelkshot("install", {"--buttons", "l+r+select"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");
    const fs::path config = on_card("seplugins/config.key");
    EXPECT_EQ(text_of(config), std::string("\x01\x03\x00\x00PICTURE/Vantelor\0", 21));
    EXPECT_TRUE(contains(chosen.out, config.string() + ": written: buttons SELECT+L+R, folder "
                                     "PICTURE/Vantelor\n")) << chosen.out;
    EXPECT_TRUE(contains(chosen.out, "buttons: SELECT+L+R (from " + config.string() + ")\n"))
        << chosen.out;
    // Again: nothing changes; the folder the card names stays.
    const auto installed = snapshot(card_.path());
    const CliResult again = zelkshot("install", {"--buttons", "L+R+SELECT"});
    EXPECT_TRUE(contains(again.out, config.string() + ": unchanged\n")) << again.out;
    EXPECT_EQ(snapshot(card_.path()), installed);
    ASSERT_EQ(run_zelkshot({"config", "write", "--ms0", card_.path().string(), "--buttons", "L+R+SELECT",
                            "--folder", "DCIM/Mine"}).status, 0);
    ASSERT_EQ(zelkshot("install", {"--buttons", "HOME"}).status, 0);
    EXPECT_EQ(text_of(config), std::string("\x00\x00\x01\x00" "DCIM/Mine\0", 14));
    // The settings stay when the plugin goes.
    ASSERT_EQ(zelkshot("uninstall").status, 0);
    EXPECT_TRUE(fs::exists(config));
}

TEST_F(InstallCommand, RefusesAFolderThatIsNoCardUnlessTold) {
    TempDir other;
    fs::create_directories(other.path() / "Documents");
    const CliResult refused = run_zelkshot({"install", "--ms0", other.path().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "--any-folder")) << refused.err;
    EXPECT_EQ(snapshot(other.path()).size(), 1u);

    const CliResult told = run_zelkshot({"install", "--ms0", other.path().string(), "--any-folder"});
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_TRUE(fs::exists(other.path() / "seplugins" / "zelkshot.prx"));
}

TEST_F(InstallCommand, AFailedWriteKeepsTheOldList) {
    const std::string old_list = "ms0:/seplugins/other.prx 1\n";
    write_text(on_card("seplugins/game.txt"), old_list);
    // The name the new list is written under first is taken by a folder.
    fs::create_directories(on_card("seplugins/.game.txt.zelkshot-new"));
    const CliResult result = zelkshot("install");
    EXPECT_EQ(result.status, 2);  // a folder where a file belongs
    EXPECT_TRUE(contains(result.err, ".game.txt.zelkshot-new is in the way")) << result.err;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), old_list);
    EXPECT_FALSE(fs::exists(on_card("seplugins/zelkshot.prx")));
}

// ---- `zelkshot calibrate install` and `uninstall`: the calibration module
// and its one line for the system menu, beside the plugin's lines and never
// in their way, in either list convention; `zelkshot uninstall` takes it along.

struct ListCase {
    const char* name;
    std::map<std::string, std::string> lists;  // seplugins/<file> -> text before
    std::string list;                          // the list our line goes into
    std::string with_line;                     // that list after install
};

class CalibrateInstall : public ::testing::TestWithParam<ListCase> {
protected:
    CalibrateInstall() { fs::create_directories(card_.path() / "PSP" / "GAME"); }

    CliResult zelkshot(std::vector<std::string> command) {
        command.push_back("--ms0");
        command.push_back(card_.path().string());
        return run_zelkshot(command);
    }
    fs::path on_card(const std::string& relative) const { return card_.path() / relative; }

    TempDir card_;
};

const ListCase kCases[] = {
    {"EmptyCard", {}, "vsh.txt", "ms0:/seplugins/zelkcal.prx 1\n"},
    {"PluginForGamesAndMenu",
     {{"game.txt", "ms0:/seplugins/zelkshot.prx 1\r\n"},
      {"vsh.txt", "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/zelkshot.prx 1\r\n"}},
     "vsh.txt",
     "ms0:/seplugins/other.prx 1\r\nms0:/seplugins/zelkshot.prx 1\r\nms0:/seplugins/zelkcal.prx 1\r\n"},
    {"SingleList",
     {{"PLUGINS.TXT", "game, ms0:/SEPLUGINS/zelkshot.prx, on\nvsh, ms0:/SEPLUGINS/zelkshot.prx, off"}},
     "PLUGINS.TXT",
     "game, ms0:/SEPLUGINS/zelkshot.prx, on\nvsh, ms0:/SEPLUGINS/zelkshot.prx, off\nvsh, "
     "ms0:/SEPLUGINS/zelkcal.prx, on"},
};

TEST_P(CalibrateInstall, AddsItsOwnLineAndTakesOnlyThatAway) {
    for (const auto& [file, text] : GetParam().lists) {
        write_text(on_card("seplugins/" + file), text);
    }
    const auto before = snapshot(card_.path());

    const CliResult installed = zelkshot({"calibrate", "install"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(read_file(on_card("seplugins/zelkcal.prx")), read_file(ZELK_CALIBRATION_MODULE));
    EXPECT_EQ(text_of(on_card("seplugins/" + GetParam().list)), GetParam().with_line);
    auto after = snapshot(card_.path());
    after.erase("seplugins/zelkcal.prx");
    after.erase("seplugins/" + GetParam().list);
    auto others = before;
    others.erase("seplugins/" + GetParam().list);
    others.erase("seplugins");
    after.erase("seplugins");
    EXPECT_EQ(after, others) << "only the module and its list changed";

    // The module runs and writes its record; uninstall leaves the record.
    write_text(on_card("seplugins/zelkshot-calibration.txt"), "zelkshot-calibration 3\nend 1\n");
    const CliResult removed = zelkshot({"calibrate", "uninstall"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    if (GetParam().lists.empty()) {
        EXPECT_TRUE(contains(removed.out, on_card("seplugins/vsh.txt").string() + ": removed, as it was left empty\n"))
            << removed.out;
    }
    auto left = snapshot(card_.path());
    EXPECT_EQ(left.erase("seplugins/zelkshot-calibration.txt"), 1u);
    if (GetParam().lists.empty()) {
        left.erase("seplugins");  // install made the folder
    }
    EXPECT_EQ(left, before);
    const CliResult again = zelkshot({"calibrate", "uninstall"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("not installed"), std::string::npos) << again.out;

    // Beside a record the module would measure nothing: refused with the remedy, the card untouched.
    const auto with_record = snapshot(card_.path());
    const CliResult over_record = zelkshot({"calibrate", "install"});
    EXPECT_EQ(over_record.status, 1);
    EXPECT_EQ(over_record.err, "zelkshot calibrate install: " + on_card("seplugins/zelkshot-calibration.txt").string() +
                                   " holds a calibration record already, and the module measures nothing while one "
                                   "is there: read it with zelkshot calibrate " + card_.path().string() +
                                   ", then move it off the card to measure again (or keep it, and leave the module "
                                   "off)\n");
    EXPECT_EQ(over_record.out, "");
    EXPECT_EQ(snapshot(card_.path()), with_record);

    // The plugin is not the calibration module: refused, the card untouched.
    const auto untouched = snapshot(card_.path());
    const CliResult plugin = zelkshot({"calibrate", "install", "--module", ZELK_CONSOLE_MODULE});
    EXPECT_EQ(plugin.status, 1);
    EXPECT_TRUE(plugin.err.starts_with("zelkshot calibrate install: ")) << plugin.err;
    EXPECT_NE(plugin.err.find("is the screenshot plugin (zelkshot.prx)"), std::string::npos) << plugin.err;
    EXPECT_EQ(snapshot(card_.path()), untouched);
}

INSTANTIATE_TEST_SUITE_P(Lists, CalibrateInstall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(CalibrateInstallWithPlugin, UninstallingThePluginTakesTheCalibrationModuleToo) {
    TempDir card;
    fs::create_directories(card.path() / "PSP");
    const std::string ms0 = card.path().string();
    ASSERT_EQ(run_zelkshot({"install", "--ms0", ms0}).status, 0);
    ASSERT_EQ(run_zelkshot({"calibrate", "install", "--ms0", ms0}).status, 0);
    EXPECT_EQ(text_of(card.path() / "seplugins/vsh.txt"), "ms0:/seplugins/zelkcal.prx 1\n");

    // On a card that already holds both list kinds, the note names the command that printed it.
    write_text(card.path() / "seplugins/PLUGINS.TXT", "vsh, ms0:/seplugins/other.prx, on\n");
    const CliResult both = run_zelkshot({"calibrate", "install", "--ms0", ms0, "--lists", "per-context"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(both.err.starts_with("zelkshot calibrate install: note: ")) << both.err;
    EXPECT_NE(both.err.find(" holds both PLUGINS.TXT and per-context lists;"), std::string::npos) << both.err;
    fs::remove(card.path() / "seplugins/PLUGINS.TXT");

    // Taking the plugin out of one context only leaves the calibration module.
    ASSERT_EQ(run_zelkshot({"uninstall", "--ms0", ms0, "--contexts", "vsh"}).status, 0);
    EXPECT_TRUE(fs::exists(card.path() / "seplugins/zelkcal.prx"));

    const CliResult removed = run_zelkshot({"uninstall", "--ms0", ms0});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_NE(removed.out.find("zelkcal.prx: removed"), std::string::npos) << removed.out;
    EXPECT_FALSE(fs::exists(card.path() / "seplugins/zelkcal.prx"));
    EXPECT_FALSE(fs::exists(card.path() / "seplugins/vsh.txt"));
    EXPECT_FALSE(fs::exists(card.path() / "seplugins/zelkshot.prx"));
}

}  // namespace
}  // namespace zelk::test
