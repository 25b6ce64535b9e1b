// `zelkshot shots` and the next name in `config show`: the screenshots the
// plugin took in the simulated console, listed and converted as a console
// owner sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "tests/tools/cli_runner.h"
#include "tools/zelkshot/png/png_image.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// config.key as raw bytes: the mask, then the folder and its zero.
void write_config(const fs::path& card, const std::string& folder) {
    std::vector<std::uint8_t> bytes(4 + folder.size() + 1, 0);
    bytes[1] = 0x20;
    std::copy(folder.begin(), folder.end(), bytes.begin() + 4);
    fs::create_directories(card / "seplugins");
    write_file(card / "seplugins" / "config.key", bytes);
}

class ShotsCommand : public ::testing::Test {
protected:
    // One screenshot of the game by the plugin, into the configured folder.
    void take_one_shot() {
        const CliResult sim = run_zelkshot({"sim", "--ms0", card_.path().string(), "--hold", "CIRCLE@1.5"});
        ASSERT_EQ(sim.status, 0) << sim.err;
    }
    CliResult shots(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"shots", "--ms0", card_.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        return run_zelkshot(args);
    }

    TempDir card_;
};

// A folder with control bytes in the card's settings is shown escaped, as
// `config show` shows it, never sent to the terminal as it is.
TEST_F(ShotsCommand, EscapesControlBytesAsConfigShowDoes) {
    write_config(card_.path(), "Pic\x1b[2J\x07");
    const CliResult listed = shots();
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("ms0:/Pic\\x1B[2J\\x07 (from seplugins/config.key): 0 screenshots\n"))
        << listed.out;
    EXPECT_TRUE(contains(listed.out, "next: ms0:/Pic\\x1B[2J\\x07/frmbuf000.bmp")) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
    const CliResult shown = run_zelkshot({"config", "show", "--ms0", card_.path().string()});
    EXPECT_TRUE(contains(shown.out, "folder:  Pic\\x1B[2J\\x07\n")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "next:    ms0:/Pic\\x1B[2J\\x07/frmbuf000.bmp")) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
}

// A file of one byte is "1 byte".
TEST_F(ShotsCommand, SaysOneByteInTheSingular) {
    write_file(card_.path() / "PICTURE" / "Vantelor" / "frmbuf000.bmp", {'B'});
    const CliResult listed = shots();
    EXPECT_TRUE(contains(listed.out, "\nfrmbuf000.bmp  1 byte  not a 24-bit BMP picture\n")) << listed.out;
}

TEST_F(ShotsCommand, ListsTheSeriesInTheConfiguredFolderAndConvertsTheCompleteOnes) {
    write_config(card_.path(), "Shots/Here");
    take_one_shot();
    const fs::path folder = card_.path() / "Shots" / "Here";
    const auto shot = read_file(folder / "frmbuf000.bmp");
    ASSERT_EQ(shot.size(), 391'734u);
    // The card ignores case; a cut-off copy and a file that is no picture join the series.
    fs::rename(folder, card_.path() / "Shots" / "HERE");
    const fs::path here = card_.path() / "Shots" / "HERE";
    write_file(here / "frmbuf002.bmp", std::vector<std::uint8_t>(shot.begin(), shot.begin() + 1000));
    write_file(here / "FRMBUF010.BMP", {'h', 'i'});
    write_file(here / "notes.bmp", shot);

    const CliResult listed = shots();
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "ms0:/Shots/Here (from seplugins/config.key): 2 screenshots, 1 other file by the screenshots' names\n"
              "frmbuf000.bmp  391734 bytes  480x272  complete\n"
              "frmbuf002.bmp  1000 bytes  480x272  incomplete: 1000 of 391734 bytes written\n"
              "FRMBUF010.BMP  2 bytes  not a 24-bit BMP picture\n"
              "next: ms0:/Shots/Here/frmbuf001.bmp\n");

    TempDir out;
    const CliResult converted = shots({"--png", (out.path() / "png").string()});
    // What could not be converted is a failure, each said on a line of its own.
    EXPECT_EQ(converted.status, 1) << converted.err;
    EXPECT_TRUE(contains(converted.err, "zelkshot shots: " + (here / "frmbuf002.bmp").string() + ": not converted"))
        << converted.err;
    EXPECT_TRUE(contains(converted.err, "FRMBUF010.BMP: not converted")) << converted.err;
    EXPECT_TRUE(contains(converted.out, "wrote " + (out.path() / "png" / "frmbuf000.png").string())) << converted.out;
    EXPECT_FALSE(fs::exists(out.path() / "png" / "frmbuf002.png"));
    EXPECT_FALSE(fs::exists(out.path() / "png" / "FRMBUF010.png"));
    const harness::RgbImage png = zelkshot::read_png(out.path() / "png" / "frmbuf000.png");
    ASSERT_EQ(png.width, 480);
    ASSERT_EQ(png.height, 272);
    // The BMP's rows are bottom first, blue-green-red.
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            const std::size_t bmp = 54 + (271 - static_cast<std::size_t>(y)) * 480 * 3 + static_cast<std::size_t>(x) * 3;
            const std::size_t rgb = (static_cast<std::size_t>(y) * 480 + static_cast<std::size_t>(x)) * 3;
            ASSERT_EQ(png.rgb[rgb], shot[bmp + 2]) << x << "," << y;
            ASSERT_EQ(png.rgb[rgb + 1], shot[bmp + 1]) << x << "," << y;
            ASSERT_EQ(png.rgb[rgb + 2], shot[bmp]) << x << "," << y;
        }
    }
}

TEST_F(ShotsCommand, NamesTheFileThePluginWritesNext) {
    struct NextCase {
        const char* why;
        std::string folder;                // empty: no config.key
        std::vector<std::string> present;  // files in the folder
        std::string next;
    };
    const std::string folder44(44, 'F');
    const std::vector<NextCase> cases{
        {"an empty card", "", {}, "ms0:/PICTURE/Vantelor/frmbuf000.bmp"},
        {"the first gap, whatever the case of the names", "", {"FRMBUF000.BMP", "frmbuf001.bmp", "frmbuf003.bmp"},
         "ms0:/PICTURE/Vantelor/frmbuf002.bmp"},
        {"the longest folder that takes any picture", folder44, {}, "ms0:/" + folder44 + "/frmbuf000.bmp"},
        {"the longest folder, one picture present", folder44, {"frmbuf000.bmp"}, "ms0:/" + folder44 + "/frmbuf001.bmp"},
        {"a folder one byte too long", folder44 + "G", {}, "none: the next name would not fit"},
        {"a folder the plugin cannot make", "A//B", {},
         "ms0:/A//B/frmbuf000.bmp, but the plugin cannot make ms0:/A//B: it stops at the doubled separator after "
         "ms0:/A; every capture fails until the folder is written with single separators"},
    };
    for (const NextCase& c : cases) {
        TempDir card;
        const std::string folder = c.folder.empty() ? "PICTURE/Vantelor" : c.folder;
        write_config(card.path(), folder);
        for (const auto& name : c.present) {  // none where the folder cannot be made
            write_file(card.path() / folder / name, {'B', 'M'});
        }
        const CliResult listed = run_zelkshot({"shots", "--ms0", card.path().string()});
        EXPECT_EQ(listed.status, 0) << c.why;
        EXPECT_TRUE(contains(listed.out, "next: " + c.next)) << c.why << "\n" << listed.out;
        const CliResult shown = run_zelkshot({"config", "show", "--ms0", card.path().string()});
        EXPECT_TRUE(contains(shown.out, "next:    " + c.next)) << c.why << "\n" << shown.out;
    }
}

// The plugin reuses its names once the card is cleared: a PNG already in OUT
// is never replaced. The same picture is left as it is; another one takes
// the next free name, and the command says so.
TEST_F(ShotsCommand, NeverReplacesAPngAlreadyThere) {
    take_one_shot();
    TempDir out;
    const fs::path png = out.path() / "frmbuf000.png";
    const CliResult first = shots({"--png", out.path().string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "wrote " + png.string() + "\n")) << first.out;
    const auto picture = read_file(png);

    const CliResult again = shots({"--png", out.path().string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, png.string() + ": unchanged, it holds this picture already\n")) << again.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    // The owner's own file, and then a folder, under the names the picture would take.
    write_file(png, {'m', 'i', 'n', 'e'});
    fs::create_directories(out.path() / "frmbuf000-1.png");
    const CliResult beside = shots({"--png", out.path().string()});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(contains(beside.out, "wrote " + (out.path() / "frmbuf000-2.png").string() + ", as " + png.string() +
                                         " and the names after it hold other pictures\n"))
        << beside.out;
    EXPECT_EQ(read_file(png), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(read_file(out.path() / "frmbuf000-2.png"), picture);
    const CliResult third = shots({"--png", out.path().string()});
    EXPECT_TRUE(contains(third.out, "frmbuf000-2.png: unchanged")) << third.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);
}

// Something in the way of the file the plugin creates stops every capture:
// the run says which call failed, and the listing says what is in the way.
TEST_F(ShotsCommand, NamesWhatStopsEveryCapture) {
    struct Obstacle {
        const char* why;
        std::function<void(const fs::path&)> place;
        std::string next;
    };
    const std::vector<Obstacle> obstacles{
        {"a folder named as the next picture",
         [](const fs::path& card) { fs::create_directories(card / "PICTURE" / "Vantelor" / "frmbuf000.bmp"); },
         "ms0:/PICTURE/Vantelor/frmbuf000.bmp, but a folder of that name is there"},
        {"a file named as the folder",
         [](const fs::path& card) {
             fs::create_directories(card / "PICTURE");
             write_file(card / "PICTURE" / "Vantelor", {'x'});
         },
         "ms0:/PICTURE/Vantelor/frmbuf000.bmp, but ms0:/PICTURE/Vantelor is a file, not a folder"},
    };
    for (const Obstacle& o : obstacles) {
        TempDir card;
        o.place(card.path());
        const CliResult sim = run_zelkshot({"sim", "--ms0", card.path().string(), "--hold", "CIRCLE@1.5"});
        EXPECT_EQ(sim.status, 1) << o.why;
        EXPECT_TRUE(contains(sim.err, "zelkshot sim: no screenshot was taken in ")) << o.why << "\n" << sim.err;
        EXPECT_TRUE(contains(sim.err, "sceIoOpen: failed (0x")) << o.why << "\n" << sim.err;
        EXPECT_TRUE(contains(sim.err, " for ms0:/PICTURE/Vantelor/frmbuf000.bmp\n")) << o.why << "\n" << sim.err;
        const CliResult listed = run_zelkshot({"shots", "--ms0", card.path().string()});
        EXPECT_TRUE(contains(listed.out, "next: " + o.next)) << o.why << "\n" << listed.out;
    }
}

}  // namespace
}  // namespace zelk::test
