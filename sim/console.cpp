#include "sim/console.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "kernel/kernel.h"
#include "sim/errors.h"
#include "sim/native_module.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/module_symbols.h"
#include "sim/prx/prx_file.h"
#include "sim/sysclib.h"

namespace sim {

namespace {

std::atomic<Console*> g_console{nullptr};

std::string quoted(const char* text) { return text == nullptr ? "NULL" : "\"" + std::string(text) + "\""; }

std::string octal(int value) {
    std::ostringstream out;
    out << "0" << std::oct << value;
    return out.str();
}

template <typename... Parts>
std::string join(const Parts&... parts) {
    std::ostringstream out;
    const char* separator = "";
    ((out << separator << parts, separator = ", "), ...);
    return out.str();
}

constexpr int kMaxControllerRecords = 64;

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

Console& current_console() {
    Console* console = g_console.load();
    if (console == nullptr || !console->scheduler().on_simulated_thread()) {
        throw std::logic_error("a kernel service was called outside a simulated thread");
    }
    return *console;
}

Console::Console(ConsoleSettings settings)
    : settings_(std::move(settings)),
      memory_(uids_, settings_.memory),
      display_(settings_.display),
      memstick_(std::make_unique<MemoryStick>(settings_.ms0, uids_, settings_.memstick)),
      scheduler_(std::make_unique<Scheduler>(memory_, uids_, settings_.scheduler)) {
    Console* expected = nullptr;
    if (!g_console.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated console can be switched on at a time");
    }
    for (int i = 0; i < settings_.firmware_threads; ++i) {
        spawn("SceFirmware" + std::to_string(i), 0x40 + i, [this] { return scheduler_->block_until(kNever, 0); });
    }
}

Console::~Console() {
    // Threads first (they may be running the module's code), then the module.
    scheduler_.reset();
    module_.reset();
    emulated_.reset();
    g_console.store(nullptr);
}

std::int32_t Console::spawn(const std::string& name, int priority, std::function<int()> body, int stack_size) {
    const std::int32_t id = scheduler_->create(
        name.c_str(), [body = std::move(body)](std::uint32_t, std::uint32_t) { return body(); }, priority,
        stack_size, 0);
    if (id < 0) {
        throw std::runtime_error("cannot create thread " + name + ": " + hex(static_cast<std::uint32_t>(id)));
    }
    scheduler_->start(id, 0, nullptr);
    return id;
}

bool Console::run_until_ended(std::int32_t id, Micros limit) {
    const Micros end = now() + limit;
    constexpr Micros kStep = 10'000;
    for (;;) {
        const auto thread = scheduler_->info(id);
        if (!thread || thread->state == ThreadState::Dormant) {
            return true;
        }
        if (now() >= end) {
            return false;
        }
        run_until(std::min(end, now() + kStep));
    }
}

// ---------------------------------------------------------------- module

void Console::check_no_module() const {
    if (module_ || emulated_) {
        throw std::logic_error("a module is loaded already: every boot is a new console");
    }
}

// Loads and links a console module; the loader's result (with load_problem_
// set) when it refuses the module.
std::optional<int> Console::load_console_module(const std::filesystem::path& file,
                                                const std::filesystem::path& symbols) {
    try {
        const prx::PrxFile parsed = prx::parse_prx(file_bytes(file));
        const std::filesystem::path symbol_file = symbols.empty() ? prx::linked_image_beside(file) : symbols;
        prx::SymbolMap names;
        if (!symbols.empty() || std::filesystem::exists(symbol_file)) {
            names = prx::read_module_symbols(symbol_file, parsed);
        }
        emulated_ = std::make_unique<prx::EmulatedModule>(*this, parsed, std::move(names));
        return std::nullopt;
    } catch (const prx::LoadRefused& refused) {
        load_problem_ = file.string() + ": " + refused.what();
        return refused.result();
    }
}

void Console::open_module(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    check_no_module();
    if (!is_console_module_file(file)) {
        module_ = std::make_unique<NativeModule>(file);
    } else if (load_console_module(file, symbols)) {
        throw std::runtime_error("the loader refuses " + load_problem_);
    }
}

std::int32_t Console::load_module_file(const std::filesystem::path& file, const std::filesystem::path& symbols) {
    check_no_module();
    if (!is_console_module_file(file)) {
        module_ = std::make_unique<NativeModule>(file);
    } else if (const auto refused = load_console_module(file, symbols)) {
        return *refused;
    }
    return start_module(settings_.module_path);
}

// The start thread, as the module manager makes it; the plugin loader hands
// the start routine the module's path, terminating zero included.
std::int32_t Console::start_module(const std::string& path) {
    ThreadBody body;
    int priority = settings_.start_thread_priority;
    int stack_size = settings_.start_thread_stack;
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
        const auto entry = reinterpret_cast<SceKernelThreadEntry>(module_->entry());
        body = [this, entry](std::uint32_t arglen, std::uint32_t argp) {
            return entry(arglen, argp != 0 ? memory_.host(argp, arglen) : nullptr);
        };
    }
    const std::int32_t id = scheduler_->create("SceModmgrStart", std::move(body), priority, stack_size, attributes);
    if (id < 0) {
        throw std::runtime_error("cannot create the module's start thread");
    }
    scheduler_->start(id, static_cast<std::uint32_t>(path.size() + 1), path.c_str());
    return id;
}

bool Console::stop_module(Micros limit) {
    // The module exports no stop entry; the console calls the stop routine by
    // its name, on a thread of its own as the firmware would.
    std::function<int()> stop;
    if (emulated_) {
        const auto address = emulated_->loaded().stop ? emulated_->loaded().stop : module_address("plugin_stop");
        if (!address) {
            throw std::logic_error("the console module has no module_stop export and no symbols for plugin_stop");
        }
        stop = [this, at = *address] { return static_cast<int>(emulated_->call(at, {})); };
    } else {
        const auto routine = reinterpret_cast<int (*)()>(module_symbol("plugin_stop"));
        if (routine == nullptr) {
            throw std::logic_error("the loaded module has no stop routine");
        }
        stop = routine;
    }
    const std::int32_t id =
        spawn("SceModmgrStop", settings_.start_thread_priority, std::move(stop), settings_.start_thread_stack);
    return run_until_ended(id, limit);
}

void* Console::module_symbol(const char* name) const {
    if (emulated_) {
        return emulated_->data(name);
    }
    return module_ ? module_->symbol(name) : nullptr;
}

std::optional<std::uint32_t> Console::module_address(const char* name) const {
    return emulated_ ? emulated_->address_of(name) : std::nullopt;
}

std::uint32_t Console::call_module_function(const char* name, std::span<const std::uint32_t> args) {
    const auto address = module_address(name);
    if (!address) {
        throw std::logic_error(std::string("the console module has no known function ") + name);
    }
    return emulated_->call(*address, args);
}

std::vector<std::string> Console::module_faults() const {
    return emulated_ ? emulated_->faults() : std::vector<std::string>{};
}

// ---------------------------------------------------------------- trace and faults

void Console::record(const std::string& service, const std::string& args, std::int64_t result) {
    record_at(scheduler_->now(), service, args, result);
}

void Console::record_at(Micros time, const std::string& service, const std::string& args, std::int64_t result) {
    trace_.record(TraceEntry{time, scheduler_->current_id(), scheduler_->current_name(), service, args, result});
    if (observer_) {
        observer_(trace_.entries().back());
    }
}

std::optional<int> Console::planned_failure(const char* service, const std::string& args) {
    auto failure = faults_.on_call(service);
    if (failure) {
        record(service, args, *failure);
    }
    return failure;
}

void Console::apply_card_faults(bool before_write) {
    if (auto bytes = faults_.take_fill_after()) {
        memstick_->fill_after(*bytes);
    }
    const auto pull_time = faults_.pull_time();
    const bool time_is_up = pull_time && scheduler_->now() >= *pull_time;
    if (((before_write && faults_.pull_before_write()) || time_is_up) && memstick_->inserted()) {
        memstick_->pull();
    }
}

int Console::charge_io(int result, std::uint64_t bytes, std::uint64_t bytes_per_second) {
    const Micros transfer = bytes_per_second == 0 ? 0 : bytes * 1'000'000 / bytes_per_second;
    return scheduler_->block_until(scheduler_->now() + settings_.io.call_latency_us + transfer, result);
}

// ---------------------------------------------------------------- threads

std::int32_t Console::create_thread(const char* name, ThreadBody body, int priority, int stack_size,
                                    std::uint32_t attributes) {
    const std::string args = join(quoted(name), priority, hex(static_cast<std::uint32_t>(stack_size)), hex(attributes));
    if (auto failure = planned_failure("sceKernelCreateThread", args)) {
        return *failure;
    }
    const std::int32_t id = scheduler_->create(name, std::move(body), priority, stack_size, attributes);
    record("sceKernelCreateThread", args, id);
    return id;
}

int Console::start_thread(std::int32_t id, std::uint32_t arglen, const void* args) {
    const std::string text = join(hex(static_cast<std::uint32_t>(id)), arglen);
    if (auto failure = planned_failure("sceKernelStartThread", text)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->start(id, arglen, args);
    record_at(at, "sceKernelStartThread", text, result);
    return result;
}

int Console::wait_thread_end(std::int32_t id, std::uint32_t* timeout) {
    const std::string args = join(hex(static_cast<std::uint32_t>(id)), timeout ? std::to_string(*timeout) : "NULL");
    if (auto failure = planned_failure("sceKernelWaitThreadEnd", args)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->wait_end(id, timeout);
    record_at(at, "sceKernelWaitThreadEnd", args, result);
    return result;
}

int Console::delay_thread(std::uint32_t microseconds) {
    const std::string args = std::to_string(microseconds);
    if (auto failure = planned_failure("sceKernelDelayThread", args)) {
        return *failure;
    }
    record("sceKernelDelayThread", args, 0);
    return scheduler_->delay(microseconds);
}

std::int32_t Console::get_thread_id() {
    if (auto failure = planned_failure("sceKernelGetThreadId", "")) {
        return *failure;
    }
    const std::int32_t id = scheduler_->current_id();
    record("sceKernelGetThreadId", "", id);
    return id;
}

int Console::get_threadman_id_list(int kind, std::int32_t* ids, int capacity, int* count) {
    const std::string args = join(kind, capacity);
    if (auto failure = planned_failure("sceKernelGetThreadmanIdList", args)) {
        return *failure;
    }
    int result = 0;
    if (capacity < 0 || (ids == nullptr && capacity > 0)) {
        result = err::kIllegalAddr;
    } else {
        result = scheduler_->id_list(kind, std::span<std::int32_t>(ids, static_cast<std::size_t>(capacity)), count);
    }
    record("sceKernelGetThreadmanIdList", args + (count && result >= 0 ? ", count " + std::to_string(*count) : ""),
           result);
    return result;
}

int Console::suspend_thread(std::int32_t id) {
    const std::string args = hex(static_cast<std::uint32_t>(id));
    if (auto failure = planned_failure("sceKernelSuspendThread", args)) {
        return *failure;
    }
    const int result = scheduler_->suspend(id);
    record("sceKernelSuspendThread", args, result);
    return result;
}

int Console::resume_thread(std::int32_t id) {
    const std::string args = hex(static_cast<std::uint32_t>(id));
    if (auto failure = planned_failure("sceKernelResumeThread", args)) {
        return *failure;
    }
    const Micros at = scheduler_->now();
    const int result = scheduler_->resume(id);
    record_at(at, "sceKernelResumeThread", args, result);
    return result;
}

// ---------------------------------------------------------------- memory

std::int32_t Console::alloc_partition_memory(int partition, const char* name, int type, std::uint32_t size,
                                             std::uint32_t address) {
    const std::string args = join(partition, quoted(name), type, size, hex(address));
    if (auto failure = planned_failure("sceKernelAllocPartitionMemory", args)) {
        return *failure;
    }
    const std::int32_t id = memory_.allocate(partition, name, type, size, address);
    record("sceKernelAllocPartitionMemory", args, id);
    return id;
}

std::uint32_t Console::get_block_head_addr(std::int32_t block) {
    const std::string args = hex(static_cast<std::uint32_t>(block));
    if (faults_.on_call("sceKernelGetBlockHeadAddr")) {
        // The kernel has no error result here: a block it cannot find has address 0.
        record("sceKernelGetBlockHeadAddr", args, 0);
        return 0;
    }
    const std::uint32_t address = memory_.block_head(block);
    record("sceKernelGetBlockHeadAddr", args, address);
    return address;
}

int Console::free_partition_memory(std::int32_t block) {
    const std::string args = hex(static_cast<std::uint32_t>(block));
    if (auto failure = planned_failure("sceKernelFreePartitionMemory", args)) {
        return *failure;
    }
    const int result = memory_.free(block);
    record("sceKernelFreePartitionMemory", args, result);
    return result;
}

// ---------------------------------------------------------------- memory stick

int Console::io_open(const char* path, int flags, int permissions) {
    const std::string args = join(quoted(path), hex(static_cast<std::uint32_t>(flags)), octal(permissions));
    if (auto failure = planned_failure("sceIoOpen", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->open(path, flags, permissions);
    record("sceIoOpen", args, result);
    return charge_io(result, 0, 0);
}

int Console::io_read(int fd, void* buffer, std::uint32_t size) {
    const std::string args = join(hex(static_cast<std::uint32_t>(fd)), size);
    if (auto failure = planned_failure("sceIoRead", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = static_cast<std::int32_t>(size) < 0
                           ? err::kIllegalAddr
                           : memstick_->read(fd, std::span(static_cast<std::uint8_t*>(buffer), size));
    record("sceIoRead", args, result);
    return charge_io(result, result > 0 ? static_cast<std::uint64_t>(result) : 0, settings_.io.read_bytes_per_second);
}

int Console::io_write(int fd, const void* buffer, std::uint32_t size) {
    const std::string args = join(hex(static_cast<std::uint32_t>(fd)), size);
    if (auto failure = planned_failure("sceIoWrite", args)) {
        return *failure;
    }
    apply_card_faults(true);
    const int result = static_cast<std::int32_t>(size) < 0
                           ? err::kIllegalAddr
                           : memstick_->write(fd, std::span(static_cast<const std::uint8_t*>(buffer), size));
    record("sceIoWrite", args, result);
    return charge_io(result, result > 0 ? static_cast<std::uint64_t>(result) : 0, settings_.io.write_bytes_per_second);
}

int Console::io_close(int fd) {
    const std::string args = hex(static_cast<std::uint32_t>(fd));
    if (auto failure = planned_failure("sceIoClose", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = memstick_->close(fd);
    record("sceIoClose", args, result);
    return charge_io(result, 0, 0);
}

int Console::io_dopen(const char* path) {
    const std::string args = quoted(path);
    if (auto failure = planned_failure("sceIoDopen", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->dopen(path, scheduler_->current_id());
    record("sceIoDopen", args, result);
    return charge_io(result, 0, 0);
}

int Console::io_dclose(int fd) {
    const std::string args = hex(static_cast<std::uint32_t>(fd));
    if (auto failure = planned_failure("sceIoDclose", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = memstick_->dclose(fd, scheduler_->current_id());
    record("sceIoDclose", args, result);
    return charge_io(result, 0, 0);
}

int Console::io_mkdir(const char* path, int permissions) {
    const std::string args = join(quoted(path), octal(permissions));
    if (auto failure = planned_failure("sceIoMkdir", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->mkdir(path, permissions);
    record("sceIoMkdir", args, result);
    return charge_io(result, 0, 0);
}

int Console::io_remove(const char* path) {
    const std::string args = quoted(path);
    if (auto failure = planned_failure("sceIoRemove", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->remove(path);
    record("sceIoRemove", args, result);
    return charge_io(result, 0, 0);
}

// ---------------------------------------------------------------- display and controller

int Console::display_get_mode(int* mode, int* width, int* height) {
    if (auto failure = planned_failure("sceDisplayGetMode", "")) {
        return *failure;
    }
    const auto& display = display_.settings();
    *mode = display.mode;
    *width = display.width;
    *height = display.height;
    record("sceDisplayGetMode", join(display.mode, display.width, display.height), 0);
    return 0;
}

int Console::display_wait_vblank_start() {
    if (auto failure = planned_failure("sceDisplayWaitVblankStart", "")) {
        return *failure;
    }
    record("sceDisplayWaitVblankStart", "", 0);
    return scheduler_->block_until(Display::next_vblank_after(scheduler_->now()), 0);
}

int Console::get_frame_buffer(int level, std::uint32_t* top, int* buffer_width, int* pixel_format, int mode) {
    const std::string args = join(level, mode);
    if (auto failure = planned_failure("get_frame_buffer", args)) {
        return *failure;
    }
    const FrameBufferSlot slot = display_.frame_buffer(level);
    *top = slot.top;
    *buffer_width = slot.buffer_width;
    *pixel_format = slot.pixel_format;
    record("get_frame_buffer", args + ", top " + hex(slot.top) + ", width " + std::to_string(slot.buffer_width) +
                                   ", format " + std::to_string(slot.pixel_format),
           0);
    return 0;
}

int Console::ctrl_peek_buffer_positive(std::uint8_t* records, int count) {
    const std::string args = std::to_string(count);
    if (auto failure = planned_failure("sceCtrlPeekBufferPositive", args)) {
        return *failure;
    }
    int result = count;
    if (count > kMaxControllerRecords) {
        result = err::kInvalidSize;
    } else {
        const Micros now = scheduler_->now();
        const std::uint32_t buttons = controller_.kernel_view(now);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* record = records + 16 * i;
            std::memset(record, 0, 16);
            const auto stamp = static_cast<std::uint32_t>(now);
            for (int b = 0; b < 4; ++b) {
                record[b] = static_cast<std::uint8_t>(stamp >> (8 * b));
                record[4 + b] = static_cast<std::uint8_t>(buttons >> (8 * b));
            }
            record[8] = 0x80;  // analog stick centred in digital sampling mode
            record[9] = 0x80;
        }
    }
    record("sceCtrlPeekBufferPositive", args + ", buttons " + hex(controller_.kernel_view(scheduler_->now())), result);
    return result;
}

// ---------------------------------------------------------------- sysclib

int Console::sysclib_sprintf(char* out, const char* format, const std::function<std::uint32_t()>& next_arg,
                             const std::function<const char*()>& next_string) {
    const std::string text = kernel_format(format, next_arg, next_string);
    std::memcpy(out, text.c_str(), text.size() + 1);
    const int result = static_cast<int>(text.size());
    record("sprintf", quoted(format) + " -> " + quoted(text.c_str()), result);
    return result;
}

void Console::sysclib_memset(void* destination, int value, std::uint32_t size) {
    if (destination != nullptr) {
        std::memset(destination, value, size);
    }
    record("memset", join(value, size), 0);
}

}  // namespace sim
