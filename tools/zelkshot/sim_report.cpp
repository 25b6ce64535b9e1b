#include "tools/zelkshot/sim_report.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "tools/zelkshot/buttons.h"
#include "tools/zelkshot/sim_options.h"

namespace zelkshot {

namespace {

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
            Capture& capture = captures_[in_freeze_];
            capture.thawed_at = entry.time;
            if (scheduler_ != nullptr) {
                capture.spent = scheduler_->time_spent(capture.thread, capture.frozen_since, capture.thawed_at);
            }
        }
    } else if (entry.creates_file() && entry.result >= 0) {
        Capture capture;
        capture.time = entry.time;
        capture.path = entry.path;
        capture.frozen_since = frozen_ ? frozen_since_ : entry.time;
        capture.thawed_at = entry.time;
        capture.thread = entry.thread;
        capture.computation_modelled = computation_modelled_;
        captures_.push_back(std::move(capture));
        in_freeze_ = frozen_ ? captures_.size() - 1 : kNone;
        open_ = captures_.size() - 1;
        open_fd_ = static_cast<std::uint32_t>(entry.result);
    } else if (open_ != kNone && (entry.service == "sceIoWrite" || entry.service == "sceIoClose") &&
               !entry.args.empty() && entry.word(0) == open_fd_) {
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
    const auto ms = [](sim::Micros time) { return static_cast<double>(time) / 1000.0; };
    line << "  " << capture.bytes << " bytes  frozen " << std::fixed << std::setprecision(1)
         << ms(capture.thawed_at - capture.frozen_since) << " ms: settle " << ms(capture.spent.delay)
         << " ms, card I/O " << ms(capture.spent.io) << " ms, computation ";
    if (capture.computation_modelled) {
        line << ms(capture.spent.computation) << " ms";
    } else {
        line << "not modelled";
    }
    line << ", vertical blank " << ms(capture.spent.vblank) << " ms";
    return line.str();
}

}  // namespace zelkshot
