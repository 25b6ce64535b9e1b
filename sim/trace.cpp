/*
 * Renders recorded kernel calls as text and keeps them. Each argument renders by its form, and an
 * entry joins its arguments. The trace numbers every call and counts it by service before any
 * trimming, then holds all entries or a bounded window of the latest. Queries over calls and
 * services see only the kept entries; counts see every call.
 */
#include "sim/trace.h"

#include <sstream>

#include "kernel/kernel.h"

namespace sim {

std::string TraceArg::shown() const {
    std::ostringstream out;
    if (label != nullptr) {
        out << label << " ";
    }
    switch (form) {
    case Form::Signed: out << static_cast<std::int32_t>(word); break;
    case Form::Unsigned: out << word; break;
    case Form::Hex: out << sim::hex(word); break;
    // For example, the word 511 is shown as "0777".
    case Form::Octal: out << "0" << std::oct << word; break;
    case Form::Text: out << "\"" << text << "\""; break;
    case Form::Null: out << "NULL"; break;
    case Form::Note: out << text; break;
    }
    return out.str();
}

std::string TraceEntry::args_text() const {
    std::string shown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A labelled text is what the call made of the one before it: "format" -> "text".
        const bool derived = args[i].form == TraceArg::Form::Text && args[i].label != nullptr;
        shown += i == 0 ? "" : derived ? " " : ", ";
        shown += args[i].shown();
    }
    return shown;
}

bool TraceEntry::creates_file() const {
    // Both bits must be set. The size check guards word(1), whose at() would otherwise throw.
    constexpr std::uint32_t kCreateForWriting = psp::kIoCreat | psp::kIoWrOnly;
    return service == Service::sceIoOpen && args.size() > 1 &&
           (word(1) & kCreateForWriting) == kCreateForWriting;
}

const TraceEntry& Trace::record(TraceEntry entry) {
    entry.number = ++recorded_;
    note(entry);
    // With keep 0, entries_ stays empty and each call overwrites latest_, so the returned
    // reference shows only the newest call.
    if (keep_ && *keep_ == 0) {
        latest_ = std::move(entry);
        return latest_;
    }
    // With keep 3, the sixth stored entry triggers trimming to the newest 3, leaving 4 after the
    // push. Erasing thus happens once per keep calls.
    if (keep_ && entries_.size() >= 2 * *keep_) {
        entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(*keep_));
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
}

void Trace::note(const TraceEntry& entry) {
    ++counts_[static_cast<std::size_t>(entry.service)];
}

std::vector<TraceEntry> Trace::calls(Service service) const {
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
        // A thread of 0 selects every thread.
        if (thread == 0 || entry.thread == thread) {
            names.emplace_back(service_name(entry.service));
        }
    }
    return names;
}

// recorded_ is not reset, so entry numbers go on rising after a clear.
void Trace::clear() {
    entries_.clear();
    counts_.fill(0);
}

std::string Trace::dump() const {
    std::ostringstream out;
    for (const auto& e : entries_) {
        // std::dec is restored so the next entry's time prints in decimal.
        out << e.time << "us " << e.thread_name << " " << e.service << "(" << e.args_text() << ") = " << e.result
            << " (0x" << std::hex << static_cast<std::uint32_t>(e.result) << std::dec << ")\n";
    }
    return out.str();
}

}  // namespace sim
