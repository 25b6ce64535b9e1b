// The simulated console: one owner for all state.
//
// Principle of operation: a Console owns the virtual clock and threads, the
// memory, the display, the controller, the memory stick, the fault plan and
// the trace. The kernel services are members with the platform's names in
// lower_snake_case; each one checks the fault plan, does its work, records
// itself in the trace and, if it blocks, gives the CPU to other threads for
// its modelled time. Thin bindings with the platform's own names (the native
// module's imports, or the emulated CPU's stubs) reach the console through
// these members, translating console addresses in one place.
//
// A test or the command line builds a Console, configures it, loads the
// plugin, runs it for some virtual time, then looks at the files, the screen
// and the trace.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/controller.h"
#include "sim/display.h"
#include "sim/faults.h"
#include "sim/memory.h"
#include "sim/memstick.h"
#include "sim/threads.h"
#include "sim/trace.h"
#include "sim/uid.h"

namespace sim {

// How long memory-stick calls block their thread. The card's real figures are
// not established; these are the assumed defaults: about half a millisecond
// per call, reads at 8 MB/s and writes at 2 MB/s.
struct IoTiming {
    Micros call_latency_us = 500;
    std::uint64_t read_bytes_per_second = 8'000'000;
    std::uint64_t write_bytes_per_second = 2'000'000;
};

// What computation costs on the emulated CPU (the console module only; code
// of the desktop build cannot be counted and takes no virtual time). Each
// instruction is one cycle at `clock_mhz`; an access to video memory through
// its uncached view (the bus, not the cache) costs `uncached_video_access_cycles`
// more. Not established on hardware: the clock is the console's usual game
// clock (333 MHz is its highest), the access cost an assumption.
struct CpuCostModel {
    bool enabled = true;
    std::uint32_t clock_mhz = 222;
    std::uint32_t uncached_video_access_cycles = 10;
};

struct ConsoleSettings {
    std::filesystem::path ms0;  // host folder that is "ms0:/" (must exist)
    MemorySettings memory;
    SchedulerSettings scheduler;
    DisplaySettings display;
    MemoryStickSettings memstick;
    IoTiming io;
    CpuCostModel cpu;
    // Threads of the firmware that exist before any module is loaded; they
    // wait forever. Module loading and stopping add their own threads.
    int firmware_threads = 2;
    // Defaults the module manager gives a start routine: priority 32 and, for
    // kernel modules, a 4 KiB stack.
    int start_thread_priority = 0x20;
    int start_thread_stack = 0x1000;
    // What the plugin loader passes to a start routine: the module's path.
    std::string module_path = "ms0:/seplugins/zelkshot.prx";
};

class NativeModule;
namespace prx {
class EmulatedModule;
}

class Console {
public:
    explicit Console(ConsoleSettings settings);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // ---- Components ----
    Memory& memory() { return memory_; }
    Scheduler& scheduler() { return *scheduler_; }
    Display& display() { return display_; }
    Controller& controller() { return controller_; }
    MemoryStick& memstick() { return *memstick_; }
    FaultPlan& faults() { return faults_; }
    Trace& trace() { return trace_; }
    const ConsoleSettings& settings() const { return settings_; }
    Micros now() const { return scheduler_->now(); }

    // ---- Running ----
    // Creates and starts a simulated thread running host code (a game, a test
    // body). Returns its id.
    std::int32_t spawn(const std::string& name, int priority, std::function<int()> body, int stack_size = 0x4000);
    void run_for(Micros duration) { scheduler_->run_until(now() + duration); }
    void run_until(Micros time) { scheduler_->run_until(time); }
    // Runs until thread `id` has ended, at most `limit` of virtual time; false if it has not.
    bool run_until_ended(std::int32_t id, Micros limit);

    // ---- The plugin module ----
    // A module file is either the console module (zelkshot.prx: an ELF file of
    // the console's module type), which runs on emulated processors, or the
    // desktop build (a shared object), which runs natively; the functions
    // below tell them apart by the file's contents. One module per boot.
    //
    // Loads the module afresh and runs its start routine on a new thread
    // ("SceModmgrStart") with the module manager's defaults, the module's path
    // as argument, as the firmware does. Returns the start thread's id. A
    // console module the firmware's loader would refuse is not loaded: the
    // result is then the loader's (negative) result and load_problem() says
    // why. A console module's symbols come from `symbols`, by default the
    // linked image beside it (FILE.elf), when there is one.
    std::int32_t load_module_file(const std::filesystem::path& file, const std::filesystem::path& symbols = {});
    std::int32_t load_module(const std::filesystem::path& file) { return load_module_file(file); }
    // Loads the module afresh, with its initial static data, without starting
    // it: for tests that call parts of the module directly. Throws when the
    // module cannot be loaded.
    void open_module(const std::filesystem::path& file, const std::filesystem::path& symbols = {});
    // Calls the module's stop routine on a new firmware thread ("SceModmgrStop")
    // and runs until it returns (at most `limit`). Returns false if it did not
    // return. A console module's stop routine is its module_stop export, or
    // else its plugin_stop symbol.
    bool stop_module(Micros limit = 60'000'000);
    // Why the last console module was refused.
    const std::string& load_problem() const { return load_problem_; }

    // A symbol of the loaded module: a host pointer to its data (for a console
    // module, into the loaded image in console memory).
    void* module_symbol(const char* name) const;
    // A function of the desktop module, to call directly from a simulated
    // thread. The console module's code runs only on the emulated processor:
    // use call_module_function for it.
    template <typename T>
    T* module_function(const char* name) const {
        if (module_is_emulated()) {
            throw std::logic_error(std::string("module_function(\"") + name +
                                   "\"): the console module's code runs on the emulated CPU; use call_module_function");
        }
        return reinterpret_cast<T*>(module_symbol(name));
    }

    // ---- The console module ----
    bool module_is_emulated() const { return emulated_ != nullptr; }
    prx::EmulatedModule* emulated_module() const { return emulated_.get(); }
    // Console address of a symbol of the console module, if known.
    std::optional<std::uint32_t> module_address(const char* name) const;
    // Calls a function of the console module by name on the calling simulated
    // thread, with up to eight argument words (pointers are console
    // addresses), and returns its result word.
    std::uint32_t call_module_function(const char* name, std::span<const std::uint32_t> args = {});
    // Reports of the console module's threads that stopped on a fault (an
    // unlinked import, a bad access, a stack overflow); empty when all is well.
    std::vector<std::string> module_faults() const;

    // ---- Kernel services (addresses are console addresses) ----
    std::int32_t create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                               std::uint32_t attributes);
    int start_thread(std::int32_t id, std::uint32_t arglen, const void* args);
    int wait_thread_end(std::int32_t id, std::uint32_t* timeout);
    int delay_thread(std::uint32_t microseconds);
    std::int32_t get_thread_id();
    int get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count);
    int suspend_thread(std::int32_t id);
    int resume_thread(std::int32_t id);

    std::int32_t alloc_partition_memory(int partition, const char* name, int type, std::uint32_t size,
                                        std::uint32_t address);
    std::uint32_t get_block_head_addr(std::int32_t block);
    int free_partition_memory(std::int32_t block);

    int io_open(const char* path, int flags, int permissions);
    int io_read(int fd, void* buffer, std::uint32_t size);
    int io_write(int fd, const void* buffer, std::uint32_t size);
    int io_close(int fd);
    int io_dopen(const char* path);
    int io_dclose(int fd);
    int io_mkdir(const char* path, int permissions);
    int io_remove(const char* path);

    int display_get_mode(int* mode, int* width, int* height);
    int display_wait_vblank_start();
    int get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode);

    int ctrl_peek_buffer_positive(std::uint8_t* records, int count);

    // The kernel's formatter (see kernel_format) writing to `out` without a bound.
    int sysclib_sprintf(char* out, const char* format, const std::function<std::uint32_t()>& next_arg,
                        const std::function<const char*()>& next_string);
    void sysclib_memset(void* destination, int value, std::uint32_t size);

    // Calls `observer` on the calling thread right after each kernel call is
    // recorded (before a blocking call blocks), e.g. to look at the screen at
    // every write. Only for tests and tools; one observer at a time.
    void observe_calls(std::function<void(const TraceEntry&)> observer) { observer_ = std::move(observer); }

    // Records a call that is not one of the above (for bindings).
    void record(const std::string& service, const std::string& args, std::int64_t result);

private:
    void record_at(Micros time, const std::string& service, const std::string& args, std::int64_t result);
    void apply_card_faults(bool before_write);
    int charge_io(int result, std::uint64_t bytes, std::uint64_t bytes_per_second);
    std::optional<int> planned_failure(const char* service, const std::string& args);
    void check_no_module() const;
    std::optional<int> load_console_module(const std::filesystem::path& file, const std::filesystem::path& symbols);
    std::int32_t start_module(const std::string& path);

    ConsoleSettings settings_;
    UidAllocator uids_;
    Memory memory_;
    Display display_;
    Controller controller_;
    FaultPlan faults_;
    Trace trace_;
    std::function<void(const TraceEntry&)> observer_;
    std::unique_ptr<MemoryStick> memstick_;
    std::unique_ptr<NativeModule> module_;  // outlives the threads that run its code
    std::unique_ptr<prx::EmulatedModule> emulated_;  // likewise
    std::string load_problem_;
    std::unique_ptr<Scheduler> scheduler_;
};

// The console whose simulated thread is calling, for the bindings.
Console& current_console();

}  // namespace sim
