// Combinations of the controller's buttons, as the user writes them.
//
// A combination is written as names joined by '+', e.g. "L+R+CIRCLE"; names
// (those of kernel/buttons.h) match without regard to case, and a hexadecimal
// bit value ("0x08000000") stands for a bit that has no name. The same names
// are used to print a mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "contract/plugin_facts.h"
#include "kernel/buttons.h"

namespace zelkshot {

// The plugin's built-in trigger: CIRCLE.
inline constexpr std::uint32_t kDefaultTriggerMask = zelk_plugin::kDefaultTriggerMask;

// Every name, in bit order; the first name of a bit is the one printed.
inline std::span<const psp::ButtonName> button_names() { return psp::kButtonNames; }
// The names for a message: "SELECT, START, UP, ...".
std::string known_button_names();

struct ComboError {
    std::string message;
};

// Parses "NAME+NAME+...". An empty text gives mask 0; an unknown or empty name is an error.
std::variant<std::uint32_t, ComboError> parse_combo(std::string_view text);

// "LTRIGGER+CIRCLE"; bits without a name as "0x08000000"; "(none)" for 0.
std::string format_combo(std::uint32_t mask);

// The buttons of `mask` the plugin can never see all at once: with HOLD in the
// combination, every bit outside the hardware-state set. Zero when none.
std::uint32_t invisible_while_hold(std::uint32_t mask);

}  // namespace zelkshot
