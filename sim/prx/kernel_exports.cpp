#include "sim/prx/kernel_exports.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/console.h"
#include "sim/errors.h"
#include "sim/kernel_services.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/prx_file.h"
#include "sim/sysclib.h"

namespace sim::prx {

namespace {

constexpr std::size_t kFirstVariadic = 2;  // sprintf(buffer, format, ...)

std::uint32_t result(int value) { return static_cast<std::uint32_t>(value); }

// The binding of each service: reads the call's arguments, calls the
// service's Console member and writes its outputs back (one specialization
// per row of the table; a row without one does not build).
template <Service service>
std::uint32_t bind(ServiceCall& call);

// ---------------------------------------------------------------- ThreadManForKernel

template <>
std::uint32_t bind<Service::sceKernelCreateThread>(ServiceCall& call) {
    const char* name = call.string(call.word(0));
    const std::uint32_t entry = call.word(1);
    if (entry != 0 && call.console().memory().host(entry, 4) == nullptr) {
        throw IllegalAddress{entry};
    }
    // The new thread starts with its creator's $gp, as the kernel gives it.
    return result(call.console().create_thread(name, call.module().thread_body(entry, call.caller().gp),
                                               call.integer(2), call.integer(3), call.word(4)));
}

template <>
std::uint32_t bind<Service::sceKernelStartThread>(ServiceCall& call) {
    const std::uint32_t arglen = call.word(1);
    const std::uint32_t argp = call.word(2);
    const bool has_block = argp != 0 && call.integer(1) > 0;
    const void* args = has_block ? call.bytes(argp, arglen) : nullptr;
    return result(call.console().start_thread(call.integer(0), arglen, args));
}

template <>
std::uint32_t bind<Service::sceKernelWaitThreadEnd>(ServiceCall& call) {
    const std::uint32_t at = call.word(1);
    if (at == 0) {
        return result(call.console().wait_thread_end(call.integer(0), nullptr));
    }
    // The kernel writes the time-out word back (0 when the time ran out).
    std::uint32_t timeout = call.load(at);
    const int status = call.console().wait_thread_end(call.integer(0), &timeout);
    call.store(at, timeout);
    return result(status);
}

template <>
std::uint32_t bind<Service::sceKernelDelayThread>(ServiceCall& call) {
    return result(call.console().delay_thread(call.word(0)));
}

template <>
std::uint32_t bind<Service::sceKernelGetThreadId>(ServiceCall& call) { return result(call.console().get_thread_id()); }

template <>
std::uint32_t bind<Service::sceKernelGetSystemTimeLow>(ServiceCall& call) {
    return call.console().get_system_time_low();
}

template <>
std::uint32_t bind<Service::sceKernelGetThreadmanIdList>(ServiceCall& call) {
    const std::uint32_t ids_at = call.word(1);
    const int capacity = call.integer(2);
    const std::uint32_t count_at = call.word(3);
    // The list is served from a copy and written back whole: entries the
    // kernel does not write keep their contents.
    std::vector<std::int32_t> ids;
    if (capacity > 0 && ids_at != 0) {
        if (ids_at % 4 != 0) {
            throw IllegalAddress{ids_at};
        }
        ids.resize(static_cast<std::size_t>(capacity));
        std::memcpy(ids.data(), call.bytes(ids_at, static_cast<std::uint32_t>(capacity) * 4), ids.size() * 4);
    }
    int count = count_at != 0 ? static_cast<int>(call.load(count_at)) : 0;
    const int status = call.console().get_threadman_id_list(call.integer(0), ids.empty() ? nullptr : ids.data(),
                                                             capacity, count_at != 0 ? &count : nullptr);
    if (!ids.empty()) {
        std::memcpy(call.bytes(ids_at, static_cast<std::uint32_t>(ids.size()) * 4), ids.data(), ids.size() * 4);
    }
    if (count_at != 0) {
        call.store(count_at, static_cast<std::uint32_t>(count));
    }
    return result(status);
}

template <>
std::uint32_t bind<Service::sceKernelSuspendThread>(ServiceCall& call) {
    return result(call.console().suspend_thread(call.integer(0)));
}

template <>
std::uint32_t bind<Service::sceKernelResumeThread>(ServiceCall& call) {
    return result(call.console().resume_thread(call.integer(0)));
}

template <>
std::uint32_t bind<Service::sceKernelDeleteThread>(ServiceCall& call) {
    return result(call.console().delete_thread(call.integer(0)));
}

// ---------------------------------------------------------------- SysMemForKernel

template <>
std::uint32_t bind<Service::sceKernelAllocPartitionMemory>(ServiceCall& call) {
    const char* name = call.string(call.word(1));
    return result(call.console().alloc_partition_memory(call.integer(0), name, call.integer(2), call.word(3),
                                                        call.word(4)));
}

template <>
std::uint32_t bind<Service::sceKernelGetBlockHeadAddr>(ServiceCall& call) {
    return call.console().get_block_head_addr(call.integer(0));
}

template <>
std::uint32_t bind<Service::sceKernelFreePartitionMemory>(ServiceCall& call) {
    return result(call.console().free_partition_memory(call.integer(0)));
}

template <>
std::uint32_t bind<Service::sceKernelPartitionMaxFreeMemSize>(ServiceCall& call) {
    return result(call.console().partition_max_free_mem_size(call.integer(0)));
}

// ---------------------------------------------------------------- IoFileMgrForKernel

// The buffer of a read or write: none for a size the kernel refuses anyway.
std::uint8_t* io_buffer(ServiceCall& call, std::uint32_t address, std::uint32_t size) {
    if (static_cast<std::int32_t>(size) < 0) {
        return nullptr;
    }
    if (size == 0) {
        return call.console().memory().host(address, 0);
    }
    return call.bytes(address, size);
}

template <>
std::uint32_t bind<Service::sceIoOpen>(ServiceCall& call) {
    return result(call.console().io_open(call.string(call.word(0)), call.integer(1), call.integer(2)));
}

template <>
std::uint32_t bind<Service::sceIoRead>(ServiceCall& call) {
    const std::uint32_t size = call.word(2);
    return result(call.console().io_read(call.integer(0), io_buffer(call, call.word(1), size), size));
}

template <>
std::uint32_t bind<Service::sceIoWrite>(ServiceCall& call) {
    const std::uint32_t size = call.word(2);
    return result(call.console().io_write(call.integer(0), io_buffer(call, call.word(1), size), size));
}

template <>
std::uint32_t bind<Service::sceIoClose>(ServiceCall& call) { return result(call.console().io_close(call.integer(0))); }

template <>
std::uint32_t bind<Service::sceIoDopen>(ServiceCall& call) {
    return result(call.console().io_dopen(call.string(call.word(0))));
}

template <>
std::uint32_t bind<Service::sceIoDclose>(ServiceCall& call) {
    return result(call.console().io_dclose(call.integer(0)));
}

template <>
std::uint32_t bind<Service::sceIoMkdir>(ServiceCall& call) {
    return result(call.console().io_mkdir(call.string(call.word(0)), call.integer(1)));
}

template <>
std::uint32_t bind<Service::sceIoRmdir>(ServiceCall& call) {
    return result(call.console().io_rmdir(call.string(call.word(0))));
}

template <>
std::uint32_t bind<Service::sceIoRename>(ServiceCall& call) {
    return result(call.console().io_rename(call.string(call.word(0)), call.string(call.word(1))));
}

template <>
std::uint32_t bind<Service::sceIoRemove>(ServiceCall& call) {
    return result(call.console().io_remove(call.string(call.word(0))));
}

// ---------------------------------------------------------------- sceDisplay_driver

template <>
std::uint32_t bind<Service::sceDisplayGetMode>(ServiceCall& call) {
    for (std::size_t i = 0; i < 3; ++i) {
        call.check_word(call.word(i));
    }
    int mode = static_cast<int>(call.load(call.word(0)));
    int width = static_cast<int>(call.load(call.word(1)));
    int height = static_cast<int>(call.load(call.word(2)));
    const int status = call.console().display_get_mode(&mode, &width, &height);
    call.store(call.word(0), static_cast<std::uint32_t>(mode));
    call.store(call.word(1), static_cast<std::uint32_t>(width));
    call.store(call.word(2), static_cast<std::uint32_t>(height));
    return result(status);
}

template <>
std::uint32_t bind<Service::sceDisplayWaitVblankStart>(ServiceCall& call) {
    return result(call.console().display_wait_vblank_start());
}

// As on the desktop, the top address is written back even when the query
// fails (then as 0); the width and format stay as they were.
template <>
std::uint32_t bind<Service::get_frame_buffer>(ServiceCall& call) {
    for (std::size_t i = 1; i < 4; ++i) {
        call.check_word(call.word(i));
    }
    std::uint32_t top = 0;
    int buffer_width = static_cast<int>(call.load(call.word(2)));
    int pixel_format = static_cast<int>(call.load(call.word(3)));
    const int status =
        call.console().get_frame_buffer(call.integer(0), &top, &buffer_width, &pixel_format, call.integer(4));
    call.store(call.word(1), top);
    call.store(call.word(2), static_cast<std::uint32_t>(buffer_width));
    call.store(call.word(3), static_cast<std::uint32_t>(pixel_format));
    return result(status);
}

// ---------------------------------------------------------------- sceCtrl_driver

template <>
std::uint32_t bind<Service::sceCtrlPeekBufferPositive>(ServiceCall& call) {
    const int count = call.integer(1);
    std::uint8_t* records = nullptr;
    if (count > 0 && count <= Controller::kMaxRecords) {
        records = call.bytes(call.word(0), static_cast<std::uint32_t>(count) * Controller::kRecordBytes);
    }
    return result(call.console().ctrl_peek_buffer_positive(records, count));
}

// ---------------------------------------------------------------- SysclibForKernel

// The kernel's own routines trust their pointers: a bad one crashes the caller.
const char* trusted_string(ServiceCall& call, std::uint32_t address, const char* what) {
    try {
        return call.string(address);
    } catch (const IllegalAddress&) {
        throw ModuleFault(std::string("sprintf read its ") + what + " at " + hex(address) +
                          ", outside mapped memory");
    }
}

template <>
std::uint32_t bind<Service::sprintf>(ServiceCall& call) {
    const std::uint32_t out = call.word(0);
    const std::uint32_t format_at = call.word(1);
    if (format_at == 0) {
        throw ModuleFault("sprintf was given a null format");
    }
    const char* format = trusted_string(call, format_at, "format");
    // The text is made before anything is written, so that a destination too
    // small for it is found first.
    std::size_t next = kFirstVariadic;
    const auto next_arg = [&call, &next] { return call.word(next++); };
    const auto next_string = [&call, &next] { return trusted_string(call, call.word(next++), "%s argument"); };
    const std::string text = kernel_format(format, next_arg, next_string);
    std::uint8_t* destination = call.console().memory().host(out, static_cast<std::uint32_t>(text.size() + 1));
    if (destination == nullptr) {
        throw ModuleFault("sprintf wrote " + std::to_string(text.size() + 1) + " bytes at " + hex(out) +
                          ", outside mapped memory");
    }
    return result(call.console().sysclib_sprintf(reinterpret_cast<char*>(destination), format, text));
}

template <>
std::uint32_t bind<Service::memset>(ServiceCall& call) {
    const std::uint32_t destination = call.word(0);
    const std::uint32_t size = call.word(2);
    std::uint8_t* bytes = nullptr;
    if (destination != 0) {
        bytes = call.console().memory().host(destination, size);
        if (bytes == nullptr) {
            throw ModuleFault("memset filled " + std::to_string(size) + " bytes at " + hex(destination) +
                              ", outside mapped memory");
        }
    }
    call.console().sysclib_memset(bytes, call.integer(1), size);
    return destination;
}

constexpr std::uint16_t kLibraryVersion = 0x0011;

// The table's rows, in its order (a service's id is its index here).
constexpr KernelFunction kFunctions[] = {
#define ZELK_KERNEL_SERVICE(library, function, nid, ...) {#library, nid, #function, bind<Service::function>},
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE
};
static_assert(std::size(kFunctions) == kServiceCount);

}  // namespace

std::uint32_t ServiceCall::word(std::size_t index) const {
    if (index < caller_.args.size()) {
        return caller_.args[index];
    }
    const auto offset = static_cast<std::uint32_t>(4 * (index - caller_.args.size()));
    const std::uint8_t* at = console_.memory().host(caller_.sp + offset, 4);
    if (at == nullptr) {
        throw ModuleFault("a stacked argument at " + hex(caller_.sp + offset) + " lies outside mapped memory");
    }
    return load_u32(std::span(at, 4), 0);
}

std::uint8_t* ServiceCall::bytes(std::uint32_t address, std::uint32_t length) const {
    std::uint8_t* at = console_.memory().host(address, length);
    if (at == nullptr) {
        throw IllegalAddress{address};
    }
    return at;
}

const char* ServiceCall::string(std::uint32_t address) const {
    if (address == 0) {
        return nullptr;
    }
    for (std::uint32_t i = 0;; ++i) {
        const std::uint8_t* at = console_.memory().host(address + i, 1);
        if (at == nullptr) {
            throw IllegalAddress{address};
        }
        if (*at == 0) {
            return reinterpret_cast<const char*>(console_.memory().host(address, i + 1));
        }
    }
}

void ServiceCall::check_word(std::uint32_t address) const {
    if (address % 4 != 0) {
        throw IllegalAddress{address};
    }
    bytes(address, 4);
}

std::uint32_t ServiceCall::load(std::uint32_t address) const {
    check_word(address);
    return load_u32(std::span<const std::uint8_t>(bytes(address, 4), 4), 0);
}

void ServiceCall::store(std::uint32_t address, std::uint32_t value) const {
    check_word(address);
    std::uint8_t* at = bytes(address, 4);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::span<const KernelFunction> kernel_functions() { return kFunctions; }

std::optional<std::uint16_t> kernel_library_version(std::string_view library) {
    const bool known = std::ranges::any_of(kFunctions, [&](const KernelFunction& f) { return f.library == library; });
    return known ? std::optional<std::uint16_t>(kLibraryVersion) : std::nullopt;
}

std::optional<std::size_t> find_kernel_function(std::string_view library, std::uint32_t nid) {
    for (std::size_t i = 0; i < std::size(kFunctions); ++i) {
        if (kFunctions[i].library == library && kFunctions[i].nid == nid) {
            return i;
        }
    }
    return std::nullopt;
}

std::uint32_t serve(std::size_t index, ServiceCall& call) {
    const KernelFunction& function = kFunctions[index];
    try {
        return function.binding(call);
    } catch (const IllegalAddress& illegal) {
        call.console().record(service_at(index),
                              {TraceArg::note("refused: " + hex(illegal.address) + " is not mapped")},
                              err::kIllegalAddr);
        return result(err::kIllegalAddr);
    }
}

}  // namespace sim::prx
