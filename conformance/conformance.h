// The kernel's recorded answers as a table of rows, run against the simulated
// console from both builds.
//
// Principle of operation: each row states one thing the console's kernel is
// known (or assumed) to do, and checks it by calling the kernel functions of
// kernel/kernel.h exactly as the plugin calls them. The rows are freestanding
// code: the desktop test links them and calls them on a simulated thread; the
// probe module (the same sources built with the console toolchain) runs them
// on the emulated CPU, and the test reads the outcome back from the module's
// memory. One list of rows, two drivers.
//
// Internal design: a row returns at its first failing check and leaves the
// line, the value seen and the value wanted in conformance_failure. Whatever
// a row needs on the card, the screen or the controller is set up by the host
// before it runs (see Setup); helper threads share the small probe state of
// probe.h. A row whose basis is Emulator or Unverified checks the simulator's
// stated choice, not an established fact.
#pragma once

#include <cstdint>

namespace conformance {

// How the statement is known.
enum class Basis : int {
    Hardware,    // measured on the console
    Firmware,    // read in the reconstructed firmware
    Emulator,    // only emulators say so: the simulator follows them
    Unverified,  // not established: the row checks the simulator's choice
};

// What the host prepares before a row runs (bits). Every row finds the card
// described in probe.h and the game's frame buffer on level 0.
inline constexpr unsigned kCardPulled = 1u << 0;  // no card in the slot
inline constexpr unsigned kCardFull = 1u << 1;    // the card takes no more bytes
inline constexpr unsigned kHoldSwitch = 1u << 2;  // the HOLD switch is on
// The row compares console addresses, which the desktop build does not use:
// it runs only on the emulated CPU.
inline constexpr unsigned kConsoleAddressesOnly = 1u << 3;
// The first sceIoRead stalls inside the card's driver for kCardStallUs.
inline constexpr unsigned kCardStall = 1u << 4;
inline constexpr std::uint32_t kCardStallUs = 20'000;
// The row needs the game's frame buffer of probe.h on level 0, or the buttons
// of probe.h held: the tests always arrange both; on a console only the host
// could, and the calibration module skips such rows.
inline constexpr unsigned kPreparedScreen = 1u << 5;
inline constexpr unsigned kPreparedButtons = 1u << 6;
// What the row states needs a wait without a time-out (for a thread of its
// own that ends after a short delay): the calibration module, whose every
// wait is bounded, skips it.
inline constexpr unsigned kWaitsWithoutTimeOut = 1u << 7;

// Why a row is safe for a kernel caller on an owner's console, or why it is
// not: the calibration module records an unsafe row `skipped unsafe` there
// (the desktop test and the probe module run every row). A kernel caller
// skips the checks the kernel makes of a user caller's buffers and pointers,
// so a refusal seen from user mode may be a write through a bad pointer for
// the module.
enum class KernelCaller : int {
    // Every id, size, pointer and name is valid: the row's own objects,
    // buffers, NUL-terminated names and card folder.
    ValidArguments,
    // Bad ids, descriptors and kinds are looked up in the kernel's own tables,
    // never used as addresses; sizes and pointers are valid.
    CheckedByLookup,
    // The refusal is on the kernel caller's own path in the firmware read.
    KernelPathRead,
    // Unsafe: the expected answer is established only for user-mode callers.
    UserCallerOnly,
    // Unsafe: hands the kernel an impossible size, pointer or length.
    ImpossibleArgument,
};

constexpr bool safe_for_a_kernel_caller(KernelCaller why) {
    return why != KernelCaller::UserCallerOnly && why != KernelCaller::ImpossibleArgument;
}

struct Row {
    const char* service;    // the kernel function the row is about
    const char* statement;  // what the console does, as a sentence
    Basis basis;
    unsigned setup;
    void (*run)();
    KernelCaller kernel_caller;
};

// The first failing check of the last row run; line 0 when every check held.
struct Failure {
    std::int32_t line;
    std::uint32_t got;
    std::uint32_t want;
};

}  // namespace conformance

extern "C" {
// Number of rows, and row `index` (null when there is none).
int conformance_row_count();
const conformance::Row* conformance_row(int index);
// The source file that holds row `index`, for reports.
const char* conformance_row_file(int index);
// The fingerprint of the row list: FNV-1a (32 bits) over every row's service
// and statement, each followed by a NUL, in the order of the list. A record
// names the list it was made with by it.
std::uint32_t conformance_fingerprint();
// Runs row `index` on the calling thread; returns the line of its first
// failing check, 0 when all held.
int conformance_run(int index);
extern conformance::Failure conformance_failure;
}
