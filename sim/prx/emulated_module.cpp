/*
 * Runs a loaded console module's code on an emulated MIPS processor, making a fresh processor for
 * each run on the calling simulated thread's stack. The constructor fills the kernel function page
 * and loads the file, linking each kernel import to an entry on that page. start_body,
 * thread_body, call and stop_routine all end up in run. run sets the registers and stack pointer
 * and wires CpuHooks for kernel calls, cost charging, traps, the stack guard and memory
 * bookkeeping. It then records the stack depth, and on a ModuleFault it halts the thread. Faults,
 * the threads that ran module code and stack uses are shared across threads under mutex_.
 */
#include "sim/prx/emulated_module.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "sim/console.h"
#include "sim/errors.h"

namespace sim::prx {

namespace {

// How far below a stack an access still counts as an overflow of it.
constexpr std::uint32_t kGuardBytes = 0x1000;
constexpr std::uint32_t kStackAlignment = 8;

constexpr std::uint32_t kBreakException = 18;

std::string thread_label(const ThreadInfo& thread) {
    return "thread \"" + thread.name + "\" (" + hex(static_cast<std::uint32_t>(thread.id)) + ")";
}

}  // namespace

EmulatedModule::EmulatedModule(Console& console, const PrxFile& file, std::span<const std::uint8_t> bytes,
                               SymbolMap symbols)
    : console_(console), symbols_(std::move(symbols)) {
    static_assert(sizeof function_page_ == kFunctionPageBytes);
    // Every kernel function needs its own entry on the page, so a table that would fill or overrun
    // the page is refused before anything is loaded.
    if (kernel_functions().size() * kFunctionEntryBytes >= kFunctionPageBytes) {
        throw std::logic_error("the kernel function page is too small");
    }
    // charge divides cycles by clock_mhz, so a zero clock is refused while the cost model is on.
    if (console.settings().cpu.enabled && console.settings().cpu.clock_mhz == 0) {
        throw std::invalid_argument("the emulated CPU's clock cannot be 0 MHz");
    }
    fill_function_page(function_page_);
    // The loader maps each kernel function index to its entry on the function page: index 3
    // becomes kFunctionPage + 3 * kFunctionEntryBytes.
    module_ = load_prx(file, bytes, console.memory(),
                       [](std::size_t index) { return kFunctionPage + static_cast<std::uint32_t>(index) * kFunctionEntryBytes; });
}

EmulatedModule::~EmulatedModule() = default;

std::optional<std::uint32_t> EmulatedModule::address(const char* name) const {
    const auto found = symbols_.find(std::string_view(name));
    if (found == symbols_.end()) {
        return std::nullopt;
    }
    // Symbol offsets are relative to the image, so they are shifted by the load base.
    return module_.base + found->second;
}

void* EmulatedModule::symbol(const char* name) const {
    const auto at = address(name);
    return at ? console_.memory().host(*at) : nullptr;
}

void* EmulatedModule::native_function(const char* name) const {
    throw std::logic_error(std::string("native_function(\"") + name +
                           "\"): the console module's code runs on the emulated CPU; use call");
}

std::optional<StartThreadShape> EmulatedModule::start_thread_shape() const {
    if (!module_.start_parameters) {
        return std::nullopt;
    }
    const StartParameters& asked = *module_.start_parameters;
    return StartThreadShape{asked.priority, asked.stack_size, asked.attributes};
}

std::function<int()> EmulatedModule::stop_routine() {
    if (!module_.stop) {
        return {};
    }
    // The stop routine runs on whichever simulated thread calls it, with the module's $gp and no
    // argument words.
    return [this, at = *module_.stop] { return static_cast<int>(call_at(at, {})); };
}

std::uint32_t EmulatedModule::call(const char* name, std::span<const std::uint32_t> args) {
    const auto at = address(name);
    if (!at) {
        throw std::logic_error(std::string("the console module has no known function ") + name);
    }
    return call_at(*at, args);
}

ThreadBody EmulatedModule::thread_body(std::uint32_t entry, std::uint32_t gp) {
    return [this, entry, gp](std::uint32_t arglen, std::uint32_t argp) {
        // A null entry ends the thread with the illegal-address error instead of running the
        // processor at address 0.
        if (entry == 0) {
            return err::kIllegalAddr;
        }
        CallerState start;
        start.args[0] = arglen;
        start.args[1] = argp;
        start.gp = gp;
        // argp is also passed as the argument block, so the stack pointer starts below the
        // thread's copy of its arguments.
        return static_cast<int>(run(entry, start, argp));
    };
}

std::uint32_t EmulatedModule::call_at(std::uint32_t address, std::span<const std::uint32_t> args) {
    CallerState start;
    // Argument words must fit the caller state's argument registers; more are refused rather than
    // dropped.
    if (args.size() > start.args.size()) {
        throw std::invalid_argument("a module function takes at most eight argument words here");
    }
    std::copy(args.begin(), args.end(), start.args.begin());
    start.gp = module_.gp;
    return run(address, start, std::nullopt);
}

std::uint32_t EmulatedModule::run(std::uint32_t pc, const CallerState& start,
                                  std::optional<std::uint32_t> argument_block) {
    Scheduler& scheduler = console_.scheduler();
    const std::optional<ThreadInfo> thread = scheduler.info(scheduler.current_id());
    // The stack bounds come from the current thread's record, so there must be one.
    if (!thread) {
        throw std::logic_error("module code runs only on a simulated thread");
    }
    const std::uint32_t base = thread->stack_base;
    const std::uint32_t top = base + thread->stack_size;
    CallerState registers = start;
    // Below the reserved area, and below the argument block when it is on this stack.
    registers.sp = top - kStackReserve;
    // An argument block lower on this stack than top - kStackReserve moves sp down to it, and the
    // mask then clears the low three bits: a block at 0x08FFFE04 gives sp 0x08FFFE00.
    if (argument_block && *argument_block >= base && *argument_block < registers.sp) {
        registers.sp = *argument_block;
    }
    registers.sp &= ~(kStackAlignment - 1);

    CpuWork work;
    std::uint64_t carried_cycles = 0;
    const bool costed = console_.settings().cpu.enabled;
    CpuHooks hooks;
    // Work done so far is charged before the kernel call is served, so the call sees the virtual
    // time the code has already spent.
    hooks.service = [this, &work, &carried_cycles, costed](std::size_t index, const CallerState& caller) {
        if (costed) {
            charge(work, carried_cycles);
        }
        return serve_call(index, caller);
    };
    if (costed) {
        hooks.work = &work;
        const CpuCostModel& model = console_.settings().cpu;
        if (model.charge_every_us != 0) {
            hooks.slice = [this, &work, &carried_cycles] { charge(work, carried_cycles); };
            // Charging every 100 us at 333 MHz gives a slice every 33,300 cycles.
            hooks.slice_cycles = std::uint64_t{model.charge_every_us} * model.clock_mhz;
            hooks.video_access_cycles = model.uncached_video_access_cycles;
        }
    }
    hooks.trap = [this](std::uint32_t at, std::uint32_t instruction, std::uint32_t exception) {
        return describe_trap(at, instruction, exception);
    };
    const std::uint32_t partition = console_.memory().settings().kernel_partition_base;
    // The guard reaches kGuardBytes below the stack but never below the kernel partition's start:
    // a stack 0x800 bytes above it gets a 0x800-byte guard.
    const std::uint32_t guard_begin = base - std::min(kGuardBytes, base - partition);
    hooks.guard = Guard{guard_begin, base, "overflowed its stack [" + hex(base) + ", " + hex(top) + ")"};
    hooks.unowned_access = [this, id = thread->id, name = thread->name](std::uint32_t address, std::uint32_t size,
                                                                        bool write, std::uint32_t at) {
        console_.memory().note_access(address, size, write, id, name, at);
    };
    {
        std::lock_guard lock(mutex_);
        // Each thread is recorded once, the first time it runs module code, so foreign_block can
        // tell module threads from the others.
        if (std::ranges::find(module_threads_, thread->id) == module_threads_.end()) {
            module_threads_.push_back(thread->id);
        }
    }
    hooks.stray_store = [this, id = thread->id, name = thread->name](std::uint32_t address, std::uint32_t size,
                                                                     std::uint32_t at, const std::string& why) {
        console_.memory().note_stray_store(address, size, id, name, at, why);
    };
    // A block of a thread that never ran the module's code (the kernel's, the
    // game's); one taken by nobody known (the module's own image) is not.
    hooks.foreign_block = [this](const MemoryBlock& block) {
        std::lock_guard lock(mutex_);
        // Owner 0 means nobody known took the block, so such a block is never foreign.
        return block.owner != 0 && std::ranges::find(module_threads_, block.owner) == module_threads_.end();
    };
    // Counting and video watching are read once here, so a change reaches only processors created
    // afterwards.
    if (counting_.load()) {
        hooks.counter = &instructions_;
        hooks.counted_begin = module_.image_begin;
        hooks.counted_end = module_.image_end;
    }
    if (watching_video_.load()) {
        hooks.cached_video_stores = &cached_video_stores_;
    }

    std::uint32_t result = 0;
    try {
        MipsCpu cpu(console_.memory(), function_page_, std::move(hooks));
        result = cpu.run(pc, registers);
    } catch (const ModuleFault& fault) {
        note_stack_use(*thread);
        halt(*thread, fault.what());
    }
    note_stack_use(*thread);
    // The last partial work and any carried cycles are charged when the code returns.
    if (costed) {
        charge(work, carried_cycles);
    }
    return result;
}

void EmulatedModule::charge(CpuWork& work, std::uint64_t& carried_cycles) {
    const CpuCostModel& model = console_.settings().cpu;
    charged_instructions_ += work.instructions;
    charged_video_loads_ += work.video_loads;
    charged_video_stores_ += work.video_stores;
    // 1000 instructions plus 2 video accesses at 10 cycles each add 1020 cycles; at 333 MHz that
    // charges 3 us and carries 21 cycles to the next charge.
    carried_cycles += work.instructions + (work.video_loads + work.video_stores) * model.uncached_video_access_cycles;
    work = CpuWork{};
    const Micros whole = carried_cycles / model.clock_mhz;
    carried_cycles %= model.clock_mhz;
    console_.scheduler().compute(whole);
}

std::uint32_t EmulatedModule::serve_call(std::size_t index, const CallerState& caller) {
    ServiceCall call(console_, *this, caller);
    return serve(index, call);
}

std::string EmulatedModule::describe_trap(std::uint32_t pc, std::uint32_t instruction, std::uint32_t exception) const {
    const auto stub = std::ranges::find_if(module_.stubs, [pc](const ImportStub& s) { return s.address == pc; });
    // A trap at an import stub that was never linked is reported as a call to the missing export.
    if (stub != module_.stubs.end() && !stub->function) {
        return "called " + stub->library + " NID " + hex(stub->nid) + ", which the kernel does not export (stub at " +
               hex(pc) + " not linked)";
    }
    // This matches a MIPS break instruction: opcode 0 with function field 0x0D, whose code sits in
    // bits 16 to 25.
    if (exception == kBreakException && (instruction & 0xFC00003F) == 0x0000000D) {
        const std::uint32_t code = (instruction >> 16) & 0x3FF;
        return "break " + std::to_string(code) + (code == 7 ? " (integer division by zero)" : "") + " at " + hex(pc);
    }
    return "processor exception " + std::to_string(exception) + " at " + hex(pc) + " (instruction " +
           hex(instruction) + ")";
}

void EmulatedModule::note_stack_use(const ThreadInfo& thread) {
    const std::uint8_t* stack = console_.memory().host(thread.stack_base, thread.stack_size);
    if (stack == nullptr) {
        return;
    }
    // If every byte past the id area still holds the fill, lowest stays at stack_size and the
    // depth is 0. A size of 0x4000 with the first changed byte at 0x3000 gives a depth of 0x1000.
    std::uint32_t lowest = thread.stack_size;
    for (std::uint32_t i = kStackIdBytes; i < thread.stack_size; ++i) {
        if (stack[i] != kStackFill) {
            lowest = i;
            break;
        }
    }
    const std::uint32_t deepest = thread.stack_size - lowest;
    std::lock_guard lock(mutex_);
    auto known = std::ranges::find_if(stack_uses_, [&](const StackUse& use) { return use.thread == thread.id; });
    if (known == stack_uses_.end()) {
        stack_uses_.push_back(StackUse{thread.id, thread.name, thread.stack_size, deepest});
    } else {
        // Repeated runs of one thread keep the largest depth seen.
        known->deepest = std::max(known->deepest, deepest);
    }
}

void EmulatedModule::halt(const ThreadInfo& thread, const std::string& report) {
    // Stamped with the virtual time, in the form of the run's other lines.
    std::ostringstream text_stream;
    // now() is divided by a million to print seconds: 2500000 prints as 2.500 s.
    text_stream << std::fixed << std::setprecision(3) << static_cast<double>(console_.now()) / 1e6 << " s: "
                << thread_label(thread) << " stopped running module code: " << report;
    const std::string text = text_stream.str();
    {
        std::lock_guard lock(mutex_);
        faults_.push_back(text);
    }
    std::cerr << "simulated console: " << text << '\n';
    // A crashed thread never runs again; switching the console off unwinds it from here.
    console_.scheduler().block_until(kNever, 0);
    throw std::logic_error("a halted thread was woken");
}

std::vector<std::string> EmulatedModule::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<StackUse> EmulatedModule::stack_uses() const {
    std::lock_guard lock(mutex_);
    return stack_uses_;
}

}  // namespace sim::prx
