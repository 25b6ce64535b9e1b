// The rows' shared state, checks and helper threads, and the list of rows.
#include "conformance/probe.h"

// A line of 0 means no check has failed; conformance_run clears this before each row and returns
// its line afterwards, and -1 marks an index with no row.
conformance::Failure conformance_failure = {0, 0, 0};

namespace conformance {

namespace {

// Every row, in the order the reports list them.
const RowTable* const kTables[] = {&kThreadRows, &kMemoryRows, &kIoRows, &kDeviceRows};

// The table and position of row `index`, or null.
const RowTable* find(int index, int& position) {
    // The index is counted down through the tables in report order. If the first table held 5
    // rows, index 7 would become 2 and select position 2 of the second table. A negative index
    // only falls further and never matches, and an index past the last row gives null.
    for (const RowTable* table : kTables) {
        if (index >= 0 && index < table->count) {
            position = index;
            return table;
        }
        index -= table->count;
    }
    return nullptr;
}

}  // namespace

Probe g_probe;
Made g_made;
// Set by the driver to end every delays_long helper. It is volatile because those helpers poll it
// from other threads between delays.
volatile bool g_release_helpers = false;

namespace {

// A negative id is a kernel error code, not an object, so it is passed back for the row's check
// but not recorded. Ids beyond kMaxMade are dropped silently and so never reach the cleanup.
SceUID note_made(SceUID id, SceUID* ids, int& count) {
    if (id >= 0 && count < kMaxMade) {
        ids[count++] = id;
    }
    return id;
}

// Removes the first match by moving the last entry into its slot, so the order of the list is not
// kept; an id not in the list is ignored.
void forget(SceUID id, SceUID* ids, int& count) {
    for (int i = 0; i < count; ++i) {
        if (ids[i] == id) {
            ids[i] = ids[--count];
            return;
        }
    }
}

}  // namespace

SceUID made_thread(SceUID id) { return note_made(id, g_made.threads, g_made.thread_count); }
SceUID made_block(SceUID id) { return note_made(id, g_made.blocks, g_made.block_count); }
SceUID opened_file(SceUID fd) { return note_made(fd, g_made.files, g_made.file_count); }
SceUID opened_folder(SceUID dir) { return note_made(dir, g_made.folders, g_made.folder_count); }

// Only the pointer is kept, not the characters it points to.
void made_name(const char* path) {
    if (g_made.name_count < kMaxMade) {
        g_made.names[g_made.name_count++] = path;
    }
}

void forget_block(SceUID id) { forget(id, g_made.blocks, g_made.block_count); }
void forget_thread(SceUID id) { forget(id, g_made.threads, g_made.thread_count); }

namespace {

// A descriptor one of the close calls closed, whichever kind it was.
int closed(SceUID id, int result) {
    // Only a successful close forgets the id. It is removed from both lists because the caller's
    // kind of descriptor is not checked here.
    if (result == 0) {
        forget(id, g_made.files, g_made.file_count);
        forget(id, g_made.folders, g_made.folder_count);
    }
    return result;
}

}  // namespace

int close_file(SceUID fd) { return closed(fd, sceIoClose(fd)); }
int close_folder(SceUID dir) { return closed(dir, sceIoDclose(dir)); }

bool check(std::uint32_t got, std::uint32_t want, int line) {
    if (got == want) {
        return true;
    }
    // Each failure overwrites the record, but ROW_EXPECT returns from the row at the first one, so
    // the first failure is what remains.
    conformance_failure = Failure{line, got, want};
    return false;
}

bool check_range(std::uint32_t got, std::uint32_t low, std::uint32_t high, int line) {
    if (got >= low && got <= high) {
        return true;
    }
    // The recorded want is the bound that was crossed: 5200 checked against 5000..5100 records
    // 5100.
    conformance_failure = Failure{line, got, got < low ? low : high};
    return false;
}

void clear_probe() {
    for (int& event : g_probe.events) {
        event = 0;
    }
    g_probe.event_count = 0;
    g_probe.delay_us = 0;
    g_probe.arglen = 0;
    g_probe.argp = nullptr;
    g_probe.own_id = 0;
    g_probe.target = 0;
    g_probe.descriptor = 0;
    for (int i = 0; i < 2; ++i) {
        g_probe.stack_words[i] = 0;
        g_probe.argument_bytes[i] = 0;
    }
}

// Events beyond kMaxEvents are dropped and the count stops at 16, so a row expecting more can
// never match.
void note(int event) {
    if (g_probe.event_count < kMaxEvents) {
        g_probe.events[g_probe.event_count++] = event;
    }
}

bool events_are(const int* expected, int count) {
    if (g_probe.event_count != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (g_probe.events[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

int returns_five(SceSize, void*) { return 5; }

int notes_one(SceSize, void*) {
    note(1);
    return 0;
}

int notes_two(SceSize, void*) {
    note(2);
    return 0;
}

int delays_then_returns_five(SceSize, void*) {
    sceKernelDelayThread(g_probe.delay_us);
    note(1);
    return 5;
}

int delays_long(SceSize, void*) {
    while (!g_release_helpers) {
        sceKernelDelayThread(kLongDelayUs);
    }
    return 0;
}

// Assembles the word little-endian byte by byte, independent of alignment, so the bytes 'A' 'B'
// 'C' 'D' give 0x44434241.
std::uint32_t load_word(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The copy of the argument block sits kStack - 0x100 - roundup16(arglen)
// bytes above the stack's lowest byte.
int record_arguments(SceSize arglen, void* argp) {
    g_probe.arglen = arglen;
    g_probe.argp = static_cast<const std::uint8_t*>(argp);
    g_probe.own_id = sceKernelGetThreadId();
    // With a null block or fewer than 8 bytes, only the length, pointer and id are recorded; both
    // word pairs stay as clear_probe left them.
    if (argp != nullptr && arglen >= 8) {
        const auto* copy = static_cast<const std::uint8_t*>(argp);
        g_probe.argument_bytes[0] = load_word(copy);
        g_probe.argument_bytes[1] = load_word(copy + 4);
        // For arglen 8: (8 + 15) & ~15 = 0x10, so above_base = 0x800 - 0x100 - 0x10 = 0x6F0, and
        // base is the copy's address minus 0x6F0.
        const std::uint32_t above_base = kStack - 0x100 - ((arglen + 15) & ~15u);
        const std::uint8_t* base = copy - above_base;
        g_probe.stack_words[0] = load_word(base);
        g_probe.stack_words[1] = load_word(base + 4);
    }
    return 0;
}

SceUID make_thread(SceKernelThreadEntry entry, int priority) {
    return made_thread(sceKernelCreateThread("probe", entry, priority, kStack, 0, nullptr));
}

SceUID start_thread(SceKernelThreadEntry entry, int priority) {
    const SceUID id = make_thread(entry, priority);
    // The start is skipped when creation failed, and its own result is discarded.
    if (id >= 0) {
        sceKernelStartThread(id, 0, nullptr);
    }
    return id;
}

std::uint32_t now_us() {
    SceCtrlData sample;
    // Reads one controller sample without waiting for a new one and uses only its timestamp.
    sceCtrlPeekBufferPositive(&sample, 1);
    return sample.timestamp;
}

int list_ids(int kind, SceUID* ids, int capacity) {
    // The count is preset to -1 and returned only when the call succeeds; it is the kernel's
    // count, which can exceed capacity.
    int count = -1;
    const int result = sceKernelGetThreadmanIdList(kind, ids, capacity, &count);
    return result < 0 ? result : count;
}

bool listed(SceUID id, const SceUID* ids, int count) {
    for (int i = 0; i < count; ++i) {
        if (ids[i] == id) {
            return true;
        }
    }
    return false;
}

}  // namespace conformance

extern "C" {

int conformance_row_count() {
    int count = 0;
    for (const conformance::RowTable* table : conformance::kTables) {
        count += table->count;
    }
    return count;
}

const conformance::Row* conformance_row(int index) {
    int position = 0;
    const conformance::RowTable* table = conformance::find(index, position);
    return table != nullptr ? &table->rows[position] : nullptr;
}

const char* conformance_row_file(int index) {
    int position = 0;
    const conformance::RowTable* table = conformance::find(index, position);
    return table != nullptr ? table->file : nullptr;
}

std::uint32_t conformance_fingerprint() {
    // An FNV-1a style hash over every row's service and statement text. Each string's terminating
    // zero is hashed too, so "ab" followed by "c" differs from "a" followed by "bc".
    std::uint32_t hash = 0x811C'9DC5u;
    const auto add = [&hash](const char* text) {
        for (;; ++text) {
            hash = (hash ^ static_cast<unsigned char>(*text)) * 0x0100'0193u;
            if (*text == 0) {
                return;
            }
        }
    };
    for (int index = 0; index < conformance_row_count(); ++index) {
        add(conformance_row(index)->service);
        add(conformance_row(index)->statement);
    }
    return hash;
}

int conformance_run(int index) {
    // Failure, probe and made-lists are all reset before the row runs. Zeroing the counts makes
    // any ids left from the previous row unreachable here, so whatever gives them back must run
    // before this call.
    conformance_failure = conformance::Failure{0, 0, 0};
    conformance::clear_probe();
    conformance::g_made.thread_count = 0;
    conformance::g_made.block_count = 0;
    conformance::g_made.file_count = 0;
    conformance::g_made.folder_count = 0;
    conformance::g_made.name_count = 0;
    const conformance::Row* row = conformance_row(index);
    if (row == nullptr) {
        conformance_failure = conformance::Failure{-1, 0, 0};
    } else {
        row->run();
    }
    // 0 when every check passed; otherwise the source line of the first failed check, or -1 for an
    // unknown index.
    return conformance_failure.line;
}

}  // extern "C"
