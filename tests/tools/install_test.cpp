// The installed command, run as a user runs it: installs the build into a
// temporary prefix, runs `zelkshot sim` there and reads the screenshot it took,
// then runs the installed console module the same way.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/game.h"
#include "tests/support/sim_fixture.h"
#include "tests/tools/shot_line.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;
    std::string out;
};

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// Runs `words` through the shell; stderr goes to the test's stderr.
Finished run(const std::vector<std::string>& words) {
    std::string command;
    for (const auto& word : words) {
        command += (command.empty() ? "" : " ") + quoted(word);
    }
    Finished finished;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return finished;
    }
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        finished.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST(InstalledCommand, TakesOneScreenshotOfTheGame) {
    TempDir prefix;
    TempDir card;
    const Finished installed =
        run({ZELK_CMAKE_COMMAND, "--install", ZELK_BINARY_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.out;

    const Finished sim = run({"env", "-u", "ZELKSHOT_PLUGIN", (prefix.path() / "bin" / "zelkshot").string(), "sim",
                              "--ms0", card.path().string(), "--hold", "CIRCLE@1.5"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    const auto shots = parse_shot_lines(sim.out);
    ASSERT_TRUE(shots) << sim.out;
    ASSERT_EQ(shots->size(), 1u) << sim.out;
    const ShotLine& line = shots->front();
    EXPECT_EQ(line.path, "ms0:/PICTURE/Vantelor/frmbuf000.bmp");
    EXPECT_EQ(line.bytes, 391'734u);
    EXPECT_GT(line.seconds, 1.5);
    EXPECT_LT(line.seconds, 1.8);
    EXPECT_GT(line.frozen_ms, 100.0);  // the plugin waits 100 ms after freezing, then writes the file
    EXPECT_LT(line.frozen_ms, 1000.0);
    // Where the frozen time went: the settle delay, the card, and no modelled
    // computation for the desktop build.
    EXPECT_EQ(line.settle_ms, 100.0);
    EXPECT_GT(line.io_ms, 0.0);
    EXPECT_FALSE(line.computation_ms.has_value());
    EXPECT_NEAR(line.settle_ms + line.io_ms + line.vblank_ms, line.frozen_ms, 0.3);

    const fs::path shot = card.path() / "PICTURE" / "Vantelor" / "frmbuf000.bmp";
    EXPECT_FALSE(fs::exists(shot.parent_path() / "frmbuf001.bmp"));
    const auto file = read_file(shot);
    ASSERT_EQ(file.size(), 391'734u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), 391'734u);
    EXPECT_EQ(le32(file, 10), 54u);   // pixels right after the two headers
    EXPECT_EQ(le32(file, 18), 480u);  // width
    EXPECT_EQ(le32(file, 22), 272u);  // height, bottom row first
    EXPECT_EQ(file[28], 24);          // bits per pixel

    // The game was frozen for the capture: the file holds exactly one of its frames.
    const harness::GameSettings game;
    const std::vector<std::uint8_t> pixels(file.begin() + 54, file.end());
    bool found = false;
    for (std::uint64_t frame = 0; frame < 200 && !found; ++frame) {
        const bool top_row_matches = [&] {
            for (int x = 0; x < game.width; x += 7) {
                const std::uint32_t word = harness::Game::pixel(game, x, 0, frame);
                const std::uint8_t* bgr = pixels.data() + (game.height - 1) * game.width * 3 + x * 3;
                if (bgr[2] != (word & 0xFF) || bgr[1] != ((word >> 8) & 0xFF) || bgr[0] != ((word >> 16) & 0xFF)) {
                    return false;
                }
            }
            return true;
        }();
        found = top_row_matches && harness::Game::bmp_rows(game, frame) == pixels;
    }
    EXPECT_TRUE(found) << "the file is no single frame of the game";

    // An independent reader agrees on what the file is.
    const Finished identified = run({"/usr/bin/convert", shot.string(), "-format", "%m %wx%h %z", "info:"});
    EXPECT_EQ(identified.status, 0);
    EXPECT_EQ(identified.out, "BMP3 480x272 8");  // the Windows 3 header, 8 bits per channel

    // The installed console module, run on the emulated CPU, writes the same bytes.
    TempDir module_card;
    const fs::path module = prefix.path() / "share" / "zelkshot" / "zelkshot.prx";
    const Finished emulated = run({(prefix.path() / "bin" / "zelkshot").string(), "sim", "--module", module.string(),
                                   "--ms0", module_card.path().string(), "--hold", "CIRCLE@1.5"});
    ASSERT_EQ(emulated.status, 0) << emulated.out;
    // The same screenshot, frozen longer by the computation charged to the console's CPU.
    const auto emulated_shots = parse_shot_lines(emulated.out);
    ASSERT_TRUE(emulated_shots) << emulated.out;
    ASSERT_EQ(emulated_shots->size(), 1u) << emulated.out;
    const ShotLine& emulated_line = emulated_shots->front();
    EXPECT_EQ(emulated_line.path, line.path);
    EXPECT_EQ(emulated_line.bytes, line.bytes);
    EXPECT_EQ(emulated_line.settle_ms, line.settle_ms);
    EXPECT_EQ(emulated_line.io_ms, line.io_ms);
    ASSERT_TRUE(emulated_line.computation_ms.has_value()) << emulated.out;
    EXPECT_GT(*emulated_line.computation_ms, 1.0);
    EXPECT_NEAR(emulated_line.frozen_ms,
                emulated_line.settle_ms + emulated_line.io_ms + *emulated_line.computation_ms + emulated_line.vblank_ms,
                0.3);
    EXPECT_EQ(read_file(module_card.path() / "PICTURE" / "Vantelor" / "frmbuf000.bmp"), file);

    // The command's own library stays out of the system's library folder, and
    // the help names the module where this installation put it.
    EXPECT_TRUE(fs::exists(prefix.path() / ZELK_PRIVATE_LIBDIR / "libzelk_sim.so"));
    EXPECT_FALSE(fs::exists(prefix.path() / "lib" / "libzelk_sim.so"));
    const Finished help = run({(prefix.path() / "bin" / "zelkshot").string(), "sim", "--help"});
    EXPECT_NE(help.out.find("--module " + module.string()), std::string::npos) << help.out;
}

}  // namespace
}  // namespace zelk::test
