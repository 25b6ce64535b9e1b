// One loaded plugin module, as the module host drives it: the desktop build
// (sim/native_module.h, host code called directly) or the console module
// (sim/prx/emulated_module.h, code run on emulated processors).
//
// Principle of operation: the module's image (sim/module_image.h) says which
// kind a file is; the module host (sim/module_host.h) makes the one
// implementation and from then on speaks only this interface, so what differs between the two builds is written once, in
// each implementation, and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/threads.h"

namespace sim {

// The priority, stack size and attributes a module's record asks for its
// start thread.
struct StartThreadShape {
    int priority = 0;
    int stack_size = 0;
    std::uint32_t attributes = 0;
};

class HostedModule {
public:
    virtual ~HostedModule() = default;

    // The body of the module's start thread: its start routine, given the
    // argument length and the console address of the thread's argument copy.
    virtual ThreadBody start_body() = 0;
    // What the module asks for its start thread; nothing when it leaves it to
    // the module manager's defaults.
    virtual std::optional<StartThreadShape> start_thread_shape() const = 0;

    // The stop routine, the module_stop export of the module's system library
    // (what the console's module manager calls), to run on a simulated
    // thread; empty when the module exports none.
    virtual std::function<int()> stop_routine() = 0;

    // A host pointer to the data of symbol `name`, or null when it is unknown.
    virtual void* symbol(const char* name) const = 0;
    // A function of the module to call directly from a simulated thread;
    // throws std::logic_error when the module's code cannot run on the host.
    virtual void* native_function(const char* name) const = 0;
    // The console address of symbol `name`; nothing for code that has no
    // console address (the desktop build) or a name the symbols do not know.
    virtual std::optional<std::uint32_t> address(const char* name) const = 0;
    // Calls function `name` of the module's console code on the calling
    // simulated thread with up to eight argument words and returns its result
    // word; throws std::logic_error when there is no such code.
    virtual std::uint32_t call(const char* name, std::span<const std::uint32_t> args) = 0;
    // Reports of threads that stopped on a fault in the module's code.
    virtual std::vector<std::string> faults() const = 0;
};

}  // namespace sim
