// Button names: what the user may type for a combination, and how a mask is printed.
#include <gtest/gtest.h>

#include <string>

#include "tools/zelkshot/cli/button_combos.h"

namespace zelk::test {
namespace {

using zelkshot::ComboError;
using zelkshot::format_combo;
using zelkshot::parse_combo;

// One row of the table: the text typed and the mask it must parse to.
struct ComboCase {
    const char* text;
    std::uint32_t mask;
};

class ComboNames : public ::testing::TestWithParam<ComboCase> {};

TEST_P(ComboNames, GiveTheirBits) {
    const auto parsed = parse_combo(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(parsed)) << std::get<ComboError>(parsed).message;
    EXPECT_EQ(std::get<std::uint32_t>(parsed), GetParam().mask);
}

// The rows show that names ignore case and the spaces around them, that a name given twice adds
// nothing, that a hex number stands for its own bits, and that empty text gives mask 0; L+R+CIRCLE
// is 0x300 for the shoulder pair plus 0x2000 for CIRCLE, which makes 0x2300.
INSTANTIATE_TEST_SUITE_P(
    Table, ComboNames,
    ::testing::Values(ComboCase{"CIRCLE", 0x2000}, ComboCase{"circle", 0x2000}, ComboCase{"L+R+CIRCLE", 0x2300},
                      ComboCase{"ltrigger+RTrigger", 0x300},
                      ComboCase{" select + start ", 0x9}, ComboCase{"UP+RIGHT+DOWN+LEFT", 0xF0},
                      ComboCase{"TRIANGLE+CROSS+SQUARE", 0xD000}, ComboCase{"HOME+HOLD", 0x30000},
                      ComboCase{"WLAN_UP+REMOTE+VOLUP+VOLDOWN", 0x3C0000}, ComboCase{"SCREEN+NOTE", 0xC00000},
                      ComboCase{"DISC+MS", 0x3000000}, ComboCase{"FORWARD+BACK", 0x30000000},
                      ComboCase{"CIRCLE+circle", 0x2000}, ComboCase{"0x08000000+SELECT", 0x08000001},
                      ComboCase{"", 0}));

struct BadCombo {
    const char* text;
    const char* message;
};

class BadComboNames : public ::testing::TestWithParam<BadCombo> {};

TEST_P(BadComboNames, AreRefusedWithTheReason) {
    const auto parsed = parse_combo(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<ComboError>(parsed));
    // The reason is matched as a part of the message, so one text can be checked for several
    // parts: L+X must both name X and list the known names.
    EXPECT_NE(std::get<ComboError>(parsed).message.find(GetParam().message), std::string::npos)
        << std::get<ComboError>(parsed).message;
}

// A hex number must be well formed and not zero: 0xZZ and 0x0 are both refused as unknown names.
INSTANTIATE_TEST_SUITE_P(Table, BadComboNames,
                         ::testing::Values(BadCombo{"CIRCEL", "unknown button \"CIRCEL\""},
                                           BadCombo{"L+X", "unknown button \"X\""},
                                           BadCombo{"L+X", "SELECT, START, UP"},
                                           BadCombo{"L1+R1", "no button \"L1\": the console has one pair of "
                                                             "shoulder buttons, L and R"},
                                           BadCombo{"L+r1", "no button \"r1\""},
                                           BadCombo{"L3", "no button \"L3\""},
                                           BadCombo{"CIRCLE+R3", "no button \"R3\""},
                                           BadCombo{"L++R", "an empty button name in \"L++R\""},
                                           BadCombo{"CIRCLE+", "an empty button name"},
                                           BadCombo{"0xZZ", "unknown button \"0xZZ\""},
                                           BadCombo{"0x0", "unknown button \"0x0\""}));

// Named bits come first, joined by +, and any bits left over follow as one hex number; the loop
// checks that formatting each single button and parsing the result gives back the same bit.
TEST(ComboFormat, NamesEveryBitAndShowsTheRestInHex) {
    EXPECT_EQ(format_combo(0x2300), "L+R+CIRCLE");
    EXPECT_EQ(format_combo(0x08000001), "SELECT+0x08000000");
    EXPECT_EQ(format_combo(0), "(none)");
    for (const auto& button : zelkshot::button_names()) {
        const auto parsed = parse_combo(format_combo(button.bit));
        ASSERT_TRUE(std::holds_alternative<std::uint32_t>(parsed)) << button.name;
        EXPECT_EQ(std::get<std::uint32_t>(parsed), button.bit) << button.name;
    }
}

// invisible_while_hold gives the bits of the mask that HOLD (0x20000) hides, and 0 when HOLD is
// not in it: from 0x8B0000, which is HOLD+REMOTE+HOME+NOTE, only HOME and NOTE (0x810000) are
// hidden, so REMOTE stays seen, as DISC does.
TEST(ComboFormat, HoldHidesAllButTheHardwareStateButtons) {
    EXPECT_EQ(zelkshot::invisible_while_hold(0x22000), 0x2000u);               // HOLD+CIRCLE
    EXPECT_EQ(zelkshot::invisible_while_hold(0x1020000), 0u);                  // HOLD+DISC
    EXPECT_EQ(zelkshot::invisible_while_hold(0x8B0000), 0x810000u);            // HOLD+REMOTE+HOME+NOTE
    EXPECT_EQ(zelkshot::invisible_while_hold(0x2000), 0u);                     // CIRCLE, no HOLD
}

}  // namespace
}  // namespace zelk::test
