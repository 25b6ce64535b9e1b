// A console module file loaded into the simulated console and run on
// emulated processors: the console's loader and the module's threads.
//
// Principle of operation: loading places the module in the kernel partition
// and links it (prx_loader.h). From then on every thread that runs module
// code — the start thread, the threads the module creates, and the firmware
// thread that calls its stop routine — is an ordinary simulated thread whose
// body runs an emulated processor (mips_cpu.h) over the console's memory, on
// that thread's own stack: $sp starts below the firmware's reserved area at
// the top of the stack (and below the argument block copied there), $a0/$a1
// carry the argument length and address, $gp the creator's value (the module
// record's for the start thread) and $ra the kernel's thread exit.
//
// Cost model (ConsoleSettings::cpu): a thread's instructions and uncached
// video-memory accesses are counted as it runs and charged to the virtual
// clock (Scheduler::compute) at its next kernel call, before the call is
// served, and when its code returns. Cycles short of a whole microsecond are
// carried to the thread's next charge, so nothing is lost to rounding.
//
// A module that stops its processor (an unlinked import, an access to
// unmapped memory or below its stack, a trap) halts that thread for good, as
// a crash would; the report, naming the thread and the address, goes to the
// standard error and to faults(). The other threads go on.
// An access to kernel memory no block owns (free, freed, a block's guard) is
// recorded with the thread, the address and the pc (Memory::note_access) and
// goes ahead, as it would on the console; so is a store the processor can
// tell is stray (Memory::note_stray_store): one through a pointer into
// another block, or into a block of a thread that never ran the module's code.
//
// Stack use: the scheduler fills a fresh stack with 0xFF, so when a run of
// module code ends the lowest byte that is no longer 0xFF marks the deepest
// the stack was used (a word the code wrote as 0xFFFFFFFF at the very bottom
// would be missed; nothing here stores such words on the stack). The depth is
// counted from the top of the stack, the reserved area and argument copy
// included, so it compares directly with the size the thread was created with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/hosted_module.h"
#include "sim/prx/kernel_exports.h"
#include "sim/prx/mips_cpu.h"
#include "sim/prx/module_symbols.h"
#include "sim/prx/prx_file.h"
#include "sim/prx/prx_loader.h"
#include "sim/threads.h"

namespace sim {
class Console;
}

namespace sim::prx {

struct StackUse {
    std::int32_t thread = 0;
    std::string name;
    std::uint32_t size = 0;     // bytes the stack was created with
    std::uint32_t deepest = 0;  // bytes below its top that were ever written
};

class EmulatedModule final : public HostedModule {
public:
    // Loads and links the module file `bytes`, as parse_prx read them into
    // `file` (throws LoadRefused). `symbols` name addresses relative to the
    // image, for tests that reach into the module; they may be empty, and the
    // console needs none.
    EmulatedModule(Console& console, const PrxFile& file, std::span<const std::uint8_t> bytes, SymbolMap symbols);
    ~EmulatedModule() override;
    EmulatedModule(const EmulatedModule&) = delete;
    EmulatedModule& operator=(const EmulatedModule&) = delete;

    const LoadedModule& loaded() const { return module_; }

    // The start routine at the module record's entry with the record's $gp,
    // on the thread its start parameters ask for, if any.
    ThreadBody start_body() override { return thread_body(module_.start, module_.gp); }
    std::optional<StartThreadShape> start_thread_shape() const override;
    // The module_stop export; empty when the module exports none.
    std::function<int()> stop_routine() override;
    // Host pointer to a symbol's bytes in the loaded image, or null.
    void* symbol(const char* name) const override;
    // The module's code runs only on the emulated processor: refused.
    void* native_function(const char* name) const override;
    // Console address of a symbol of the module, if the symbols name it.
    std::optional<std::uint32_t> address(const char* name) const override;
    std::uint32_t call(const char* name, std::span<const std::uint32_t> args) override;

    // The body of a thread whose code starts at `entry` with `gp`.
    ThreadBody thread_body(std::uint32_t entry, std::uint32_t gp);
    // Calls the module's code at `address` on the calling simulated thread,
    // with up to eight argument words, and returns its $v0. If the code
    // faults, the calling thread halts here for good.
    std::uint32_t call_at(std::uint32_t address, std::span<const std::uint32_t> args);

    // Reports of the threads whose code stopped the processor.
    std::vector<std::string> faults() const override;
    // The deepest stack use seen for each thread that ran module code.
    std::vector<StackUse> stack_uses() const;

    // Counts the instructions of the module's image that processors execute;
    // affects processors made after the call (threads that start running
    // module code afterwards).
    void count_instructions(bool enabled) { counting_.store(enabled); }
    std::uint64_t instructions() const { return instructions_.load(); }
    // Counts the module's stores into video memory through a cached view
    // (see CpuHooks); affects processors made after the call.
    void count_cached_video_stores(bool enabled) { watching_video_.store(enabled); }
    std::uint64_t cached_video_stores() const { return cached_video_stores_.load(); }
    // Everything the cost model has charged so far, over all threads.
    std::uint64_t charged_instructions() const { return charged_instructions_.load(); }
    std::uint64_t charged_video_loads() const { return charged_video_loads_.load(); }
    std::uint64_t charged_video_stores() const { return charged_video_stores_.load(); }

private:
    // `argument_block`: the thread's copy of its arguments on its own stack, if any.
    std::uint32_t run(std::uint32_t pc, const CallerState& start, std::optional<std::uint32_t> argument_block);
    std::uint32_t serve_call(std::size_t index, const CallerState& caller);
    // Charges `work` (and the cycles carried from earlier) to the calling thread.
    void charge(CpuWork& work, std::uint64_t& carried_cycles);
    std::string describe_trap(std::uint32_t pc, std::uint32_t instruction, std::uint32_t exception) const;
    void note_stack_use(const ThreadInfo& thread);
    [[noreturn]] void halt(const ThreadInfo& thread, const std::string& report);

    Console& console_;
    LoadedModule module_;
    SymbolMap symbols_;
    std::array<std::uint8_t, 0x1000> function_page_{};
    std::atomic<bool> counting_{false};
    std::atomic<std::uint64_t> instructions_{0};
    std::atomic<bool> watching_video_{false};
    std::atomic<std::uint64_t> cached_video_stores_{0};
    std::atomic<std::uint64_t> charged_instructions_{0};
    std::atomic<std::uint64_t> charged_video_loads_{0};
    std::atomic<std::uint64_t> charged_video_stores_{0};

    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
    std::vector<std::int32_t> module_threads_;  // every thread that has run the module's code
    std::vector<StackUse> stack_uses_;
};

}  // namespace sim::prx
