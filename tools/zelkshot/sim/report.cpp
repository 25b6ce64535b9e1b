#include "tools/zelkshot/sim/report.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <utility>

#include "common/hex.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/shots/shots.h"
#include "tools/zelkshot/sim/options.h"

namespace zelkshot {

namespace {

// A failing call in words, with the kernel's code.
std::string failure_text(const sim::FailedCall& call) {
    std::string what = "failed";
    if (call.refusal == sim::CardRefusal::Full) {
        what = "the card is full";
    } else if (call.refusal == sim::CardRefusal::NoCard) {
        what = "there is no card";
    }
    return std::string(sim::service_name(call.service)) + ": " + what + " (" + common::hex_digits(static_cast<std::uint32_t>(call.result)) + ")";
}

}  // namespace

std::vector<Capture> captures_of(const sim::CaptureLog& log, bool computation_modelled) {
    std::vector<Capture> captures;
    for (const sim::Capture& followed : log.captures()) {
        Capture capture;
        capture.time = followed.time;
        capture.path = followed.path;
        capture.frozen_since = followed.frozen_since;
        capture.thawed_at = followed.thawed_at;
        capture.thread = followed.thread;
        capture.failure = followed.failure ? failure_text(*followed.failure) : std::string();
        capture.spent = followed.spent;
        capture.written_in = followed.written_in;
        capture.computation_modelled = computation_modelled;
        capture.given_up = followed.given_up;
        capture.closed = followed.closed_at.has_value();
        captures.push_back(std::move(capture));
    }
    return captures;
}

std::string failed_create(const sim::CaptureLog& log) {
    const auto& failed = log.failed_create();
    return failed ? failure_text(*failed) + " for " + failed->path : std::string();
}

void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card) {
    for (Capture& capture : captures) {
        std::error_code error;
        const auto file = card.host_path(capture.path);
        capture.saved = file && std::filesystem::is_regular_file(*file, error);
        if (!capture.saved) {
            capture.bytes = 0;
            capture.complete = false;
            continue;
        }
        const ShotFile shot = describe_shot(*file);
        capture.bytes = shot.bytes;
        capture.expected_bytes = shot.bmp ? shot.expected_bytes : 0;
        capture.complete = capture.closed && shot.complete();
    }
}

std::string describe(const Capture& capture) {
    std::ostringstream line;
    line << seconds_text(capture.time) << " s  " << capture.path;
    if (capture.given_up && !capture.saved) {
        line << " was given up and removed: " << frozen_breakdown(capture);
        return line.str();
    }
    if (!capture.saved) {
        line << " was not saved" << (capture.failure.empty() ? "" : ": " + capture.failure);
        return line.str();
    }
    if (!capture.complete) {
        line << " is incomplete on the card: " << capture.bytes;
        if (capture.expected_bytes != 0) {
            line << " of " << capture.expected_bytes;
        }
        line << " bytes";
        line << (capture.closed ? "" : ", still open when the run ended");
        if (!capture.failure.empty()) {
            line << ", " << capture.failure;
        }
        if (capture.given_up) {
            line << "; " << frozen_breakdown(capture);
        }
        return line.str();
    }
    line << "  " << capture.bytes << " bytes  " << frozen_breakdown(capture);
    return line.str();
}

std::string frozen_breakdown(const Capture& capture) {
    std::ostringstream text;
    const auto ms = [](sim::Micros time) { return static_cast<double>(time) / 1000.0; };
    text << std::fixed << std::setprecision(1);
    if (capture.given_up && !capture.saved) {
        text << "the game was let go after " << ms(capture.thawed_at - capture.frozen_since) << " ms frozen";
        return text.str();
    }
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
    if (capture.given_up && capture.complete) {
        text << "; " << kFinishedAfterTheThaw;
    }
    return text.str();
}

std::string game_card_wait(sim::Micros longest) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << "the game's card calls waited at most "
         << static_cast<double>(longest) / 1000.0 << " ms for the card";
    return text.str();
}

}  // namespace zelkshot
