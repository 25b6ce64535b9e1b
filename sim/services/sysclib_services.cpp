// SysclibForKernel: the kernel's string and memory routines.
#include <cstring>

#include "sim/services/boundary.h"

namespace sim {

int Console::sysclib_sprintf(char* out, const char* format, const std::string& text) {
    return serve<Service::sprintf>(
        [&](ServedCall& call) {
            // format is not read here, only passed on for the trace; the copy includes the
            // terminating zero, and the result counts without it, e.g. 5 for "hello".
            std::memcpy(out, text.c_str(), text.size() + 1);
            call.show(TraceArg::string(text.c_str()).named("->"));
            return static_cast<int>(text.size());
        },
        out, format);
}

void Console::sysclib_memset(void* destination, int value, std::uint32_t size) {
    serve<Service::memset>(
        [&](ServedCall&) {
            // A null destination is skipped, and the result is 0 either way; this void member
            // drops it.
            if (destination != nullptr) {
                std::memset(destination, value, size);
            }
            return 0;
        },
        destination, value, size);
}

}  // namespace sim
