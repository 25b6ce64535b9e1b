// The kernel services under the platform's own names, for the plugin built
// as a desktop module. Each one finds the calling thread's console and calls
// the matching member; the only work here is turning console addresses into
// host pointers and back, which happens in Memory::host alone.
//
// sprintf and memset are exported as psp_sysclib_sprintf and
// psp_sysclib_memset: the desktop build of the plugin is compiled with its
// calls renamed, so that the host C library keeps its own functions.
//
// At the end of the file, every row of the table of kernel services
// (kernel/services.inc) is checked against the binding of the same name, whose
// type is that of the plugin's declaration: a service missing here, or one
// whose arguments differ from the table's kinds, does not compile.
#include <cstdarg>
#include <type_traits>

#include "kernel/kernel.h"
#include "sim/console.h"
#include "sim/errors.h"
#include "sim/kernel_services.h"
#include "sim/sysclib.h"

namespace {

using sim::Console;
using sim::current_console;

void* host_pointer(Console& console, std::uint32_t address, std::uint32_t length = 1) {
    return address != 0 ? console.memory().host(address, length) : nullptr;
}

}  // namespace

extern "C" {

SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int init_priority, int stack_size,
                             std::uint32_t attributes, void* options) {
    Console& console = current_console();
    return console.create_thread(
        name,
        [&console, entry](std::uint32_t arglen, std::uint32_t argp) {
            return entry != nullptr ? entry(arglen, host_pointer(console, argp, arglen)) : sim::err::kIllegalAddr;
        },
        init_priority, stack_size, attributes, options);
}

int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp) {
    return current_console().start_thread(thid, arglen, argp);
}

int sceKernelWaitThreadEnd(SceUID thid, std::uint32_t* timeout) {
    return current_console().wait_thread_end(thid, timeout);
}

int sceKernelDelayThread(std::uint32_t microseconds) { return current_console().delay_thread(microseconds); }

SceUID sceKernelGetThreadId(void) { return current_console().get_thread_id(); }

std::uint32_t sceKernelGetSystemTimeLow(void) { return current_console().get_system_time_low(); }

int sceKernelGetThreadmanIdList(int kind, SceUID* ids, int capacity, int* count) {
    return current_console().get_threadman_id_list(kind, ids, capacity, count);
}

int sceKernelSuspendThread(SceUID thid) { return current_console().suspend_thread(thid); }

int sceKernelResumeThread(SceUID thid) { return current_console().resume_thread(thid); }

int sceKernelDeleteThread(SceUID thid) { return current_console().delete_thread(thid); }

SceUID sceKernelAllocPartitionMemory(int partition, const char* name, int type, SceSize size, void* address) {
    Console& console = current_console();
    // The aligned types (3 and 4) pass an alignment, not an address.
    const bool alignment = type == 3 || type == 4;
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    const std::uint32_t at =
        alignment || address == nullptr ? value : console.memory().console_address(address).value_or(1);
    return console.alloc_partition_memory(partition, name, type, size, at);
}

void* sceKernelGetBlockHeadAddr(SceUID block) {
    Console& console = current_console();
    return host_pointer(console, console.get_block_head_addr(block));
}

int sceKernelFreePartitionMemory(SceUID block) { return current_console().free_partition_memory(block); }

SceSize sceKernelPartitionMaxFreeMemSize(int partition) {
    return static_cast<SceSize>(current_console().partition_max_free_mem_size(partition));
}

SceUID sceIoOpen(const char* path, int flags, int permissions) {
    return current_console().io_open(path, flags, permissions);
}

int sceIoRead(SceUID fd, void* buffer, SceSize size) { return current_console().io_read(fd, buffer, size); }

int sceIoWrite(SceUID fd, const void* buffer, SceSize size) { return current_console().io_write(fd, buffer, size); }

int sceIoClose(SceUID fd) { return current_console().io_close(fd); }

SceUID sceIoDopen(const char* path) { return current_console().io_dopen(path); }

int sceIoDclose(SceUID fd) { return current_console().io_dclose(fd); }

int sceIoMkdir(const char* path, int permissions) { return current_console().io_mkdir(path, permissions); }

int sceIoRmdir(const char* path) { return current_console().io_rmdir(path); }

int sceIoRename(const char* from, const char* to) { return current_console().io_rename(from, to); }

int sceIoRemove(const char* path) { return current_console().io_remove(path); }

int sceDisplayGetMode(int* mode, int* width, int* height) {
    return current_console().display_get_mode(mode, width, height);
}

int sceDisplayWaitVblankStart(void) { return current_console().display_wait_vblank_start(); }

int get_frame_buffer(int level, void** top, int* buffer_width, int* pixel_format, int mode) {
    Console& console = current_console();
    std::uint32_t address = 0;
    const int result = console.get_frame_buffer(level, &address, buffer_width, pixel_format, mode);
    *top = host_pointer(console, address);
    return result;
}

int sceCtrlPeekBufferPositive(SceCtrlData* sample, int count) {
    return current_console().ctrl_peek_buffer_positive(reinterpret_cast<std::uint8_t*>(sample), count);
}

int psp_sysclib_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = sim::kernel_format(
        format, [&args] { return va_arg(args, std::uint32_t); }, [&args] { return va_arg(args, const char*); });
    va_end(args);
    return current_console().sysclib_sprintf(buffer, format, text);
}

void* psp_sysclib_memset(void* destination, int value, std::size_t size) {
    current_console().sysclib_memset(destination, value, static_cast<std::uint32_t>(size));
    return destination;
}

}  // extern "C"

namespace {

using sim::ArgKind;

// Whether a declared parameter type can carry an argument of `kind`.
template <typename T>
constexpr bool carries(ArgKind kind) {
    constexpr bool is_pointer = std::is_pointer_v<T>;
    constexpr bool is_code = is_pointer && std::is_function_v<std::remove_pointer_t<T>>;
    switch (kind) {
    case ArgKind::text: return std::is_same_v<T, const char*>;
    case ArgKind::dec:
    case ArgKind::octal: return std::is_same_v<T, int>;
    case ArgKind::uid: return std::is_same_v<T, SceUID>;
    case ArgKind::count: return std::is_integral_v<T> && std::is_unsigned_v<T>;
    case ArgKind::hex: return std::is_integral_v<T> && sizeof(T) == 4;
    case ArgKind::addr:
    case ArgKind::ptr: return is_pointer && !is_code;
    case ArgKind::inout:
        return is_pointer && std::is_integral_v<std::remove_pointer_t<T>> && std::is_unsigned_v<std::remove_pointer_t<T>>;
    case ArgKind::entry: return is_code;
    case ArgKind::more: return false;
    }
    return false;
}

template <typename... Args>
constexpr bool parameters_carry(sim::Service service, bool variadic) {
    const sim::ServiceInfo& info = sim::service_info(service);
    if (info.variadic() != variadic || info.fixed_args() != sizeof...(Args)) {
        return false;
    }
    std::size_t i = 0;
    return (carries<Args>(info.args[i++]) && ...);
}

template <typename Result, typename... Args>
constexpr bool declared_as_table_says(Result (*)(Args...), sim::Service service) {
    return parameters_carry<Args...>(service, false);
}

template <typename Result, typename... Args>
constexpr bool declared_as_table_says(Result (*)(Args..., ...), sim::Service service) {
    return parameters_carry<Args...>(service, true);
}

// The desktop name of a library's functions (see the renames above).
#define ZELK_DESKTOP_ThreadManForKernel(function) function
#define ZELK_DESKTOP_SysMemForKernel(function) function
#define ZELK_DESKTOP_IoFileMgrForKernel(function) function
#define ZELK_DESKTOP_SysclibForKernel(function) psp_sysclib_##function
#define ZELK_DESKTOP_sceDisplay_driver(function) function
#define ZELK_DESKTOP_sceCtrl_driver(function) function

#define ZELK_KERNEL_SERVICE(library, function, ...)                                                    \
    static_assert(declared_as_table_says(&ZELK_DESKTOP_##library(function), sim::Service::function), \
                  #function " is not declared as kernel/services.inc says");
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE

}  // namespace

