// What the rows share: checks, the state helper threads report into, the
// card and screen the host prepares, and the kernel's result codes.
// Freestanding, like the plugin: it builds for the console too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "conformance/conformance.h"
#include "kernel/buttons.h"
#include "kernel/kernel.h"

namespace conformance {

// ---- The host's preparations (every row) ----
// Every card name the rows use lies in this folder: on a console it sits in
// the calibration module's scratch folder, made fresh by the run, so that no
// row reaches a name of the owner's. Each driver prepares the rows' card there.
#define ROW_CARD "/ZELKCAL/ROWS"
inline constexpr char kRowCardFolder[] = ROW_CARD;
// ms0:/ZELKCAL/ROWS/data.bin holds these 36 bytes; ms0:/ZELKCAL/ROWS/DIR is a
// folder holding inner.txt.
inline constexpr char kDataText[] = "0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr int kDataBytes = 36;
// The game's frame buffer on level 0: stride 512, format 8888, and this
// first pixel word, on an LCD of mode 0, 480 x 272.
inline constexpr int kFrameStride = 512;
inline constexpr int kFrameFormat = psp::kPixel8888;
inline constexpr std::uint32_t kFirstPixel = 0x12345678;
// The controller holds CIRCLE, VOLUP and the memory-stick presence bit;
// with kHoldSwitch also HOLD and HOME.
inline constexpr std::uint32_t kHeldButtons = psp::kButtonCircle | psp::kButtonVolUp | psp::kButtonMs;
inline constexpr std::uint32_t kHoldButtons = psp::kButtonHold | psp::kButtonHome;

// ---- Result codes: the kernel's own (kernel/errors.h) ----
using namespace psp::err;

// ---- Priorities: the rows run at 0x20 ----
inline constexpr int kRowPriority = 0x20;
inline constexpr int kMoreUrgent = 0x10;
inline constexpr int kLessUrgent = 0x30;
inline constexpr int kStack = 0x800;

// ---- Checks ----
// Records the first failure of the row; false when the check failed.
bool check(std::uint32_t got, std::uint32_t want, int line);
bool check_range(std::uint32_t got, std::uint32_t low, std::uint32_t high, int line);

// ---- State the helper threads report into (cleared before every row) ----
inline constexpr int kMaxEvents = 16;
struct Probe {
    int events[kMaxEvents];
    int event_count;
    std::uint32_t delay_us;      // what delaying helpers wait
    std::uint32_t arglen;        // what record_arguments saw
    const std::uint8_t* argp;
    SceUID own_id;
    std::uint32_t stack_words[2];  // the lowest two words of its stack
    std::uint32_t argument_bytes[2];
    SceUID target;      // a thread a helper acts on
    SceUID descriptor;  // what a helper's open gave
};
extern Probe g_probe;
void clear_probe();
void note(int event);
// Whether the events so far are exactly `expected`.
bool events_are(const int* expected, int count);

// ---- What a row made (cleared before every row) ----
// The calibration module gives it back after each row, whichever check the
// row stopped at: it lets the helpers waiting long end (g_release_helpers),
// resumes and waits for the threads, deletes them, frees the blocks, closes
// the descriptors still open and removes the names a row made outside the
// rows' usual files. The other drivers switch the console off.
inline constexpr int kMaxMade = 32;
struct Made {
    SceUID threads[kMaxMade];
    int thread_count;
    SceUID blocks[kMaxMade];
    int block_count;
    SceUID files[kMaxMade];    // open file descriptors
    int file_count;
    SceUID folders[kMaxMade];  // open folder descriptors
    int folder_count;
    const char* names[kMaxMade];  // files a row created against its statement
    int name_count;
};
extern Made g_made;
extern volatile bool g_release_helpers;
// Notes a thread, block or descriptor the row made (a negative result is no
// object) and gives back `id`.
SceUID made_thread(SceUID id);
SceUID made_block(SceUID id);
SceUID opened_file(SceUID fd);
SceUID opened_folder(SceUID dir);
// Notes a file a call made that the row expected to be refused.
void made_name(const char* path);
// The row freed the block, or deleted the thread, itself: the driver must not
// free or delete it again.
void forget_block(SceUID id);
void forget_thread(SceUID id);
// sceIoClose and sceIoDclose for the rows: a descriptor either call closed is
// forgotten, so the driver never closes an id the kernel may have given again.
int close_file(SceUID fd);
int close_folder(SceUID dir);

// ---- Bounded waits ----
// How long a row waits for a helper that has only a short delay left: far
// beyond any row's own time, so a wait that times out is the kernel's answer.
inline constexpr std::uint32_t kHelperWaitUs = 1'000'000;

// ---- Helper thread entries ----
int returns_five(SceSize, void*);
int notes_one(SceSize, void*);
int notes_two(SceSize, void*);
int delays_then_returns_five(SceSize, void*);  // delays g_probe.delay_us, notes 1
// Waits far longer than any row, in delays of kLongDelayUs, until the driver
// releases the row's helpers.
int delays_long(SceSize, void*);
inline constexpr std::uint32_t kLongDelayUs = 100'000;
int record_arguments(SceSize, void*);          // for a kStack-byte stack

// ---- Shortcuts ----
SceUID make_thread(SceKernelThreadEntry entry, int priority);
SceUID start_thread(SceKernelThreadEntry entry, int priority);
// The system time in microseconds, as the controller stamps its records.
std::uint32_t now_us();
// The ids of the threads of a list kind; their number, or the kernel's result when negative.
int list_ids(int kind, SceUID* ids, int capacity);
bool listed(SceUID id, const SceUID* ids, int count);

}  // namespace conformance

#define ROW_EXPECT(got, want)                                                         \
    do {                                                                              \
        if (!::conformance::check(static_cast<std::uint32_t>(got),                    \
                                  static_cast<std::uint32_t>(want), __LINE__)) {      \
            return;                                                                   \
        }                                                                             \
    } while (0)
#define ROW_EXPECT_TRUE(condition) ROW_EXPECT((condition) ? 1u : 0u, 1u)
#define ROW_EXPECT_RANGE(got, low, high)                                               \
    do {                                                                               \
        if (!::conformance::check_range(static_cast<std::uint32_t>(got), (low), (high), \
                                        __LINE__)) {                                   \
            return;                                                                    \
        }                                                                              \
    } while (0)

namespace conformance {

// One file's rows.
struct RowTable {
    const Row* rows;
    int count;
    const char* file;
};
extern const RowTable kThreadRows;
extern const RowTable kMemoryRows;
extern const RowTable kIoRows;
extern const RowTable kDeviceRows;

}  // namespace conformance
