#include "harness/capture_log.h"

#include <cstring>
#include <string_view>

#include "sim/errors.h"

namespace harness {

namespace {

// Whether `entry` is a call of `service`.
bool is_call(const sim::TraceEntry& entry, sim::Service service) { return entry.service == service; }

// The descriptor a descriptor call names, if it names one.
std::optional<std::int32_t> descriptor_of(const sim::TraceEntry& entry) {
    return entry.args.empty() ? std::nullopt : std::optional(static_cast<std::int32_t>(entry.word(0)));
}

// The buttons a controller sample handed over, as the trace shows them.
std::uint32_t buttons_of(const sim::TraceEntry& entry) {
    for (const sim::TraceArg& arg : entry.args) {
        if (arg.label != nullptr && std::strcmp(arg.label, "buttons") == 0) {
            return arg.word;
        }
    }
    return 0;
}

// A call a freeze or a writer's start makes, that failed: no memory block for
// the thread list (a null head address too), no list, a thread not suspended,
// a writer not started.
bool freeze_call_failed(const sim::TraceEntry& entry) {
    switch (entry.service) {
    case sim::Service::sceKernelAllocPartitionMemory:
    case sim::Service::sceKernelGetThreadmanIdList:
    case sim::Service::sceKernelSuspendThread:
    case sim::Service::sceKernelStartThread: return entry.result < 0;
    case sim::Service::sceKernelGetBlockHeadAddr: return entry.result == 0;
    default: return false;
    }
}

}  // namespace

sim::TimeSpent capture_time_spent(const sim::Scheduler& scheduler, std::int32_t freezer, std::int32_t writer,
                                  sim::Micros from, sim::Micros to) {
    // Each moment counts once. A thread does one thing at a time, so the
    // writer's spans never overlap; the freezer computes while the writer
    // waits on the card, and only what it computes outside the writer's
    // spans is added.
    std::vector<sim::TimeSpan> written;
    std::vector<sim::TimeSpan> computed;
    for (sim::TimeSpan span : scheduler.time_spans(from, to)) {
        span.begin = std::max(span.begin, from);
        span.end = std::min(span.end, to);
        if (span.end <= span.begin) {
            continue;
        }
        if (span.thread == writer) {
            written.push_back(span);
        } else if (span.thread == freezer && span.use == sim::TimeUse::Computation) {
            computed.push_back(span);
        }
    }
    sim::TimeSpent spent;
    const auto add = [&spent](sim::TimeUse use, sim::Micros time) {
        switch (use) {
        case sim::TimeUse::Computation: spent.computation += time; break;
        case sim::TimeUse::Delay: spent.delay += time; break;
        case sim::TimeUse::Io: spent.io += time; break;
        case sim::TimeUse::Vblank: spent.vblank += time; break;
        case sim::TimeUse::Other: spent.other += time; break;
        }
    };
    for (const sim::TimeSpan& span : written) {
        add(span.use, span.end - span.begin);
    }
    for (const sim::TimeSpan& span : computed) {
        sim::Micros covered = 0;
        for (const sim::TimeSpan& by_writer : written) {
            const sim::Micros begin = std::max(span.begin, by_writer.begin);
            const sim::Micros end = std::min(span.end, by_writer.end);
            covered += end > begin ? end - begin : 0;
        }
        spent.computation += span.end - span.begin - covered;
    }
    return spent;
}

FailedCall CaptureLog::failed(const sim::TraceEntry& entry) const {
    const auto result = static_cast<int>(entry.result);
    const CardRefusal refusal = result == card_.card_full_error  ? CardRefusal::Full
                                : result == card_.no_medium_error ? CardRefusal::NoCard
                                                                  : CardRefusal::Other;
    return FailedCall{entry.service, entry.result, refusal, entry.path, entry.time, entry.thread};
}

void CaptureLog::on_call(const sim::TraceEntry& entry) {
    if (recount_ && entry.thread == freezes_[*recount_].writer) {
        count_freeze(*recount_);
        recount_.reset();
    }
    const bool capturing = !ignored_.contains(entry.thread);
    if (capturing && freeze_call_failed(entry)) {
        freeze_failures_.push_back(failed(entry));
    }
    if (capturing && samples_.empty() && is_call(entry, sim::Service::sceIoOpen) && !entry.creates_file()) {
        opens_before_sampling_.first = opens_before_sampling_.count == 0 ? entry.time : opens_before_sampling_.first;
        ++opens_before_sampling_.count;
    }
    if (is_call(entry, sim::Service::sceCtrlPeekBufferPositive)) {
        if (capturing) {
            samples_.push_back(ButtonSample{entry.time, entry.thread, buttons_of(entry)});
        }
    } else if (is_call(entry, sim::Service::sceKernelStartThread)) {
        if (frozen_ && entry.thread == frozen_by_ && entry.result >= 0 && !entry.args.empty()) {
            freezes_.back().writer = static_cast<std::int32_t>(entry.word(0));
        }
    } else if (is_call(entry, sim::Service::sceKernelSuspendThread)) {
        if (!frozen_) {
            frozen_ = true;
            frozen_since_ = entry.time;
            frozen_by_ = entry.thread;
            frozen_capture_.reset();
            // A writer let go earlier that never created its file.
            called_off_pending_.reset();
            recount_.reset();
            Freeze freeze;
            freeze.since = entry.time;
            freeze.thawed_at = entry.time;
            freeze.by = entry.thread;
            freezes_.push_back(std::move(freeze));
        }
    } else if (is_call(entry, sim::Service::sceKernelResumeThread)) {
        resumed(entry);
    } else if (is_call(entry, sim::Service::sceKernelWaitThreadEnd)) {
        // The freezing thread's last wait decides: one that ran out (or
        // failed) means the game was let go before the writer had finished.
        if (frozen_ && entry.thread == frozen_by_) {
            last_wait_ran_out_ = entry.result < 0;
        }
    } else if (entry.creates_file()) {
        if (!ignored_.contains(entry.thread)) {
            created(entry);
        }
    } else if (is_call(entry, sim::Service::sceIoClose) && entry.result >= 0) {
        closed(entry);
    } else if ((is_call(entry, sim::Service::sceIoWrite) || is_call(entry, sim::Service::sceIoClose)) &&
               entry.result < 0 && !captures_.empty()) {
        Capture& latest = captures_.back();
        if (!latest.closed_at && descriptor_of(entry) == latest.fd && !latest.failure) {
            latest.failure = failed(entry);
        }
    }
}

void CaptureLog::resumed(const sim::TraceEntry& entry) {
    if (frozen_ && last_wait_ran_out_) {
        if (frozen_capture_) {
            captures_[*frozen_capture_].called_off = true;
        } else {
            called_off_pending_ = PendingFreeze{frozen_since_, entry.time, frozen_by_};
        }
        freezes_.back().called_off = true;
    }
    frozen_ = false;
    last_wait_ran_out_ = false;
    if (called_off_pending_) {
        called_off_pending_->thawed = entry.time;
    }
    if (freezes_.empty()) {
        return;
    }
    // Every resume of the freeze moves its end; the last one stands.
    const std::size_t latest = freezes_.size() - 1;
    Freeze& freeze = freezes_[latest];
    freeze.thawed = true;
    freeze.thawed_at = entry.time;
    if (frozen_capture_) {
        captures_[*frozen_capture_].thawed_at = entry.time;
    }
    count_freeze(latest);
    // A writer in a wait at the thaw (a card call still running) has that
    // wait on record only once it is over.
    std::optional<sim::ThreadInfo> writer;
    if (scheduler_ != nullptr && freeze.writer != 0) {
        writer = scheduler_->info(freeze.writer);
    }
    if (writer && writer->state == sim::ThreadState::Waiting) {
        recount_ = latest;
    }
}

void CaptureLog::count_freeze(std::size_t index) {
    Freeze& freeze = freezes_[index];
    if (scheduler_ == nullptr || freeze.since >= freeze.thawed_at) {
        return;
    }
    freeze.spent = capture_time_spent(*scheduler_, freeze.by, freeze.writer != 0 ? freeze.writer : freeze.by,
                                      freeze.since, freeze.thawed_at);
    if (freeze.capture) {
        captures_[*freeze.capture].spent = freeze.spent;
    }
}

void CaptureLog::created(const sim::TraceEntry& entry) {
    // The freeze the file belongs to: the one in progress, or one called
    // off before the writer got the card.
    Freeze* freeze = (frozen_ || called_off_pending_) && !freezes_.empty() ? &freezes_.back() : nullptr;
    if (freeze != nullptr && freeze->writer == 0) {
        freeze->writer = entry.thread;
    }
    if (entry.result < 0) {
        if (!failed_create_) {
            failed_create_ = failed(entry);
        }
        if (freeze != nullptr && !freeze->capture && !freeze->failed_create) {
            freeze->failed_create = failed(entry);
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
    if (called_off_pending_) {
        // The freeze came before the file: the writer only got the card after the thaw.
        capture.called_off = true;
        capture.frozen_since = called_off_pending_->since;
        capture.thawed_at = called_off_pending_->thawed;
        capture.frozen_by = called_off_pending_->by;
        if (scheduler_ != nullptr) {
            capture.spent = capture_time_spent(*scheduler_, capture.frozen_by, capture.thread, capture.frozen_since,
                                               capture.thawed_at);
        }
        called_off_pending_.reset();
    }
    captures_.push_back(std::move(capture));
    if (freeze != nullptr && !freeze->capture) {
        freeze->capture = captures_.size() - 1;
        if (!frozen_) {  // a writer let go before its file: counted just now
            freeze->spent = captures_.back().spent;
        }
    }
    frozen_capture_ = frozen_ && !captures_.back().called_off ? std::optional(captures_.size() - 1) : std::nullopt;
}

void CaptureLog::closed(const sim::TraceEntry& entry) {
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

}  // namespace harness
