// A number of bytes in words: "1 byte", "391734 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace zelkshot {

inline std::string byte_count(std::uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace zelkshot
