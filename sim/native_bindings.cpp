// The kernel services under the platform's own names, for the plugin built
// as a desktop module. Each one finds the calling thread's console and calls
// the model its row of kernel/services.inc names; the only work here is
// turning console addresses into host pointers and back, which happens in
// Memory::host alone.
//
// The entry points are made from the rows: each carries its arguments to the
// model as their kinds say (desktop_argument) and its result back as the
// plugin's declaration has it (a console address as a host pointer). Written
// by hand: the calls that take or give an address (an allocation's place, a
// frame buffer's top) and the C-library routines. sprintf and memset are
// exported as psp_sysclib_sprintf and psp_sysclib_memset: the desktop build
// of the plugin is compiled with its calls renamed, so that the host C
// library keeps its own functions.
//
// At the end of the file, every row is checked against the entry point of
// the same name, whose type is that of the plugin's declaration: a service
// missing here, or one whose arguments differ from the table's kinds, does
// not compile.
#include <cstdarg>
#include <type_traits>
#include <utility>

#include "kernel/kernel.h"
#include "sim/console.h"
#include "sim/errors.h"
#include "sim/kernel_services.h"
#include "sim/services/port.h"
#include "sim/sysclib.h"

namespace {

using sim::Console;
using sim::current_console;
using sim::Service;

void* host_pointer(Console& console, std::uint32_t address, std::uint32_t length = 1) {
    return address != 0 ? console.memory().host(address, length) : nullptr;
}

// Argument `I` of a call of `S`, of the declared type T, as its model takes it.
template <Service S, std::size_t I, typename T>
sim::port::ModelArgument<S, I> desktop_argument(Console& console, T value) {
    using Model = sim::port::ModelArgument<S, I>;
    constexpr sim::ArgKind kind = sim::service_info(S).args[I].kind;
    static_assert(kind != sim::ArgKind::addr, "an address argument is carried by hand (see Desktop)");
    if constexpr (kind == sim::ArgKind::entry) {
        return [&console, value](std::uint32_t arglen, std::uint32_t argp) {
            return value != nullptr ? value(arglen, host_pointer(console, argp, arglen)) : sim::err::kIllegalAddr;
        };
    } else if constexpr (std::is_pointer_v<T> && !std::is_convertible_v<T, Model>) {
        return reinterpret_cast<Model>(value);  // a record the model takes as its bytes
    } else {
        return static_cast<Model>(value);
    }
}

// A call of `S` made from its row: the model's result.
template <Service S>
struct Desktop {
    template <typename... Args>
    static auto call(Args... args) {
        Console& console = current_console();
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (console.*sim::port::kModel<S>)(desktop_argument<S, I>(console, args)...);
        }(std::index_sequence_for<Args...>{});
    }
};

// The aligned types pass an alignment, not an address.
template <>
struct Desktop<Service::sceKernelAllocPartitionMemory> {
    static SceUID call(int partition, const char* name, int type, SceSize size, void* address) {
        Console& console = current_console();
        const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
        const std::uint32_t at = psp::alloc_takes_alignment(type) || address == nullptr
                                     ? value
                                     : console.memory().console_address(address).value_or(1);
        return console.alloc_partition_memory(partition, name, type, size, at);
    }
};

template <>
struct Desktop<Service::get_frame_buffer> {
    static int call(int level, void** top, int* buffer_width, int* pixel_format, int mode) {
        Console& console = current_console();
        std::uint32_t address = 0;
        const int result = console.get_frame_buffer(level, &address, buffer_width, pixel_format, mode);
        *top = host_pointer(console, address);
        return result;
    }
};

// A model's result as the declaration gives it: a console address as a host pointer.
template <typename Declared, typename Model>
Declared desktop_result(Model result) {
    if constexpr (std::is_pointer_v<Declared>) {
        return static_cast<Declared>(host_pointer(current_console(), result));
    } else {
        return static_cast<Declared>(result);
    }
}

template <auto Function>
using Declared = sim::port::Signature<decltype(Function)>;
template <auto Function, std::size_t I>
using Parameter = std::tuple_element_t<I, typename Declared<Function>::Arguments>;

}  // namespace

// An entry point of each row but the C library's, with its declaration's
// parameters (a0, a1, ... as many as the row has kinds).
#define ZELK_COUNT(...) ZELK_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define ZELK_COUNT_(a, b, c, d, e, f, n, ...) n
#define ZELK_CAT(a, b) ZELK_CAT_(a, b)
#define ZELK_CAT_(a, b) a##b
#define ZELK_P(f, i) Parameter<&f, i> a##i
#define ZELK_PARAMS_0(f)
#define ZELK_PARAMS_1(f) ZELK_P(f, 0)
#define ZELK_PARAMS_2(f) ZELK_PARAMS_1(f), ZELK_P(f, 1)
#define ZELK_PARAMS_3(f) ZELK_PARAMS_2(f), ZELK_P(f, 2)
#define ZELK_PARAMS_4(f) ZELK_PARAMS_3(f), ZELK_P(f, 3)
#define ZELK_PARAMS_5(f) ZELK_PARAMS_4(f), ZELK_P(f, 4)
#define ZELK_PARAMS_6(f) ZELK_PARAMS_5(f), ZELK_P(f, 5)
#define ZELK_ARGS_0
#define ZELK_ARGS_1 a0
#define ZELK_ARGS_2 ZELK_ARGS_1, a1
#define ZELK_ARGS_3 ZELK_ARGS_2, a2
#define ZELK_ARGS_4 ZELK_ARGS_3, a3
#define ZELK_ARGS_5 ZELK_ARGS_4, a4
#define ZELK_ARGS_6 ZELK_ARGS_5, a5
#define ZELK_ENTRY(function, n)                                                                   \
    extern "C" Declared<&function>::Result function(ZELK_CAT(ZELK_PARAMS_, n)(function)) {        \
        return desktop_result<Declared<&function>::Result>(Desktop<Service::function>::call(ZELK_CAT(ZELK_ARGS_, n))); \
    }
#define ZELK_ENTRY_call(function, ...) ZELK_ENTRY(function, ZELK_COUNT(__VA_ARGS__))
#define ZELK_ENTRY_noerr(function, ...) ZELK_ENTRY(function, ZELK_COUNT(__VA_ARGS__))
#define ZELK_ENTRY_card(function, ...) ZELK_ENTRY(function, ZELK_COUNT(__VA_ARGS__))
#define ZELK_ENTRY_lib(function, ...)
#define ZELK_KERNEL_SERVICE(library, function, nid, imported_by, source, served_as, model, ...) \
    ZELK_ENTRY_##served_as(function, __VA_ARGS__)
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE

extern "C" {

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

template <typename Result, typename... Args>
constexpr bool declared_as_table_says(Result (*)(Args...), Service service) {
    return !sim::service_info(service).variadic() &&
           sim::port::carry_row<sim::port::Side::declaration, Args...>(service);
}

template <typename Result, typename... Args>
constexpr bool declared_as_table_says(Result (*)(Args..., ...), Service service) {
    return sim::service_info(service).variadic() &&
           sim::port::carry_row<sim::port::Side::declaration, Args...>(service);
}

// The desktop name of a service (see the renames above).
#define ZELK_DESKTOP_call(function) function
#define ZELK_DESKTOP_noerr(function) function
#define ZELK_DESKTOP_card(function) function
#define ZELK_DESKTOP_lib(function) psp_sysclib_##function

#define ZELK_KERNEL_SERVICE(library, function, nid, imported_by, source, served_as, ...)             \
    static_assert(declared_as_table_says(&ZELK_DESKTOP_##served_as(function), Service::function), \
                  #function " is not declared as kernel/services.inc says");
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE

}  // namespace
