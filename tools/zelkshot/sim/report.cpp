/*
 * Turns what the capture log recorded into the rows of a run's report and the lines that describe
 * them. captures_of and freezes_without_file copy the log's captures and its fileless, finished
 * freezes into Capture values and put each failing call into words. hold_outcomes then matches
 * each hold with the plugin's button samples: it takes indices into the vector captures_of
 * returned, or gives a reason when a hold began nothing. check_on_card must run before the
 * describe overloads, since it fills in the saved, bytes and complete fields that they read.
 */
#include "tools/zelkshot/sim/report.h"
#include "tools/zelkshot/cli/byte_count.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <iterator>
#include <ranges>
#include <utility>

#include "common/hex.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/card/shots.h"
#include "tools/zelkshot/sim/options.h"

namespace zelkshot {

namespace {

// A failing call in words, with the kernel's code.
std::string failure_words(const harness::FailedCall& call) {
    // Any refusal other than a full card or a missing card falls back to this word.
    std::string what = "failed";
    if (call.refusal == harness::CardRefusal::Full) {
        what = "the card is full";
    } else if (call.refusal == harness::CardRefusal::NoCard) {
        what = "there is no card";
    }
    // The cast shows a negative kernel result as its unsigned 32-bit pattern rather than with a
    // minus sign.
    return std::string(sim::service_name(call.service)) + ": " + what + " (" + common::hex_digits(static_cast<std::uint32_t>(call.result)) + ")";
}

// Names tried before the first sample from which the search is worth naming
// as the reason the sample came late: a few pictures cost a few milliseconds.
constexpr std::size_t kNamesWorthSaying = 10;

// Half-open, so a time equal to `to` belongs to the next window: with from 1000 and to 1100, 1000
// is in and 1100 is not.
bool in(sim::Micros time, sim::Micros from, sim::Micros to) { return time >= from && time < to; }

// The moment a capture's attempt shows first: its freeze, or its file when nothing was frozen.
sim::Micros began(const Capture& capture) { return std::min(capture.frozen_since, capture.time); }

// Why the attempt the sample at `from` began, up to `to`, made no capture.
std::string failed_attempt(const harness::CaptureLog& log, const std::vector<Capture>& without_file, sim::Micros from,
                           sim::Micros to, std::optional<sim::Micros>& freeze) {
    // Thread-start failures are left out here and sought separately, because a refused freeze is
    // reported ahead of them.
    const auto refusal = std::ranges::find_if(log.freeze_failures(), [&](const harness::FailedCall& call) {
        return in(call.time, from, to) && call.service != sim::Service::sceKernelStartThread;
    });
    const auto start = std::ranges::find_if(log.freeze_failures(), [&](const harness::FailedCall& call) {
        return in(call.time, from, to) && call.service == sim::Service::sceKernelStartThread;
    });
    const auto frozen = std::ranges::find_if(without_file, [&](const Capture& c) { return in(c.frozen_since, from, to); });
    std::string why;
    // Setting `freeze` ties this freeze to the hold, so the freeze can be left out of the report's
    // own freeze lines.
    if (frozen != without_file.end()) {
        freeze = frozen->frozen_since;
        why = "the game was frozen at " + seconds_text(frozen->frozen_since) + " s (" + frozen_breakdown(*frozen) + ")";
    }
    if (refusal != log.freeze_failures().end()) {
        // Reasons are chosen in this order: a refused freeze, then a writer that could not start,
        // then the file's own failure, then the name search.
        return (why.empty() ? "" : why + ", but ") + "the freeze was refused: " + failure_words(*refusal);
    }
    if (start != log.freeze_failures().end()) {
        return (why.empty() ? "" : why + ", but ") + "the writer thread could not be started: " + failure_words(*start);
    }
    if (frozen != without_file.end()) {
        return why + ", but " + (frozen->failure_text.empty() ? "the plugin created no file" : "the file could not be created: " + frozen->failure_text + " for " + frozen->path);
    }
    // Reached only when the window holds no failing call and no freeze.
    return "the plugin froze nothing after its sample at " + seconds_text(from) +
           " s saw the combination: no file name in its folder was free and fit its 64-byte name buffer";
}

}  // namespace

std::vector<Capture> captures_of(const harness::CaptureLog& log, bool computation_modelled) {
    // Each failure_text is empty when the capture has no failing call.
    std::vector<Capture> captures = log.captures();
    for (Capture& capture : captures) {
        capture.computation_modelled = computation_modelled;
        capture.failure_text = capture.failure ? failure_words(*capture.failure) : std::string();
    }
    return captures;
}

std::vector<Capture> freezes_without_file(const harness::CaptureLog& log, bool computation_modelled) {
    std::vector<Capture> freezes;
    const auto& all = log.freezes();
    // An index loop, because only the log's last freeze can still be under way.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const harness::Freeze& freeze = all[i];
        // One in progress, or a writer let go that may still create its file, is not over yet.
        const bool latest = i + 1 == all.size();
        // Skipped: freezes that made a capture, freezes not yet thawed, and a last, called-off
        // freeze with no failed create while a capture is in progress, since its writer may still
        // create the file.
        if (freeze.capture || !freeze.thawed ||
            (latest && freeze.called_off && !freeze.failed_create && log.capture_in_progress())) {
            continue;
        }
        Capture capture;
        capture.no_file = true;
        capture.saved = false;
        capture.complete = false;
        // With no file, the freeze's start serves as the time, so sorting by time places the row
        // at its freeze.
        capture.time = freeze.since;
        capture.frozen_since = freeze.since;
        capture.thawed_at = freeze.thawed_at;
        capture.thread = freeze.writer;
        capture.spent = freeze.spent;
        capture.computation_modelled = computation_modelled;
        capture.called_off = freeze.called_off;
        // Without a failed create the path stays empty, and describe_freeze says no file was
        // created.
        if (freeze.failed_create) {
            capture.path = freeze.failed_create->path;
            capture.failure = freeze.failed_create;
            capture.failure_text = failure_words(*freeze.failed_create);
        }
        freezes.push_back(std::move(capture));
    }
    return freezes;
}

std::vector<HoldOutcome> hold_outcomes(const std::vector<Hold>& holds, std::uint32_t card_mask,
                                       const harness::CaptureLog& log, const std::vector<Capture>& captures,
                                       const std::vector<Capture>& without_file, sim::Micros end) {
    const auto& samples = log.samples();
    // upper_bound needs samples sorted by time and returns the first one strictly later; with
    // samples at 0.1 s and 0.2 s, next_after(0.1 s) is 0.2 s, and past the last sample it is
    // `end`.
    const auto next_after = [&](sim::Micros time) {
        const auto next = std::ranges::upper_bound(samples, time, {}, &harness::ButtonSample::time);
        return next == samples.end() ? end : next->time;
    };
    // Every bit of the mask must be held and extra buttons do not matter, so L+CIRCLE+UP matches a
    // mask of L+CIRCLE.
    const auto combination = [&](const harness::ButtonSample& sample) { return (sample.buttons & card_mask) == card_mask; };
    std::vector<HoldOutcome> outcomes;
    for (const Hold& hold : holds) {
        HoldOutcome outcome{hold, {}, {}, std::nullopt};
        const sim::Micros from = hold.start;
        // A hold that runs past the end is cut at the end, and one starting at or after it covers
        // no samples.
        const sim::Micros to = std::min(hold.start + hold.duration, end);
        std::vector<harness::ButtonSample> held;
        std::ranges::copy_if(samples, std::back_inserter(held), [&](const auto& sample) { return in(sample.time, from, to); });
        for (const auto& sample : held) {
            if (!combination(sample)) {
                continue;
            }
            const sim::Micros until = next_after(sample.time);
            for (std::size_t i = 0; i < captures.size(); ++i) {
                // Each combination sample claims the attempts that began before the next sample;
                // these windows do not overlap, so one hold lists a capture at most once.
                if (in(began(captures[i]), sample.time, until)) {
                    outcome.captures.push_back(i);
                }
            }
        }
        if (!outcome.captures.empty()) {
            outcomes.push_back(std::move(outcome));
            continue;
        }
        const auto first_combination = std::ranges::find_if(held, combination);
        // The last sample before the hold began, found by searching the samples backwards.
        const auto before = std::ranges::find_if(samples | std::views::reverse,
                                                 [&](const auto& sample) { return sample.time < from; });
        const auto busy = std::ranges::find_if(captures, [&](const Capture& capture) {
            // A capture with no close yet counts as running until the end of the run.
            return began(capture) < from && capture.closed_at.value_or(end) > from;
        });
        const auto frozen = std::ranges::find_if(without_file, [&](const Capture& freeze) {
            return freeze.frozen_since < from && freeze.thawed_at > from;
        });
        std::string& why = outcome.no_picture;
        // The first reason that applies is the one given, in this order.
        if (from >= end) {
            why = "it starts after the run ends at " + seconds_text(end) + " s";
        } else if (first_combination != held.end()) {
            why = failed_attempt(log, without_file, first_combination->time, next_after(first_combination->time),
                                 outcome.freeze);
        } else if (!held.empty()) {
            why = "the plugin's sample at " + seconds_text(held.front().time) + " s saw " +
                  (held.front().buttons == 0 ? "no button" : format_combo(held.front().buttons)) +
                  ", not the card's combination " + format_combo(card_mask);
        } else if (samples.empty() || samples.front().time >= to) {
            // Past the settings, each open is one name of the series tried: with many pictures in the folder
            // the search for the first free name, not the start-up wait, keeps the first sample back.
            const harness::OpensBeforeSampling& opens = log.opens_before_sampling();
            // The first open is the settings file, so 12 opens mean 11 names were tried; zero
            // opens give zero.
            const std::size_t names = opens.count > 0 ? opens.count - 1 : 0;
            if (samples.empty()) {
                why = "the plugin took no sample of the buttons in the run";
            } else if (names >= kNamesWorthSaying && opens.first < to) {
                why = "it was over before the plugin's first sample of the buttons, at " +
                      seconds_text(samples.front().time) + " s: from " + seconds_text(opens.first) +
                      " s the plugin looked for the first free picture name, trying " + std::to_string(names) +
                      " names on the card, one card call for each picture already in its folder";
            } else {
                why = "it was over before the plugin's first sample of the buttons, at " +
                      seconds_text(samples.front().time) +
                      " s (the plugin waits a second after it is loaded, then reads its settings)";
            }
        } else if (busy != captures.end()) {
            why = "the plugin was still writing the previous picture, " + busy->path + " (begun at " +
                  seconds_text(busy->time) + " s)";
        } else if (frozen != without_file.end()) {
            why = "the plugin was busy with the freeze at " + seconds_text(frozen->frozen_since) + " s";
        } else if (before != samples.rend() && combination(*before)) {
            why = "the plugin was busy with the capture its sample at " + seconds_text(before->time) + " s began";
        } else if (next_after(before->time) >= end) {
            why = "the run ended before the plugin's next sample of the buttons";
        } else {
            why = "the combination was released before the next 100 ms sample (the plugin sampled the buttons at " +
                  seconds_text(before->time) + " s and " + seconds_text(next_after(before->time)) + " s)";
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::string describe(const HoldOutcome& outcome) {
    // Meant for an outcome with no captures, whose no_picture is set.
    return "the hold of " + format_combo(outcome.hold.buttons) + " at " + seconds_text(outcome.hold.start) +
           " s took no picture: " + outcome.no_picture;
}

std::string describe_freeze(const Capture& freeze) {
    std::string line = seconds_text(freeze.frozen_since) + " s  the game was frozen (" + frozen_breakdown(freeze) +
                       ") but no picture was taken";
    // Matches failed_attempt's wording for a freeze that created no file.
    return line + (freeze.failure_text.empty() ? ": the plugin created no file"
                                               : ": " + freeze.failure_text + " for " + freeze.path);
}

std::string failed_create(const harness::CaptureLog& log) {
    const auto& failed = log.failed_create();
    // Empty when the log holds no failed create.
    return failed ? failure_words(*failed) + " for " + failed->path : std::string();
}

void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card) {
    for (Capture& capture : captures) {
        // A freeze without a file has nothing to look for on the card.
        if (capture.no_file) {
            continue;
        }
        // The error_code overload makes a path that cannot be checked count as not saved, without
        // throwing.
        std::error_code error;
        const auto file = card.host_path(capture.path);
        capture.saved = file && std::filesystem::is_regular_file(*file, error);
        if (!capture.saved) {
            // Values left from an earlier check are cleared.
            capture.bytes = 0;
            capture.complete = false;
            continue;
        }
        const ShotFile shot = describe_shot(*file);
        capture.bytes = shot.bytes;
        // Zero marks an unknown expected size, and describe then prints the byte count alone.
        capture.expected_bytes = shot.bmp ? shot.expected_bytes : 0;
        // A file is complete only if its close was recorded and its contents are whole.
        capture.complete = capture.closed_at && shot.complete();
    }
}

std::string describe(const Capture& capture) {
    std::ostringstream line;
    line << seconds_text(capture.time) << " s  " << capture.path;
    // Cases in order: called off and removed, not saved, saved but incomplete, and whole.
    if (capture.called_off && !capture.saved) {
        line << " was called off and removed: " << frozen_breakdown(capture);
        return line.str();
    }
    if (!capture.saved) {
        line << " was not saved" << (capture.failure_text.empty() ? "" : ": " + capture.failure_text);
        return line.str();
    }
    if (!capture.complete) {
        line << " is incomplete on the card: ";
        if (capture.expected_bytes != 0) {
            line << capture.bytes << " of " << capture.expected_bytes << " bytes";
        } else {
            line << byte_count(capture.bytes);
        }
        // With no recorded close, the file was still open when the run stopped.
        line << (capture.closed_at ? "" : ", still open when the run ended (a longer --seconds lets the plugin finish it)");
        if (!capture.failure_text.empty()) {
            line << ", " << capture.failure_text;
        }
        if (capture.called_off) {
            line << "; " << frozen_breakdown(capture);
        }
        return line.str();
    }
    line << "  " << byte_count(capture.bytes) << "  " << frozen_breakdown(capture);
    return line.str();
}

std::string game_card_wait(sim::Micros longest) {
    std::ostringstream text;
    // Microseconds become milliseconds with one decimal, so 1234 µs prints as 1.2 ms.
    text << std::fixed << std::setprecision(1) << "the game's card calls waited at most "
         << static_cast<double>(longest) / 1000.0 << " ms for the card";
    return text.str();
}

}  // namespace zelkshot
