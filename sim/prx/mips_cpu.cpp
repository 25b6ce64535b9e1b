/*
 * Runs module code on a Unicorn MIPS32 little-endian engine that works directly on the console's
 * host memory. The constructor maps the kernel partition into each user view, repeats video memory
 * across its window, and maps the kernel function page, whose entries are syscall stubs. It then
 * installs the hooks the CpuHooks ask for. run() sets the caller's registers and starts execution.
 * A syscall from the function page is sent to hooks_.service by entry index and returns to $ra;
 * the one at kThreadExit ends the run. A callback never throws into the engine: it keeps its
 * exception in problem_ through stop_with, and run() rethrows it once the engine has stopped.
 */
#include "sim/prx/mips_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "kernel/uncached.h"
#include "sim/prx/prx_file.h"

namespace sim::prx {

namespace {

// Exception numbers of the emulated processor.
constexpr std::uint32_t kSyscallException = 17;

using psp::kSegmentMask;
// The user-segment views Memory::host accepts besides the kernel segments
// (which the engine folds onto physical addresses by itself).
constexpr std::uint32_t kUserViews[] = {0x0000'0000, 0x2000'0000, 0x4000'0000, 0x6000'0000};
// Every view of the partition the module may use: the user views and the kernel segments.
constexpr std::uint32_t kPartitionViews[] = {0x0000'0000, 0x2000'0000, 0x4000'0000, 0x6000'0000, 0x8000'0000, 0xA000'0000};
// The VRAM mapping loop maps vram_bytes() again and again until this window is covered, so a
// window twice vram_bytes() holds two mappings of the same host buffer in each view.
constexpr std::uint32_t kVramWindow = 0x0080'0000;  // video memory repeats over 8 MiB
// map() refuses any address or size that is not a multiple of this value.
constexpr std::uint32_t kEnginePage = 0x1000;

// In the order of CallerState::args, so ServiceCall::word(i) for i below 8 is register i of this
// list.
constexpr int kArgumentRegisters[] = {UC_MIPS_REG_A0, UC_MIPS_REG_A1, UC_MIPS_REG_A2, UC_MIPS_REG_A3,
                                      UC_MIPS_REG_T0, UC_MIPS_REG_T1, UC_MIPS_REG_T2, UC_MIPS_REG_T3};

// Folds the unmapped, protected and plain variants of a memory access into one word for fault
// messages; any other type gives "access".
std::string access_name(uc_mem_type type) {
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
    case UC_MEM_READ:
        return "read";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
    case UC_MEM_WRITE:
        return "write";
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH:
        return "instruction fetch";
    default:
        return "access";
    }
}

}  // namespace

// Static trampolines for the engine's C callbacks: `self` is the MipsCpu given as user data when
// each hook is added.
struct CpuCallbacks {
    static void interrupt(uc_engine*, std::uint32_t exception, void* self) {
        static_cast<MipsCpu*>(self)->interrupt(exception);
    }

    // Returning false leaves the access unhandled, so the engine stops with an error. The fault is
    // stored first, so run() reports it rather than the engine's status.
    static bool invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
        auto* cpu = static_cast<MipsCpu*>(self);
        cpu->stop_with(std::make_exception_ptr(ModuleFault("invalid " + access_name(type) + " of " +
                                                           std::to_string(size) + " bytes at " + hex(address) +
                                                           " (pc " + hex(cpu->reg(UC_MIPS_REG_PC)) + ")")));
        return false;
    }

    // Fires on every read or write inside the guard range; the range's report becomes the prefix
    // of the fault message.
    static void guard(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
        auto* cpu = static_cast<MipsCpu*>(self);
        cpu->stop_with(std::make_exception_ptr(ModuleFault(cpu->hooks_.guard->report + ": " + access_name(type) +
                                                           " of " + std::to_string(size) + " bytes at " +
                                                           hex(address) + " (pc " + hex(cpu->reg(UC_MIPS_REG_PC)) +
                                                           ")")));
    }

    static void partition_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                 void* self) {
        auto* cpu = static_cast<MipsCpu*>(self);
        const auto at = static_cast<std::uint32_t>(address);
        // Both addresses are masked with kSegmentMask, so the offset is counted from the
        // partition's start whichever view the access came through.
        const std::uint32_t offset = (at & kSegmentMask) - (cpu->memory_.settings().kernel_partition_base & kSegmentMask);
        // The stray-store check runs only on writes and comes before the ownership check; if it
        // throws, the run stops and no unowned-access report is made.
        if (type == UC_MEM_WRITE && cpu->hooks_.stray_store) {
            try {
                cpu->check_store(at, offset, static_cast<std::uint32_t>(size));
            } catch (...) {
                cpu->stop_with(std::current_exception());
                return;
            }
        }
        if (cpu->memory_.owned(offset, static_cast<std::uint32_t>(size))) {
            return;
        }
        // The unowned_access hook can throw to stop the module; the exception is kept for run()
        // instead of crossing the engine.
        try {
            cpu->hooks_.unowned_access(at, static_cast<std::uint32_t>(size), type == UC_MEM_WRITE,
                                       cpu->reg(UC_MIPS_REG_PC));
        } catch (...) {
            cpu->stop_with(std::current_exception());
        }
    }

    // Only tallies stores made through a cached video view, so a relaxed increment is enough.
    static void cached_video_store(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* self) {
        static_cast<MipsCpu*>(self)->hooks_.cached_video_stores->fetch_add(1, std::memory_order_relaxed);
    }

    // Runs at each translated block's start. The slice is due when instructions plus video
    // accesses times video_access_cycles reaches slice_cycles. For example, 1000 instructions and
    // 10 video accesses at 20 cycles each give 1200.
    static void block(uc_engine*, std::uint64_t, std::uint32_t size, void* self) {
        auto* cpu = static_cast<MipsCpu*>(self);
        CpuWork& work = *cpu->hooks_.work;
        if (cpu->hooks_.slice &&
            work.instructions + (work.video_loads + work.video_stores) * cpu->hooks_.video_access_cycles >=
                cpu->hooks_.slice_cycles) {
            try {
                cpu->hooks_.slice();
            } catch (...) {
                cpu->stop_with(std::current_exception());
                return;
            }
        }
        // Counted after the check, so the check sees only the work of earlier blocks; size is in
        // bytes and each instruction takes 4.
        work.instructions += size / 4;
    }

    // A read counts as a load; every other access type counts as a store.
    static void uncached_video(uc_engine*, uc_mem_type type, std::uint64_t, int, std::int64_t, void* self) {
        CpuWork& work = *static_cast<MipsCpu*>(self)->hooks_.work;
        ++(type == UC_MEM_READ ? work.video_loads : work.video_stores);
    }

    static void counted(uc_engine*, std::uint64_t, std::uint32_t, void* self) {
        static_cast<MipsCpu*>(self)->hooks_.counter->fetch_add(1, std::memory_order_relaxed);
    }
};

// Writes "syscall index; nop" at the start of each entry, little-endian, with the index in the
// syscall code field. For entry 3 the first word is (3 << 6) | 0x0C = 0xCC. A trailing space
// smaller than an entry is left untouched.
void fill_function_page(std::span<std::uint8_t> page) {
    for (std::size_t entry = 0; entry + kFunctionEntryBytes <= page.size(); entry += kFunctionEntryBytes) {
        const auto index = static_cast<std::uint32_t>(entry / kFunctionEntryBytes);
        const std::uint32_t words[2] = {(index << 6) | 0x0C, 0};  // syscall <index>; nop
        for (int w = 0; w < 2; ++w) {
            for (int b = 0; b < 4; ++b) {
                page[entry + 4 * static_cast<std::size_t>(w) + static_cast<std::size_t>(b)] =
                    static_cast<std::uint8_t>(words[w] >> (8 * b));
            }
        }
    }
}

MipsCpu::MipsCpu(Memory& memory, std::span<std::uint8_t> page, CpuHooks hooks)
    : memory_(memory), hooks_(std::move(hooks)) {
    // Memory is laid out before any of its host buffers is handed to the engine.
    memory.lay_out_as_console_image();
    if (page.size() != kFunctionPageBytes) {
        throw std::logic_error("the kernel function page has the wrong size");
    }
    const uc_err opened =
        uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &engine_);
    if (opened != UC_ERR_OK) {
        throw std::runtime_error(std::string("cannot start the emulated CPU: ") + uc_strerror(opened));
    }
    // If the constructor throws, the destructor does not run, so the engine is closed here before
    // the exception goes on.
    try {
        const std::uint32_t kernel = memory.settings().kernel_partition_base & kSegmentMask;
        const std::uint32_t kernel_bytes = memory.settings().kernel_partition_bytes;
        for (const std::uint32_t view : kUserViews) {
            map(view | kernel, kernel_bytes, memory.kernel_ram(), UC_PROT_ALL);
            for (std::uint32_t mirror = 0; mirror < kVramWindow; mirror += memory.vram_bytes()) {
                map(view | (kVramBase + mirror), memory.vram_bytes(), memory.vram(), UC_PROT_ALL);
            }
        }
        map(kFunctionPage & kSegmentMask, kFunctionPageBytes, page.data(), UC_PROT_READ | UC_PROT_EXEC);

        // The hook handles are not kept: each hook lives until uc_close. `added` is only a place
        // for the engine to write each handle.
        uc_hook added = 0;
        // A begin of 1 and an end of 0 make the hook cover every address.
        uc_err status = uc_hook_add(engine_, &added, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuCallbacks::interrupt),
                                    this, 1, 0);
        if (status == UC_ERR_OK) {
            status = uc_hook_add(engine_, &added, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&CpuCallbacks::invalid),
                                 this, 1, 0);
        }
        // The guard's end is exclusive, but the engine's hook range is inclusive, hence end - 1.
        if (status == UC_ERR_OK && hooks_.guard && hooks_.guard->begin < hooks_.guard->end) {
            status = uc_hook_add(engine_, &added, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                 reinterpret_cast<void*>(&CpuCallbacks::guard), this, hooks_.guard->begin,
                                 hooks_.guard->end - 1);
        }
        // One hook per view, kernel segments included, since hooks see the address the code used
        // and not the folded physical one.
        for (const std::uint32_t view : kPartitionViews) {
            if (status == UC_ERR_OK && hooks_.unowned_access) {
                status = uc_hook_add(engine_, &added, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                     reinterpret_cast<void*>(&CpuCallbacks::partition_access), this, view | kernel,
                                     (view | kernel) + kernel_bytes - 1);
            }
        }
        if (status == UC_ERR_OK && hooks_.counter != nullptr && hooks_.counted_begin < hooks_.counted_end) {
            status = uc_hook_add(engine_, &added, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuCallbacks::counted), this,
                                 hooks_.counted_begin, hooks_.counted_end - 1);
        }
        for (const std::uint32_t view : kCachedVideoViews) {
            if (status == UC_ERR_OK && hooks_.cached_video_stores != nullptr) {
                status = uc_hook_add(engine_, &added, UC_HOOK_MEM_WRITE,
                                     reinterpret_cast<void*>(&CpuCallbacks::cached_video_store), this, view,
                                     view + kVideoViewBytes - 1);
            }
        }
        if (status == UC_ERR_OK && hooks_.work != nullptr) {
            status = uc_hook_add(engine_, &added, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CpuCallbacks::block), this,
                                 1, 0);
        }
        for (const std::uint32_t view : kUncachedVideoViews) {
            if (status == UC_ERR_OK && hooks_.work != nullptr) {
                status = uc_hook_add(engine_, &added, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                     reinterpret_cast<void*>(&CpuCallbacks::uncached_video), this, view,
                                     view + kVideoViewBytes - 1);
            }
        }
        // Each hook is added only while status is still OK, so the first failure skips the rest
        // and is reported once here.
        if (status != UC_ERR_OK) {
            throw std::runtime_error(std::string("cannot hook the emulated CPU: ") + uc_strerror(status));
        }
    } catch (...) {
        uc_close(engine_);
        throw;
    }
}

MipsCpu::~MipsCpu() { uc_close(engine_); }

// uc_mem_map_ptr makes the engine use the host buffer in place, so the buffer must outlive the
// engine. The engine needs page-aligned mappings, which the check before it enforces.
void MipsCpu::map(std::uint32_t address, std::uint32_t size, std::uint8_t* host, std::uint32_t permissions) {
    if (address % kEnginePage != 0 || size % kEnginePage != 0) {
        throw std::runtime_error("memory at " + hex(address) + " is not page-aligned for the emulated CPU");
    }
    const uc_err status = uc_mem_map_ptr(engine_, address, size, permissions, host);
    if (status != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + hex(address) + " into the emulated CPU: " + uc_strerror(status));
    }
}

// The engine reports the pc of a translated block's start in a memory hook,
// not the store's own: the store is the first one from there on whose base
// register and offset give the address stored to (the registers are those of
// the moment of the store).
std::optional<std::pair<std::uint32_t, std::int32_t>> MipsCpu::store_pointer(std::uint32_t pc,
                                                                               std::uint32_t address) const {
    // Top six bits (the opcode) of each store instruction the scan recognises.
    constexpr std::uint32_t kStores[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x38, 0x39, 0x3D};  // sb sh swl sw swr sc swc1 sdc1
    constexpr std::uint32_t kGlobalPointer = 28;
    constexpr std::uint32_t kLookAhead = 512;  // instructions: longer than any translated block
    // Unsigned subtraction keeps the bound right even if the scan wraps past the top of the
    // address space.
    for (std::uint32_t at = pc; at - pc < 4 * kLookAhead; at += 4) {
        const std::uint8_t* code = memory_.host(at, 4);
        if (code == nullptr) {
            return std::nullopt;
        }
        const std::uint32_t instruction = load_u32(std::span(code, 4), 0);
        if (std::ranges::find(kStores, instruction >> 26) == std::end(kStores)) {
            continue;
        }
        const std::uint32_t base = (instruction >> 21) & 31;
        const auto offset = static_cast<std::int32_t>(static_cast<std::int16_t>(instruction & 0xFFFF));
        const std::uint32_t pointer = reg(UC_MIPS_REG_0 + static_cast<int>(base));
        const std::uint32_t reaches = pointer + static_cast<std::uint32_t>(offset);
        // swl and swr store within the word their address names.
        if ((reaches & ~3u) != (address & ~3u) && reaches != address) {
            continue;
        }
        // A store through $zero or $gp is not made through a pointer into a block, so it gives no
        // pointer.
        if (base == 0 || base == kGlobalPointer) {
            return std::nullopt;
        }
        return std::pair{pointer, offset};
    }
    return std::nullopt;
}

// Reports a store into a live block in two cases. One is when it is made through a nearby pointer
// into another block. The other is when its block is foreign to the module. A stray_store hook
// that throws stops the run through partition_access.
void MipsCpu::check_store(std::uint32_t address, std::uint32_t offset, std::uint32_t size) {
    constexpr std::int32_t kNear = 0x100;
    const std::int32_t target = memory_.block_id_at(offset);
    if (target == 0) {
        return;  // not a live block's: owned() reports it
    }
    const std::uint32_t pc = reg(UC_MIPS_REG_PC);
    if (const auto pointer = store_pointer(pc, address);
        pointer && (pointer->first & 0xFFFF) != 0 && pointer->second > -kNear && pointer->second < kNear) {
        const std::uint32_t from_offset =
            (pointer->first & kSegmentMask) - (memory_.settings().kernel_partition_base & kSegmentMask);
        const std::int32_t from = memory_.block_id_at(from_offset);
        if (from != 0 && from != target) {
            const MemoryBlock* through = memory_.block_at(from_offset);
            hooks_.stray_store(address, size, pc,
                               "made through a pointer into block \"" + through->name + "\" (" +
                                   hex(pointer->first) + (pointer->second < 0 ? " - " : " + ") +
                                   hex(static_cast<std::uint32_t>(std::abs(pointer->second))) + ")");
        }
    }
    // The foreign_block answer is kept for the last block checked, so consecutive stores into one
    // block ask it only once.
    if (hooks_.foreign_block && target != last_block_checked_) {
        last_block_checked_ = target;
        last_block_foreign_ = hooks_.foreign_block(*memory_.block_at(offset));
    }
    if (last_block_foreign_ && target == last_block_checked_) {
        hooks_.stray_store(address, size, pc, "a block no thread of the module took");
    }
}

// A failed register read leaves `value` at 0.
std::uint32_t MipsCpu::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(engine_, id, &value);
    return value;
}

void MipsCpu::set_reg(int id, std::uint32_t value) { uc_reg_write(engine_, id, &value); }

CallerState MipsCpu::caller_state() const {
    CallerState state;
    for (std::size_t i = 0; i < state.args.size(); ++i) {
        state.args[i] = reg(kArgumentRegisters[i]);
    }
    state.sp = reg(UC_MIPS_REG_SP);
    state.gp = reg(UC_MIPS_REG_GP);
    state.ra = reg(UC_MIPS_REG_RA);
    return state;
}

// Only the first problem is kept; later ones from the same run, such as a second fault before the
// engine halts, are dropped.
void MipsCpu::stop_with(std::exception_ptr problem) {
    if (!problem_) {
        problem_ = std::move(problem);
    }
    uc_emu_stop(engine_);
}

// The engine reports a trap with the pc past the trapping instruction.
void MipsCpu::interrupt(std::uint32_t exception) {
    try {
        // The trapping instruction is 4 bytes before the reported pc.
        const std::uint32_t at = reg(UC_MIPS_REG_PC) - 4;
        const bool on_page = at >= kFunctionPage && at < kFunctionPage + kFunctionPageBytes;
        // run() sets $ra to kThreadExit, so returning from the thread body runs this stub; it ends
        // the run with returned_ set.
        if (exception == kSyscallException && on_page && at == kThreadExit) {
            returned_ = true;
            uc_emu_stop(engine_);
            return;
        }
        if (exception == kSyscallException && on_page) {
            const CallerState caller = caller_state();
            // The entry index is the offset into the page divided by the entry size: a syscall at
            // kFunctionPage + 3 * kFunctionEntryBytes serves service 3.
            const std::uint32_t result = hooks_.service((at - kFunctionPage) / kFunctionEntryBytes, caller);
            set_reg(UC_MIPS_REG_V0, result);
            // Resuming at $ra acts as the stub's return, so the nop after the syscall is never
            // run.
            set_reg(UC_MIPS_REG_PC, caller.ra);
            return;
        }
        const std::uint8_t* code = memory_.host(at, 4);
        const std::uint32_t instruction = code != nullptr ? load_u32(std::span(code, 4), 0) : 0;
        // Any other trap is a fault; its message comes from hooks_.trap, given instruction 0 when
        // the trapping address is not mapped.
        throw ModuleFault(hooks_.trap(at, instruction, exception));
    } catch (...) {
        stop_with(std::current_exception());
    }
}

std::uint32_t MipsCpu::run(std::uint32_t pc, const CallerState& start) {
    for (std::size_t i = 0; i < start.args.size(); ++i) {
        set_reg(kArgumentRegisters[i], start.args[i]);
    }
    set_reg(UC_MIPS_REG_SP, start.sp);
    set_reg(UC_MIPS_REG_GP, start.gp);
    set_reg(UC_MIPS_REG_K1, 0);  // kernel privilege
    // So that a return from the body at `pc` lands on the exit stub and ends the run.
    set_reg(UC_MIPS_REG_RA, kThreadExit);
    // Cleared on every run, so a problem or return from an earlier run is not reported again.
    problem_ = nullptr;
    returned_ = false;
    // With no end address, timeout or count, the engine runs until a hook stops it.
    const uc_err status = uc_emu_start(engine_, pc, 0, 0, 0);
    // The stored problem is checked before the engine's status, because a stop a hook caused may
    // also show as an engine error.
    if (problem_) {
        std::rethrow_exception(problem_);
    }
    if (status != UC_ERR_OK) {
        throw ModuleFault(std::string("the CPU stopped: ") + uc_strerror(status) + " (pc " +
                          hex(reg(UC_MIPS_REG_PC)) + ")");
    }
    // The engine stopped, for example through uc_emu_stop, without reaching the exit stub.
    if (!returned_) {
        throw ModuleFault("the CPU stopped at pc " + hex(reg(UC_MIPS_REG_PC)) + " without returning");
    }
    return reg(UC_MIPS_REG_V0);
}

}  // namespace sim::prx
