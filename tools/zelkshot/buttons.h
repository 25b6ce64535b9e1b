// Button names of the controller's button word, and combinations of them.
//
// A combination is written as names joined by '+', e.g. "L+R+CIRCLE"; names
// match without regard to case, and a hexadecimal bit value ("0x08000000")
// stands for a bit that has no name. The same names are used to print a mask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelkshot {

// The HOLD switch, and what a kernel-mode reader still sees of the button word
// while it is on: the hardware-state bits only.
inline constexpr std::uint32_t kHoldButton = 0x0002'0000;
inline constexpr std::uint32_t kHoldVisibleButtons = 0x3B0E'0000;
// The plugin's built-in trigger: CIRCLE.
inline constexpr std::uint32_t kDefaultTriggerMask = 0x0000'2000;

struct ButtonName {
    std::string_view name;
    std::uint32_t bit;
};

// Every name, in bit order; the first name of a bit is the one printed.
const std::vector<ButtonName>& button_names();
// The names for a message: "SELECT, L3, R3, ...".
std::string known_button_names();

struct ComboError {
    std::string message;
};

// Parses "NAME+NAME+...". An empty text gives mask 0; an unknown or empty name is an error.
std::variant<std::uint32_t, ComboError> parse_combo(std::string_view text);

// "LTRIGGER+CIRCLE"; bits without a name as "0x08000000"; "(none)" for 0.
std::string format_combo(std::uint32_t mask);

// A button word as "0x" and eight upper-case hexadecimal digits, e.g. "0x00002000".
std::string hex_word(std::uint32_t value);

// The buttons of `mask` the plugin can never see all at once: with HOLD in the
// combination, every bit outside the hardware-state set. Zero when none.
std::uint32_t invisible_while_hold(std::uint32_t mask);

}  // namespace zelkshot
