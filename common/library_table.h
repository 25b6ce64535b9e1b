// The module's library tables: the export table (.lib.ent) and the import
// table (.lib.stub) the module record points at. One reader and writer of
// their entries and one walk of a table, for the simulated console's loader,
// the converter and the module inspector.
//
// Principle of operation: an entry is read field by field from the bytes
// that hold it (never by casting), with the field offsets of
// common/module_format.h. A table is walked from its start to its end by each
// entry's length in words, as the console's loader does; the walk stops at
// the first entry it cannot take whole and says why, and each reader words
// that in its own way (the loader refuses the module, the converter names
// the section, the inspector lists it among the broken rules).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_io.h"
#include "common/module_format.h"

namespace format {

enum class LibraryTable : std::uint8_t { exports, imports };

// "export" or "import", for messages.
constexpr std::string_view table_kind(LibraryTable table) {
    return table == LibraryTable::imports ? "import" : "export";
}

// The fewest words an entry of the table has: the fields the loader reads.
constexpr std::uint32_t min_entry_words(LibraryTable table) {
    return table == LibraryTable::imports ? library_entry::kMinImportWords : library_entry::kMinExportWords;
}

// One entry of an export or import table.
struct LibraryEntry {
    std::uint32_t name = 0;  // address of the library's name; 0 for the system library
    std::uint16_t version = 0;
    std::uint16_t attribute = 0;
    std::uint8_t length_words = 0;
    std::uint8_t variable_count = 0;
    std::uint16_t function_count = 0;
    std::uint32_t table = 0;  // exports: NIDs, then addresses; imports: NIDs
    std::uint32_t stubs = 0;  // imports only: one 8-byte stub per function

    // Bytes of the table the entry points at: a NID and an address for each
    // exported function and variable; a NID for each imported function.
    std::uint64_t table_bytes(LibraryTable kind) const {
        return kind == LibraryTable::imports ? 4ULL * function_count
                                             : 8ULL * (std::uint64_t{function_count} + variable_count);
    }
    std::uint64_t stub_bytes() const { return std::uint64_t{library_entry::kStubSize} * function_count; }
};

// The entry at `offset` of `bytes`: the fields of the table's smallest entry
// (an export entry has no stubs). Throws std::out_of_range past the end.
LibraryEntry read_library_entry(ByteView bytes, std::uint64_t offset, LibraryTable table);
// Appends the entry's fields as read_library_entry reads them, then zero
// words up to its length.
void append_library_entry(Bytes& out, const LibraryEntry& entry, LibraryTable table);

// The first field of the table's smallest entry at `entry` that does not lie
// wholly in [begin, end), by its address; nothing when all do. For a reader
// that names the field it could not reach.
std::optional<std::uint64_t> first_field_outside(std::uint64_t entry, std::uint64_t begin, std::uint64_t end,
                                                 LibraryTable table);

// Why a walk stopped at an entry.
enum class EntryFault : std::uint8_t {
    cut_off,    // not even the smallest entry fits before the table's end (its length is not read)
    too_short,  // its length is less than the smallest entry's
    runs_past,  // its length takes it past the table's end
};

struct TableStop {
    std::uint64_t at = 0;     // address of the entry
    std::uint32_t words = 0;  // its length (0 when cut off)
    EntryFault fault = EntryFault::cut_off;
};

// "import entry at 0x44 runs past the table end 0x58" and the like, with
// addresses written by `address`.
std::string table_stop_text(const TableStop& stop, std::uint64_t end, LibraryTable table,
                            const std::function<std::string(std::uint64_t)>& address);

// Walks the table [start, end) entry by entry as the loader does:
// `length_words(at)` reads an entry's length, `visit(at, words)` is called for
// each whole entry. Returns where and why it stopped early, or nothing.
template <typename LengthWords, typename Visit>
std::optional<TableStop> walk_library_table(std::uint64_t start, std::uint64_t end, LibraryTable table,
                                            LengthWords&& length_words, Visit&& visit) {
    const std::uint32_t min_words = min_entry_words(table);
    for (std::uint64_t at = start; at < end;) {
        if (!in_bounds(at, 4ULL * min_words, end)) {
            return TableStop{at, 0, EntryFault::cut_off};
        }
        const std::uint32_t words = length_words(at);
        if (words < min_words) {
            return TableStop{at, words, EntryFault::too_short};
        }
        if (!in_bounds(at, 4ULL * words, end)) {
            return TableStop{at, words, EntryFault::runs_past};
        }
        visit(at, words);
        at += 4ULL * words;
    }
    return std::nullopt;
}

}  // namespace format
