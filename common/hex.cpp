/*
 * Formats numbers as hexadecimal text behind a "0x" prefix.
 */
#include "common/hex.h"

#include <iomanip>
#include <sstream>

namespace common {

std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string hex_digits(std::uint64_t value, int digits) {
    std::ostringstream text;
    // setw counts only the digits, since the prefix is written first: hex_digits(0xABCD) gives
    // "0x0000ABCD".
    text << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
    return text.str();
}

}  // namespace common
