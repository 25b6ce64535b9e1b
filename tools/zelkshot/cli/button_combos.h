// Combinations of the controller's buttons, as the user writes them.
//
// A combination is written as names joined by '+', e.g. "L+R+CIRCLE"; names
// (those of kernel/buttons.h) match without regard to case, and a hexadecimal
// bit value ("0x08000000") stands for a bit that has no name. The same names
// are used to print a mask.
#pragma once

#include <cstdint>
#include <optional>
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

// "L+CIRCLE"; bits without a name as "0x08000000"; "(none)" for 0.
std::string format_combo(std::uint32_t mask);

// The buttons games are played with: the pad, the four symbols, L, R, SELECT
// and START. One of them alone as the trigger is held in play all the time.
inline constexpr std::uint32_t kGameButtons =
    psp::kButtonSelect | psp::kButtonStart | psp::kButtonUp | psp::kButtonRight | psp::kButtonDown |
    psp::kButtonLeft | psp::kButtonLTrigger | psp::kButtonRTrigger | psp::kButtonTriangle | psp::kButtonCircle |
    psp::kButtonCross | psp::kButtonSquare;
// States of the console rather than keys one presses: the HOLD switch, the
// wireless switch, the remote's hold switch, a disc or a memory stick in
// place. Each stays in the word as long as the state lasts.
inline constexpr std::uint32_t kConsoleStates =
    psp::kButtonHold | psp::kButtonWlanUp | psp::kButtonRemote | psp::kButtonDisc | psp::kButtonMs;
// What the states are, for messages.
inline constexpr std::string_view kConsoleStatesText =
    "the HOLD switch, the wireless switch, the remote's hold switch, a disc or a memory stick in place";
// A combination games do not press, offered where the trigger must change.
inline constexpr std::string_view kSuggestedCombo = "L+R+SELECT";

// Why the plugin cannot use `mask` as its trigger, or nothing: a console
// state in it (HOLD, DISC, ...) stays on, alone making the plugin capture on
// every cycle, with buttons making a combination that works only while the
// state lasts, or never (the plugin cannot see the buttons under HOLD).
std::optional<std::string> trigger_refusal(std::uint32_t mask);

// What holding `mask` in play does when it is one button games use, or
// nothing. The caller adds how its command changes the combination.
std::optional<std::string> game_button_warning(std::uint32_t mask);

// The system's own buttons in `mask` (HOME, the volume buttons): pressing
// them brings up the system's overlay (its menu, the volume bar), which the
// picture then shows. What to say of it, or nothing.
std::optional<std::string> overlay_warning(std::uint32_t mask);

// The buttons of `mask` the plugin can never see all at once: with HOLD in the
// combination, every bit outside the hardware-state set. Zero when none.
std::uint32_t invisible_while_hold(std::uint32_t mask);

}  // namespace zelkshot
