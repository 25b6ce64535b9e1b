/*
 * Turns the kernel calls of a run into capture reports. CaptureLog::add is fed each trace entry in
 * order, right after the trace records it. It keeps one Notes per file created for writing,
 * holding failures, time spent and called-off freezes, alongside the trace's captures() and
 * files_created() lists. CaptureLog::captures() joins the three lists by position into Capture
 * records. check_on_card then fills `saved` and `bytes` from the host files, which describe() and
 * frozen_breakdown() need before they are read, since `saved` starts out true.
 */
#include "tools/zelkshot/sim_report.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <utility>

#include "sim/errors.h"
#include "tools/zelkshot/buttons.h"
#include "tools/zelkshot/sim_options.h"

namespace zelkshot {

namespace {

// The card's refusals in words, with the kernel's code.
std::string failure_text(const sim::TraceEntry& entry) {
    // A default settings object supplies the codes the simulated card returns when full or empty;
    // any other negative result reads just "failed".
    const sim::MemoryStickSettings card;
    const auto code = static_cast<std::uint32_t>(entry.result);
    std::string what = "failed";
    if (static_cast<int>(entry.result) == card.card_full_error) {
        what = "the card is full";
    } else if (static_cast<int>(entry.result) == card.no_medium_error) {
        what = "there is no card";
    }
    return std::string(sim::service_name(entry.service)) + ": " + what + " (" + hex_word(code) + ")";
}

}  // namespace

// The order of the checks matters: a timeout and a successful create each return early, and a
// resume falls through to the later branches after updating a pending freeze.
void CaptureLog::add(const sim::TraceEntry& entry) {
    // The freezing thread's wait for the writer ran out: the capture is called off.
    if (entry.service == sim::Service::sceKernelWaitThreadEnd && entry.result == sim::err::kWaitTimeout && trace_.frozen_since()) {
        const auto& captures = trace_.captures();
        // The file created inside this freeze, if the writer got that far.
        if (!captures.empty() && !notes_.empty() && captures.back().frozen_since == *trace_.frozen_since()) {
            notes_.back().given_up = true;
        } else {
            // The timeout's time stands as the span's end until a resume moves it.
            given_up_pending_.emplace(*trace_.frozen_since(), entry.time);
        }
        return;
    }
    // Each resume while a freeze is pending moves its end, so the span ends at the last resume
    // seen before the next file is created.
    if (entry.service == sim::Service::sceKernelResumeThread && given_up_pending_) {
        given_up_pending_->second = entry.time;
    }
    // A successful create starts the note at the same position as the trace's new file; a pending
    // freeze goes to this file only and is cleared.
    if (entry.creates_file() && entry.result >= 0) {
        notes_.emplace_back();
        if (given_up_pending_) {
            notes_.back().given_up = true;
            notes_.back().given_up_freeze = std::exchange(given_up_pending_, std::nullopt);
        }
        return;
    }
    // Only the first failed create is kept.
    if (entry.creates_file() && failed_create_.empty()) {
        failed_create_ = failure_text(entry) + " for " + entry.path;
        return;
    }
    const auto& files = trace_.files_created();
    if (entry.service == sim::Service::sceKernelResumeThread) {
        const auto& captures = trace_.captures();
        // Only the resume that thawed the last capture's freeze, and only when that freeze lasted
        // any time; this runs after the close, so it replaces the close's breakdown with the
        // frozen span's.
        if (!captures.empty() && captures.back().thawed_at == entry.time && captures.back().frozen_since < entry.time) {
            notes_.back().spent = scheduler_.capture_time_spent(captures.back().frozen_by, files.back().thread,
                                                                captures.back().frozen_since, entry.time);
        }
    } else if (entry.service == sim::Service::sceIoClose && entry.result >= 0 && !files.empty() && !entry.args.empty() &&
               static_cast<std::int32_t>(entry.word(0)) == files.back().fd && !notes_.empty() &&
               !notes_.back().closed_after) {
        // Where the capture's own time went, from the file's creation to its
        // close; a freeze around it, when there is one, is told at its resume.
        notes_.back().closed_after = entry.time - files.back().time;
        // Runs once per file, at its first successful close, because closed_after is still zero
        // until then.
        notes_.back().spent = scheduler_.time_spent(files.back().thread, files.back().time, entry.time);
    } else if ((entry.service == sim::Service::sceIoWrite || entry.service == sim::Service::sceIoClose) && entry.result < 0 &&
               !files.empty() && !files.back().closed_at && !entry.args.empty() &&
               static_cast<std::int32_t>(entry.word(0)) == files.back().fd && notes_.back().failure.empty()) {
        // A failing write or close on the last file while it is open; only the first failure is
        // kept.
        notes_.back().failure = failure_text(entry);
    }
}

// Index i of the trace's spans, its created files and notes_ are read as the same capture.
std::vector<Capture> CaptureLog::captures() const {
    const auto& spans = trace_.captures();
    const auto& files = trace_.files_created();
    std::vector<Capture> captures;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Capture capture;
        capture.time = spans[i].time;
        capture.path = spans[i].path;
        capture.frozen_since = spans[i].frozen_since;
        capture.thawed_at = spans[i].thawed_at;
        capture.thread = files[i].thread;
        capture.failure = notes_[i].failure;
        capture.spent = notes_[i].spent;
        capture.written_in = notes_[i].closed_after;
        capture.computation_modelled = computation_modelled_;
        capture.given_up = notes_[i].given_up;
        if (const auto& freeze = notes_[i].given_up_freeze) {
            // The freeze came before the file: the writer only got the card after the thaw.
            capture.frozen_since = freeze->first;
            capture.thawed_at = freeze->second;
            // The breakdown taken at the file's close covers the file, not the earlier freeze, so
            // it is dropped.
            capture.spent = {};
        }
        captures.push_back(std::move(capture));
    }
    return captures;
}

void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card) {
    for (Capture& capture : captures) {
        std::error_code error;
        const auto file = card.host_path(capture.path);
        // The error_code overloads report a missing or unreadable file through `error` instead of
        // throwing, so an unsaved capture gets `saved` false and 0 bytes.
        capture.saved = file && std::filesystem::is_regular_file(*file, error);
        capture.bytes = capture.saved ? std::filesystem::file_size(*file, error) : 0;
    }
}

std::string describe(const Capture& capture) {
    std::ostringstream line;
    line << seconds_text(capture.time) << " s  " << capture.path;
    // A capture that was given up and then found on the card falls through to the saved line.
    if (capture.given_up && !capture.saved) {
        line << " was given up and removed: " << frozen_breakdown(capture);
        return line.str();
    }
    if (!capture.saved) {
        line << " was not saved" << (capture.failure.empty() ? "" : ": " + capture.failure);
        return line.str();
    }
    line << "  " << capture.bytes << " bytes  " << frozen_breakdown(capture);
    return line.str();
}

std::string frozen_breakdown(const Capture& capture) {
    std::ostringstream text;
    const auto ms = [](sim::Micros time) { return static_cast<double>(time) / 1000.0; };
    text << std::fixed << std::setprecision(1);
    if (capture.given_up) {
        // A given-up capture's span runs from the first suspend to the last resume. For example,
        // 1,000,000 to 1,500,000 µs prints "let go after 500.0 ms".
        text << "the game was let go after " << ms(capture.thawed_at - capture.frozen_since)
             << " ms frozen, the most it may be";
        return text.str();
    }
    // Equal times mean nothing was frozen, so the time from the file's creation to its close is
    // shown instead.
    if (capture.thawed_at == capture.frozen_since) {
        text << "nothing frozen, written in " << ms(capture.written_in);
    } else {
        text << "frozen " << ms(capture.thawed_at - capture.frozen_since);
    }
    text << " ms: settle " << ms(capture.spent.delay) << " ms, card I/O " << ms(capture.spent.io)
         << " ms, computation ";
    if (capture.computation_modelled) {
        text << ms(capture.spent.computation) << " ms";
    } else {
        text << "not modelled";
    }
    text << ", vertical blank " << ms(capture.spent.vblank) << " ms";
    return text.str();
}

}  // namespace zelkshot
