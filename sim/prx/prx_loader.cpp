/*
 * Loads a relocatable module into the kernel partition. It first measures the span its segments
 * cover and reserves a block of that size, aligned when a segment asks for more than 256 bytes. It
 * then relocates a private copy of the file's bytes against the chosen base, copies each segment
 * in and zero-fills the rest, and reads the module record from loaded memory. Every read of loaded
 * memory goes through Image, which refuses any address the module supplies that falls outside its
 * own block. Any exception after allocation frees the block before it propagates.
 */
#include "sim/prx/prx_loader.h"

#include <algorithm>
#include <cstring>

#include "common/library_table.h"
#include "common/module_format.h"
#include "kernel/kernel.h"
#include "sim/prx/kernel_exports.h"

namespace sim::prx {

namespace {

// The partition's allocation granule and the smallest alignment an Extent starts with, so
// allocate_image searches for a placement only when some segment asks for more than this.
constexpr std::uint32_t kGranule = 0x100;
using format::LibraryEntry;
using format::LibraryTable;
using format::library_entry::kWeakImport;
// The MIPS J opcode in the top six bits; a stub ORs the target's word index into the low 26 bits.
constexpr std::uint32_t kJump = 0x0800'0000;

// syslib NIDs.
using psp::syslib::kModuleBootstart;
using psp::syslib::kModuleStart;
using psp::syslib::kModuleStartThreadParameter;
using psp::syslib::kModuleStop;

// Structural problems all carry kUnsupportedPrxType; a missing library and a failed allocation
// throw LoadRefused with their own codes.
[[noreturn]] void refuse(const std::string& why) { throw LoadRefused(kUnsupportedPrxType, why); }

// Little-endian store, least significant byte first: 0x12345678 becomes 78 56 34 12.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get_u32(const std::uint8_t* at) { return load_u32(std::span(at, 4), 0); }

// Takes the low half as a signed value, e.g. 0x0000FFF0 gives -16; the HI16 arithmetic depends on
// this sign.
std::int32_t sign_extend16(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }

// ---------------------------------------------------------------- placement

struct Extent {
    std::uint32_t low = 0;
    std::uint32_t size = 0;
    std::uint32_t align = kGranule;
};

// The span runs from the lowest vaddr to the highest vaddr plus memory_size, gaps included,
// computed in 64 bits so a segment ending at 4 GiB does not wrap. Example: segments at 0x0 (0x1000
// bytes) and 0x1000 (0x200 bytes) give low 0 and size 0x1200.
Extent image_extent(const PrxFile& file) {
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    Extent extent;
    for (const Segment& segment : file.segments) {
        low = std::min<std::uint64_t>(low, segment.vaddr);
        high = std::max<std::uint64_t>(high, std::uint64_t{segment.vaddr} + segment.memory_size);
        extent.align = std::max(extent.align, segment.align);
    }
    if (high - low == 0 || high - low > UINT32_MAX) {
        refuse("the module's image is empty or too large");
    }
    extent.low = static_cast<std::uint32_t>(low);
    extent.size = static_cast<std::uint32_t>(high - low);
    return extent;
}

// A block of the partition's low end; one aligned beyond 256 bytes when a segment asks for it.
std::int32_t allocate_image(Memory& memory, const std::string& name, const Extent& extent) {
    if (extent.align <= kGranule) {
        return memory.allocate(1, name.c_str(), psp::kAllocLow, extent.size, 0);
    }
    // The rounding mask below only works for a power of two; align 0x400 gives the mask ~0x3FF.
    if ((extent.align & (extent.align - 1)) != 0) {
        refuse("a segment's alignment is not a power of two");
    }
    const std::uint32_t base = memory.settings().kernel_partition_base;
    const std::uint32_t end = base + memory.settings().kernel_partition_bytes;
    // Tries each aligned address from the partition base upward, and the first block the partition
    // grants wins. With base 0x100 and align 0x400 it tries 0x400, then 0x800, and so on; the
    // 64-bit counter keeps at + size from wrapping.
    for (std::uint64_t at = (std::uint64_t{base} + extent.align - 1) & ~std::uint64_t{extent.align - 1};
         at + extent.size <= end; at += extent.align) {
        const std::int32_t block = memory.allocate(1, name.c_str(), psp::kAllocAt, extent.size, static_cast<std::uint32_t>(at));
        if (block >= 0) {
            return block;
        }
    }
    return memory.allocate(1, name.c_str(), psp::kAllocAt, extent.size, end);  // the partition's own refusal
}

// Reads the name from the file bytes rather than loaded memory, because the name labels the block
// before any block exists.
std::string record_name(const PrxFile& file, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* name = bytes.data() + file.module_info_offset + format::module_record::kName;
    const auto* terminator = std::find(name, name + format::module_record::kNameSize, std::uint8_t{0});
    if (terminator == name + format::module_record::kNameSize) {
        refuse("the module name is not terminated within its 28 bytes");
    }
    return std::string(name, terminator);
}

// ---------------------------------------------------------------- relocation

class Relocator {
public:
    // Relocations are written into this owned copy, so the caller's bytes stay untouched; apply()
    // moves the copy out and is therefore usable once.
    Relocator(const PrxFile& file, std::span<const std::uint8_t> bytes, std::uint32_t base)
        : file_(file), base_(base), bytes_(bytes.begin(), bytes.end()) {}

    std::vector<std::uint8_t> apply() {
        const auto& entries = file_.relocations;
        for (std::size_t i = 0; i < entries.size();) {
            if (entries[i].type != kRelHi16) {
                apply_one(entries[i]);
                ++i;
                continue;
            }
            // A run of HI16 entries shares the entry after it as its low half,
            // whatever that entry's own type; it is then applied on its own.
            std::size_t lo = i;
            while (lo < entries.size() && entries[lo].type == kRelHi16) {
                ++lo;
            }
            if (lo == entries.size()) {
                refuse("a R_MIPS_HI16 relocation has no low half after it");
            }
            // The low entry is applied only after this run, once i reaches lo, so this reads its
            // original immediate, unrelocated, as every HI16 of the run needs.
            const std::int32_t low_half = sign_extend16(get_u32(word(entries[lo])));
            for (; i < lo; ++i) {
                std::uint8_t* at = word(entries[i]);
                const std::uint32_t instruction = get_u32(at);
                // Adding 0x8000 before taking the top half offsets the sign-extended low half the
                // CPU adds later. Example: hi 0x0001, low 0x8010 (-0x7FF0) and segment address
                // 0x08800000 give full 0x08808010 and a new hi of 0x0881; with the low half left
                // at 0x8010, 0x08810000 - 0x7FF0 is again 0x08808010.
                const std::uint32_t full = ((instruction & 0xFFFF) << 16) + static_cast<std::uint32_t>(low_half) +
                                           address_of(entries[i].base_segment);
                put_u32(at, (instruction & 0xFFFF0000) | (((full + 0x8000) >> 16) & 0xFFFF));
            }
        }
        return std::move(bytes_);
    }

private:
    // Locates the word in the file bytes by its segment's file offset plus the entry's offset.
    std::uint8_t* word(const Relocation& entry) {
        return bytes_.data() + file_.segments[entry.offset_segment].file_offset + entry.offset;
    }
    // The load address of a segment: the module's base plus the segment's vaddr.
    std::uint32_t address_of(std::uint16_t segment) const { return base_ + file_.segments[segment].vaddr; }

    void apply_one(const Relocation& entry) {
        if (entry.type == kRelNone || entry.type == kRelLiteral) {
            return;
        }
        std::uint8_t* at = word(entry);
        const std::uint32_t value = get_u32(at);
        const std::uint32_t add = address_of(entry.base_segment);
        switch (entry.type) {
        case kRel32:
            put_u32(at, value + add);
            break;
        case kRel26: {
            // The 26-bit field holds a word index within a 256 MiB region. The region's top 4 bits
            // come from the instruction's unrelocated address, the segment address is added, and
            // the opcode bits are kept. Example: index 0x40 at place 0 is target 0x100 plus add.
            const std::uint32_t place = file_.segments[entry.offset_segment].vaddr + entry.offset;
            const std::uint32_t target = (((value & 0x03FFFFFF) << 2) | (place & 0xF000'0000)) + add;
            put_u32(at, (value & 0xFC00'0000) | ((target >> 2) & 0x03FFFFFF));
            break;
        }
        case kRelLo16:
        case kRel16:
            // Adds to the whole word and then masks, so a carry out of bit 15 is dropped instead
            // of reaching the upper half.
            put_u32(at, (value & 0xFFFF0000) | ((value + add) & 0xFFFF));
            break;
        default:
            refuse("relocation type " + std::to_string(entry.type) + " cannot be applied");
        }
    }

    const PrxFile& file_;
    std::uint32_t base_;
    std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------- the loaded image

class Image {
public:
    // A bounds-checked view of the loaded block [begin, end).
    Image(Memory& memory, std::uint32_t begin, std::uint32_t end) : memory_(memory), begin_(begin), end_(end) {}

    bool contains(std::uint32_t address, std::uint32_t length) const {
        // The 64-bit sum keeps address + length from wrapping around past end.
        return address >= begin_ && std::uint64_t{address} + length <= end_;
    }
    std::uint8_t* at(std::uint32_t address, std::uint32_t length, const std::string& what) const {
        if (!contains(address, length)) {
            refuse(what + " at " + hex(address) + " lies outside the module's image");
        }
        return memory_.host(address, length);
    }
    std::uint32_t u32(std::uint32_t address, const std::string& what) const { return get_u32(at(address, 4, what)); }
    // The fields of the table's entry at `address`; one that lies outside the image is named by its own address.
    LibraryEntry entry(std::uint32_t address, LibraryTable table, const std::string& what) const {
        if (const auto outside = format::first_field_outside(address, begin_, end_, table)) {
            refuse(what + " at " + hex(*outside) + " lies outside the module's image");
        }
        const std::uint32_t size = 4 * format::min_entry_words(table);
        return format::read_library_entry(std::span(memory_.host(address, size), size), 0, table);
    }
    std::uint16_t u16(std::uint32_t address, const std::string& what) const {
        const std::uint8_t* p = at(address, 2, what);
        // Little-endian halfword.
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::uint8_t u8(std::uint32_t address, const std::string& what) const { return *at(address, 1, what); }
    // Reads byte by byte through u8, so a name that runs to the image's end is refused at the
    // first byte outside it instead of being read further.
    std::string string(std::uint32_t address, const std::string& what) const {
        std::string text;
        for (std::uint32_t a = address;; ++a) {
            const char c = static_cast<char>(u8(a, what));
            if (c == '\0') {
                return text;
            }
            text += c;
        }
    }

private:
    Memory& memory_;
    std::uint32_t begin_;
    std::uint32_t end_;
};

struct ModuleRecord {
    std::uint32_t gp, exports_begin, exports_end, imports_begin, imports_end;
};

// Maps the record's file offset to a loaded address through the first segment whose file bytes
// hold the whole record. Example: offset 0x3000 in a segment at file offset 0x2000 and vaddr
// 0x1800 lies at base + 0x2800.
std::uint32_t record_address(const PrxFile& file, std::uint32_t base) {
    for (const Segment& segment : file.segments) {
        if (file.module_info_offset >= segment.file_offset &&
            file.module_info_offset + format::module_record::kSize <= std::uint64_t{segment.file_offset} + segment.file_size) {
            return base + segment.vaddr + (file.module_info_offset - segment.file_offset);
        }
    }
    refuse("the module record is not part of a loadable segment");
}

// Walks a library table as the console's loader does, refusing the module at
// the first entry it cannot take whole.
template <typename Visit>
void walk_table(const Image& image, std::uint32_t begin, std::uint32_t end, LibraryTable table, Visit visit) {
    const std::string what = "an " + std::string(format::table_kind(table)) + " entry";
    // The length byte is read through Image too, so even an entry's length outside the image is
    // refused.
    const auto length_words = [&](std::uint64_t entry) {
        return image.u8(static_cast<std::uint32_t>(entry) + format::library_entry::kLengthWords, what);
    };
    // Each entry the walk accepts is read whole through Image::entry before visit sees it.
    const auto stop = format::walk_library_table(begin, end, table, length_words, [&](std::uint64_t entry, std::uint32_t) {
        visit(static_cast<std::uint32_t>(entry), image.entry(static_cast<std::uint32_t>(entry), table, what));
    });
    if (stop) {
        // The loader reads the length even of an entry the table's end cuts off.
        const std::uint32_t words = stop->fault == format::EntryFault::cut_off ? length_words(stop->at) : stop->words;
        refuse("the " + std::string(format::table_kind(table)) + " entry at " + hex(stop->at) +
               " has a bad length (" + std::to_string(words) + " words)");
    }
}

void link_imports(const Image& image, const ModuleRecord& record, Memory& memory,
                  const std::function<std::uint32_t(std::size_t)>& function_entry, LoadedModule& module) {
    // Starting at UINT32_MAX lets the first library's stubs set the minimum; a module with no
    // stubs gets 0..0 below.
    module.stubs_begin = UINT32_MAX;
    walk_table(image, record.imports_begin, record.imports_end, LibraryTable::imports,
               [&](std::uint32_t, const LibraryEntry& entry) {
        const std::string library = image.string(entry.name, "an import's library name");
        const std::uint32_t count = entry.function_count;
        // Both the NID table and the stub area are checked whole before any write, which lets
        // memory.host below skip its own check.
        image.at(entry.table, static_cast<std::uint32_t>(entry.table_bytes(LibraryTable::imports)),
                 "the NID table of " + library);
        image.at(entry.stubs, static_cast<std::uint32_t>(entry.stub_bytes()), "the stubs of " + library);
        // NIDs are read and stubs written a word at a time.
        if (entry.table % 4 != 0 || entry.stubs % 4 != 0) {
            refuse("the NID table or the stubs of " + library + " are not word-aligned");
        }

        // The library counts only if the kernel's version is at least the one asked for. A weak
        // import that fails this still gets its stubs, all written as not linked.
        const auto resident = kernel_library_version(library);
        const bool found = resident && *resident >= entry.version;
        if (!found && (entry.attribute & kWeakImport) == 0) {
            throw LoadRefused(kLibraryNotFound, resident ? "the kernel's " + library + " is older than the module asks"
                                                         : "the kernel has no library " + library);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // Stub i is 8 bytes at stubs + 8i, and its NID is the word at table + 4i.
            ImportStub stub{entry.stubs + 8u * i, library, image.u32(entry.table + 4u * i, "a NID"), std::nullopt};
            if (found) {
                stub.function = find_kernel_function(library, stub.nid);
            }
            std::uint8_t* words_at = memory.host(stub.address, 8);
            if (stub.function) {
                const std::uint32_t target = function_entry(*stub.function);
                // A J keeps the top 4 bits of its delay slot's address, so the target must lie in
                // the same 256 MiB region as stub + 4.
                if ((target & 0xF000'0000) != ((stub.address + 4) & 0xF000'0000)) {
                    refuse("a kernel function lies out of a stub's jump range");
                }
                put_u32(words_at, kJump | ((target >> 2) & 0x03FFFFFF));
            } else {
                put_u32(words_at, kNotLinkedStub);
            }
            // The second word is a nop in the delay slot.
            put_u32(words_at + 4, 0);
            module.stubs.push_back(stub);
        }
        // The range runs from the lowest to the highest stub area across all libraries, including
        // any gaps between them.
        module.stubs_begin = std::min(module.stubs_begin, entry.stubs);
        module.stubs_end = std::max(module.stubs_end, entry.stubs + 8u * count);
    });
    if (module.stubs.empty()) {
        module.stubs_begin = module.stubs_end = 0;
    }
}

struct SyslibExports {
    std::optional<std::uint32_t> start, bootstart, stop, start_parameters;
};

SyslibExports read_exports(const Image& image, const ModuleRecord& record) {
    SyslibExports found;
    walk_table(image, record.exports_begin, record.exports_end, LibraryTable::exports,
               [&](std::uint32_t, const LibraryEntry& entry) {
        const std::uint32_t functions = entry.function_count;
        const std::uint32_t total = functions + entry.variable_count;
        image.at(entry.table, static_cast<std::uint32_t>(entry.table_bytes(LibraryTable::exports)), "an export table");
        if (entry.name == 0) {  // the unnamed system library
            // The table holds total NIDs and then total addresses; the first function_count
            // entries are functions, the rest variables. A later match overwrites an earlier one.
            for (std::uint32_t i = 0; i < total; ++i) {
                const std::uint32_t nid = image.u32(entry.table + 4 * i, "an export NID");
                const std::uint32_t address = image.u32(entry.table + 4 * (total + i), "an export address");
                if (i < functions) {
                    if (nid == kModuleStart) found.start = address;
                    if (nid == kModuleBootstart) found.bootstart = address;
                    if (nid == kModuleStop) found.stop = address;
                } else if (nid == kModuleStartThreadParameter) {
                    found.start_parameters = address;
                }
            }
        }
    });
    return found;
}

void read_record(const PrxFile& file, const Image& image, Memory& memory,
                 const std::function<std::uint32_t(std::size_t)>& function_entry, LoadedModule& module) {
    const std::uint32_t at = record_address(file, module.base);
    // All five words are read through Image, so a record that lies partly outside the block is
    // refused.
    const ModuleRecord record{image.u32(at + format::module_record::kGp, "the module record"),
                              image.u32(at + format::module_record::kExportsStart, "the module record"),
                              image.u32(at + format::module_record::kExportsEnd, "the module record"),
                              image.u32(at + format::module_record::kImportsStart, "the module record"),
                              image.u32(at + format::module_record::kImportsEnd, "the module record")};
    module.gp = record.gp;
    link_imports(image, record, memory, function_entry, module);

    const SyslibExports exports = read_exports(image, record);
    const std::uint32_t entry = module.base + file.entry;
    // Prefers module_start, then module_bootstart, and falls back to the file's entry address
    // relocated by base.
    module.start = exports.start.value_or(exports.bootstart.value_or(entry));
    module.stop = exports.stop;
    // The start routine is always checked; stop is checked only when the module exports one.
    for (const auto& [routine, address] :
         {std::pair{"start", std::optional(module.start)}, std::pair{"stop", module.stop}}) {
        if (address && !image.contains(*address, 4)) {
            refuse(std::string("the ") + routine + " routine at " + hex(*address) + " lies outside the module's image");
        }
        if (address && *address % 4 != 0) {
            refuse(std::string("the ") + routine + " routine at " + hex(*address) + " is not word-aligned");
        }
    }
    if (exports.start_parameters) {
        const std::uint32_t p = *exports.start_parameters;
        // Words at offsets 4, 8 and 12 become priority, stack size and attributes; the word at
        // offset 0 is not read.
        module.start_parameters = StartParameters{static_cast<int>(image.u32(p + 4, "the start thread parameters")),
                                                  static_cast<int>(image.u32(p + 8, "the start thread parameters")),
                                                  image.u32(p + 12, "the start thread parameters")};
    }
}

}  // namespace

LoadedModule load_prx(const PrxFile& file, std::span<const std::uint8_t> bytes, Memory& memory,
                      const std::function<std::uint32_t(std::size_t)>& function_entry) {
    memory.lay_out_as_console_image();  // an emulated CPU maps the partition as one piece
    LoadedModule module;
    module.name = record_name(file, bytes);
    module.attribute = file.attribute;
    const Extent extent = image_extent(file);
    // A negative block number is the partition's error code and becomes the refusal's code.
    module.block = allocate_image(memory, module.name, extent);
    if (module.block < 0) {
        throw LoadRefused(module.block, "no room for the module's " + std::to_string(extent.size) +
                                            " bytes in the kernel partition");
    }
    try {
        module.image_begin = memory.block_head(module.block);
        module.image_end = module.image_begin + extent.size;
        // The base is chosen so that the lowest vaddr lands on the block's head: low 0x100 and a
        // head of 0x08804000 give base 0x08803F00.
        module.base = module.image_begin - extent.low;

        // Relocating before the copy means each segment arrives finished, and only the copy in
        // this vector is modified.
        const std::vector<std::uint8_t> relocated = Relocator(file, bytes, module.base).apply();
        for (const Segment& segment : file.segments) {
            std::uint8_t* to = memory.host(module.base + segment.vaddr, segment.memory_size);
            std::memcpy(to, relocated.data() + segment.file_offset, segment.file_size);
            // The part of memory_size beyond file_size is zero-filled.
            std::memset(to + segment.file_size, 0, segment.memory_size - segment.file_size);
        }
        const Image loaded(memory, module.image_begin, module.image_end);
        read_record(file, loaded, memory, function_entry, module);
    } catch (...) {
        memory.free(module.block);
        throw;
    }
    return module;
}

}  // namespace sim::prx
