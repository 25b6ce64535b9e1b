// `zelkshot sim`: the screenshots of a run, as the kernel calls and the card
// show them, and the lines that report them.
//
// Principle of operation: the console's capture log (sim/capture_log.h)
// follows each capture as the plugin's kernel calls are made: its file, the
// freeze around it, a failing write or close on its descriptor that says why
// it may be missing afterwards, and where its time went. Once the run is
// over, the card is asked for each capture's host file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/capture_log.h"
#include "sim/clock.h"
#include "sim/memstick.h"
#include "sim/threads.h"

namespace zelkshot {

// A capture as the capture log and the card show it.
struct Capture {
    sim::Micros time = 0;          // when the file was created
    std::string path;              // "ms0:/..."
    sim::Micros frozen_since = 0;  // the freezer's first suspend (equal to `time` when nothing was frozen)
    sim::Micros thawed_at = 0;     // its last resume
    std::uint64_t bytes = 0;       // the file's size on the host
    bool saved = true;             // whether the file is on the card after the run
    // Whether the file on the card is whole: closed by the run's end, and as
    // long as its BMP header says it is.
    bool complete = true;
    bool closed = true;                  // the writer closed the file before the run ended
    std::uint64_t expected_bytes = 0;    // the size its header gives (0: no BMP header)
    std::string failure;           // the first failing call on the file, e.g. "sceIoWrite: the card is full (0x8001001C)"
    std::int32_t thread = 0;       // the thread that wrote the file
    // Where the capture's time went while the game was frozen (the writing
    // thread's waits and computation, and the freezing thread's computation,
    // as sim::Capture::spent has it); computation is only modelled for the
    // console module on the emulated CPU.
    sim::TimeSpent spent;
    bool computation_modelled = false;
    // From the file's creation to its close: what `spent` covers when
    // nothing was frozen (a still picture has no game threads).
    sim::Micros written_in = 0;
    // Whether the plugin called the capture off: its wait for the file's
    // writer ran out while the game was frozen, and it let the game go. A
    // capture called off with the frame in hand is still saved: its file is
    // finished after the thaw.
    bool given_up = false;
};

// What a saved capture's line adds when its file was finished after the game ran again.
inline constexpr const char* kFinishedAfterTheThaw = "the file was finished after the game ran again";

// The captures the console's capture log followed, without their sizes; the
// console module's computation is counted when `computation_modelled`.
std::vector<Capture> captures_of(const sim::CaptureLog& log, bool computation_modelled);
// The first file the plugin could not create, said as "sceIoOpen: failed
// (0x80010015) for ms0:/...", or empty.
std::string failed_create(const sim::CaptureLog& log);

// Looks for each capture's file on `card`: its size and whether it is whole,
// or that it was not saved.
void check_on_card(std::vector<Capture>& captures, const sim::MemoryStick& card);

// A saved capture: "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes  frozen 482.0 ms: settle
// 100.0 ms, card I/O 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms" (one line; "computation not
// modelled" for the desktop build, whose code cannot be counted). When nothing was frozen, "nothing
// frozen, written in 451.0 ms: settle ..." breaks down the time from the file's creation to its close.
// A capture called off but saved ends with "; the file was finished after the game ran again".
// One not saved: "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp was not saved: sceIoWrite: the card is full (0x8001001C)".
// One left incomplete: "1.602 s  ms0:/PICTURE/Vantelor/frmbuf000.bmp is incomplete on the card: 1494 of
// 391734 bytes, still open when the run ended; the game was let go after 2400.0 ms frozen, the most it may be".
std::string describe(const Capture& capture);
// Its frozen time and where it went, as describe() shows it: "frozen 482.0 ms: settle 100.0 ms, card I/O
// 336.4 ms, computation 31.8 ms, vertical blank 13.8 ms".
std::string frozen_breakdown(const Capture& capture);

// What a game that uses the card felt of the captures' card calls: "the game's card calls waited at most
// 1.2 ms for the card" (its longest wait behind another thread's card call).
std::string game_card_wait(sim::Micros longest);

}  // namespace zelkshot
