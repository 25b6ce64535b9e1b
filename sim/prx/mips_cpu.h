// An emulated MIPS processor (Unicorn) running one simulated thread's code.
//
// Principle of operation: every simulated thread that runs module code has
// its own processor, on its own host thread, over the same memory: the host
// buffers of sim::Memory are mapped into the engine at the console's
// addresses (the kernel partition and video memory with its mirrors, in the
// segment views Memory::host accepts; the engine folds the kernel segments
// 0x8... and 0xA... onto the physical addresses itself). The scheduler thus
// serves native and emulated threads alike, and only one processor runs at a
// time because only one simulated thread does.
//
// Kernel functions live on a page of their own, one 8-byte entry each,
// holding a "syscall" whose code is the function's index. A linked import
// stub jumps there ("j entry", as the firmware links kernel-to-kernel calls);
// the trap is caught, the function served on the host with the caller's
// argument registers, $v0 written and execution resumed at $ra. The page's
// last entry is where a thread's code returns to: the run ends there with
// $v0 as the result. A trap anywhere else (an unlinked stub, a "break" of a
// division by zero), an access to unmapped memory, or an access just below
// the thread's stack stops the run with a ModuleFault that says what
// happened, where.
//
// Internal design: Unicorn calls the hooks from C frames, which no C++
// exception may cross; so every hook catches everything, keeps it, stops the
// engine, and run() rethrows it once the engine has returned. That is how the
// scheduler's unwinding of a thread blocked inside a kernel call (when the
// console is switched off) passes through the emulator. Hooks are all added
// before the first instruction runs. Measured with this Unicorn (2.0.1): a
// code hook, even over a narrow range, slows every instruction several-fold,
// and a syscall costs about a third of a microsecond, so kernel calls use the
// trap rather than a code hook; the instruction counter (a code hook over the
// module's image) is only added when asked for. The work of a thread for the
// cost model is counted more cheaply: a block hook adds a translated block's
// instructions when the block starts (a branch-likely's annulled delay slot
// included, which takes its cycle on the processor too), and memory hooks
// over the uncached views of video memory count the accesses there. Memory
// hooks over the kernel partition's views look each access up in the
// partition's map of owned bytes (Memory::owned), a few comparisons.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "sim/memory.h"
#include "sim/prx/kernel_exports.h"

struct uc_struct;

namespace sim::prx {

// The page of kernel function entries (kernel segment; physical 0x0BFFF000,
// outside the modelled partition and video memory).
inline constexpr std::uint32_t kFunctionPage = 0x8BFF'F000;
inline constexpr std::uint32_t kFunctionPageBytes = 0x1000;
inline constexpr std::uint32_t kFunctionEntryBytes = 8;
// Where a thread's code returns to when it ends: the page's last entry.
inline constexpr std::uint32_t kThreadExit = kFunctionPage + kFunctionPageBytes - kFunctionEntryBytes;

// The page's contents: entry i traps with code i.
void fill_function_page(std::span<std::uint8_t> page);

// A range of console addresses no access may touch (below a stack).
struct Guard {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::string report;  // what an access there means, e.g. the thread's stack overflowed
};

// A thread's work since it was last charged, for the cost model.
struct CpuWork {
    std::uint64_t instructions = 0;
    std::uint64_t video_loads = 0;   // through an uncached view of video memory
    std::uint64_t video_stores = 0;
};

struct CpuHooks {
    // Serves kernel function `index` for a caller: the value for $v0.
    std::function<std::uint32_t(std::size_t index, const CallerState& caller)> service;
    // Describes a trap outside the function page: where, the instruction there, the exception number.
    std::function<std::string(std::uint32_t pc, std::uint32_t instruction, std::uint32_t exception)> trap;
    std::optional<Guard> guard;
    // When set, told of every access to the kernel partition, in any of its
    // views, that touches bytes no block owns (Memory::owned: free memory,
    // a freed block, a block's guard): its address and size, whether it is a
    // write, and the pc. The access then goes ahead, as on the console.
    std::function<void(std::uint32_t address, std::uint32_t size, bool write, std::uint32_t pc)> unowned_access;
    // When set, told of every store into a live block that can be told to be
    // stray here: made through a pointer into another live block less than a
    // granule away (a word below a block, or just past its end, into a
    // neighbour; pointers made by `lui` and $gp-relative stores are not
    // pointers into a block), or into a block for which `foreign_block` says
    // true. `why` says which. The store then goes ahead, as on the console.
    std::function<void(std::uint32_t address, std::uint32_t size, std::uint32_t pc, const std::string& why)>
        stray_store;
    std::function<bool(const MemoryBlock& block)> foreign_block;
    // When set, counts every instruction executed in [counted_begin, counted_end).
    std::atomic<std::uint64_t>* counter = nullptr;
    std::uint32_t counted_begin = 0;
    std::uint32_t counted_end = 0;
    // When set, counts the stores into video memory through a cached view
    // (0x04... or 0x84...): on the console those stay in the data cache
    // instead of reaching what the display scans.
    std::atomic<std::uint64_t>* cached_video_stores = nullptr;
    // When set, receives the thread's work (see CpuWork); it is the caller's
    // to read and reset, on the processor's own thread.
    CpuWork* work = nullptr;
    // When set (with `work`), called at the start of a block once the work
    // gathered reaches `slice_cycles` (video accesses counted at
    // `video_access_cycles`); it may block the thread, or throw to stop it.
    std::function<void()> slice;
    std::uint64_t slice_cycles = 0;
    std::uint64_t video_access_cycles = 0;
};

// The cached views of video memory (8 MiB with its mirrors each).
inline constexpr std::uint32_t kCachedVideoViews[] = {0x0400'0000, 0x8400'0000};
// The uncached views of video memory (user and kernel segment).
inline constexpr std::uint32_t kUncachedVideoViews[] = {0x4400'0000, 0xA400'0000};
inline constexpr std::uint32_t kVideoViewBytes = 0x0080'0000;

class MipsCpu {
public:
    // Maps `memory` and the function page (`page`, kFunctionPageBytes, which
    // must outlive the processor). Throws std::runtime_error if the engine cannot be made.
    MipsCpu(Memory& memory, std::span<std::uint8_t> page, CpuHooks hooks);
    ~MipsCpu();
    MipsCpu(const MipsCpu&) = delete;
    MipsCpu& operator=(const MipsCpu&) = delete;

    // Runs from `pc` with the argument registers, $sp and $gp of `start`,
    // $ra = kThreadExit, until the code returns there. Returns $v0. Throws
    // ModuleFault when the code stops the processor, or what a kernel
    // function threw.
    std::uint32_t run(std::uint32_t pc, const CallerState& start);

private:
    friend struct CpuCallbacks;  // Unicorn's hook functions (mips_cpu.cpp)

    void interrupt(std::uint32_t exception);
    void stop_with(std::exception_ptr problem);
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);
    CallerState caller_state() const;
    void map(std::uint32_t address, std::uint32_t size, std::uint8_t* host, std::uint32_t permissions);
    // The stray_store check of a store of `size` bytes at `address` (partition offset `offset`).
    void check_store(std::uint32_t address, std::uint32_t offset, std::uint32_t size);
    // The pointer a store at `address` was made through, and its offset, if
    // the code from `pc` on tells.
    std::optional<std::pair<std::uint32_t, std::int32_t>> store_pointer(std::uint32_t pc, std::uint32_t address) const;

    Memory& memory_;
    CpuHooks hooks_;
    uc_struct* engine_ = nullptr;
    std::exception_ptr problem_;
    bool returned_ = false;
    std::int32_t last_block_checked_ = 0;  // the last block foreign_block was asked about
    bool last_block_foreign_ = false;
};

}  // namespace sim::prx
