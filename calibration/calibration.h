// The calibration module: run once on a console, it records how that console's
// kernel, card and processor behave, in the text of docs/calibration-record.md.
//
// Principle of operation: the start routine makes one thread and returns. The
// thread runs, each step bounded in time and none fatal (a failure becomes a
// `step <name> failed <result>` line):
//  1. every conformance row of tests/conformance, in the order of the row list
//     (the third driver of that list, after the desktop test and the probe
//     module), one `row` line each;
//  2. timings with the system clock (`time` lines) in a scratch folder of its
//     own, ms0:/ZELKCAL, which it makes and removes; if that name is already
//     taken nothing is done in it (`step scratch failed 0x80010011`);
//  3. the processor's costs (`cost` lines) from loops of known length;
//  4. the lock question (`lock` lines), in the scratch folder;
//  5. writes ms0:/seplugins/zelkshot-calibration.txt and ends its thread.
//
// What the rows need, and what is done about it on a console:
//  - kCardPulled, kCardFull, kHoldSwitch, kCardStall, kPreparedScreen and
//    kPreparedButtons: only the host can arrange a pulled or full card, the
//    HOLD switch, a stalled driver, the game's picture or held buttons. Those
//    rows are recorded `skipped prepared`.
//  - the card rows (every sceIo... row) find ms0:/data.bin and
//    ms0:/DIR/inner.txt as probe.h describes them, and make ms0:/fresh.bin,
//    ms0:/new.bin and ms0:/NEW, and rely on ms0:/missing.bin, ms0:/missing and
//    ms0:/nowhere being absent. The module prepares the two files itself,
//    afresh before each card row, and removes all of these once the rows are
//    done. It does so only when none of these names exists on the card before
//    it starts: an owner's file is never overwritten or removed. If one exists,
//    every card row is recorded `skipped occupied`; if preparing fails, the
//    rest are recorded `skipped unprepared`.
//  - every other row runs as it is: what the console answers is the point.
//
// Internal design: one thread at priority 0x20 (the rows' own priority), the
// record built in a static buffer and written once at the end. The kernel
// buffer for the large transfers comes from the kernel partition. The
// console's own state is left as it was, with two exceptions a reboot clears:
// the threads the rows and the steps create stay (the module imports no call
// to delete them; they end or sleep), and the cost loops read and write back
// the last 16 bytes of video memory's first 2 MiB (values unchanged).
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace calibration {

// ---- The record (record.cpp) ----
void record_begin();
void record_row_pass(int index, const char* service);
void record_row_fail(int index, const char* service, int line, std::uint32_t got, std::uint32_t want);
void record_row_skipped(int index, const char* service, const char* reason);
// Samples in microseconds; sorted in place.
void record_time(const char* name, std::uint32_t* samples, int count);
// A figure in tenths: 2220 is written 222.0.
void record_cost(const char* name, std::uint32_t tenths);
void record_lock(const char* call, const char* outcome, std::uint32_t microseconds);
void record_step_failed(const char* name, int result);
// Appends the end line; the whole text and its length.
const char* record_finish(int& length);

// ---- The card (card.cpp) ----
inline constexpr int kRead = psp::kIoRdOnly;
inline constexpr int kWriteNew = psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc;
// Whether `path` names a file or a folder.
bool card_path_taken(const char* path);
// Writes `size` bytes to a new or truncated file; 0 or the failing result.
int card_write_file(const char* path, const void* bytes, std::uint32_t size);

// ---- The steps ----
std::uint32_t now_us();
void run_rows();                  // rows.cpp
void run_timings();               // timings.cpp: those that need no card
bool make_scratch();              // scratch.cpp: false when the card steps are off
void run_card_timings();          // timings.cpp
void run_costs();                 // costs.cpp
void run_lock_questions();        // lock.cpp
void remove_scratch();            // scratch.cpp

// ---- Shared by the card steps (scratch.cpp) ----
inline constexpr std::uint32_t kBigBytes = 391'734;  // a whole 480 x 272 picture at 24 bits, headers included
inline constexpr int kRowBytes = 2880;               // the longest BMP row
extern std::uint8_t* g_big_buffer;                   // kBigBytes of kernel memory, or null
extern std::uint8_t g_row_bytes[kRowBytes];
inline constexpr char kSmallFile[] = "ms0:/ZELKCAL/SMALL.BIN";
inline constexpr char kBigFile[] = "ms0:/ZELKCAL/BIG.BIN";
inline constexpr char kLockFile[] = "ms0:/ZELKCAL/LOCK.BIN";
inline constexpr char kMissingFile[] = "ms0:/ZELKCAL/NONE.BIN";

}  // namespace calibration
