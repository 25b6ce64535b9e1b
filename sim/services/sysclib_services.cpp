// SysclibForKernel: the kernel's string and memory routines.
#include <cstring>

#include "sim/console.h"

namespace sim {

int Console::sysclib_sprintf(char* out, const char* format, const std::string& text) {
    std::memcpy(out, text.c_str(), text.size() + 1);
    const int result = static_cast<int>(text.size());
    record_call({Service::sprintf, {TraceArg::string(format), TraceArg::string(text.c_str()).named("->")}}, result);
    return result;
}

void Console::sysclib_memset(void* destination, int value, std::uint32_t size) {
    if (destination != nullptr) {
        std::memset(destination, value, size);
    }
    record_call({Service::memset, {TraceArg::integer(value), TraceArg::count(size)}}, 0);
}

}  // namespace sim
