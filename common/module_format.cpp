/*
 * Turns a MIPS relocation type number into readable text for messages.
 */
#include "common/module_format.h"

#include <array>

namespace format {

std::string relocation_type_name(std::uint32_t type) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "R_MIPS_NONE", "R_MIPS_16",      "R_MIPS_32",      "R_MIPS_REL32",
        "R_MIPS_26",   "R_MIPS_HI16",    "R_MIPS_LO16",    "R_MIPS_GPREL16",
        "R_MIPS_LITERAL", "R_MIPS_GOT16", "R_MIPS_PC16",
    };
    const std::string number = std::to_string(type);
    // Types 0 to 10 are named and followed by the number, so 5 gives "R_MIPS_HI16 (5)"; 11 and
    // above give "type 11".
    if (type < kNames.size()) {
        return std::string(kNames[type]) + " (" + number + ")";
    }
    return "type " + number;
}

}  // namespace format
