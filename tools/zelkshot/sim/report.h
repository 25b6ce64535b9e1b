// `zelkshot sim`: the screenshots of a run, as the kernel calls and the card
// show them, and the lines that report them.
//
// Principle of operation: the capture log (harness/capture_log.h)
// follows each capture as the plugin's kernel calls are made: its file, the
// freeze around it, a failing write or close on its descriptor that says why
// it may be missing afterwards, and where its time went. Once the run is
// over, the card is asked for each capture's host file. Each hold is then
// matched with the plugin's samples of the buttons that fell in it: a sample
// that saw the card's combination began the captures (or the freeze without
// a file) up to the next sample; with none, the samples around the hold and
// the captures under way say why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/capture.h"
#include "harness/capture_log.h"
#include "sim/clock.h"
#include "sim/memstick.h"
#include "sim/threads.h"
#include "tools/zelkshot/sim/options.h"

namespace zelkshot {

// A capture as the capture log and the card show it; a freeze that made no
// file is one too (no_file).
using harness::Capture;

// The captures the capture log followed, without their sizes; the
// console module's computation is counted when `computation_modelled`.
std::vector<Capture> captures_of(const harness::CaptureLog& log, bool computation_modelled);
// The first file the plugin could not create, said as "sceIoOpen: failed
// (0x80010015) for ms0:/...", or empty.
std::string failed_create(const harness::CaptureLog& log);

// The freezes over that made no file, as captures without one (no_file),
// each with its breakdown and, in `failure`, the create that failed.
std::vector<Capture> freezes_without_file(const harness::CaptureLog& log, bool computation_modelled);

// What a hold came to: the captures its samples began (indices of
// captures_of), or why there is none, e.g. "the plugin was still writing the
// previous picture, ms0:/PICTURE/Vantelor/frmbuf000.bmp (begun at 1.602 s)".
struct HoldOutcome {
    Hold hold;
    std::vector<std::size_t> captures;
    std::string no_picture;
    std::optional<sim::Micros> freeze;  // the freeze without a file it led to, if it led to one
};
// Each hold of a run that ended at `end`, with the card's combination `card_mask`, worked out from what the
// capture log recorded: the plugin's samples of the buttons, its freezes and its files.
std::vector<HoldOutcome> hold_outcomes(const std::vector<Hold>& holds, std::uint32_t card_mask,
                                       const harness::CaptureLog& log, const std::vector<Capture>& captures,
                                       const std::vector<Capture>& without_file, sim::Micros end);
// "the hold of CIRCLE at 2.500 s took no picture: ..." for a hold that began no capture.
std::string describe(const HoldOutcome& outcome);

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
// A freeze that made no file: "1.602 s  the game was frozen 115.0 ms: settle 100.0 ms, ..., but no picture
// was taken: sceIoOpen: failed (0x80010015) for ms0:/PICTURE/Vantelor/frmbuf000.bmp".
std::string describe_freeze(const Capture& freeze);
// What a game that uses the card felt of the captures' card calls: "the game's card calls waited at most
// 1.2 ms for the card" (its longest wait behind another thread's card call).
std::string game_card_wait(sim::Micros longest);

}  // namespace zelkshot
