// The record of every kernel call, for tests to assert on order and count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"

namespace sim {

struct TraceEntry {
    Micros time;         // virtual time when the call was made
    std::int32_t thread;  // calling thread's id
    std::string thread_name;
    std::string service;  // the platform's name, e.g. "sceIoOpen"
    std::string args;     // arguments as text, e.g. "\"ms0:/a.bmp\", 0x602, 0777"
    std::int64_t result;  // the value returned (addresses as numbers)
};

// Numbers as the trace writes them: "0x" and lowercase hexadecimal digits.
std::string hex(std::uint64_t value);

class Trace {
public:
    void record(TraceEntry entry) { entries_.push_back(std::move(entry)); }
    const std::vector<TraceEntry>& entries() const { return entries_; }
    // The calls of one service, in order.
    std::vector<TraceEntry> calls(std::string_view service) const;
    // The service names in call order, optionally only those of one thread.
    std::vector<std::string> services(std::int32_t thread = 0) const;
    void clear() { entries_.clear(); }
    std::string dump() const;

private:
    std::vector<TraceEntry> entries_;
};

}  // namespace sim
