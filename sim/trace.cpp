#include "sim/trace.h"

#include <sstream>

namespace sim {

std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::vector<TraceEntry> Trace::calls(std::string_view service) const {
    std::vector<TraceEntry> found;
    for (const auto& entry : entries_) {
        if (entry.service == service) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<std::string> Trace::services(std::int32_t thread) const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) {
        if (thread == 0 || entry.thread == thread) {
            names.push_back(entry.service);
        }
    }
    return names;
}

std::string Trace::dump() const {
    std::ostringstream out;
    for (const auto& e : entries_) {
        out << e.time << "us " << e.thread_name << " " << e.service << "(" << e.args << ") = " << e.result
            << " (0x" << std::hex << static_cast<std::uint32_t>(e.result) << std::dec << ")\n";
    }
    return out.str();
}

}  // namespace sim
