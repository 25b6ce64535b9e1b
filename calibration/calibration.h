// The calibration module: run once on a console, it records how that console's
// kernel, card and processor behave, in the text of docs/calibration-record.md.
// It may fail to measure; it must never harm the owner's console or files.
//
// Principle of operation: the start routine makes one thread and returns. The
// thread runs, each step bounded in time and none fatal (a failure becomes a
// `step <name> failed <result>` line):
//  0. once: with a record already on the card (or any doubt about it), or the
//     scratch folder a finished run left when it could not put its record in
//     place, it does nothing at all; the owner deletes them to measure again.
//     After a run cut short (the scratch folder with RUNNING.TXT: the console
//     was switched off, or hung or crashed while the module ran) it measures
//     nothing: it clears the folder and writes a record that says so (`step
//     previous_run cut`), so that a run that brings the console down cannot
//     do it at every boot; the owner deletes that record to try once more;
//  1. counts the threads the kernel lists (`threads menu_listed`: the menu's,
//     every plugin's and its own one), then makes its scratch folder
//     ms0:/ZELKCAL fresh (scratch.cpp), the only place on the card it
//     creates, writes or removes anything but the record;
//  2. every conformance row of conformance/, in the order of the row list
//     (the third driver of that list, after the desktop test and the probe
//     module), one `row` line each; their card is ms0:/ZELKCAL/ROWS;
//  3. timings with the system clock (`time` lines), the card's in the scratch
//     folder;
//  4. the processor's costs (`cost` lines) from loops of known length;
//  5. the lock question (`lock` lines), in the scratch folder;
//  6. empties the scratch folder, writes the record aside in it, renames it to
//     ms0:/seplugins/zelkshot-calibration.txt (or, where the console refuses
//     that rename, writes it there), removes the scratch folder and ends its
//     thread. A record that cannot be put in place at all leaves the scratch
//     folder finished (record_path.h), so that later boots do nothing.
//
// What the rows need, and what is done about it on a console:
//  - kCardPulled, kCardFull, kHoldSwitch, kCardStall, kPreparedScreen and
//    kPreparedButtons: only the host can arrange a pulled or full card, the
//    HOLD switch, a stalled driver, the game's picture or held buttons. Those
//    rows are recorded `skipped prepared`.
//  - a row that is not safe for a kernel caller (Row::kernel_caller) is
//    recorded `skipped unsafe`: the module runs with kernel privilege.
//  - the card rows (every sceIo... row) find ms0:/ZELKCAL/ROWS/data.bin and
//    ms0:/ZELKCAL/ROWS/DIR/inner.txt as probe.h describes them; the module
//    prepares them afresh before each card row and clears what the row made.
//    Without the scratch folder every card row is recorded `skipped occupied`
//    (a folder of that name is the owner's) or `skipped unprepared`.
//  - a row whose statement needs a wait without a time-out
//    (kWaitsWithoutTimeOut) is recorded `skipped unbounded`.
//  - every other row runs as it is: what the console answers is the point.
//    Whatever check a row stops at, what it made is given back after it: its
//    threads, blocks, descriptors and files (`step row_... kept` names what
//    could not be).
//
// Internal design: one thread at priority 0x20 (the rows' own priority), the
// record built in a static buffer and written once at the end. The kernel
// buffer for the large transfers comes from the kernel partition; it is freed
// only when no thread may still use it. Every wait for another thread is
// bounded; a thread that has not ended keeps what it uses, and the record
// says so (`step ... kept ...`). Video memory is only read.
#pragma once

#include <cstdint>

#include "calibration/record_path.h"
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
void record_memory(const char* name, std::uint32_t bytes);
void record_step_failed(const char* name, int result);
// What the run could not give back (a block's bytes, a count of threads).
void record_step_kept(const char* name, std::uint32_t amount);
// How many threads the kernel listed at a moment of the run.
void record_threads(const char* name, int count);
// A run that was cut short, found at the next boot.
void record_step_cut(const char* name);
// The scratch folder an interrupted run left, cleared: the names removed.
void record_step_cleared(const char* name, std::uint32_t count);
// Appends the end line; the whole text and its length.
const char* record_finish(int& length);
// Takes the end line off again, so that more lines can follow.
void record_reopen();

// ---- The card (card.cpp) ----
inline constexpr int kRead = psp::kIoRdOnly;
inline constexpr int kWriteNew = psp::kIoWrOnly | psp::kIoCreat | psp::kIoTrunc;
// 0 when `path` names nothing (both a file's and a folder's open answer "not
// found"), 1 when it names a file or a folder, and any other failure of those
// opens: a doubt, which callers take as "the owner's".
int card_path_check(const char* path);
// Writes `size` bytes to a new or truncated file; 0 or the failing result.
int card_write_file(const char* path, const void* bytes, std::uint32_t size);

// ---- Threads (card.cpp) ----
// Waits at most `limit_us` for the thread's end (at once for one never
// started) and deletes it; false when it is still there.
bool delete_when_ended(SceUID id, std::uint32_t limit_us);

// ---- The steps ----
std::uint32_t now_us();
// What ms0:/ZELKCAL holds at the start of a run.
enum class Scratch {
    absent,
    cut,       // a run cut short: our marker and RUNNING.TXT, or an earlier module's marker
    finished,  // a run whose record could not be put in place: our marker alone
    owners,    // no marker of ours, or a card error on a check: never touched
};
// scratch.cpp: what the folder holds; for `owners`, the result that says why
// in `why` (0x80010011 when the folder is simply there).
Scratch scratch_state(int& why);
// scratch.cpp: makes the scratch folder fresh from what `found` says is
// there; null when it is ready, or the reason card rows are skipped
// (`occupied`, `unprepared`).
const char* make_scratch(Scratch found, int why);
// rows.cpp: each row's threads and blocks given back after it, or counted in
// `step row_threads kept` and `step row_blocks kept`.
void run_rows(const char* card_skipped);
void run_timings();                       // timings.cpp: those that need no card
void run_card_timings();                  // timings.cpp
void run_costs();                         // costs.cpp
// lock.cpp: false when a helper thread has not ended and may still use the
// kernel buffer, which must then be kept.
bool run_lock_questions();
// scratch.cpp: empties the scratch folder (its failures recorded; false when
// something stays), then, once the record is in place, removes the record
// aside and, when the folder was emptied, the marker and the folder (the
// first failure, or 0: the record is written by then). A folder that could
// not be emptied keeps its marker, so the next run can clear it.
bool empty_scratch();
int remove_scratch(bool emptied);
// scratch.cpp: a run that could not put its record in place removes
// RUNNING.TXT, leaving the folder finished; the result of that removal.
int finish_scratch();
// scratch.cpp: removes what card rows made in ms0:/ZELKCAL/ROWS; the first
// failure other than "not found", or 0.
int clear_row_card();

// ---- Shared by the card steps (scratch.cpp) ----
inline constexpr std::uint32_t kBigBytes = 391'734;  // a whole 480 x 272 picture at 24 bits, headers included
inline constexpr int kRowBytes = 2880;               // the longest BMP row
extern std::uint8_t* g_big_buffer;                   // kBigBytes of kernel memory, or null
extern std::uint8_t g_row_bytes[kRowBytes];
inline constexpr char kScratch[] = ZELK_CALIBRATION_SCRATCH;
inline constexpr char kSmallFile[] = "ms0:/ZELKCAL/SMALL.BIN";
inline constexpr char kBigFile[] = "ms0:/ZELKCAL/BIG.BIN";
inline constexpr char kLockFile[] = "ms0:/ZELKCAL/LOCK.BIN";
inline constexpr char kMissingFile[] = "ms0:/ZELKCAL/NONE.BIN";
// The record is written here first, then renamed into its place.
inline constexpr char kRecordAside[] = ZELK_CALIBRATION_RECORD_ASIDE;

}  // namespace calibration
