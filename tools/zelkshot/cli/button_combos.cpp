/*
 * Parses and prints button masks with the names of psp::kButtonNames, and judges a mask as a
 * capture trigger. parse_combo splits the text on '+', looks each part up by name without regard
 * to case, then as a hexadecimal bit, and ORs the bits together. format_combo walks the bits from
 * low to high and prints a name or a hexadecimal value for each. trigger_refusal,
 * game_button_warning and overlay_warning each return a message or nothing, built with
 * format_combo from the kConsoleStates, kGameButtons and system-button masks.
 */
#include "common/hex.h"
#include "tools/zelkshot/cli/button_combos.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace zelkshot {

namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    // Only spaces and tabs count as blanks.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "0x..." as its value; 0 when the text is not a hexadecimal number.
std::uint32_t hex_value(std::string_view text) {
    // "0x" alone is refused by the length check. from_chars must take every remaining char, so
    // "0x08000000" gives 0x08000000, while "0x1g" or more than eight digits give 0. "0x0" also
    // gives 0 and so counts as unknown.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return 0;
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data() + 2, end, value, 16);
    if (error != std::errc{} || at != end) {
        return 0;
    }
    return value;
}

// Names of other controllers' second shoulder buttons and stick clicks.
bool is_missing_shoulder_button(std::string_view upper_name) {
    return upper_name == "L1" || upper_name == "R1" || upper_name == "L2" || upper_name == "R2" ||
           upper_name == "L3" || upper_name == "R3";
}

}  // namespace

std::string known_button_names() {
    std::string text;
    for (const auto& button : button_names()) {
        text += text.empty() ? "" : ", ";
        text += button.name;
    }
    return text;
}

std::variant<std::uint32_t, ComboError> parse_combo(std::string_view text) {
    // Empty or blank text means no trigger at all, mask 0.
    if (trimmed(text).empty()) {
        return std::uint32_t{0};
    }
    const std::string_view whole = text;
    std::uint32_t mask = 0;
    for (;;) {
        // The part runs to the next '+' or to the end; "L++R" and "L+" both reach an empty part
        // and fail.
        const auto plus = text.find('+');
        const std::string_view part = trimmed(text.substr(0, plus));
        if (part.empty()) {
            return ComboError{"an empty button name in \"" + std::string(whole) + "\""};
        }
        const std::string name = upper(part);
        const auto names = button_names();
        const auto found =
            std::find_if(names.begin(), names.end(), [&name](const psp::ButtonName& b) { return b.name == name; });
        // Names are tried before hexadecimal values, and a repeated button just sets its bit
        // again: "l + Circle + L" gives L and CIRCLE.
        if (found != names.end()) {
            mask |= found->bit;
        } else if (const std::uint32_t bit = hex_value(part); bit != 0) {
            mask |= bit;
        } else if (is_missing_shoulder_button(name)) {
            return ComboError{"there is no button \"" + std::string(part) +
                              "\": the console has one pair of shoulder buttons, L and R"};
        } else {
            return ComboError{"unknown button \"" + std::string(part) + "\"; the buttons are " +
                              known_button_names() + " (or a bit value such as 0x08000000)"};
        }
        if (plus == std::string_view::npos) {
            return mask;
        }
        text.remove_prefix(plus + 1);
    }
}

std::string format_combo(std::uint32_t mask) {
    if (mask == 0) {
        return "(none)";
    }
    std::string text;
    // Every one of the 32 bits is visited from bit 0 up; the shift turns the bit to 0 after bit
    // 31, which ends the loop. find_if takes the first name the table lists for a bit.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((mask & bit) == 0) {
            continue;
        }
        const auto names = button_names();
        const auto found =
            std::find_if(names.begin(), names.end(), [bit](const psp::ButtonName& b) { return b.bit == bit; });
        text += text.empty() ? "" : "+";
        text += found != names.end() ? std::string(found->name) : common::hex_digits(bit);
    }
    return text;
}
std::optional<std::string> trigger_refusal(std::uint32_t mask) {
    const std::uint32_t states = mask & kConsoleStates;
    // Three outcomes: no console state gives nothing, states alone mean a capture on every cycle,
    // and states with buttons depend on whether HOLD hides those buttons.
    if (states == 0) {
        return std::nullopt;
    }
    const std::string what = format_combo(states) + (std::popcount(states) == 1 ? " is a state" : " are states") +
                             " of the console (" + std::string(kConsoleStatesText) + "), not a button one presses";
    const std::uint32_t keys = mask & ~kConsoleStates;
    if (keys == 0) {
        return what + ": it stays on, so the plugin would capture on every cycle; combine buttons one presses, "
                      "e.g. " + std::string(kSuggestedCombo);
    }
    std::string effect;
    if (const std::uint32_t unseen = invisible_while_hold(mask); unseen != 0) {
        effect = "while the HOLD switch is on, the plugin cannot see " + format_combo(unseen) +
                 ", so it would never capture";
    } else {
        effect = "the combination would work only while that state lasts";
    }
    // The suggested combination is the mask with its state bits removed.
    return "in " + format_combo(mask) + ", " + what + ": " + effect + "; leave it out, e.g. " + format_combo(keys);
}

std::optional<std::string> game_button_warning(std::uint32_t mask) {
    // Only a single game button is warned about: CIRCLE alone is, but L+R is not.
    if (std::popcount(mask) != 1 || (mask & kGameButtons) == 0) {
        return std::nullopt;
    }
    return format_combo(mask) + " alone is a button games use all the time: held in play, it makes the plugin "
           "capture again and again, freezing the game for most of the time and filling the card; choose a "
           "combination games do not press, e.g. " + std::string(kSuggestedCombo);
}

std::optional<std::string> overlay_warning(std::uint32_t mask) {
    const std::uint32_t system = mask & (psp::kButtonHome | psp::kButtonVolUp | psp::kButtonVolDown);
    if (system == 0) {
        return std::nullopt;
    }
    const bool menu = (system & psp::kButtonHome) != 0;
    // Either volume button is enough to name the volume bar.
    const bool volume = (system & ~psp::kButtonHome) != 0;
    const std::string overlay = menu && volume ? "menu and volume bar" : menu ? "menu" : "volume bar";
    return format_combo(system) + (std::popcount(system) == 1 ? " brings" : " bring") + " up the system's " +
           overlay + " over the game, and the picture will show it; choose buttons the system does not answer, "
           "e.g. " + std::string(kSuggestedCombo);
}

std::uint32_t invisible_while_hold(std::uint32_t mask) {
    // Without HOLD in the mask, nothing is hidden and the result is 0.
    return (mask & psp::kButtonHold) != 0 ? (mask & ~psp::kButtonsVisibleWhileHold) : 0;
}

}  // namespace zelkshot
