// The one reader of the modules' library tables: an entry's fields where the
// console's loader reads them, and the walk that every reader of a table
// shares, stopping at the first entry it cannot take whole.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/library_table.h"

namespace {

using format::Bytes;
using format::EntryFault;
using format::LibraryEntry;
using format::LibraryTable;

TEST(LibraryTable, ImportEntryFieldsSitWhereTheLoaderReadsThem) {
    const LibraryEntry entry{0x11223344, 0x0011, 0x0009, 5, 0, 3, 0x1000, 0x2000};
    Bytes bytes;
    format::append_library_entry(bytes, entry, LibraryTable::imports);
    const Bytes expected = {0x44, 0x33, 0x22, 0x11, 0x11, 0x00, 0x09, 0x00, 5,    0,    3,    0,
                            0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
    const LibraryEntry read = format::read_library_entry(bytes, 0, LibraryTable::imports);
    EXPECT_EQ(read.name, entry.name);
    EXPECT_EQ(read.version, entry.version);
    EXPECT_EQ(read.attribute, entry.attribute);
    EXPECT_EQ(read.function_count, 3);
    EXPECT_EQ(read.table, entry.table);
    EXPECT_EQ(read.stubs, entry.stubs);
    EXPECT_EQ(read.table_bytes(LibraryTable::imports), 12u);
    EXPECT_EQ(read.stub_bytes(), 24u);
}

TEST(LibraryTable, ExportEntryHasNoStubsAndCountsVariables) {
    Bytes bytes;
    format::append_library_entry(bytes, {0, 0, 0x8000, 4, 1, 2, 0x40, 0}, LibraryTable::exports);
    ASSERT_EQ(bytes.size(), 16u);  // reading an export entry never reaches past its four words
    const LibraryEntry read = format::read_library_entry(bytes, 0, LibraryTable::exports);
    EXPECT_EQ(read.variable_count, 1);
    EXPECT_EQ(read.table_bytes(LibraryTable::exports), 24u);
    EXPECT_THROW(format::read_library_entry(bytes, 0, LibraryTable::imports), std::out_of_range);
}

// Tables of import entries of the given lengths in words, walked over the given byte count.
struct Walk {
    const char* name;
    std::vector<std::uint8_t> lengths;
    std::uint64_t table_bytes;
    std::size_t visited;
    std::optional<EntryFault> fault;
    std::uint64_t stop_at;
    std::string text;
};

TEST(LibraryTable, WalkStopsAtTheFirstEntryItCannotTakeWhole) {
    const Walk walks[] = {
        {"two whole entries", {5, 6}, 44, 2, std::nullopt, 0, ""},
        {"an empty table", {}, 0, 0, std::nullopt, 0, ""},
        {"the end cuts the second entry's fields", {5, 5}, 36, 1, EntryFault::cut_off, 0x114,
         "import entry at 0x114 is cut off by the table end 0x124"},
        {"too short a length", {5, 4, 5}, 60, 1, EntryFault::too_short, 0x114,
         "import entry at 0x114 has length 4 words, fewer than 5"},
        {"a length past the end", {7}, 20, 0, EntryFault::runs_past, 0x100,
         "import entry at 0x100 runs past the table end 0x114"},
    };
    constexpr std::uint64_t kStart = 0x100;
    for (const Walk& walk : walks) {
        Bytes table;
        for (const std::uint8_t words : walk.lengths) {
            LibraryEntry entry;
            entry.length_words = words;
            format::append_library_entry(table, entry, LibraryTable::imports);
        }
        std::size_t visited = 0;
        const auto stop = format::walk_library_table(
            kStart, kStart + walk.table_bytes, LibraryTable::imports,
            [&](std::uint64_t at) { return format::load_u8(table, at - kStart + 8); },
            [&](std::uint64_t, std::uint32_t) { ++visited; });
        EXPECT_EQ(visited, walk.visited) << walk.name;
        ASSERT_EQ(stop.has_value(), walk.fault.has_value()) << walk.name;
        if (stop) {
            EXPECT_EQ(stop->fault, *walk.fault) << walk.name;
            EXPECT_EQ(stop->at, walk.stop_at) << walk.name;
            EXPECT_EQ(format::table_stop_text(*stop, kStart + walk.table_bytes, LibraryTable::imports,
                                              [](std::uint64_t a) { return common::hex(a); }),
                      walk.text)
                << walk.name;
        }
    }
}

TEST(LibraryTable, FirstFieldOutsideIsTheOneTheLoaderReadsFirst) {
    // An import entry at 0x100 in an image that ends at 0x10B: the function
    // count (at +10) is the first field it cannot read.
    EXPECT_EQ(format::first_field_outside(0x100, 0x0, 0x10B, LibraryTable::imports), 0x10Au);
    EXPECT_EQ(format::first_field_outside(0x100, 0x104, 0x200, LibraryTable::imports), 0x100u);
    EXPECT_EQ(format::first_field_outside(0x100, 0x100, 0x114, LibraryTable::imports), std::nullopt);
    EXPECT_EQ(format::first_field_outside(0x100, 0x100, 0x110, LibraryTable::exports), std::nullopt);
}

}  // namespace
