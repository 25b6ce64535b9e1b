#include "sim/module_host.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kernel/kernel.h"
#include "sim/console.h"
#include "sim/native_module.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/module_symbols.h"
#include "sim/prx/prx_file.h"
#include "sim/threads.h"

namespace sim {

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read module file " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the file is the console module rather than a desktop shared object.
bool is_console_module_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(52);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (!in) {
        return false;  // too short for either: let the desktop loader say what is wrong
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    return prx::is_console_module(std::span(bytes, head.size()));
}

}  // namespace

ModuleHost::ModuleHost(Console& console) : console_(console) {}

ModuleHost::~ModuleHost() = default;

void ModuleHost::check_no_module() const {
    if (native_ || emulated_) {
        throw std::logic_error("a module is loaded already: every boot is a new console");
    }
}

// Loads and links a console module; the loader's result (with load_problem_
// set) when it refuses the module.
std::optional<int> ModuleHost::load_console_module(const std::filesystem::path& file,
                                                   const std::filesystem::path& symbols) {
    try {
        const prx::PrxFile parsed = prx::parse_prx(file_bytes(file));
        const std::filesystem::path symbol_file = symbols.empty() ? prx::linked_image_beside(file) : symbols;
        prx::SymbolMap names;
        if (!symbols.empty() || std::filesystem::exists(symbol_file)) {
            names = prx::read_module_symbols(symbol_file, parsed);
        }
        emulated_ = std::make_unique<prx::EmulatedModule>(console_, parsed, std::move(names));
        return std::nullopt;
    } catch (const prx::LoadRefused& refused) {
        load_problem_ = file.string() + ": " + refused.what();
        return refused.result();
    }
}

void ModuleHost::open(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    check_no_module();
    if (!is_console_module_file(file)) {
        native_ = std::make_unique<NativeModule>(file);
    } else if (load_console_module(file, symbols)) {
        throw std::runtime_error("the loader refuses " + load_problem_);
    }
}

std::int32_t ModuleHost::load(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    check_no_module();
    if (!is_console_module_file(file)) {
        native_ = std::make_unique<NativeModule>(file);
    } else if (const auto refused = load_console_module(file, symbols)) {
        return *refused;
    }
    return start(console_.settings().module_path);
}

// The start thread, as the module manager makes it; the plugin loader hands
// the start routine the module's path, terminating zero included.
std::int32_t ModuleHost::start(const std::string& path) {
    ThreadBody body;
    int priority = console_.settings().start_thread_priority;
    int stack_size = console_.settings().start_thread_stack;
    std::uint32_t attributes = 0;
    if (emulated_) {
        const prx::LoadedModule& loaded = emulated_->loaded();
        body = emulated_->thread_body(loaded.start, loaded.gp);
        if (loaded.start_parameters) {
            priority = loaded.start_parameters->priority;
            stack_size = loaded.start_parameters->stack_size;
            attributes = loaded.start_parameters->attributes;
        }
    } else {
        const auto entry = reinterpret_cast<SceKernelThreadEntry>(native_->entry());
        body = [this, entry](std::uint32_t arglen, std::uint32_t argp) {
            return entry(arglen, argp != 0 ? console_.memory().host(argp, arglen) : nullptr);
        };
    }
    const std::int32_t id = console_.scheduler().create("SceModmgrStart", std::move(body), priority, stack_size, attributes);
    if (id < 0) {
        throw std::runtime_error("cannot create the module's start thread");
    }
    console_.scheduler().start(id, static_cast<std::uint32_t>(path.size() + 1), path.c_str());
    return id;
}

bool ModuleHost::stop(Micros limit) {
    // The module exports no stop entry; the console calls the stop routine by
    // its name, on a thread of its own as the firmware would.
    std::function<int()> stop;
    if (emulated_) {
        const auto stop_at = emulated_->loaded().stop ? emulated_->loaded().stop : address("plugin_stop");
        if (!stop_at) {
            throw std::logic_error("the console module has no module_stop export and no symbols for plugin_stop");
        }
        stop = [this, at = *stop_at] { return static_cast<int>(emulated_->call(at, {})); };
    } else {
        const auto routine = reinterpret_cast<int (*)()>(symbol("plugin_stop"));
        if (routine == nullptr) {
            throw std::logic_error("the loaded module has no stop routine");
        }
        stop = routine;
    }
    stop_thread_ = console_.spawn("SceModmgrStop", console_.settings().start_thread_priority, std::move(stop),
                                  console_.settings().start_thread_stack);
    return console_.run_until_ended(stop_thread_, limit);
}

std::optional<int> ModuleHost::stop_result() const {
    const auto info = stop_thread_ != 0 ? console_.scheduler().info(stop_thread_) : std::nullopt;
    if (!info || info->state != ThreadState::Dormant) {
        return std::nullopt;
    }
    return info->exit_status;
}

void* ModuleHost::symbol(const char* name) const {
    if (emulated_) {
        return emulated_->data(name);
    }
    return native_ ? native_->symbol(name) : nullptr;
}

void* ModuleHost::native_function(const char* name) const {
    if (emulated_) {
        throw std::logic_error(std::string("module_function(\"") + name +
                               "\"): the console module's code runs on the emulated CPU; use call_module_function");
    }
    return symbol(name);
}

std::optional<std::uint32_t> ModuleHost::address(const char* name) const {
    return emulated_ ? emulated_->address_of(name) : std::nullopt;
}

std::uint32_t ModuleHost::call(const char* name, std::span<const std::uint32_t> args) {
    const auto at = address(name);
    if (!at) {
        throw std::logic_error(std::string("the console module has no known function ") + name);
    }
    return emulated_->call(*at, args);
}

std::vector<std::string> ModuleHost::faults() const {
    return emulated_ ? emulated_->faults() : std::vector<std::string>{};
}

}  // namespace sim
