#include "tools/zelkshot/sim_report.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "tools/zelkshot/buttons.h"
#include "tools/zelkshot/sim_options.h"

namespace zelkshot {

namespace {

constexpr std::uint32_t kCreateForWriting = 0x602;

// The path and flags of an sceIoOpen record: "\"ms0:/a.bmp\", 0x602, 0777".
std::optional<std::pair<std::string, std::string>> open_arguments(const std::string& args) {
    const auto end_of_path = args.rfind("\", 0x");
    if (args.empty() || args[0] != '"' || end_of_path == std::string::npos) {
        return std::nullopt;
    }
    const auto flags_begin = end_of_path + 3;
    const auto flags_end = args.find(',', flags_begin);
    return std::pair{args.substr(1, end_of_path - 1), args.substr(flags_begin, flags_end - flags_begin)};
}

// The descriptor a call names first: "0x5, 512" -> "0x5".
std::string first_argument(const std::string& args) { return args.substr(0, args.find(',')); }

// The card's refusals in words, with the kernel's code.
std::string failure_text(const sim::TraceEntry& entry) {
    const sim::MemoryStickSettings card;
    const auto code = static_cast<std::uint32_t>(entry.result);
    std::string what = "failed";
    if (static_cast<int>(entry.result) == card.card_full_error) {
        what = "the card is full";
    } else if (static_cast<int>(entry.result) == card.no_medium_error) {
        what = "there is no card";
    }
    return entry.service + ": " + what + " (" + hex_word(code) + ")";
}

}  // namespace

void CaptureLog::add(const sim::TraceEntry& entry) {
    if (entry.service == "sceKernelSuspendThread") {
        if (!frozen_) {
            frozen_ = true;
            frozen_since_ = entry.time;
            in_freeze_ = kNone;
        }
    } else if (entry.service == "sceKernelResumeThread") {
        frozen_ = false;
        if (in_freeze_ != kNone) {
            captures_[in_freeze_].thawed_at = entry.time;
        }
    } else if (entry.service == "sceIoOpen" && entry.result >= 0) {
        const auto arguments = open_arguments(entry.args);
        if (!arguments || std::strtoul(arguments->second.c_str(), nullptr, 16) != kCreateForWriting) {
            return;
        }
        captures_.push_back(
            Capture{entry.time, arguments->first, frozen_ ? frozen_since_ : entry.time, entry.time, 0, true, {}});
        in_freeze_ = frozen_ ? captures_.size() - 1 : kNone;
        open_ = captures_.size() - 1;
        open_fd_ = sim::hex(static_cast<std::uint64_t>(entry.result));
    } else if (open_ != kNone && (entry.service == "sceIoWrite" || entry.service == "sceIoClose") &&
               first_argument(entry.args) == open_fd_) {
        Capture& capture = captures_[open_];
        if (entry.result < 0 && capture.failure.empty()) {
            capture.failure = failure_text(entry);
        }
        if (entry.service == "sceIoClose") {
            open_ = kNone;
        }
    }
}

std::vector<Capture> find_captures(const std::vector<sim::TraceEntry>& entries) {
    CaptureLog log;
    for (const auto& entry : entries) {
        log.add(entry);
    }
    return std::move(log.captures());
}

void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card) {
    for (Capture& capture : captures) {
        std::error_code error;
        const auto file = card.host_path(capture.path);
        capture.saved = file && std::filesystem::is_regular_file(*file, error);
        capture.bytes = capture.saved ? std::filesystem::file_size(*file, error) : 0;
    }
}

std::string describe(const Capture& capture) {
    std::ostringstream line;
    line << seconds_text(capture.time) << " s  " << capture.path;
    if (!capture.saved) {
        line << " was not saved" << (capture.failure.empty() ? "" : ": " + capture.failure);
        return line.str();
    }
    line << "  " << capture.bytes << " bytes  frozen " << std::fixed << std::setprecision(1)
         << static_cast<double>(capture.thawed_at - capture.frozen_since) / 1000.0 << " ms";
    return line.str();
}

}  // namespace zelkshot
