#include "sim/capture_log.h"

#include <string_view>

#include "sim/errors.h"

namespace sim {

namespace {

// Whether `entry` is a call of `service`.
bool is_call(const TraceEntry& entry, Service service) { return entry.service == service; }

// The descriptor a descriptor call names, if it names one.
std::optional<std::int32_t> descriptor_of(const TraceEntry& entry) {
    return entry.args.empty() ? std::nullopt : std::optional(static_cast<std::int32_t>(entry.word(0)));
}

}  // namespace

TimeSpent capture_time_spent(const Scheduler& scheduler, std::int32_t freezer, std::int32_t writer, Micros from,
                             Micros to) {
    TimeSpent spent = scheduler.time_spent(writer, from, to);
    if (freezer != writer) {
        spent.computation += scheduler.time_spent(freezer, from, to).computation;
    }
    return spent;
}

FailedCall CaptureLog::failed(const TraceEntry& entry) const {
    const auto result = static_cast<int>(entry.result);
    const CardRefusal refusal = result == card_.card_full_error  ? CardRefusal::Full
                                : result == card_.no_medium_error ? CardRefusal::NoCard
                                                                  : CardRefusal::Other;
    return FailedCall{entry.service, entry.result, refusal, entry.path};
}

void CaptureLog::on_call(const TraceEntry& entry) {
    if (is_call(entry, Service::sceKernelSuspendThread)) {
        if (!frozen_) {
            frozen_ = true;
            frozen_since_ = entry.time;
            frozen_by_ = entry.thread;
            frozen_capture_.reset();
            // A writer let go earlier that never created its file.
            given_up_pending_.reset();
        }
    } else if (is_call(entry, Service::sceKernelResumeThread)) {
        resumed(entry);
    } else if (is_call(entry, Service::sceKernelWaitThreadEnd)) {
        // The freezing thread's last wait decides: one that ran out (or
        // failed) means the game was let go before the writer had finished.
        if (frozen_ && entry.thread == frozen_by_) {
            last_wait_ran_out_ = entry.result < 0;
        }
    } else if (entry.creates_file()) {
        if (!ignored_.contains(entry.thread)) {
            created(entry);
        }
    } else if (is_call(entry, Service::sceIoClose) && entry.result >= 0) {
        closed(entry);
    } else if ((is_call(entry, Service::sceIoWrite) || is_call(entry, Service::sceIoClose)) && entry.result < 0 &&
               !captures_.empty()) {
        Capture& latest = captures_.back();
        if (!latest.closed_at && descriptor_of(entry) == latest.fd && !latest.failure) {
            latest.failure = failed(entry);
        }
    }
}

void CaptureLog::resumed(const TraceEntry& entry) {
    if (frozen_ && last_wait_ran_out_) {
        if (frozen_capture_) {
            captures_[*frozen_capture_].given_up = true;
        } else {
            given_up_pending_ = PendingFreeze{frozen_since_, entry.time, frozen_by_};
        }
    }
    frozen_ = false;
    last_wait_ran_out_ = false;
    if (given_up_pending_) {
        given_up_pending_->thawed = entry.time;
    }
    if (!frozen_capture_) {
        return;
    }
    // Every resume of the freeze moves its end; the last one stands.
    Capture& capture = captures_[*frozen_capture_];
    capture.thawed_at = entry.time;
    if (scheduler_ != nullptr && capture.frozen_since < entry.time) {
        capture.spent =
            capture_time_spent(*scheduler_, capture.frozen_by, capture.thread, capture.frozen_since, entry.time);
    }
}

void CaptureLog::created(const TraceEntry& entry) {
    if (entry.result < 0) {
        if (!failed_create_) {
            failed_create_ = failed(entry);
        }
        return;
    }
    Capture capture;
    capture.time = entry.time;
    capture.path = entry.path;
    capture.fd = static_cast<std::int32_t>(entry.result);
    capture.thread = entry.thread;
    capture.frozen_since = frozen_ ? frozen_since_ : entry.time;
    capture.thawed_at = entry.time;
    capture.frozen_by = frozen_ ? frozen_by_ : 0;
    if (given_up_pending_) {
        // The freeze came before the file: the writer only got the card after the thaw.
        capture.given_up = true;
        capture.frozen_since = given_up_pending_->since;
        capture.thawed_at = given_up_pending_->thawed;
        capture.frozen_by = given_up_pending_->by;
        if (scheduler_ != nullptr) {
            capture.spent = capture_time_spent(*scheduler_, capture.frozen_by, capture.thread, capture.frozen_since,
                                               capture.thawed_at);
        }
        given_up_pending_.reset();
    }
    captures_.push_back(std::move(capture));
    frozen_capture_ = frozen_ && !captures_.back().given_up ? std::optional(captures_.size() - 1) : std::nullopt;
}

void CaptureLog::closed(const TraceEntry& entry) {
    const auto fd = descriptor_of(entry);
    if (!fd) {
        return;
    }
    for (auto capture = captures_.rbegin(); capture != captures_.rend(); ++capture) {
        if (capture->fd != *fd || capture->closed_at) {
            continue;
        }
        capture->closed_at = entry.time;
        // Where the latest capture's own time went, from the file's creation to
        // its close; a freeze around it, when there is one, is told at its resume.
        if (capture == captures_.rbegin()) {
            capture->written_in = entry.time - capture->time;
            if (scheduler_ != nullptr && capture->frozen_by == 0) {
                capture->spent = scheduler_->time_spent(capture->thread, capture->time, entry.time);
            }
        }
        return;
    }
}

}  // namespace sim
