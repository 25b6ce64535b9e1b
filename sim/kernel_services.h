// The kernel services of the simulated console, one id each, made from the
// one table of kernel services (kernel/services.inc).
//
// Principle of operation: code names a service by its id, sim::Service, so a
// misspelt service does not compile. Names typed by people (a test's fault,
// a command-line option, a campaign's plan) are turned into ids at that
// boundary by service_named, which refuses a name the table does not hold.
//
// Internal design: the table's rows are read as an X-macro into an enum and
// a constexpr array in the same order; the id is the row's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

enum class Service : std::uint8_t {
#define ZELK_KERNEL_SERVICE(library, function, ...) function,
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE
};

// What one argument word of a service is (the table's argument kinds).
enum class ArgKind : std::uint8_t {
    text, dec, count, hex, octal, uid, addr, inout, entry, opt, in, out, block, ptr, more
};

// One argument of a row: its kind and, for a buffer (in, out, block), the
// argument that holds its byte count.
struct Arg {
    ArgKind kind;
    std::uint8_t size_arg = 0;
};

// The version every library of the simulated kernel has (minor byte low),
// which the modules' imports ask for.
#define ZELK_KERNEL_SERVICE(...)
#define ZELK_KERNEL_LIBRARY_VERSION(version) inline constexpr std::uint16_t kKernelLibraryVersion = version;
#include "kernel/services.inc"
#undef ZELK_KERNEL_LIBRARY_VERSION
#undef ZELK_KERNEL_SERVICE

// Which console modules import a service.
enum class ImportedBy : std::uint8_t { plugin, measure };

// How the simulated kernel serves a call of the service (the table's
// `served as`): a kernel call, one with no error result, a card call, or a
// routine of the kernel's C library.
enum class ServedAs : std::uint8_t { call, noerr, card, lib };

struct ServiceInfo {
    std::string_view library;
    std::string_view name;  // the console's name (or ours, when nid_is_name_hash is false)
    std::uint32_t nid;
    ImportedBy imported_by;
    bool nid_is_name_hash;  // false: the console's name is unknown, `name` is ours
    ServedAs served_as;
    std::span<const Arg> args;

    // Argument words the service takes before any further ones (`more`).
    constexpr std::size_t fixed_args() const { return variadic() ? args.size() - 1 : args.size(); }
    constexpr bool variadic() const { return !args.empty() && args.back().kind == ArgKind::more; }
};

namespace detail {

namespace kinds {
inline constexpr Arg text{ArgKind::text}, dec{ArgKind::dec}, count{ArgKind::count}, hex{ArgKind::hex},
    octal{ArgKind::octal}, uid{ArgKind::uid}, addr{ArgKind::addr}, inout{ArgKind::inout}, entry{ArgKind::entry},
    opt{ArgKind::opt}, ptr{ArgKind::ptr}, more{ArgKind::more};
constexpr Arg in(std::uint8_t size_arg) { return {ArgKind::in, size_arg}; }
constexpr Arg out(std::uint8_t size_arg) { return {ArgKind::out, size_arg}; }
constexpr Arg block(std::uint8_t size_arg) { return {ArgKind::block, size_arg}; }
inline constexpr ImportedBy plugin = ImportedBy::plugin, measure = ImportedBy::measure;
inline constexpr bool hash = true, ours = false;
inline constexpr ServedAs call = ServedAs::call, noerr = ServedAs::noerr, card = ServedAs::card, lib = ServedAs::lib;

#define ZELK_KERNEL_SERVICE(library, function, nid, imported_by, source, served_as, model, ...) \
    __VA_OPT__(inline constexpr Arg function##_args[] = {__VA_ARGS__};)
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE
}  // namespace kinds

inline constexpr ServiceInfo kServices[] = {
#define ZELK_KERNEL_SERVICE(library, function, nid, imported_by, source, served_as, model, ...) \
    {#library, #function, nid, kinds::imported_by, kinds::source, kinds::served_as,            \
     std::span<const Arg>(__VA_OPT__(kinds::function##_args))},
#include "kernel/services.inc"
#undef ZELK_KERNEL_SERVICE
};

}  // namespace detail

inline constexpr std::size_t kServiceCount = std::size(detail::kServices);

// Every service, in the table's order (indexed by the id).
inline constexpr std::span<const ServiceInfo> kernel_services() { return detail::kServices; }
inline constexpr const ServiceInfo& service_info(Service service) {
    return detail::kServices[static_cast<std::size_t>(service)];
}
inline constexpr std::string_view service_name(Service service) { return service_info(service).name; }
inline constexpr Service service_at(std::size_t index) { return static_cast<Service>(index); }

// The service of a name, if the table has one.
std::optional<Service> find_service(std::string_view name);
// The service of a name; throws std::invalid_argument naming it if the table has none.
Service service_named(std::string_view name);

std::ostream& operator<<(std::ostream& out, Service service);

}  // namespace sim
