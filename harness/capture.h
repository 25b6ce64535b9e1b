// One capture of a run: what the capture log (capture_log.h) follows as the
// plugin's calls arrive, and what the card shows of it once the run is over.
// `zelkshot sim`'s report, the timeline and the tests all read this one type;
// the log fills the first part, the report the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/kernel_services.h"
#include "sim/threads.h"

namespace harness {

// What a card call that failed met, as the card's settings name its results.
enum class CardRefusal : std::uint8_t {
    Other,   // any other result
    Full,    // sim::MemoryStickSettings::card_full_error
    NoCard,  // sim::MemoryStickSettings::no_medium_error
};

// A call that failed: on a capture's file, or a file that could not be created.
struct FailedCall {
    sim::Service service = sim::Service::sceIoWrite;
    std::int64_t result = 0;
    CardRefusal refusal = CardRefusal::Other;
    std::string path;      // the file the call names, if it names one
    sim::Micros time = 0;  // when it was made
    std::int32_t thread = 0;
};

// One capture, as far as the run has gone. A freeze that made no file is
// reported as a capture too (no_file).
struct Capture {
    sim::Micros time = 0;  // when the file was created
    std::string path;      // "ms0:/..."
    std::int32_t fd = 0;
    std::int32_t thread = 0;  // the thread that created the file (the writer)
    std::optional<sim::Micros> closed_at;  // the first successful sceIoClose of the descriptor
    // The freeze around the file: its first suspend and its last resume, both
    // equal to `time` when nothing was frozen. For a capture called off before
    // its file was created (the writer only got the card after the thaw), the
    // freeze that was called off.
    sim::Micros frozen_since = 0;
    sim::Micros thawed_at = 0;
    std::int32_t frozen_by = 0;  // the thread that froze (0 when the file was created outside a freeze)
    std::optional<FailedCall> failure;  // the first failing write or close on the file
    // Where the capture's time went: while the game was frozen, the writer's
    // waits and computation and the freezing thread's computation
    // (capture_time_spent); when nothing was frozen, the writer's
    // time from the file's creation to its close. Empty for a log without a
    // scheduler.
    sim::TimeSpent spent;
    sim::Micros written_in = 0;  // from the file's creation to its close (0 until closed)
    // The freezing thread's last wait for the writer ran out while the game
    // was frozen: the plugin called the capture off and let the game go. The
    // file may still be finished after the thaw (closed_at, and on the card).
    bool called_off = false;

    // What the report adds. The computation in `spent` is only modelled for
    // the console module on the emulated CPU.
    bool computation_modelled = false;
    // A freeze that made no file (its create failed, or none was made):
    // `path` is the file it could not create, if any, and `failure` why.
    bool no_file = false;
    // `failure` in words, e.g. "sceIoWrite: the card is full (0x8001001C)".
    std::string failure_text;
    // What the card shows after the run: the file's size on the host, whether
    // it is there, whether it is whole (closed by the run's end, and as long
    // as its BMP header says), and the size that header gives (0: no BMP header).
    std::uint64_t bytes = 0;
    bool saved = true;
    bool complete = true;
    std::uint64_t expected_bytes = 0;
};

// What a saved capture's line adds when its file was finished after the game ran again.
inline constexpr const char* kFinishedAfterTheThaw = "the file was finished after the game ran again";

// Its frozen time and where it went, as `zelkshot sim` and the timeline show
// it: "frozen 482.0 ms: settle 100.0 ms, card I/O 336.4 ms, computation 31.8
// ms, vertical blank 13.8 ms", and when the capture's own threads leave time
// unaccounted for (the writer not started yet or waiting for the CPU), ",
// other threads and the kernel 0.3 ms". The parts add up to the total as
// printed, to the tenth.
std::string frozen_breakdown(const Capture& capture);

}  // namespace harness
