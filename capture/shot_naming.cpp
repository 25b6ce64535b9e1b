// The series is learnt while no capture waits: the worker probes the first
// free number once for a folder (at start-up, and at the first capture that
// finds another folder in the settings), keeps it, and probes on from it
// after each capture: past the picture just written, or not when its file
// was removed (a full card), and past names taken meanwhile. So the press
// costs no card call to find the name however many pictures the folder
// holds; a number freed below the kept one is not used again until the next
// start.
//
// A name counts as free only when the card answers its read-only open with
// "no such file". An open that succeeds means taken; any other failure (an
// I/O error, a card pulled or busy) says nothing about the name, so the
// learning stops there without a name and the number stays: no capture is
// taken, and the next cycle asks again, one probe per cycle, rather than step
// over names it knows nothing of (which would walk the whole series on a card
// that fails every call).
//
// The writer probes each name once more just before it creates it, and
// creates only a name that answered "no such file" then; the create asks
// for an exclusive file as well. Neither alone is trusted: the card's answer
// to an exclusive create of an existing name differs between consoles and
// emulators (some open the file as a plain open would), and a name may be
// taken between the worker's probe and the press. A taken name is stepped
// over, at most a few times, so the frozen time does not grow with names
// taken behind the plugin's back; an unknown answer or a failed create ends
// the capture with no picture, the number staying for the worker.
//
// The kernel's formatter writes without a bound, so the numbers whose names
// fit are worked out once per folder, and a name that would not fit the path
// buffer with its terminating zero is never composed, probed or written: a
// shortened name would be a different path.
#include "capture/shot_naming.h"

#include <cstdint>

#include "capture/bmp_writer.h"
#include "kernel/kernel.h"
#include "contract/plugin_facts.h"
#include "kernel/sysclib.h"

extern "C" {
char g_shot_path[zelk_plugin::kShotPathBytes];
}

namespace {

// How many names the writer tries before the capture ends without a picture.
constexpr int kCreateTries = 4;

// The series kept, in one record: the worker and the writer use it in turn,
// never at once (the worker learns only while no writer runs).
struct Series {
    char folder[zelk_plugin::kSaveDirBytes];
    std::int32_t next;    // the next number to use
    std::int32_t probed;  // whether `next` was probed free since it last changed
    // The first number whose name does not fit the path buffer: a number has
    // at least three digits, and ten digits are never reached (the card's
    // folders hold far fewer files).
    std::int32_t limit;
};

Series g_series;

// Whether the kept number's name fits the path buffer; composes it there if so.
[[gnu::noinline]] bool compose_next() {
    if (g_series.next >= g_series.limit) {
        return false;
    }
    sprintf(g_shot_path, "%s/frmbuf%03d.bmp", g_series.folder, g_series.next);
    return true;
}

// What the card says of the name in g_shot_path: kFree only for "no such
// file", kTaken when it opens for reading, else the card's failure (negative).
constexpr int kFree = 0;
constexpr int kTaken = 1;
[[gnu::noinline]] int probe() {
    const SceUID fd = sceIoOpen(g_shot_path, psp::kIoRdOnly, 0644);
    if (fd < 0) {
        return fd == psp::err::kFileNotFound ? kFree : fd;
    }
    sceIoClose(fd);
    return kTaken;
}

}  // namespace

extern "C" int learn_shot_series(const char* folder) {
    bool changed = false;
    std::uint32_t length = 0;
    for (; length + 1 < sizeof g_series.folder; ++length) {
        const char c = folder[length];
        changed = changed || c != g_series.folder[length];
        g_series.folder[length] = c;
        if (c == '\0') {
            break;
        }
    }
    if (changed) {
        // Another folder: its series is probed from 0. Room for the number's digits (a
        // folder too long for the buffer leaves none: its copy was cut short).
        const std::uint32_t room = zelk_plugin::kShotPathBytes - 1 - zelk_plugin::kShotNameOverhead;
        g_series.limit = 0;
        if (length + zelk_plugin::kShotNameMinDigits <= room) {
            g_series.limit = 1000;
            for (std::uint32_t digits = length + zelk_plugin::kShotNameMinDigits; digits < room && digits < length + 9;
                 ++digits) {
                g_series.limit *= 10;
            }
        }
        g_series.next = 0;
        g_series.probed = 0;
    }
    if (g_series.probed != 0) {
        return 1;
    }
    while (compose_next()) {
        const int found = probe();
        if (found != kTaken) {
            g_series.probed = found == kFree ? 1 : 0;
            return g_series.probed;
        }
        ++g_series.next;
    }
    return 0;
}

extern "C" SceUID create_next_shot(void) {
    g_series.probed = 0;
    for (int tries = 0; tries < kCreateTries && compose_next(); ++tries) {
        const int found = probe();
        if (found == kFree) {
            return sceIoOpen(g_shot_path, psp::kIoWrOnly | psp::kIoCreat | psp::kIoExcl, 0777);
        }
        if (found != kTaken) {
            return found;
        }
        ++g_series.next;
    }
    return psp::err::kFileExists;
}

extern "C" void save_screenshot(const char* folder) {
    if (learn_shot_series(folder) != 0) {
        write_next_shot();
    }
}
