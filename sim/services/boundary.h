// The one boundary of the kernel services: Console::serve, for the files of
// sim/services/ only.
//
// Principle of operation: a service's Console member hands serve its
// argument words and its model. Everything the calls share happens here,
// once, as the service's row of kernel/services.inc says: the trace's
// argument forms come from the row's argument kinds, a planned failure from
// the fault plan (a `noerr` row answers 0, a `lib` row is beyond the plan),
// a `card` row waits for the card and names its file, and the call is
// recorded for the trace and the observers. The model does the call's work
// only, and tells the boundary what the kinds cannot (its outputs, when the
// trace dates it) through Console::ServedCall.
//
// Internal design: the argument words are checked against the row's kinds
// (the rules of sim/services/port.h) when serve is instantiated, so a model
// whose arguments differ from its row does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/console.h"
#include "sim/kernel_services.h"
#include "sim/services/port.h"
#include "sim/threads.h"
#include "sim/trace.h"

namespace sim {

namespace boundary {

// Adds `value`, an argument of `kind`, to the arguments the trace shows (a
// pointer, code and further arguments are not shown).
template <typename T>
void show(std::vector<TraceArg>& shown, ArgKind kind, const T& value) {
    if constexpr (std::is_same_v<T, const char*>) {
        if (kind == ArgKind::text) {
            shown.push_back(TraceArg::string(value));
        }
    } else if constexpr (std::is_integral_v<T>) {
        const auto word = static_cast<std::uint32_t>(value);
        switch (kind) {
        case ArgKind::dec: shown.push_back(TraceArg::integer(value)); break;
        case ArgKind::count: shown.push_back(TraceArg::count(word)); break;
        case ArgKind::hex:
        case ArgKind::uid:
        case ArgKind::addr: shown.push_back(TraceArg::hex(word)); break;
        case ArgKind::octal: shown.push_back(TraceArg::octal(word)); break;
        default: break;
        }
    } else if constexpr (std::is_same_v<T, std::uint32_t*>) {
        if (kind == ArgKind::inout) {
            shown.push_back(value != nullptr ? TraceArg::count(*value) : TraceArg::null());
        }
    }
}

template <Service S, typename... Args>
std::vector<TraceArg> shown_args(const Args&... args) {
    std::vector<TraceArg> shown;
    [[maybe_unused]] std::size_t i = 0;
    (show(shown, service_info(S).args[i++].kind, args), ...);
    return shown;
}

// The file or folder a card call names: its first text argument ("" for none).
template <Service S, typename... Args>
std::string named_path(const Args&... args) {
    std::string path;
    bool found = false;
    [[maybe_unused]] std::size_t i = 0;
    [[maybe_unused]] const auto look = [&](ArgKind kind, const auto& value) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, const char*>) {
            if (!found && kind == ArgKind::text) {
                found = true;
                path = value != nullptr ? value : "";
            }
        }
    };
    (look(service_info(S).args[i++].kind, args), ...);
    return path;
}

}  // namespace boundary

template <Service S, typename Model, typename... Args>
auto Console::serve(Model&& model, const Args&... args) {
    constexpr ServedAs served_as = service_info(S).served_as;
    static_assert(port::carry_row<port::Side::model, Args...>(S),
                  "a model's arguments are not those of its row in kernel/services.inc");
    ServedCall call(*this, Call{S, boundary::shown_args<S>(args...),
                                served_as == ServedAs::card ? boundary::named_path<S>(args...) : std::string()});
    if constexpr (served_as == ServedAs::card) {
        static_assert(std::is_same_v<std::invoke_result_t<Model, ServedCall&>, CardWork>,
                      "a card call's model returns CardWork");
        if (auto failure = planned_failure(call.call_)) {
            return *failure;
        }
        return card_call(call, [&] { return model(call); });
    } else {
        using Result = std::invoke_result_t<Model, ServedCall&>;
        if constexpr (served_as == ServedAs::noerr) {
            if (planned_failure(call.call_, 0)) {
                return Result{0};
            }
        } else if constexpr (served_as == ServedAs::call) {
            if (auto failure = planned_failure(call.call_)) {
                return static_cast<Result>(*failure);
            }
        }
        call.made_at_ = now();
        const Result result = model(call);
        call.record(static_cast<std::int64_t>(result));
        return result;
    }
}

}  // namespace sim
