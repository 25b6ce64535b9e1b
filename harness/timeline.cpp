/*
 * Turns the scheduler's records and the traced kernel calls into timeline panels. on_call keeps
 * each call as a mark and dates a card call back to the waits that led up to it. collect builds
 * each panel once its window has passed and prunes the calls no panel still needs; finish builds
 * the rest, cut at the run's end. build makes one lane per thread active in the window, plus the
 * freezes and vertical blanks it overlaps. needed_since tells the run how far back the scheduler's
 * records must still reach.
 */
#include "harness/timeline.h"

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "sim/display.h"

namespace harness {

namespace {

// The memory stick's calls: those of the file manager's library.
bool is_card_call(sim::Service service) { return sim::service_info(service).library == "IoFileMgrForKernel"; }

// Microseconds shown as milliseconds to three places: 1234567 gives "1234.567 ms".
std::string ms_text(sim::Micros time) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(time) / 1000.0 << " ms";
    return text.str();
}

// What thread `id` did in `window`, from the changes recorded.
std::vector<ActivitySpan> activity_in(const std::vector<sim::ActivityChange>& changes, std::int32_t id,
                                      TimeWindow window) {
    std::vector<ActivitySpan> spans;
    sim::Activity current = sim::Activity::Dormant;
    // Changes at or before the window's start only set the activity the window opens with; each
    // later change closes the stretch before it.
    sim::Micros since = window.from;
    const auto close = [&](sim::Micros at) {
        // Dormant and empty stretches make no span; a stretch that directly follows one of the
        // same activity extends it.
        if (current == sim::Activity::Dormant || at <= since) {
            return;
        }
        if (!spans.empty() && spans.back().activity == current && spans.back().end == since) {
            spans.back().end = at;
        } else {
            spans.push_back(ActivitySpan{since, at, current});
        }
    };
    // Example: window [100, 200) with Running at 50, Waiting at 150 and Ready at 250 gives {100,
    // 150, Running} and {150, 200, Waiting}; the loop stops at 250.
    for (const auto& change : changes) {
        if (change.thread != id) {
            continue;
        }
        if (change.time >= window.to) {
            break;
        }
        if (change.time > window.from) {
            close(change.time);
            since = change.time;
        }
        current = change.activity;
    }
    close(window.to);
    return spans;
}

// The vertical blanks that start in `window`.
std::vector<sim::Micros> vblanks_in(TimeWindow window) {
    std::vector<sim::Micros> times;
    // Starts at an index estimated from window.from; blanks before from are skipped below, and the
    // loop ends at the first blank at or after to.
    std::uint64_t n = static_cast<std::uint64_t>(window.from) * 60 / 1'001'000;
    for (; sim::Display::vblank_time(n) < window.to; ++n) {
        if (sim::Display::vblank_time(n) >= window.from) {
            times.push_back(sim::Display::vblank_time(n));
        }
    }
    return times;
}

// `time` less the margin, or the start of time.
sim::Micros margin_before(sim::Micros time) { return time > kTimelineMargin ? time - kTimelineMargin : 0; }

std::string capture_title(std::size_t index, const Capture& capture) {
    // Numbered from 1; a freeze with no file names a failure and its path only when failure text
    // was recorded.
    if (capture.no_file) {
        return "Capture " + std::to_string(index + 1) + ": no file; the game was frozen at " + ms_text(capture.frozen_since) +
               (capture.failure_text.empty() ? "" : "; " + capture.failure_text + " for " + capture.path);
    }
    return "Capture " + std::to_string(index + 1) + ": " + capture.path + ", created at " + ms_text(capture.time);
}

}  // namespace

TimeWindow default_window(const Capture& capture) {
    // A file finished after the thaw is shown to its close.
    const sim::Micros last = std::max(capture.thawed_at, capture.closed_at.value_or(0));
    // Example: frozen at 1 000 000, thawed at 1 500 000 and closed at 1 700 000 give [900 000, 1
    // 800 000).
    return TimeWindow{margin_before(capture.frozen_since), last + kTimelineMargin};
}

void TimelineRecorder::on_call(const sim::TraceEntry& entry) {
    const bool card = is_card_call(entry.service);
    // Of the other threads, only the card calls: what holds the card up.
    if (others_.contains(entry.thread) && !card) {
        return;
    }
    // Runs before last_card_call_ is updated, so it looks back only to this thread's previous card
    // call; `called` is kept only when it lies before the call's own time.
    const sim::Micros called = card ? card_call_made(entry) : entry.time;
    if (card) {
        last_card_call_[entry.thread] = entry.time;
    }
    // Every mark starts as a moment; build stretches card calls to their waits.
    calls_.push_back(Call{entry.thread,
                          CallMark{entry.time, entry.time, card, std::string(sim::service_name(entry.service)),
                                   entry.args_text(), entry.result,
                                   called < entry.time ? std::optional(called) : std::nullopt}});
}

sim::Micros TimelineRecorder::card_call_made(const sim::TraceEntry& entry) const {
    // The thread's waits on the card since its previous card call began (whose
    // own transfer starts at that moment), back to back up to this call.
    const auto last = last_card_call_.find(entry.thread);
    const auto after = [&](sim::Micros time) { return last == last_card_call_.end() || time > last->second; };
    // Only spans since the previous card call (or time 0) are asked for. Walking them from the
    // latest, each Io wait of this thread that ends where `made` stands and began after that call
    // moves `made` back to its begin. Waits [300, 400) and [400, 500) before a call at 500 give
    // 300.
    const auto spans = scheduler_.time_spans(last == last_card_call_.end() ? 0 : last->second, entry.time);
    sim::Micros made = entry.time;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        if (span->thread == entry.thread && span->use == sim::TimeUse::Io && span->end == made &&
            span->begin < made && after(span->begin)) {
            made = span->begin;
        }
    }
    return made;
}

std::optional<TimeWindow> TimelineRecorder::pending_window(const std::vector<Capture>& captures, std::size_t index,
                                                           std::optional<sim::Micros> freeze) const {
    const Capture& capture = captures[index];
    // While its freeze is the one in progress, the last capture has no settled window yet.
    const bool in_freeze = freeze && index + 1 == captures.size() && capture.frozen_since == *freeze;
    // A file still being written may end after the window it has so far.
    const bool writing = !capture.no_file && !capture.closed_at;
    return in_freeze || writing ? std::nullopt : std::optional(default_window(capture));
}

void TimelineRecorder::collect(const std::vector<Capture>& captures, std::optional<sim::Micros> freeze,
                               sim::Micros now) {
    // A freeze in progress needs records from the margin before it, whatever has been built.
    need_from_ = freeze ? margin_before(*freeze) : sim::kNever;
    if (window_) {
        // The given window makes one panel, built once `now` reaches its end; until then its start
        // is needed.
        if (built_ == 0 && now >= window_->to) {
            panels_.push_back(build(*window_, captures));
            built_ = 1;
        }
        need_from_ = std::min(need_from_, built_ == 0 ? window_->from : sim::kNever);
    } else {
        // Panels are built in capture order: the first capture that is not ready stops the loop,
        // and every capture from it on is still counted as needed.
        for (; built_ < captures.size(); ++built_) {
            const auto window = pending_window(captures, built_, freeze);
            if (!window || now < window->to) {
                break;
            }
            panels_.push_back(build(*window, captures, capture_title(built_, captures[built_])));
        }
        for (std::size_t i = built_; i < captures.size(); ++i) {
            need_from_ = std::min(need_from_, default_window(captures[i]).from);
        }
    }
    // Each thread's latest card call stays: it may still hold the card when a freeze comes.
    const sim::Micros keep_since = needed_since(now);
    // Calls begun before the earliest needed moment are dropped, except a card call that is still
    // its thread's latest.
    std::erase_if(calls_, [&](const Call& call) {
        const auto latest = last_card_call_.find(call.thread);
        const bool still_running = call.mark.card && latest != last_card_call_.end() && latest->second == call.mark.begin;
        return call.mark.begin < keep_since && !still_running;
    });
}

sim::Micros TimelineRecorder::needed_since(sim::Micros now) const {
    // margin_before(now) covers a freeze that may start at any moment, since its panel would reach
    // that far back.
    return std::min(need_from_, margin_before(now));
}

std::vector<Panel> TimelineRecorder::finish(const std::vector<Capture>& captures, sim::Micros now) {
    const auto cut = [now](TimeWindow window) {
        window.to = std::min(window.to, now);
        return window;
    };
    if (window_) {
        if (built_ == 0 && window_->from < now) {
            panels_.push_back(build(cut(*window_), captures));
        }
    } else {
        // The remaining captures are built even while a file is unfinished or a freeze is in
        // progress, with their windows cut at now.
        for (; built_ < captures.size(); ++built_) {
            panels_.push_back(
                build(cut(default_window(captures[built_])), captures, capture_title(built_, captures[built_])));
        }
    }
    built_ = window_ ? 1 : captures.size();
    return std::move(panels_);
}

Panel TimelineRecorder::build(TimeWindow window, const std::vector<Capture>& captures, std::string title) const {
    Panel panel;
    panel.window = window;
    panel.title = title.empty() ? "From " + ms_text(window.from) + " to " + ms_text(window.to) : std::move(title);
    const auto changes = scheduler_.activity_changes();
    const auto waits = scheduler_.time_spans(window.from, window.to);
    std::vector<Lane> others;
    for (const auto& thread : scheduler_.threads()) {
        Lane lane{thread.id, thread.name, !others_.contains(thread.id), activity_in(changes, thread.id, window), {}};
        for (const Call& call : calls_) {
            // Calls made at or after the window's end are left out; for a card call that waited,
            // this uses `called`.
            if (call.thread != thread.id || call.mark.called.value_or(call.mark.begin) >= window.to) {
                continue;
            }
            CallMark mark = call.mark;
            // A card call lasts as long as the wait it made its caller do.
            const auto wait = std::find_if(waits.begin(), waits.end(), [&](const sim::TimeSpan& span) {
                return span.thread == thread.id && span.use == sim::TimeUse::Io && span.begin == mark.begin;
            });
            // The matching wait is this thread's Io span that begins at the call's own time;
            // without one the mark stays a moment.
            if (mark.card && wait != waits.end()) {
                mark.end = wait->end;
            }
            if (mark.end < window.from || (mark.end == mark.begin && mark.begin < window.from)) {
                continue;
            }
            lane.calls.push_back(std::move(mark));
        }
        if (lane.spans.empty() && lane.calls.empty()) {
            continue;
        }
        (lane.plugin ? panel.lanes : others).push_back(std::move(lane));
    }
    // The threads that changed what they did in the window before those that only waited through it.
    std::stable_partition(others.begin(), others.end(), [](const Lane& lane) { return lane.spans.size() > 1; });
    std::move(others.begin(), others.end(), std::back_inserter(panel.lanes));
    for (const Capture& capture : captures) {
        // Only freezes that were thawed after they froze and that overlap the window count;
        // called_off is set only when the capture was called off and its file was not both saved
        // and complete.
        if (capture.frozen_since < capture.thawed_at && capture.frozen_since < window.to &&
            capture.thawed_at > window.from) {
            // A capture the game was let go from and whose file was finished
            // afterwards is not lost: its breakdown says so.
            panel.frozen.push_back(FrozenWindow{capture.frozen_since, capture.thawed_at, capture.path,
                                                frozen_breakdown(capture),
                                                capture.called_off && !(capture.saved && capture.complete),
                                                capture.no_file});
        }
    }
    panel.vblanks = vblanks_in(window);
    return panel;
}

}  // namespace harness
