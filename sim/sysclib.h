// The kernel's string formatter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Formats as the kernel's sprintf does: flags - + space # 0, a width and a
// precision (digits or *), the length modifiers h l (ll is read as two words
// but prints the low one), and the conversions d i D u U o O x X c s p n.
// There is no floating point: any other conversion character, % included, is
// emitted as it stands. `next_arg` yields the variadic arguments as 32-bit
// words, `next_string` a pointer argument as the string it points to (null
// prints "(null)").
std::string kernel_format(const char* format, const std::function<std::uint32_t()>& next_arg,
                          const std::function<const char*()>& next_string);

}  // namespace sim
