// How a row of kernel/services.inc reaches its model: the one table of
// argument-kind rules, and the Console member each row names, for the
// boundary and the two bindings (sim/native_bindings.cpp, the desktop entry
// points; sim/prx/kernel_exports.cpp, the exports to emulated code).
//
// Principle of operation: the bindings are made from the rows. Each one
// carries an argument as its kind says (one marshaller per kind on each
// side) to the model, the row's Console member, whose parameter types the
// rules below check against the row at compile time, as they check the
// plugin's declarations (kernel/kernel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "sim/console.h"
#include "sim/kernel_services.h"
#include "sim/threads.h"

namespace sim::port {

// Who takes an argument: the plugin's declaration, or the service's model.
enum class Side : std::uint8_t { declaration, model };

// The one table of kind rules: whether a parameter of type T, on `side`,
// can carry an argument of `kind`. The model takes console addresses as
// numbers and host memory as pointers.
template <Side side, typename T>
constexpr bool carries(ArgKind kind) {
    constexpr bool declared = side == Side::declaration;
    constexpr bool is_pointer = std::is_pointer_v<T>;
    constexpr bool is_code = is_pointer && std::is_function_v<std::remove_pointer_t<T>>;
    constexpr bool is_data = is_pointer && !is_code;
    using Pointee = std::remove_pointer_t<T>;
    switch (kind) {
    case ArgKind::text: return std::is_same_v<T, const char*>;
    case ArgKind::dec:
    case ArgKind::octal: return declared ? std::is_same_v<T, int> : std::is_integral_v<T>;
    case ArgKind::uid: return declared ? std::is_same_v<T, std::int32_t> : std::is_integral_v<T>;
    case ArgKind::count: return std::is_integral_v<T> && (!declared || std::is_unsigned_v<T>);
    case ArgKind::hex: return std::is_integral_v<T> && (!declared || sizeof(T) == 4);
    case ArgKind::addr: return declared ? is_data : std::is_same_v<T, std::uint32_t>;
    case ArgKind::inout:
        return declared ? is_pointer && std::is_integral_v<Pointee> && std::is_unsigned_v<Pointee>
                        : std::is_same_v<T, std::uint32_t*>;
    case ArgKind::entry: return declared ? is_code : std::is_same_v<T, ThreadBody>;
    case ArgKind::opt:
    case ArgKind::in:
    case ArgKind::block: return is_data && (declared || std::is_const_v<Pointee>);
    case ArgKind::out: return is_data && !std::is_const_v<Pointee>;
    case ArgKind::ptr: return is_data;
    case ArgKind::more: return false;
    }
    return false;
}

// Whether `Params`, on `side`, are the arguments of the row of `service`
// before any further ones (`more`).
template <Side side, typename... Params>
constexpr bool carry_row(Service service) {
    const ServiceInfo& info = service_info(service);
    if (info.fixed_args() != sizeof...(Params)) {
        return false;
    }
    [[maybe_unused]] std::size_t i = 0;
    return (carries<side, Params>(info.args[i++].kind) && ...);
}

// The parameters and result of a function, or of a Console member.
template <typename F>
struct Signature;
template <typename R, typename... Params>
struct Signature<R (*)(Params...)> {
    using Result = R;
    using Arguments = std::tuple<Params...>;
};
template <typename R, typename... Params>
struct Signature<R (Console::*)(Params...)> {
    using Result = R;
    using Arguments = std::tuple<Params...>;
};

// The model of each service: the Console member its row names.
template <Service S>
inline constexpr auto kModel = nullptr;
#define ZELK_KERNEL_SERVICE(library, function, nid, imported_by, source, served_as, model, ...) \
    template <>                                                                                  \
    inline constexpr auto kModel<Service::function> = &Console::model;
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE

template <Service S>
using ModelArguments = typename Signature<std::remove_cv_t<decltype(kModel<S>)>>::Arguments;
template <Service S, std::size_t I>
using ModelArgument = std::tuple_element_t<I, ModelArguments<S>>;

}  // namespace sim::port
