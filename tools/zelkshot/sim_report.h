// `zelkshot sim`: the screenshots of a run, as the kernel calls and the card
// show them, and the lines that report them.
//
// Principle of operation: the plugin's kernel calls are read as they are
// made. A file opened to be created for writing (create and write-only flags,
// sim::TraceEntry::creates_file) is a capture, framed by the
// freezer's first suspend before it and its last resume after it; a failing
// write or close on its descriptor says why it may be missing afterwards.
// Once the run is over, the card is asked for each capture's host file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/clock.h"
#include "sim/memstick.h"
#include "sim/threads.h"
#include "sim/trace.h"

namespace zelkshot {

// A capture as the trace and the card show it.
struct Capture {
    sim::Micros time = 0;          // when the file was created
    std::string path;              // "ms0:/..."
    sim::Micros frozen_since = 0;  // the freezer's first suspend (equal to `time` when nothing was frozen)
    sim::Micros thawed_at = 0;     // its last resume
    std::uint64_t bytes = 0;       // the file's size on the host
    bool saved = true;             // whether the file is on the card after the run
    std::string failure;           // the first failing call on the file, e.g. "sceIoWrite: the card is full (0x8001001C)"
    std::int32_t thread = 0;       // the thread that wrote the file
    // Where the capture's time went while the game was frozen (the writing
    // thread's waits and computation, and the freezing thread's computation,
    // as Scheduler::capture_time_spent counts them); computation is
    // only modelled for the console module on the emulated CPU.
    sim::TimeSpent spent;
    bool computation_modelled = false;
    // From the file's creation to its close: what `spent` covers when
    // nothing was frozen (a still picture has no game threads).
    sim::Micros written_in = 0;
    // Whether the plugin called the capture off: its wait for the file's
    // writer ran out while the game was frozen, and it let the game go.
    bool given_up = false;
};

// The captures of a run, as the trace frames them (its captures() and
// files_created() queries), with what only the run can tell as it goes: the
// first failing call on each file, and where the capture's frozen
// time went, asked of the scheduler at every resume of the freeze. Fed every
// call right after the trace has recorded it (an observer), so it works when
// the trace keeps no entries.
class CaptureLog {
public:
    CaptureLog(const sim::Trace& trace, const sim::Scheduler& scheduler) : trace_(trace), scheduler_(scheduler) {}
    // Whether the module's computation is charged (the console module on the emulated CPU).
    void model_computation(bool modelled) { computation_modelled_ = modelled; }
    void add(const sim::TraceEntry& entry);
    // The earliest moment whose record of waits the log may still ask about.
    sim::Micros needed_since(sim::Micros now) const { return trace_.frozen_since().value_or(now); }
    // The captures so far, without their sizes.
    std::vector<Capture> captures() const;
    // The first file the plugin could not create, said as "sceIoOpen: failed
    // (0x80010015) for ms0:/...", or empty.
    const std::string& failed_create() const { return failed_create_; }

private:
    struct Notes {
        std::string failure;
        sim::TimeSpent spent;
        sim::Micros closed_after = 0;  // the file's close, after its creation
        bool given_up = false;
        // A freeze called off before the file was created: its span.
        std::optional<std::pair<sim::Micros, sim::Micros>> given_up_freeze;
    };
    const sim::Trace& trace_;
    const sim::Scheduler& scheduler_;
    bool computation_modelled_ = false;
    std::vector<Notes> notes_;  // one per file created for writing, in order
    std::string failed_create_;
    // A freeze was called off before its capture's file was created: the
    // writer creates it after the thaw, and that file belongs to it. Its
    // first suspend and, once seen, its last resume.
    std::optional<std::pair<sim::Micros, sim::Micros>> given_up_pending_;
};

// Looks for each capture's file on `card`: its size, or that it was not saved.
void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card);

// A saved capture: "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 482.0 ms: settle
// 100.0 ms, card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms" (one line; "computation not
// modelled" for the desktop build, whose code cannot be counted). When nothing was frozen, "nothing
// frozen, written in 451.0 ms: settle ..." breaks down the time from the file's creation to its close.
// One not saved: "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp was not saved: sceIoWrite: the card is full (0x8001001C)".
std::string describe(const Capture& capture);
// Its frozen time and where it went, as describe() shows it: "frozen 482.0 ms: settle 100.0 ms, card I/O
// 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms".
std::string frozen_breakdown(const Capture& capture);

}  // namespace zelkshot
