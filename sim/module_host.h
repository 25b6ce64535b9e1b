// The plugin module on the simulated console: loading, start, stop, symbols.
//
// A module file is either the console module (zelkshot.prx: an ELF file of
// the console's module type), which runs on emulated processors, or the
// desktop build (a shared object), which runs natively; its image
// (sim/module_image.h), read once, tells them apart. One module at a time:
// another may be loaded once the last is unloaded. The start and stop
// routines run on threads of their own, made as the firmware's module manager
// makes them.
//
// Internal design: the host makes the module the image's kind asks for and
// holds it behind one interface (sim/hosted_module.h) with a native
// and an emulated implementation; everything after loading is the same code
// for both.
//
// Ownership: whoever boots a console builds the host over it, after it (the
// console knows nothing of the host or its module). The host must outlive the
// threads that run its code (the console module's memory, the desktop
// module's library): going, it switches the console off first, so it is the
// last thing done to a console and must go before the console does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/hosted_module.h"
#include "sim/module_image.h"

namespace sim {

class Console;
namespace prx {
class EmulatedModule;
}

class ModuleHost {
public:
    explicit ModuleHost(Console& console);
    // Switches the console off (Console::switch_off), then frees the module.
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // Loads the module afresh and runs its start routine on a new thread
    // ("SceModmgrStart") with the module manager's defaults, the module's path
    // as argument, as the firmware does. Returns the start thread's id. A
    // console module the firmware's loader would refuse is not loaded: the
    // result is then the loader's (negative) result and load_problem() says
    // why. A console module's symbols, which only tests need to reach into
    // it, come from `symbols`, by default the linked image the build leaves
    // beside it (FILE.elf), when there is one and it is the module's own.
    std::int32_t load(const ModuleImage& image, const std::filesystem::path& symbols = {});
    // The same for the module file at `file`, read here.
    std::int32_t load(const std::filesystem::path& file, const std::filesystem::path& symbols = {});
    // Loads the module afresh, with its initial static data, without starting
    // it: for tests that call parts of the module directly. Throws when the
    // module cannot be loaded.
    void open(const ModuleImage& image, const std::filesystem::path& symbols = {});
    void open(const std::filesystem::path& file, const std::filesystem::path& symbols = {});
    // Calls the module's stop routine, the module_stop export of its system
    // library in both builds, on a new firmware thread ("SceModmgrStop") and
    // runs until it returns (at most `limit`). Returns false if it did not
    // return. A module that exports no stop routine is stopped without a call
    // into it, as the module manager does: its threads are never asked to end.
    bool stop(Micros limit = 60'000'000);
    // What the last stop routine returned (0: the module may be unloaded;
    // anything else: it stays loaded), once it has returned; nothing when no
    // routine was called.
    std::optional<int> stop_result() const;
    // Unloads the module after a stop routine that returned 0 (or a module
    // that exports none), as the module manager does: deletes the start and
    // stop threads it made, frees the console module's memory (the desktop
    // build's library is closed), and lets a fresh load follow on the same
    // console. Throws std::logic_error when the module must stay loaded (its
    // stop routine has not returned 0) or a thread of the module manager has
    // not ended.
    void unload();
    // Why the last console module was refused.
    const std::string& load_problem() const { return load_problem_; }

    // A symbol of the loaded module: a host pointer to its data (for a console
    // module, into the loaded image in console memory); null when unknown.
    void* symbol(const char* name) const;
    // A function of the desktop module, to call directly from a simulated
    // thread. The console module's code runs only on the emulated processor:
    // use call() for it.
    void* native_function(const char* name) const;
    template <typename T>
    T* function(const char* name) const {
        return reinterpret_cast<T*>(native_function(name));
    }

    bool is_emulated() const { return emulated() != nullptr; }
    // The console module, for what only it can tell (instruction counts, stack
    // use); null for the desktop build or before loading.
    prx::EmulatedModule* emulated() const;
    // Console address of a symbol of the console module, if known.
    std::optional<std::uint32_t> address(const char* name) const;
    // Calls a function of the console module by name on the calling simulated
    // thread, with up to eight argument words (pointers are console
    // addresses), and returns its result word.
    std::uint32_t call(const char* name, std::span<const std::uint32_t> args = {});
    // Reports of the console module's threads that stopped on a fault (an
    // unlinked import, a bad access, a stack overflow); empty when all is well.
    std::vector<std::string> faults() const;

private:
    // Makes the module of `file`, of whichever kind it is; the loader's
    // result (with load_problem_ set) when it refuses a console module.
    std::optional<int> make_module(const ModuleImage& image, const std::filesystem::path& symbols);
    std::optional<int> load_console_module(const ModuleImage& image, const std::filesystem::path& symbols);
    // The loaded module; throws std::logic_error before loading.
    HostedModule& module() const;
    std::int32_t start(const std::string& path);

    Console& console_;
    std::unique_ptr<HostedModule> module_;
    std::string load_problem_;
    std::int32_t start_thread_ = 0;
    std::int32_t stop_thread_ = 0;
};

}  // namespace sim
