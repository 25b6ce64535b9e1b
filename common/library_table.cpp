// Field-by-field library entry I/O.
#include "common/library_table.h"

#include <type_traits>

namespace format {

namespace {

// An entry's fields in file order, written once for reading and writing: `f`
// is called on each with its offset (common/module_format.h); an export entry
// stops before the stubs.
template <typename Entry, typename F>
void entry_fields(Entry& e, LibraryTable table, F&& f) {
    namespace at = library_entry;
    // The same offsets drive reading, writing and first_field_outside, so the three agree on one
    // layout.
    f(e.name, at::kName);
    f(e.version, at::kVersion);
    f(e.attribute, at::kAttribute);
    f(e.length_words, at::kLengthWords);
    f(e.variable_count, at::kVariableCount);
    f(e.function_count, at::kFunctionCount);
    f(e.table, at::kTable);
    if (table == LibraryTable::imports) {
        f(e.stubs, at::kStubs);
    }
}

}  // namespace

LibraryEntry read_library_entry(ByteView bytes, std::uint64_t offset, LibraryTable table) {
    LibraryEntry entry;
    entry_fields(entry, table, [&](auto& field, std::uint32_t at) {
        // The field's own type sets the load width: one byte for length_words, two for version,
        // four for name.
        field = load_le<std::remove_reference_t<decltype(field)>>(bytes, offset + at);
    });
    return entry;
}

void append_library_entry(Bytes& out, const LibraryEntry& entry, LibraryTable table) {
    const std::size_t start = out.size();
    // The offsets go unused here: the fields lie back to back, 0x00 to 0x14 for an import entry,
    // so appending them in order puts each at its offset.
    entry_fields(entry, table, [&](const auto& field, std::uint32_t) { append_le(out, field); });
    // Zero bytes pad the entry to 4 × length_words. For example, an import entry of length 6 is 20
    // field bytes plus 4 zeros. A length below the fields' own size adds no padding.
    while (out.size() < start + 4ULL * entry.length_words) {
        out.push_back(0);
    }
}

std::optional<std::uint64_t> first_field_outside(std::uint64_t entry, std::uint64_t begin, std::uint64_t end,
                                                 LibraryTable table) {
    std::optional<std::uint64_t> outside;
    // A default entry supplies only the field types and sizes; its values are never looked at.
    const LibraryEntry layout;
    entry_fields(layout, table, [&](const auto& field, std::uint32_t at) {
        const std::uint64_t address = entry + at;
        // Only the first field that is out of range is kept. For an import entry at 0x40 with end
        // 0x50, the table field (0x4C to 0x50) fits, so the stubs field at 0x50 is returned.
        if (!outside && (address < begin || address + sizeof(field) > end)) {
            outside = address;
        }
    });
    return outside;
}

std::string table_stop_text(const TableStop& stop, std::uint64_t end, LibraryTable table,
                            const std::function<std::string(std::uint64_t)>& address) {
    const std::string entry = std::string(table_kind(table)) + " entry at " + address(stop.at);
    switch (stop.fault) {
    case EntryFault::cut_off: return entry + " is cut off by the table end " + address(end);
    case EntryFault::too_short:
        return entry + " has length " + std::to_string(stop.words) + " words, fewer than " +
               std::to_string(min_entry_words(table));
    case EntryFault::runs_past: return entry + " runs past the table end " + address(end);
    }
    // Reached only for a fault outside the enumeration; the message then stops after the entry's
    // address.
    return entry;
}

}  // namespace format
