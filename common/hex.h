// Numbers in hexadecimal, as the tools and the simulated console show them.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// "0x1c": lower case, no leading zeros (addresses and offsets in messages).
std::string hex(std::uint64_t value);

// "0x0000ABCD": upper case, `digits` digits at least (words, masks, result codes).
std::string hex_digits(std::uint64_t value, int digits = 8);

}  // namespace common
