// The kernel's functions as a console module links to them: libraries,
// NIDs, and the bindings that serve a call made by emulated code.
//
// Principle of operation: the loader links each import stub by library name
// and NID to an entry of kernel_functions(). A call arrives as the caller's
// argument registers ($a0-$a3, $t0-$t3, then words on the caller's stack, the
// convention the firmware expects); the binding turns console addresses into
// host memory through Memory::host, calls the model the service's row names
// (a Console member), and writes results back to console memory. The
// bindings are made from the rows, one marshaller per argument kind; those of
// the calls with outputs in the caller's words are written by hand. Pointers are console
// addresses both ways: a frame-buffer top or a block head goes back as the
// console address the kernel gave.
//
// What the firmware checks, the bindings check: an argument that points
// outside mapped memory refuses the call with 0x800200D3 (the refusal is
// recorded in the trace like any call). The C-library routines do not check
// their pointers on the console; a bad one there is a crash of the caller,
// reported as a module fault.
//
// The functions, their libraries and NIDs are the rows of the table of kernel
// services (kernel/services.inc), in its order: kernel_functions()[i] serves
// the service whose id (sim::Service) is i.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/kernel_services.h"

namespace sim {
class Console;
}

namespace sim::prx {

class EmulatedModule;

// A pointer argument outside mapped memory: the call is refused with 0x800200D3.
struct IllegalAddress {
    std::uint32_t address;
};

// The module stopped the CPU: a crash, an unlinked import, a stack overflow...
// The message is the report.
class ModuleFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller's registers at the call.
struct CallerState {
    std::array<std::uint32_t, 8> args{};  // $a0-$a3, $t0-$t3
    std::uint32_t sp = 0;
    std::uint32_t gp = 0;
    std::uint32_t ra = 0;
};

// What a binding sees of one call.
class ServiceCall {
public:
    ServiceCall(Console& console, EmulatedModule& module, const CallerState& caller)
        : console_(console), module_(module), caller_(caller) {}

    Console& console() const { return console_; }
    EmulatedModule& module() const { return module_; }
    const CallerState& caller() const { return caller_; }

    // Argument word `index`: the eight argument registers, then the words at
    // the caller's stack pointer (no home area is reserved for the registers).
    std::uint32_t word(std::size_t index) const;
    std::int32_t integer(std::size_t index) const { return static_cast<std::int32_t>(word(index)); }

    // Host bytes of [address, address + length); throws IllegalAddress.
    std::uint8_t* bytes(std::uint32_t address, std::uint32_t length) const;
    // The NUL-terminated string at `address` (null for address 0); throws IllegalAddress.
    const char* string(std::uint32_t address) const;
    // An aligned 32-bit word of console memory; throw IllegalAddress.
    std::uint32_t load(std::uint32_t address) const;
    void store(std::uint32_t address, std::uint32_t value) const;
    // Throws IllegalAddress unless an aligned word at `address` is mapped.
    void check_word(std::uint32_t address) const;

private:
    Console& console_;
    EmulatedModule& module_;
    const CallerState& caller_;
};

// Everything the simulated kernel exports to modules: the rows of the table.
std::span<const ServiceInfo> kernel_functions();
// The version of a library the kernel has (minor in the low byte), if it has it.
std::optional<std::uint16_t> kernel_library_version(std::string_view library);
// The index in kernel_functions() of a library's function, if the kernel exports it.
std::optional<std::size_t> find_kernel_function(std::string_view library, std::uint32_t nid);

// Serves a call to kernel_functions()[index]: the value for $v0. Throws
// ModuleFault for a crash, and lets the scheduler's unwinding pass.
std::uint32_t serve(std::size_t index, ServiceCall& call);

}  // namespace sim::prx
