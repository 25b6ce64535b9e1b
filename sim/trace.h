// The record of every kernel call, for tests and tools to assert on order,
// count and arguments.
//
// Each entry keeps its arguments as typed values (a word with the form it is
// shown in, or a string), and the path a call names, filled once where the
// call is recorded; text is made from them only for a dump. The trace is a
// plain record: it counts the calls of each service as they arrive, and that
// count stays complete when the trace is told to keep only its latest
// entries, so a long run holds bounded memory. What the calls mean for the
// captures is an observer's to follow (sim/call_observer.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.h"
#include "sim/clock.h"
#include "sim/kernel_services.h"

namespace sim {

// Numbers as the trace writes them: "0x" and lowercase hexadecimal digits.
using common::hex;

// One argument (or, with a label, one output) of a recorded call.
struct TraceArg {
    enum class Form : std::uint8_t {
        Signed,    // a word shown as a signed decimal
        Unsigned,  // a word shown as an unsigned decimal
        Hex,       // a word shown as 0x...
        Octal,     // a word shown as 0...
        Text,      // a string argument, shown quoted
        Null,      // a null pointer where a string or a word was expected, shown as NULL
        Note,      // the service's own remark, shown as it stands
    };
    Form form = Form::Signed;
    std::uint32_t word = 0;  // the value of a word (0 for a string or a null pointer)
    std::string text;        // a string argument or a note
    const char* label = nullptr;  // outputs: shown before the value, e.g. "count 2"

    static TraceArg of(Form form, std::uint32_t word, std::string text = {}) {
        return TraceArg{form, word, std::move(text), nullptr};
    }
    static TraceArg integer(std::int64_t value) { return of(Form::Signed, static_cast<std::uint32_t>(value)); }
    static TraceArg count(std::uint32_t value) { return of(Form::Unsigned, value); }
    static TraceArg hex(std::uint32_t value) { return of(Form::Hex, value); }
    static TraceArg octal(std::uint32_t value) { return of(Form::Octal, value); }
    static TraceArg string(const char* value) {
        return value == nullptr ? of(Form::Null, 0) : of(Form::Text, 0, value);
    }
    static TraceArg null() { return of(Form::Null, 0); }
    static TraceArg note(std::string value) { return of(Form::Note, 0, std::move(value)); }
    TraceArg named(const char* name) && {
        label = name;
        return std::move(*this);
    }

    std::string shown() const;
};

struct TraceEntry {
    Micros time;          // virtual time when the call was made
    std::int32_t thread;  // calling thread's id
    std::string thread_name;
    Service service;      // the service called, e.g. Service::sceIoOpen
    std::vector<TraceArg> args;  // in call order (buffers left out), then labelled outputs
    std::int64_t result;  // the value returned (addresses as numbers)
    std::string path;     // the file or folder a call names ("" for none)
    std::uint64_t number = 0;  // 1-based position among all calls since the console started

    // The `index`-th argument's word (0 for a string).
    std::uint32_t word(std::size_t index) const { return args.at(index).word; }
    // The `index`-th argument's string ("" for a word or a null pointer).
    const std::string& text(std::size_t index) const { return args.at(index).text; }
    // The arguments as text, e.g. "\"ms0:/a.bmp\", 0x602, 0777".
    std::string args_text() const;
    // An sceIoOpen that asks to create a file for writing (whether or not it did).
    bool creates_file() const;
};

class Trace {
public:
    // Keeps only the latest entries: at least `count` of them and at most
    // twice as many (0: none). The queries below still see every call.
    void keep_latest(std::size_t count) { keep_ = count; }
    // Numbers the entry and keeps it; returns it as kept (the latest entry
    // stays readable even when none are kept).
    const TraceEntry& record(TraceEntry entry);

    // The entries kept (all of them unless keep_latest was called).
    const std::vector<TraceEntry>& entries() const { return entries_; }
    // The kept calls of one service, in order.
    std::vector<TraceEntry> calls(Service service) const;
    // The same by the service's name; throws std::invalid_argument for a name
    // no kernel service has.
    std::vector<TraceEntry> calls(std::string_view service) const { return calls(service_named(service)); }
    // The service names of the kept calls in call order, optionally only those of one thread.
    std::vector<std::string> services(std::int32_t thread = 0) const;

    // How many calls of `service` were recorded.
    std::size_t count(Service service) const { return counts_[static_cast<std::size_t>(service)]; }
    // The same by the service's name; throws std::invalid_argument for a name
    // no kernel service has.
    std::size_t count(std::string_view service) const { return count(service_named(service)); }

    // Forgets the entries and the counts so far.
    void clear();
    std::string dump() const;

private:
    void note(const TraceEntry& entry);

    std::vector<TraceEntry> entries_;
    TraceEntry latest_{};  // the latest entry when entries are not kept
    std::optional<std::size_t> keep_;
    std::uint64_t recorded_ = 0;
    std::array<std::size_t, kServiceCount> counts_{};
};

}  // namespace sim
