/*
 * Makes, starts, stops and unloads the single plugin module a console runs, holding either an
 * emulated console module or a native one behind one interface and forwarding symbol lookups and
 * calls to it. Both open (load without starting) and load (load, then start) go through
 * make_module, which refuses while a module is held, so unload must come between loads. load
 * records the start thread and stop records the stop thread; unload removes both threads, frees a
 * console module's memory and drops the module.
 */
#include "sim/module_host.h"

#include <stdexcept>
#include <string>

#include "sim/console.h"
#include "sim/native_module.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/module_symbols.h"
#include "sim/threads.h"

namespace sim {

ModuleHost::ModuleHost(Console& console) : console_(console) {}

ModuleHost::~ModuleHost() {
    // Threads first (they may be running the module's code), then the module.
    console_.switch_off();
}

HostedModule& ModuleHost::module() const {
    // Symbol, address and faults test module_ themselves and answer empty; everything else that
    // reaches the module throws here before loading.
    if (!module_) {
        throw std::logic_error("no module is loaded");
    }
    return *module_;
}

// Loads and links a console module; the loader's result (with load_problem_
// set) when it refuses the module.
std::optional<int> ModuleHost::load_console_module(const ModuleImage& image, const std::filesystem::path& symbols) {
    try {
        const prx::PrxFile& parsed = console_module(image);
        prx::SymbolMap names;
        // A symbols file that is named explicitly is read as given, and a failure to read it
        // propagates; only the file found beside the image may fail silently.
        if (!symbols.empty()) {
            names = prx::read_module_symbols(symbols, parsed, image.bytes);
        } else if (const auto beside = prx::linked_image_beside(image.path); std::filesystem::exists(beside)) {
            // One left by another build or install names another module's
            // addresses; the module runs without names.
            try {
                names = prx::read_module_symbols(beside, parsed, image.bytes);
            } catch (const std::runtime_error&) {
            }
        }
        // Nothing in the optional means the module loaded; callers read a value as the loader's
        // refusal.
        module_ = std::make_unique<prx::EmulatedModule>(console_, parsed, image.bytes, std::move(names));
        return std::nullopt;
    } catch (const prx::LoadRefused& refused) {
        // Set only on refusal, so after a later successful load it still names the earlier
        // refusal.
        load_problem_ = image.path.string() + ": " + refused.what();
        return refused.result();
    }
}

std::optional<int> ModuleHost::make_module(const ModuleImage& image, const std::filesystem::path& symbols) {
    if (module_) {
        throw std::logic_error("a module is loaded already: unload it first");
    }
    // Any other build is taken as the desktop build and loaded natively over the console's memory.
    if (image.build == ModuleBuild::Console) {
        return load_console_module(image, symbols);
    }
    module_ = std::make_unique<NativeModule>(image, console_.memory());
    return std::nullopt;
}

void ModuleHost::open(const ModuleImage& image, const std::filesystem::path& symbols) {
    // Any value means refused, whatever its number: open throws, while load returns the value.
    if (make_module(image, symbols)) {
        throw std::runtime_error("the loader refuses " + load_problem_);
    }
}

void ModuleHost::open(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    open(read_module_image(file), symbols);
}

std::int32_t ModuleHost::load(const ModuleImage& image, const std::filesystem::path& symbols) {
    if (const auto refused = make_module(image, symbols)) {
        return *refused;
    }
    return start(console_.settings().module_path);
}

std::int32_t ModuleHost::load(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    return load(read_module_image(file), symbols);
}

// The start thread, as the module manager makes it (the module's record may
// ask for another priority, stack or attributes); the plugin loader hands the
// start routine the module's path, terminating zero included.
std::int32_t ModuleHost::start(const std::string& path) {
    // Attributes default to 0; a shape the module asks for replaces priority, stack and attributes
    // together.
    StartThreadShape shape{console_.settings().start_thread_priority, console_.settings().start_thread_stack, 0};
    if (const auto asked = module().start_thread_shape()) {
        shape = *asked;
    }
    const std::int32_t id = console_.scheduler().create("SceModmgrStart", module().start_body(), shape.priority,
                                                        shape.stack_size, shape.attributes);
    if (id < 0) {
        throw std::runtime_error("cannot create the module's start thread");
    }
    // The length counts the terminating zero: a path of 10 characters passes 11 bytes from
    // c_str().
    console_.scheduler().start(id, static_cast<std::uint32_t>(path.size() + 1), path.c_str());
    start_thread_ = id;
    return id;
}

bool ModuleHost::stop(Micros limit) {
    // The firmware calls the stop routine on a thread of its own.
    std::function<int()> routine = module().stop_routine();
    // With stop_thread_ at 0, stop_result answers nothing and unload is not held back by a stop
    // result.
    if (!routine) {
        stop_thread_ = 0;
        return true;
    }
    stop_thread_ = console_.spawn("SceModmgrStop", console_.settings().start_thread_priority, std::move(routine),
                                  console_.settings().start_thread_stack);
    // False when the limit passes first; the thread stays recorded, so unload refuses until it has
    // ended.
    return console_.run_until_ended(stop_thread_, limit);
}

std::optional<int> ModuleHost::stop_result() const {
    const auto info = stop_thread_ != 0 ? console_.scheduler().info(stop_thread_) : std::nullopt;
    if (!info || info->state != ThreadState::Dormant) {
        return std::nullopt;
    }
    return info->exit_status;
}

void ModuleHost::unload() {
    // An empty result also compares unequal to 0, so a stop routine still running blocks unload
    // just as a nonzero return does.
    if (stop_thread_ != 0 && stop_result() != 0) {
        throw std::logic_error("the module stays loaded: its stop routine has not returned 0");
    }
    // The module manager's own threads go first: they ran the module's code.
    for (std::int32_t* thread : {&start_thread_, &stop_thread_}) {
        // An id is zeroed only after its removal succeeds, so a retry after a throw does not
        // remove a thread twice.
        if (*thread != 0 && console_.scheduler().remove(*thread) != 0) {
            throw std::logic_error("the module manager's thread " + std::to_string(*thread) + " has not ended");
        }
        *thread = 0;
    }
    if (const prx::EmulatedModule* console_module = emulated()) {
        console_.memory().free(console_module->loaded().block);
    }
    module_.reset();
}

void* ModuleHost::symbol(const char* name) const { return module_ ? module_->symbol(name) : nullptr; }

void* ModuleHost::native_function(const char* name) const { return module().native_function(name); }

// Null for a native module or when none is loaded; is_emulated relies on this.
prx::EmulatedModule* ModuleHost::emulated() const { return dynamic_cast<prx::EmulatedModule*>(module_.get()); }

std::optional<std::uint32_t> ModuleHost::address(const char* name) const {
    return module_ ? module_->address(name) : std::nullopt;
}

std::uint32_t ModuleHost::call(const char* name, std::span<const std::uint32_t> args) {
    return module().call(name, args);
}

std::vector<std::string> ModuleHost::faults() const {
    return module_ ? module_->faults() : std::vector<std::string>{};
}

}  // namespace sim
