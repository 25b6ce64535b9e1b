// The processor's clock and the cost of a memory access, from loops whose
// instructions are fixed in assembly (the compiler can neither add to nor
// take from them; calibration/zelkcal.dis shows them as written).
//
// Every instruction is taken to cost one cycle, as on the simulated console:
// the clock is instructions over time, and an access costs what a loop with
// the access takes beyond the same loop without it. Each loop is timed three
// times and the shortest run counts, so an interrupt that lands in one run
// does not.
#include "calibration/calibration.h"
#include "kernel/uncached.h"

namespace calibration {
namespace {

constexpr int kRuns = 3;
constexpr std::uint32_t kClockIterations = 200'000;
constexpr std::uint32_t kClockInstructions = 11;  // per iteration of spin()
constexpr std::uint32_t kAccessIterations = 50'000;
constexpr std::uint32_t kAccessesPerIteration = 8;
// The last 16 bytes of the first 2 MiB of video memory, through its uncached
// view: only read. A store, even of the value just loaded, would undo a write
// the graphics engine or another thread made between the load and the store.
constexpr std::uintptr_t kVideoWords = 0x0400'0000 + 0x0020'0000 - 16;

// 8 no-ops, the count, the branch and its delay slot: 11 instructions.
void spin(std::uint32_t iterations) {
    asm volatile(
        ".set push\n.set noreorder\n"
        "1:\n"
        "nop\nnop\nnop\nnop\nnop\nnop\nnop\nnop\n"
        "addiu %0, %0, -1\n"
        "bnez %0, 1b\n"
        "nop\n"
        ".set pop\n"
        : "+r"(iterations)
        :
        : "memory");
}

// Eight loads of four words (twice each), then the count, the branch and its
// delay slot. Nothing is stored.
void touch(const volatile std::uint32_t* words, std::uint32_t iterations) {
    asm volatile(
        ".set push\n.set noreorder\n"
        "1:\n"
        "lw $12, 0(%1)\nlw $13, 4(%1)\nlw $14, 8(%1)\nlw $15, 12(%1)\n"
        "lw $12, 0(%1)\nlw $13, 4(%1)\nlw $14, 8(%1)\nlw $15, 12(%1)\n"
        "addiu %0, %0, -1\n"
        "bnez %0, 1b\n"
        "nop\n"
        ".set pop\n"
        : "+r"(iterations)
        : "r"(words)
        : "$12", "$13", "$14", "$15", "memory");
}

// The same loop without the accesses.
void bare(std::uint32_t iterations) {
    asm volatile(
        ".set push\n.set noreorder\n"
        "1:\n"
        "addiu %0, %0, -1\n"
        "bnez %0, 1b\n"
        "nop\n"
        ".set pop\n"
        : "+r"(iterations)
        :
        : "memory");
}

// The shortest of kRuns runs of `loop`, in microseconds.
template <typename Loop>
std::uint32_t shortest(Loop loop) {
    std::uint32_t best = 0xFFFF'FFFF;
    for (int run = 0; run < kRuns; ++run) {
        const std::uint32_t start = now_us();
        loop();
        const std::uint32_t took = now_us() - start;
        best = took < best ? took : best;
    }
    return best;
}

// Tenths of a cycle per access, from the extra time of `accesses` accesses.
std::uint32_t tenths_per_access(std::uint32_t with, std::uint32_t without, std::uint32_t mhz_tenths,
                                std::uint32_t accesses) {
    const std::uint32_t extra = with > without ? with - without : 0;
    return (extra * mhz_tenths + accesses / 2) / accesses;
}

}  // namespace

void run_costs() {
    const std::uint32_t clock_us = shortest([] { spin(kClockIterations); });
    if (clock_us == 0) {
        record_step_failed("clock_mhz", 0);
        return;
    }
    const std::uint32_t mhz_tenths = (kClockIterations * kClockInstructions * 10 + clock_us / 2) / clock_us;
    record_cost("clock_mhz", mhz_tenths);

    const auto* cached = reinterpret_cast<const volatile std::uint32_t*>(g_row_bytes);
    const auto* video =
        static_cast<const volatile std::uint32_t*>(psp::uncached_view(reinterpret_cast<void*>(kVideoWords)));
    const std::uint32_t accesses = kAccessIterations * kAccessesPerIteration;
    const std::uint32_t bare_us = shortest([] { bare(kAccessIterations); });
    const std::uint32_t cached_us = shortest([cached] { touch(cached, kAccessIterations); });
    const std::uint32_t video_us = shortest([video] { touch(video, kAccessIterations); });
    record_cost("cached_access_cycles", tenths_per_access(cached_us, bare_us, mhz_tenths, accesses));
    record_cost("uncached_video_access_cycles", tenths_per_access(video_us, cached_us, mhz_tenths, accesses));
}

}  // namespace calibration
