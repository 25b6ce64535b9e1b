// The activity history: what each thread did when (CPU turns, activity
// changes, waits and computations), kept for the timeline and the questions
// about where time went, and forgotten on request in a long run
// (sim/threads.h).
#include <algorithm>
#include <set>

#include "sim/scheduler_thread.h"
#include "sim/threads.h"

namespace sim {

Activity Scheduler::activity_of(const Thread& thread) const {
    if (&thread == on_cpu_) {
        return Activity::Running;
    }
    if (thread.state == ThreadState::Dormant) {
        return Activity::Dormant;
    }
    if (thread.suspended) {
        return Activity::Suspended;
    }
    return thread.state == ThreadState::Waiting ? Activity::Waiting : Activity::Ready;
}

// Records the thread's activity when it differs from the one last recorded.
void Scheduler::note_activity(Thread* thread) {
    if (thread == nullptr) {
        return;
    }
    const Activity now_doing = activity_of(*thread);
    if (now_doing != thread->shown) {
        thread->shown = now_doing;
        activity_.push_back(ActivityChange{now_, thread->id, now_doing});
    }
}

// The clock runs for `thread` from now on (nullptr: for nobody).
void Scheduler::set_on_cpu(Thread* thread) {
    Thread* before = on_cpu_;
    on_cpu_ = thread;
    note_activity(before);
    note_activity(thread);
}

std::vector<CpuTurn> Scheduler::cpu_turns() const {
    std::lock_guard lock(mutex_);
    return turns_;
}

void Scheduler::forget_before(Micros time) {
    std::lock_guard lock(mutex_);
    // A turn ends where the next one begins; the last one never ends.
    std::size_t first_kept = 0;
    while (first_kept + 1 < turns_.size() && turns_[first_kept + 1].time <= time) {
        ++first_kept;
    }
    turns_.erase(turns_.begin(), turns_.begin() + static_cast<std::ptrdiff_t>(first_kept));
    std::erase_if(spans_, [time](const TimeSpan& span) { return span.end <= time; });
    // Each thread's latest change at or before `time` is its activity then.
    std::vector<ActivityChange> kept;
    std::set<std::int32_t> in_effect;
    for (auto change = activity_.rbegin(); change != activity_.rend(); ++change) {
        if (change->time > time || in_effect.insert(change->thread).second) {
            kept.push_back(*change);
        }
    }
    activity_.assign(kept.rbegin(), kept.rend());
}

std::vector<ActivityChange> Scheduler::activity_changes() const {
    std::lock_guard lock(mutex_);
    return activity_;
}

std::vector<TimeSpan> Scheduler::spans_so_far() const {
    std::vector<TimeSpan> spans = spans_;
    for (const auto& thread : threads_) {
        if (thread->blocked && now_ > thread->blocked_since) {
            spans.push_back(TimeSpan{thread->id, thread->blocked_for, thread->blocked_since, now_});
        }
    }
    return spans;
}

std::vector<TimeSpan> Scheduler::time_spans(Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    std::vector<TimeSpan> found;
    const std::vector<TimeSpan> spans = spans_so_far();
    std::copy_if(spans.begin(), spans.end(), std::back_inserter(found),
                 [from, to](const TimeSpan& span) { return span.begin < to && span.end > from; });
    return found;
}

bool Scheduler::ran_between(std::int32_t id, Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < turns_.size(); ++i) {
        if (turns_[i].thread != id) {
            continue;
        }
        const Micros start = turns_[i].time;
        const Micros end = i + 1 < turns_.size() ? turns_[i + 1].time : kNever;
        if (start < to && (start >= from || end > from)) {
            return true;
        }
    }
    return false;
}

TimeSpent Scheduler::time_spent(std::int32_t id, Micros from, Micros to) const {
    std::lock_guard lock(mutex_);
    TimeSpent spent;
    for (const TimeSpan& span : spans_so_far()) {
        const Micros begin = std::max(span.begin, from);
        const Micros end = std::min(span.end, to);
        if (span.thread != id || end <= begin) {
            continue;
        }
        switch (span.use) {
        case TimeUse::Computation: spent.computation += end - begin; break;
        case TimeUse::Delay: spent.delay += end - begin; break;
        case TimeUse::Io: spent.io += end - begin; break;
        case TimeUse::Vblank: spent.vblank += end - begin; break;
        case TimeUse::Other: spent.other += end - begin; break;
        }
    }
    return spent;
}

}  // namespace sim
