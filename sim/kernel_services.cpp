/*
 * Turns a service name into its id by a linear search of the table, where the id is the row's
 * index, and prints a service by its name.
 */
#include "sim/kernel_services.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace sim {

// Service is stored in one byte, so the table must fit in 256 rows.
static_assert(kServiceCount <= 256, "a service id is one byte");

std::optional<Service> find_service(std::string_view name) {
    for (std::size_t i = 0; i < kServiceCount; ++i) {
        if (detail::kServices[i].name == name) {
            return service_at(i);
        }
    }
    return std::nullopt;
}

Service service_named(std::string_view name) {
    if (const auto service = find_service(name)) {
        return *service;
    }
    // The message quotes the unknown name as given.
    throw std::invalid_argument("no kernel service is called \"" + std::string(name) + "\"");
}

std::ostream& operator<<(std::ostream& out, Service service) { return out << service_name(service); }

}  // namespace sim
