// The simulated console: one owner for all state.
//
// Principle of operation: a Console owns the virtual clock and threads, the
// memory, the display, the controller, the memory stick, the fault plan, the
// trace. The kernel services are members with the
// platform's names in lower_snake_case, defined in sim/services/ with one file
// per kernel library; each one hands its model (the work, asked of the part
// that owns the state) to the one boundary, serve, which does what every call
// shares as the service's row of kernel/services.inc says: the fault plan,
// the card's driver, the trace and the observers. A call that blocks gives
// the CPU to other threads for its modelled time. Bindings with the platform's own names (the native
// module's imports, or the emulated CPU's stubs), made from the rows, reach the console through
// these members (each row names its own), translating console addresses in one place.
//
// A test or the command line builds a Console, configures it, attaches the
// observers that follow what it wants to know (sim/call_observer.h: the
// capture log, a timeline), loads the plugin with a module host built over
// it (sim/module_host.h; the console knows nothing of it), runs it for some
// virtual time, then looks at the files, the screen, the trace and its
// observers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/call_observer.h"
#include "sim/card_lock.h"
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
    // 0: work is charged at the thread's kernel calls only, so a thread woken
    // meanwhile preempts it there. N: also whenever N microseconds of work
    // have gathered, at the start of the next block of instructions, as an
    // interrupt lets a woken thread cut into code on the console: the thread
    // that runs then sees the computing thread's memory as it stands there.
    std::uint32_t charge_every_us = 0;
};

// The threads a console runs before any plugin is loaded. A console's
// firmware runs a few tens of threads of its own (the idle threads, the
// power, card, USB, audio, display and controller drivers', the module
// manager's); the count at the system menu is not established: 24 stands for
// it. They wait for ever, each with the smallest stack, as the firmware's
// own use of the kernel partition is not modelled.
struct KernelThreads {
    int kernel = 24;
};

// The game run on the console: how many threads it runs besides its main
// (render) one, the logic thread among them, the card thread (when the game
// uses the card) not counted. Read by whoever starts the game
// (harness::Game); the console itself runs no game.
struct GameLoad {
    int threads = 1;
};

struct ConsoleSettings {
    std::filesystem::path ms0;  // host folder that is "ms0:/" (must exist)
    MemorySettings memory;
    SchedulerSettings scheduler;
    DisplaySettings display;
    MemoryStickSettings memstick;
    IoTiming io;
    CpuCostModel cpu;
    // Threads that exist before any module is loaded; module loading and
    // stopping add their own threads.
    KernelThreads threads;
    GameLoad game;
    // Defaults the module manager gives a start routine: priority 32 and, for
    // kernel modules, a 4 KiB stack.
    int start_thread_priority = 0x20;
    int start_thread_stack = 0x1000;
    // What the plugin loader passes to a start routine: the module's path on
    // the card, which the one who boots the console gives.
    std::string module_path;
};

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
    // The thread inside a card call that holds the card (0: nobody), and the
    // threads waiting for it, first in line first; with the driver's lock off
    // nobody ever holds it.
    std::int32_t card_holder() const { return card_lock_->holder(); }
    std::vector<std::int32_t> card_waiters() const { return card_lock_->waiting(); }
    // The longest `thread` has waited for the card behind other card calls.
    Micros longest_card_wait(std::int32_t thread) const { return card_lock_->longest_wait(thread); }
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

    // Ends every simulated thread, unwinding it from its blocking call; the
    // console runs no more. For whoever must free what the threads may still
    // use: the module host (sim/module_host.h) before its module goes.
    void switch_off() { scheduler_->end_threads(); }

    // ---- Kernel services (addresses are console addresses) ----
    // ThreadManForKernel: sim/services/thread_services.cpp
    // The option block is not read.
    std::int32_t create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                               std::uint32_t attributes, const void* options = nullptr);
    int start_thread(std::int32_t id, std::uint32_t arglen, const void* args);
    int wait_thread_end(std::int32_t id, std::uint32_t* timeout);
    int delay_thread(std::uint32_t microseconds);
    std::int32_t get_thread_id();
    std::uint32_t get_system_time_low();
    int get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count);
    int suspend_thread(std::int32_t id);
    int resume_thread(std::int32_t id);
    int delete_thread(std::int32_t id);

    // SysMemForKernel: sim/services/memory_services.cpp
    std::int32_t alloc_partition_memory(int partition, const char* name, int type, std::uint32_t size,
                                        std::uint32_t address);
    std::uint32_t get_block_head_addr(std::int32_t block);
    int free_partition_memory(std::int32_t block);
    std::int32_t partition_max_free_mem_size(int partition);

    // IoFileMgrForKernel: sim/services/io_services.cpp
    int io_open(const char* path, int flags, int permissions);
    int io_read(int fd, void* buffer, std::uint32_t size);
    int io_write(int fd, const void* buffer, std::uint32_t size);
    int io_close(int fd);
    int io_dopen(const char* path);
    int io_dclose(int fd);
    int io_mkdir(const char* path, int permissions);
    int io_rmdir(const char* path);
    int io_rename(const char* from, const char* to);
    int io_remove(const char* path);

    // sceDisplay_driver: sim/services/display_services.cpp
    int display_get_mode(int* mode, int* width, int* height);
    int display_wait_vblank_start();
    int get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode);

    // sceCtrl_driver: sim/services/controller_services.cpp
    int ctrl_peek_buffer_positive(std::uint8_t* records, int count);

    // SysclibForKernel: sim/services/sysclib_services.cpp
    // Writes `text`, what the kernel's formatter (kernel_format) made of
    // `format` and the call's arguments, to `out` without a bound.
    int sysclib_sprintf(char* out, const char* format, const std::string& text);
    void sysclib_memset(void* destination, int value, std::uint32_t size);

    // Tells `observer` of every kernel call from now on, after the observers
    // attached before it, until it is detached. An observer that goes before
    // the console is detached first, unless the console is not run again
    // (switching it off records no call).
    void attach(CallObserver& observer);
    void detach(CallObserver& observer);
    // The earliest moment whose scheduler records an attached observer may
    // still ask about (now when none needs any): what a long run can forget.
    Micros records_needed_since() const;
    // Calls `observer` on the calling thread right after each kernel call is
    // recorded and the attached observers have seen it (before a blocking
    // call blocks), e.g. to look at the screen at every write. Only for tests
    // and tools; one such function at a time.
    void observe_calls(std::function<void(const TraceEntry&)> observer) { observer_ = std::move(observer); }

    // Records a call that is not one of the above (for bindings).
    void record(Service service, std::vector<TraceArg> args, std::int64_t result);

private:
    // One kernel call on its way through the boundary: which service it is,
    // its arguments as the trace shows them, and the file or folder it names.
    struct Call {
        Service service;
        std::vector<TraceArg> args = {};
        std::string path = {};
    };
    // What a service's model may tell the boundary about its call (the one
    // hook between them; see serve).
    class ServedCall {
    public:
        // An output the trace shows after the arguments, e.g. what the call
        // wrote through a pointer argument.
        void show(TraceArg output) { call_.args.push_back(std::move(output)); }
        // The call lets other threads run before it returns: the trace dates
        // it when it was made, and records it when it returns.
        void dated_when_made() { dated_at_ = made_at_; }
        // The call is recorded now with `result`, before the model waits
        // (a sleep, a wait for the vertical blank).
        void record_before_wait(std::int64_t result);

    private:
        friend class Console;
        ServedCall(Console& console, Call call) : console_(console), call_(std::move(call)) {}
        // Records the call with `result`, unless the model has already.
        void record(std::int64_t result);

        Console& console_;
        Call call_;
        Micros made_at_ = 0;
        std::optional<Micros> dated_at_;
        bool recorded_ = false;
    };
    // What a card call's model did: the kernel's result and the bytes it moved.
    struct CardWork {
        int result;
        std::uint64_t bytes;
    };
    // The one boundary every kernel service goes through (sim/services/boundary.h),
    // driven by the service's row of kernel/services.inc: it shows `args` in
    // the trace as the row's argument kinds say (a card call names its file
    // by its first text), fails the call as the fault plan says (unless the
    // row serves it as a C-library routine), runs a card call's model with
    // the card held (card_call), and records the call for the trace and the
    // observers. `model(ServedCall&)` does the call's work and returns its
    // result (a card call's: CardWork). `args` are the call's argument words,
    // as many as the row has (further ones, `more`, are the model's).
    template <Service S, typename Model, typename... Args>
    auto serve(Model&& model, const Args&... args);
    // The bookkeeping of every call.
    void record_at(Micros time, Call call, std::int64_t result, bool failed_by_plan = false);
    void record_call(Call call, std::int64_t result) { record_at(now(), std::move(call), result); }
    // The plan's result when it fails this call, which is then recorded with
    // `answer` in its place when the service has no error result.
    std::optional<int> planned_failure(const Call& call, std::optional<std::int64_t> answer = {});
    // One card call past the fault plan's failures: takes the card (with the
    // driver's lock), waits out a planned stall, applies the card faults (a
    // fill, a pull before a write), runs `work` and records the call, blocks
    // for the call's modelled time, gives the card back and returns the result.
    int card_call(ServedCall& call, const std::function<CardWork()>& work);
    void apply_card_faults(bool before_write);
    // Pulls the card as the plan says, at `time` (the scheduler's events cannot ask it the time).
    void pull_card(Micros time);

    ConsoleSettings settings_;
    UidAllocator uids_;
    Memory memory_;
    Display display_;
    Controller controller_;
    FaultPlan faults_;
    Trace trace_;
    std::vector<CallObserver*> observers_;
    std::function<void(const TraceEntry&)> observer_;
    bool card_work_ = false;  // inside a card call's work (which does not block): what it records reached the card
    std::unique_ptr<MemoryStick> memstick_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<CardLock> card_lock_;
};

// The console whose simulated thread is calling, for the bindings.
Console& current_console();

}  // namespace sim
