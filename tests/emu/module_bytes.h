// Reading and editing a module file's bytes, to make the broken modules the
// loader tests feed the console.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/module_format.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16) |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
inline std::uint16_t get16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}
inline void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
inline void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// File offsets in a module made by the console build (one segment at virtual address 0).
inline std::size_t program_header(const Bytes& m) { return get32(m, 28); }
inline std::size_t image_offset(const Bytes& m) { return get32(m, program_header(m) + 4); }
inline std::size_t module_record(const Bytes& m) { return get32(m, program_header(m) + 12) & format::kPaddrOffsetMask; }
inline std::size_t first_import_entry(const Bytes& m) {
    return image_offset(m) + get32(m, module_record(m) + format::module_record::kImportsStart);
}
inline std::size_t first_export_entry(const Bytes& m) {
    return image_offset(m) + get32(m, module_record(m) + format::module_record::kExportsStart);
}
// The table of the first export entry: its NIDs, then their addresses.
inline std::size_t export_table(const Bytes& m) {
    return image_offset(m) + get32(m, first_export_entry(m) + format::library_entry::kTable);
}

// File offsets of the relocation entries, in file order.
inline std::vector<std::size_t> relocation_entries(const Bytes& m) {
    std::vector<std::size_t> entries;
    const std::size_t table = get32(m, 32);
    for (std::size_t i = 0; i < get16(m, 48); ++i) {
        const std::size_t section = table + 40 * i;
        if (get32(m, section + 4) != format::kPrxRelocationType) {
            continue;
        }
        const std::size_t offset = get32(m, section + 16);
        for (std::size_t at = 0; at + 8 <= get32(m, section + 20); at += 8) {
            entries.push_back(offset + at);
        }
    }
    return entries;
}

// Replaces every occurrence of `from` by `to` (same length); throws if there is none.
inline void replace_bytes(Bytes& bytes, const Bytes& from, const Bytes& to) {
    bool found = false;
    for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), at);
        found = true;
    }
    if (!found) {
        throw std::invalid_argument("pattern not found in the module");
    }
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes word_bytes(std::uint32_t value) {
    Bytes bytes(4);
    put32(bytes, 0, value);
    return bytes;
}

}  // namespace zelk::test
