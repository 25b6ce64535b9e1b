// Boots the console with the plugin, holds the trigger once and looks for the picture.
#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

class SmokeTest : public SimTest {};

TEST_F(SmokeTest, OneHoldGivesOneScreenshot) {
    boot();
    show_picture(3, 480, 272, 512, [](int x, int y) { return static_cast<std::uint32_t>(0xFF000000u | (y << 8) | x); });
    modules().load(plugin_module());
    console_->controller().hold(1'500'000, 200'000, 0x2000);
    console_->run_until(4'000'000);
    ASSERT_TRUE(modules().stop());

    const auto bytes = read_file(card_path("PICTURE/Vantelor/frmbuf000.bmp"));
    EXPECT_EQ(bytes.size(), 391'734u);
    EXPECT_FALSE(std::filesystem::exists(card_path("PICTURE/Vantelor/frmbuf001.bmp")));
    EXPECT_EQ(screen_pixel(7, 9), 0xFF000907u);
}

}  // namespace
}  // namespace zelk::test
