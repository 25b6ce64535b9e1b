#include "sim/prx/kernel_exports.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/console.h"
#include "sim/errors.h"
#include "sim/kernel_services.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/prx_file.h"
#include "sim/services/port.h"
#include "sim/sysclib.h"

namespace sim::prx {

namespace {

constexpr std::size_t kFirstVariadic = 2;  // sprintf(buffer, format, ...)

std::uint32_t result(int value) { return static_cast<std::uint32_t>(value); }

// What a marshaller hands the model: the argument, and what it writes back
// to the caller's memory once the model has run (only an inout count).
template <typename T>
struct Carried {
    T value;
    T get() { return value; }
    void write_back() {}
};

struct CarriedCount {
    ServiceCall& call;
    std::uint32_t at;
    std::uint32_t count;
    std::uint32_t* get() { return at != 0 ? &count : nullptr; }
    void write_back() {
        if (at != 0) {
            call.store(at, count);
        }
    }
};

// The buffer of a read or write (in, out): none for a size the kernel refuses anyway.
std::uint8_t* buffer(ServiceCall& call, std::uint32_t address, std::uint32_t size) {
    if (static_cast<std::int32_t>(size) < 0) {
        return nullptr;
    }
    if (size == 0) {
        return call.console().memory().host(address, 0);
    }
    return call.bytes(address, size);
}

// The marshaller of each kind: argument `I` of a call of `S`, from the
// caller's words, as the model takes it.
template <Service S, std::size_t I>
auto carry(ServiceCall& call) {
    using Model = port::ModelArgument<S, I>;
    constexpr Arg arg = service_info(S).args[I];
    static_assert(arg.kind != ArgKind::ptr && arg.kind != ArgKind::more,
                  "a ptr argument is carried by a binding written by hand (a specialization of bind)");
    const std::uint32_t word = call.word(I);
    if constexpr (arg.kind == ArgKind::text) {
        return Carried<Model>{call.string(word)};
    } else if constexpr (arg.kind == ArgKind::inout) {
        // The kernel writes the count back (a time-out: 0 when the time ran out).
        return CarriedCount{call, word, word != 0 ? call.load(word) : 0};
    } else if constexpr (arg.kind == ArgKind::entry) {
        if (word != 0 && call.console().memory().host(word, 4) == nullptr) {
            throw IllegalAddress{word};
        }
        // A new thread starts with its creator's $gp, as the kernel gives it.
        return Carried<Model>{call.module().thread_body(word, call.caller().gp)};
    } else if constexpr (arg.kind == ArgKind::opt) {
        return Carried<Model>{nullptr};
    } else if constexpr (arg.kind == ArgKind::in || arg.kind == ArgKind::out) {
        return Carried<Model>{buffer(call, word, call.word(arg.size_arg))};
    } else if constexpr (arg.kind == ArgKind::block) {
        const std::uint32_t size = call.word(arg.size_arg);
        const bool has_block = word != 0 && static_cast<std::int32_t>(size) > 0;
        return Carried<Model>{has_block ? call.bytes(word, size) : nullptr};
    } else {
        return Carried<Model>{static_cast<Model>(word)};
    }
}

// The binding of each service: carries the call's arguments to the model its
// row names and the model's result back. A row with a `ptr` argument has its
// binding written by hand below: a specialization that also writes the
// outputs back.
template <Service S>
std::uint32_t bind(ServiceCall& call) {
    return [&call]<std::size_t... I>(std::index_sequence<I...>) {
        // Carried in call order: the first argument that is not mapped is the one refused.
        auto carried = std::tuple{carry<S, I>(call)...};
        const auto value = std::apply(
            [&call](auto&... argument) { return (call.console().*port::kModel<S>)(argument.get()...); }, carried);
        std::apply([](auto&... argument) { (argument.write_back(), ...); }, carried);
        return static_cast<std::uint32_t>(value);
    }(std::make_index_sequence<std::tuple_size_v<port::ModelArguments<S>>>{});
}

// ---------------------------------------------------------------- ThreadManForKernel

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

using Binding = std::uint32_t (*)(ServiceCall&);

// The binding of each row, in the table's order (a service's id is its index here).
constexpr auto kBindings = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Binding, kServiceCount>{bind<service_at(I)>...};
}(std::make_index_sequence<kServiceCount>{});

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

std::span<const ServiceInfo> kernel_functions() { return kernel_services(); }

std::optional<std::uint16_t> kernel_library_version(std::string_view library) {
    const bool known =
        std::ranges::any_of(kernel_services(), [&](const ServiceInfo& f) { return f.library == library; });
    return known ? std::optional<std::uint16_t>(kKernelLibraryVersion) : std::nullopt;
}

std::optional<std::size_t> find_kernel_function(std::string_view library, std::uint32_t nid) {
    const auto functions = kernel_services();
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (functions[i].library == library && functions[i].nid == nid) {
            return i;
        }
    }
    return std::nullopt;
}

std::uint32_t serve(std::size_t index, ServiceCall& call) {
    try {
        return kBindings[index](call);
    } catch (const IllegalAddress& illegal) {
        call.console().record(service_at(index),
                              {TraceArg::note("refused: " + hex(illegal.address) + " is not mapped")},
                              err::kIllegalAddr);
        return result(err::kIllegalAddr);
    }
}

}  // namespace sim::prx
