// The game the plugin photographs: what it draws, and when.
#include <gtest/gtest.h>

#include "harness/game.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

harness::GameSettings game_in(int format) {
    harness::GameSettings settings;
    settings.pixel_format = format;
    return settings;
}

class GameFormatTest : public PluginTest, public ::testing::WithParamInterface<int> {};

TEST_P(GameFormatTest, EveryRowChangesFromOneFrameToTheNext) {
    const harness::GameSettings game = game_in(GetParam());
    for (const std::uint64_t n : {0u, 9u, 99u, 1023u, 4321u}) {
        for (int y = 0; y < game.height; ++y) {
            EXPECT_NE(harness::Game::bmp_row(game, y, n), harness::Game::bmp_row(game, y, n + 1))
                << "row " << y << " of frame " << n;
        }
    }
}

TEST_P(GameFormatTest, ScreenShowsFrameNumberedByFramesDrawn) {
    boot_card();
    harness::Game& game = start_game(game_in(GetParam()));
    EXPECT_EQ(screen_words(*console_, game.settings()), frame_words(game.settings(), 0));

    console_->run_until(500'000);
    std::uint64_t vblanks = 0;
    while (sim::Display::vblank_time(vblanks + 1) <= 500'000) {
        ++vblanks;
    }
    EXPECT_EQ(game.frames_drawn(), vblanks);
    EXPECT_EQ(game.logic_ticks(), 500'000 / harness::Game::kLogicPeriodUs);
    EXPECT_EQ(screen_words(*console_, game.settings()), frame_words(game.settings(), game.frames_drawn()));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, GameFormatTest, ::testing::Values(0, 1, 2, 3));

// A game that uses the card keeps drawing every frame; the streaming one
// reads its image start to end over and over, the saving one leaves a whole
// 256 KiB save of a single save's bytes.
class GameCardTest : public PluginTest, public ::testing::WithParamInterface<harness::GameCard> {};

TEST_P(GameCardTest, UsesTheCardAndKeepsDrawing) {
    boot_card();
    harness::GameSettings settings;
    settings.card = GetParam();
    harness::Game& game = start_game(settings);
    console_->run_until(10'000'000);

    EXPECT_GE(game.frames_drawn(), 599u) << "the game skipped frames";
    EXPECT_EQ(screen_words(*console_, game.settings()), frame_words(game.settings(), game.frames_drawn()));
    EXPECT_TRUE(console_->scheduler().info(game.card_thread()));
    if (GetParam() == harness::GameCard::Stream) {
        const auto image = read_file(card_path("ZELKGAME/IMAGE.ISO"));
        EXPECT_EQ(image.size(), settings.image_bytes);
        // A pass: an open, 32 reads of 4.6 ms each, one at the end and a close, 149 ms.
        EXPECT_GT(console_->trace().count("sceIoRead"), 2'000u);
        EXPECT_GT(console_->trace().count("sceIoClose"), 60u);
    } else {
        // Saves start every 3 s plus the save's own time: three by 10 s.
        EXPECT_EQ(console_->trace().count("sceIoClose"), 3u);
        const auto save = read_file(card_path("ZELKGAME/SAVE.DAT"));
        EXPECT_EQ(save, std::vector<std::uint8_t>(settings.save_bytes, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Uses, GameCardTest, ::testing::Values(harness::GameCard::Stream, harness::GameCard::Save),
                         [](const auto& param_info) { return std::string(param_info.param == harness::GameCard::Stream ? "Stream" : "Save"); });

struct WhiteCase {
    int format;
    std::uint32_t word;          // a digit's pixel
    std::uint8_t blue, green, red;  // as a capture holds it
};

class GameWhiteTest : public ::testing::TestWithParam<WhiteCase> {};

TEST_P(GameWhiteTest, DigitsAreWhiteAndFilesHoldTheirWidenedChannels) {
    const WhiteCase c = GetParam();
    const harness::GameSettings game = game_in(c.format);
    // The digit cell of frame 0 starts one scale unit inside the box, which
    // itself starts one unit from the corner; "0" lights its top-left pixel.
    const int scale = game.height / 20;
    EXPECT_EQ(harness::Game::pixel(game, 2 * scale, 2 * scale, 0), c.word);
    const auto row = harness::Game::bmp_row(game, 2 * scale, 0);
    const auto x = static_cast<std::size_t>(2 * scale);
    EXPECT_EQ(row[3 * x + 0], c.blue);
    EXPECT_EQ(row[3 * x + 1], c.green);
    EXPECT_EQ(row[3 * x + 2], c.red);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, GameWhiteTest,
                         ::testing::Values(WhiteCase{0, 0xFFFF, 248, 252, 248}, WhiteCase{1, 0xFFFF, 248, 248, 248},
                                           WhiteCase{2, 0xFFFF, 240, 240, 240},
                                           WhiteCase{3, 0xFFFFFFFF, 255, 255, 255}));

struct StillCase {
    int format;
    std::uint32_t first, second;  // the words of (0x12, 0x34, 0x56) and (0xFF, 0x80, 0x01)
};

class StillTest : public PluginTest, public ::testing::WithParamInterface<StillCase> {};

TEST_P(StillTest, KeepsEachChannelsTopBits) {
    const StillCase c = GetParam();
    boot_card();
    harness::show_still(*console_, harness::RgbImage{2, 1, {0x12, 0x34, 0x56, 0xFF, 0x80, 0x01}}, c.format, 16);
    EXPECT_EQ(screen_pixel(0, 0), c.first);
    EXPECT_EQ(screen_pixel(1, 0), c.second);
    EXPECT_EQ(console_->display().settings().width, 2);
    EXPECT_EQ(console_->display().settings().height, 1);
    EXPECT_EQ(console_->display().frame_buffer(0).buffer_width, 16);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, StillTest,
                         ::testing::Values(StillCase{0, 0x51A2, 0x041F}, StillCase{1, 0xA8C2, 0x821F},
                                           StillCase{2, 0xF531, 0xF08F}, StillCase{3, 0xFF563412, 0xFF0180FF}));

}  // namespace
}  // namespace zelk::test
