// The controller's button word: one bit per button, with the platform's names.
//
// The plugin compares the word with its trigger mask; the simulated console's
// controller and the desktop command read and print combinations with the
// same names and bits, so a name means one bit everywhere. Freestanding: no
// library beyond <cstdint>.
#pragma once

#include <cstdint>

namespace psp {

inline constexpr std::uint32_t kButtonSelect = 0x00000001;
inline constexpr std::uint32_t kButtonStart = 0x00000008;
inline constexpr std::uint32_t kButtonUp = 0x00000010;
inline constexpr std::uint32_t kButtonRight = 0x00000020;
inline constexpr std::uint32_t kButtonDown = 0x00000040;
inline constexpr std::uint32_t kButtonLeft = 0x00000080;
inline constexpr std::uint32_t kButtonLTrigger = 0x00000100;
inline constexpr std::uint32_t kButtonRTrigger = 0x00000200;
inline constexpr std::uint32_t kButtonTriangle = 0x00001000;
inline constexpr std::uint32_t kButtonCircle = 0x00002000;
inline constexpr std::uint32_t kButtonCross = 0x00004000;
inline constexpr std::uint32_t kButtonSquare = 0x00008000;
inline constexpr std::uint32_t kButtonHome = 0x00010000;
inline constexpr std::uint32_t kButtonHold = 0x00020000;
inline constexpr std::uint32_t kButtonWlanUp = 0x00040000;
inline constexpr std::uint32_t kButtonRemote = 0x00080000;
inline constexpr std::uint32_t kButtonVolUp = 0x00100000;
inline constexpr std::uint32_t kButtonVolDown = 0x00200000;
inline constexpr std::uint32_t kButtonScreen = 0x00400000;
inline constexpr std::uint32_t kButtonNote = 0x00800000;
inline constexpr std::uint32_t kButtonDisc = 0x01000000;
inline constexpr std::uint32_t kButtonMs = 0x02000000;
inline constexpr std::uint32_t kButtonForward = 0x10000000;
inline constexpr std::uint32_t kButtonBack = 0x20000000;

// While the HOLD switch is on, a kernel-mode reader sees only the
// hardware-state bits of the word.
inline constexpr std::uint32_t kButtonsVisibleWhileHold = 0x3B0E0000;

struct ButtonName {
    const char* name;
    std::uint32_t bit;
};

// Every button's name in bit order; where a bit has two names, the first is
// the one printed. The console has one pair of shoulder buttons, L and R.
inline constexpr ButtonName kButtonNames[] = {
    {"SELECT", kButtonSelect},     {"START", kButtonStart},       {"UP", kButtonUp},
    {"RIGHT", kButtonRight},       {"DOWN", kButtonDown},         {"LEFT", kButtonLeft},
    {"L", kButtonLTrigger},        {"LTRIGGER", kButtonLTrigger}, {"R", kButtonRTrigger},
    {"RTRIGGER", kButtonRTrigger}, {"TRIANGLE", kButtonTriangle}, {"CIRCLE", kButtonCircle},
    {"CROSS", kButtonCross},       {"SQUARE", kButtonSquare},     {"HOME", kButtonHome},
    {"HOLD", kButtonHold},         {"WLAN_UP", kButtonWlanUp},    {"REMOTE", kButtonRemote},
    {"VOLUP", kButtonVolUp},       {"VOLDOWN", kButtonVolDown},   {"SCREEN", kButtonScreen},
    {"NOTE", kButtonNote},         {"DISC", kButtonDisc},         {"MS", kButtonMs},
    {"FORWARD", kButtonForward},   {"BACK", kButtonBack},
};

}  // namespace psp
