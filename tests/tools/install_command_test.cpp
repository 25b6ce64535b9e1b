// `zelkshot install` and `uninstall` on a folder that stands in for a mounted
// memory stick: the files they leave, byte for byte, and the refusals that
// leave the card as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"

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
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "");
    EXPECT_TRUE(fs::exists(on_card("seplugins/config.key")));
    EXPECT_TRUE(fs::exists(on_card("PICTURE/Vantelor/frmbuf000.bmp")));
    const CliResult again = zelkshot("uninstall");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.out, "zelkshot is not installed on")) << again.out;
}

TEST_F(InstallCommand, EditsTheCardsOwnListsWhateverTheirCase) {
    fs::remove_all(on_card("PSP"));
    write_text(on_card("SEPLUGINS/GAME.TXT"), "ms0:/seplugins/other.prx 1\r\nms0:/SEPLUGINS/ZELKSHOT.PRX 0\r\n");
    write_text(on_card("SEPLUGINS/ZELKSHOT.PRX"), "an older module");
    const CliResult result = zelkshot("install", {"--contexts", "game,vsh"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(text_of(on_card("SEPLUGINS/GAME.TXT")), "ms0:/seplugins/other.prx 1\r\nms0:/SEPLUGINS/ZELKSHOT.PRX 1\r\n");
    EXPECT_EQ(text_of(on_card("SEPLUGINS/vsh.txt")), "ms0:/seplugins/zelkshot.prx 1\n");
    EXPECT_EQ(read_file(on_card("SEPLUGINS/ZELKSHOT.PRX")), read_file(ZELK_CONSOLE_MODULE));
    EXPECT_EQ(snapshot(card_.path()).size(), 4u);  // no second folder, list or module in other letters

    ASSERT_EQ(zelkshot("uninstall").status, 0);
    EXPECT_EQ(text_of(on_card("SEPLUGINS/GAME.TXT")), "ms0:/seplugins/other.prx 1\r\n");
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

    // Asked for, the other convention is used on the same card.
    ASSERT_EQ(zelkshot("install", {"--lists", "Per-Context"}).status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "ms0:/seplugins/zelkshot.prx 1\n");

    ASSERT_EQ(zelkshot("uninstall").status, 0);
    EXPECT_EQ(text_of(on_card("seplugins/plugins.txt")), "vsh, ms0:/seplugins/other.prx, on\n");
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), "");
}

TEST_F(InstallCommand, RefusalsLeaveTheCardAsItWas) {
    write_text(on_card("seplugins/game.txt"), "ms0:/seplugins/other.prx 1\n");
    write_text(on_card("seplugins/PLUGINS.TXT"), "");
    write_text(on_card("notes.txt"), "not a module");
    const auto before = snapshot(card_.path());
    struct Refused {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Refused> cases{
        {{}, 1, "both PLUGINS.TXT and per-context lists"},
        {{"--lists", "per-context", "--module", on_card("notes.txt").string()}, 1, "is not a console module"},
        {{"--lists", "per-context", "--module", on_card("missing.prx").string()}, 1, "is missing"},
        {{"--contexts", "games"}, 2, "games"},
        {{"--lists", "ini"}, 2, "ini"},
    };
    for (const Refused& c : cases) {
        const CliResult result = zelkshot("install", c.args);
        EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_EQ(snapshot(card_.path()), before) << c.message;
    }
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
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "cannot write")) << result.err;
    EXPECT_EQ(text_of(on_card("seplugins/game.txt")), old_list);
}

}  // namespace
}  // namespace zelk::test
