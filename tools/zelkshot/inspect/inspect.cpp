// Internal design: one Inspector per file walks the headers, the module
// record, the library tables and the relocation sections in that order,
// adding a line to the report for each broken rule. Reads go through the
// bounds-checked loads of the converter's library; an unexpected end of the
// file surfaces as a problem, never as an out-of-bounds access.
#include "tools/zelkshot/inspect/inspect.h"
#include "tools/zelkshot/cli/byte_count.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/byte_io.h"
#include "common/elf_io.h"
#include "common/hex.h"
#include "common/library_table.h"
#include "common/module_format.h"
#include "sim/kernel_services.h"
#include "sim/prx/kernel_exports.h"

namespace zelkshot {

namespace {

using format::ByteView;
using format::in_bounds;
using format::LibraryEntry;
using format::LibraryTable;
using format::load_u16;
using format::load_u32;
using format::load_u8;
namespace record = format::module_record;
namespace entry = format::library_entry;

using common::hex_digits;

// The functions a console module may import: the table of kernel services.
const sim::ServiceInfo* find_known(std::string_view library, std::uint32_t nid) {
    // A linear search of the kernel service table by library name and NID. The first match wins,
    // and nullptr means the pair is not in the table.
    for (const auto& known : sim::kernel_services()) {
        if (known.library == library && known.nid == nid) {
            return &known;
        }
    }
    return nullptr;
}

// Empty for an unknown NID; print_report shows that as "?".
std::string known_function(std::string_view library, std::uint32_t nid) {
    const auto* known = find_known(library, nid);
    return known == nullptr ? std::string{} : std::string(known->name);
}

// Whether the name we give a NID is no hash of the console's own name.
bool name_is_ours(std::string_view library, std::uint32_t nid) {
    // False both for unknown NIDs and for names that are hashes. print_report adds its note only
    // when this is true.
    const auto* known = find_known(library, nid);
    return known != nullptr && !known->nid_is_name_hash;
}

const format::SyslibName* syslib_name(std::uint32_t nid) {
    // Looks a NID up among the names the system library (an export entry with name 0) may carry.
    // Returns nullptr when the NID is not among them.
    const auto* found = std::ranges::find(format::kSyslibNames, nid, &format::SyslibName::nid);
    return found == std::end(format::kSyslibNames) ? nullptr : found;
}

// Text read from a module, with bytes other than printable ASCII as \xNN.
std::string printable(std::string_view text) {
    // The backslash itself is escaped too, so an escape in the output can never be mistaken for a
    // backslash read from the module.
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            shown += "\\x" + hex_digits(byte, 2).substr(2);
        }
    }
    return shown;
}

// "1 library", "3 libraries".
std::string count_of(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

// Names the privilege bits of an attribute. An unknown combination gives an empty string, which
// callers turn into "unknown privilege level" wording or leave out.
std::string privilege_name(std::uint16_t attribute) {
    switch (attribute & record::kPrivilegeMask) {
        case 0x0000: return "user";
        case 0x0200: return "memory stick";
        case 0x0400: return "USB/WLAN";
        case 0x0600: return "application";
        case 0x0800: return "system software";
        case record::kKernel: return "kernel";
        default: return {};
    }
}

// Each check builds on state that earlier checks fill: header_, then loads_ and image_, then elf_,
// then record_offset_. Problems and warnings collect in report_, along with the fields that
// print_report shows.
class Inspector {
public:
    // Set first, so that even a file rejected at its header still reports its size.
    explicit Inspector(ByteView bytes) : bytes_(bytes) { report_.file_size = bytes.size(); }

    // The order matters. check_pointer_relocations needs the pointer fields gathered by the export
    // and import walks and the words collected by check_relocations, so it runs last. Relocations
    // come from sections, so they are checked only when the section table was read.
    ModuleReport run() {
        try {
            check_header();
            check_segments();
            const bool sections_readable = check_sections();
            check_record();
            check_exports();
            check_imports();
            if (sections_readable) {
                report_.relocations_read = true;
                check_relocations();
                check_pointer_relocations();
            }
        } catch (const Stop&) {
        } catch (const std::out_of_range&) {
            problem("the file ends in the middle of a structure it points to");
        }
        // The report is moved out, so an Inspector serves a single run().
        return std::move(report_);
    }

private:
    // Thrown after a problem that leaves nothing further to check.
    struct Stop {};

    // print_report counts problems as broken loader rules. Warnings are listed after them but not
    // counted.
    void problem(std::string text) { report_.problems.push_back(std::move(text)); }
    void warning(std::string text) { report_.warnings.push_back(std::move(text)); }
    // Records the problem, then throws Stop, which run() catches to skip every remaining check.
    [[noreturn]] void fatal(std::string text) {
        problem(std::move(text));
        throw Stop{};
    }

    void check_header() {
        // Without room for a header or the ELF magic, nothing else in the file can be located.
        if (bytes_.size() < elf::kEhdrSize || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
            fatal("not an ELF file");
        }
        // Fatal because every later field is read as 32-bit little-endian.
        if (bytes_[EI_CLASS] != ELFCLASS32 || bytes_[EI_DATA] != ELFDATA2LSB) {
            fatal("not a 32-bit little-endian ELF file (class " + std::to_string(bytes_[EI_CLASS]) +
                  ", data " + std::to_string(bytes_[EI_DATA]) + ")");
        }
        // header_read lets print_report show the entry point even if a later check stops the run.
        header_ = elf::read_ehdr(bytes_);
        report_.entry = header_.e_entry;
        report_.header_read = true;
        // A wrong type or machine is only a problem, not fatal, because the rest of the layout can
        // still be checked.
        if (header_.e_type != format::kPrxType) {
            problem("ELF type is " + hex_digits(header_.e_type, 4) + ", not 0xFFA0 (relocatable module)");
        }
        if (header_.e_machine != EM_MIPS) {
            problem("machine is " + std::to_string(header_.e_machine) + ", not MIPS (8)");
        }
        // Without a usable program header table there is no image to find.
        if (header_.e_phoff == 0 || header_.e_phentsize != elf::kPhdrSize) {
            fatal("no usable program header table (offset " + hex_digits(header_.e_phoff, 1) + ", entry size " +
                  std::to_string(header_.e_phentsize) + ")");
        }
        // The table size is computed in 64 bits. Once it is in bounds, check_segments can read
        // every entry.
        if (!in_bounds(header_.e_phoff, std::uint64_t{header_.e_phnum} * elf::kPhdrSize, bytes_.size())) {
            fatal("the program header table runs past the end of the file");
        }
    }

    // Collects the PT_LOAD entries in table order. Relocation segment indexes refer to this order,
    // and the first entry becomes the image that every address lookup uses.
    void check_segments() {
        for (std::size_t i = 0; i < header_.e_phnum; ++i) {
            const Elf32_Phdr p = elf::read_phdr(bytes_, header_.e_phoff + i * elf::kPhdrSize);
            if (p.p_type == PT_LOAD) {
                loads_.push_back(p);
            }
        }
        if (loads_.empty()) {
            fatal("no loadable segment");
        }
        // Too many segments is recorded as a problem, but checking goes on with the first one.
        if (loads_.size() > format::kMaxLoadSegments) {
            problem(std::to_string(loads_.size()) + " loadable segments; the loader takes at most 3");
        }
        image_ = loads_.front();
        report_.image_file_size = image_.p_filesz;
        report_.image_memory_size = image_.p_memsz;
        report_.image_read = true;
        if (image_.p_offset >= format::kLoaderSizeLimit || image_.p_filesz >= format::kLoaderSizeLimit) {
            problem("segment offset or file size is 32 MiB or more");
        }
        if (image_.p_offset % 4 != 0) {
            problem("the image starts at file offset " + hex_digits(image_.p_offset, 1) + ", not word-aligned");
        }
        if (image_.p_memsz >= format::kLoaderSizeLimit) {
            problem("the image needs " + hex_digits(image_.p_memsz, 1) + " bytes of memory, 32 MiB or more");
        }
        if (image_.p_filesz > image_.p_memsz) {
            problem("the segment's file size exceeds its memory size");
        }
        // Fatal because file_offset treats every byte of [p_offset, p_offset + p_filesz) as
        // readable from here on.
        if (!in_bounds(image_.p_offset, image_.p_filesz, bytes_.size())) {
            fatal("the image runs past the end of the file");
        }
        // The subtraction happens only once entry >= p_vaddr is known, so it cannot wrap. The
        // entry is compared with the stored size. For example, with p_vaddr 0 and p_filesz 0x100,
        // entry 0x100 is outside.
        if (header_.e_entry < image_.p_vaddr || header_.e_entry - image_.p_vaddr >= image_.p_filesz) {
            problem("entry " + hex_digits(header_.e_entry, 8) + " is outside the image");
        } else if (header_.e_entry % 4 != 0) {
            problem("entry " + hex_digits(header_.e_entry, 8) + " is not word-aligned");
        }
    }

    // Returns whether the section table could be read.
    bool check_sections() {
        // A bad section table is not fatal. The record, exports and imports are found through the
        // image; only the relocation checks need sections.
        try {
            elf_ = elf::read_elf(bytes_);
        } catch (const elf::FormatError& e) {
            problem(std::string("section table: ") + e.what());
            return false;
        }
        const Elf32_Shdr& names = elf_.sections[header_.e_shstrndx].header;
        if (names.sh_offset == 0) {
            problem("the section name table has file offset 0");
        }
        for (const elf::Section& s : elf_.sections) {
            // Each section's offset and size is checked against the same 32 MiB limit as the
            // image.
            if (s.header.sh_offset >= format::kLoaderSizeLimit || s.header.sh_size >= format::kLoaderSizeLimit) {
                problem(s.where() + ": offset or size is 32 MiB or more");
            }
        }
        return true;
    }

    // Image address -> file offset, when [address, address + size) is in the file image.
    std::optional<std::uint64_t> file_offset(std::uint64_t address, std::uint64_t size) const {
        // address - p_vaddr is taken only once address >= p_vaddr is known. The range must lie in
        // the stored part (p_filesz), not the memory size. For example, with p_vaddr 0, p_offset
        // 0x60 and p_filesz 0x100, address 0x10 size 4 gives offset 0x70, while address 0xFE size
        // 4 gives nullopt.
        if (address < image_.p_vaddr || !in_bounds(address - image_.p_vaddr, size, image_.p_filesz)) {
            return std::nullopt;
        }
        return image_.p_offset + (address - image_.p_vaddr);
    }

    void check_record() {
        // The loader finds the record through p_paddr, so a p_paddr equal to p_vaddr leaves it
        // with nothing to go by.
        if (image_.p_paddr == image_.p_vaddr) {
            fatal("p_paddr equals p_vaddr: the loader finds no module record");
        }
        // The masked p_paddr is read as a file offset. The check below requires the 52-byte record
        // to lie wholly within the stored image.
        record_offset_ = image_.p_paddr & format::kPaddrOffsetMask;
        if (record_offset_ < image_.p_offset ||
            !in_bounds(record_offset_ - image_.p_offset, record::kSize, image_.p_filesz)) {
            fatal("p_paddr points at file offset " + hex_digits(record_offset_, 1) +
                  ", where the image holds no 52-byte module record");
        }
        // The record's image address, used to find its pointer fields. For example, p_vaddr 0,
        // p_offset 0x60 and record offset 0x1000 give 0xFA0.
        record_address_ = static_cast<std::uint32_t>(image_.p_vaddr + (record_offset_ - image_.p_offset));
        // The section name is compared only when the section table was read; otherwise elf_ holds
        // no sections.
        if (!elf_.sections.empty()) {
            const elf::Section* s = elf_.find(format::kModuleInfoSection);
            // The loader goes by p_paddr only; other tools look for the section.
            if (s == nullptr) {
                warning("no section named .rodata.sceModuleInfo: tools that look for the module record by its "
                        "section name will not find it");
            } else if (s->header.sh_offset != record_offset_) {
                warning("section .rodata.sceModuleInfo is at file offset " + hex_digits(s->header.sh_offset, 1) +
                        ", but p_paddr points at " + hex_digits(record_offset_, 1));
            }
        }
        // The range was checked above, so this subspan lies within the file.
        const ByteView r = bytes_.subspan(record_offset_, record::kSize);
        report_.attribute = load_u16(r, record::kAttribute);
        report_.version_minor = load_u8(r, record::kVersionMinor);
        report_.version_major = load_u8(r, record::kVersionMajor);
        const ByteView name = r.subspan(record::kName, record::kNameSize);
        // The name runs up to the first NUL, or all 28 bytes when there is none. That second case
        // is also reported below.
        const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
        report_.name.assign(name.begin(), end);
        report_.record_read = true;
        if (end == name.end()) {
            problem("the module name is not NUL-terminated within 28 bytes");
        }
        if ((report_.attribute & record::kPrivilegeMask) != record::kKernel) {
            const std::string privilege = privilege_name(report_.attribute);
            problem("attribute " + hex_digits(report_.attribute, 4) + " is " +
                    (privilege.empty() ? "an unknown privilege level" : "a " + privilege + " module") +
                    ", not a kernel-mode one (0x1000), which a plugin must be");
        }
        // The privilege bits plus the three lowest bits; any other set bit is only a warning.
        const std::uint16_t known_bits = record::kPrivilegeMask | 0x0007;
        if ((report_.attribute & ~known_bits) != 0) {
            warning("attribute " + hex_digits(report_.attribute, 4) + " has bits the loader does not define");
        }
    }

    // The [start, end) bounds of a library table, or nullopt after a problem.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> table_bounds(std::uint32_t start_field,
                                                                        std::uint32_t end_field,
                                                                        const std::string& kind) {
        // The start and end words come from the module record. end - start is taken only after
        // start <= end is known. An empty table (start == end) passes when its address lies within
        // the stored image.
        const std::uint32_t start = load_u32(bytes_, record_offset_ + start_field);
        const std::uint32_t end = load_u32(bytes_, record_offset_ + end_field);
        if (start > end || !file_offset(start, end - start)) {
            problem(kind + " table " + hex_digits(start, 8) + ".." + hex_digits(end, 8) + " is not a range inside the image");
            return std::nullopt;
        }
        return std::pair{start, end};
    }

    // Walks entries from start to end by their length words, as the loader
    // does; calls visit(address, file offset) for each whole entry.
    template <typename Visit>
    void walk_table(std::uint32_t start, std::uint32_t end, LibraryTable table, Visit visit) {
        // Each entry address is turned into a file offset using the smallest entry size of its
        // table kind, so the fixed fields read through it lie inside the image.
        const std::uint32_t min_bytes = 4 * format::min_entry_words(table);
        const auto stop = format::walk_library_table(
            start, end, table,
            [&](std::uint64_t at) { return load_u8(bytes_, *file_offset(at, min_bytes) + entry::kLengthWords); },
            [&](std::uint64_t at, std::uint32_t) {
                visit(static_cast<std::uint32_t>(at), *file_offset(at, min_bytes));
            });
        // walk_library_table returns why it stopped early, if it did. table_stop_text turns that
        // into one problem, with addresses as eight hex digits.
        if (stop) {
            problem(format::table_stop_text(*stop, end, table, [](std::uint64_t a) { return hex_digits(a, 8); }));
        }
    }

    // A bad range is already reported by table_bounds, and then no entry is walked.
    void check_exports() {
        const auto bounds = table_bounds(record::kExportsStart, record::kExportsEnd, "export");
        if (bounds) {
            walk_table(bounds->first, bounds->second, LibraryTable::exports,
                       [this](std::uint32_t address, std::uint64_t offset) { read_export(address, offset); });
        }
    }

    // An export entry: its name (none for the system library) and its table,
    // the NIDs of its functions and variables, then their addresses, which
    // the loader reads and which must move with the image.
    void read_export(std::uint32_t address, std::uint64_t offset) {
        ExportedLibrary library;
        const std::string where = "export entry at " + hex_digits(address, 8);
        const LibraryEntry fields = format::read_library_entry(bytes_, offset, LibraryTable::exports);
        const std::uint32_t name = fields.name;
        library.version = fields.version;
        library.attribute = fields.attribute;
        const std::uint32_t functions = fields.function_count;
        const std::uint32_t table = fields.table;
        // Name 0 marks the system library. It has no name pointer, so no pointer field is recorded
        // for it.
        if (name == 0) {
            library.name = "syslib";
        } else if (const auto text = image_string(name)) {
            library.name = *text;
            // The name pointer is one of the fields check_pointer_relocations later requires to
            // carry a relocation.
            pointer_fields_.push_back({address + entry::kName, where, true});
        } else {
            problem(where + ": the library name is not a string inside the image");
        }
        pointer_fields_.push_back({address + entry::kTable, where, true});
        // The table holds count NIDs, then count addresses. For example, 2 functions and 1
        // variable put the NIDs at table+0..8 and the addresses at table+12..20.
        const std::uint32_t count = functions + fields.variable_count;
        const auto table_offset = file_offset(table, fields.table_bytes(LibraryTable::exports));
        if (!table_offset) {
            problem(where + ": its table is not inside the image");
        } else if (table % 4 != 0) {
            problem(where + ": its table at " + hex_digits(table, 8) + " is not word-aligned");
        }
        // Entries are read only from a table that lies inside the image and is word-aligned.
        // Otherwise the library is reported with no functions.
        for (std::uint32_t i = 0; table_offset && table % 4 == 0 && i < count; ++i) {
            ExportedName exported{load_u32(bytes_, *table_offset + 4ULL * i), {},
                                  load_u32(bytes_, *table_offset + 4ULL * (count + i))};
            // Each address word must move with the image, so it is recorded as a pointer field the
            // loader reads.
            pointer_fields_.push_back({std::uint64_t{table} + 4ULL * (count + i), where, true});
            // Syslib names are looked up only for the system library's entries.
            const format::SyslibName* known = name == 0 ? syslib_name(exported.nid) : nullptr;
            if (known != nullptr) {
                exported.name = std::string(known->name);
                // Only functions are checked as routines; variables, the entries from index
                // `functions` on, are not.
                if (known->routine && i < functions) {
                    check_routine(exported);
                }
            }
            (i < functions ? library.functions : library.variables).push_back(std::move(exported));
        }
        report_.exports.push_back(std::move(library));
    }

    // A routine the module manager calls: its code must be in the image.
    void check_routine(const ExportedName& routine) {
        // The four bytes of code at the routine's address must lie within the stored image.
        if (!file_offset(routine.address, 4)) {
            problem(routine.name + " at " + hex_digits(routine.address, 8) + " lies outside the image");
        } else if (routine.address % 4 != 0) {
            problem(routine.name + " at " + hex_digits(routine.address, 8) + " is not word-aligned");
        }
    }

    // A NUL-terminated string at an image address, or nullopt.
    std::optional<std::string> image_string(std::uint32_t address) const {
        // The search for the NUL stops at the end of the stored image, so an unterminated string
        // counts as none. The returned text excludes the NUL.
        const auto offset = file_offset(address, 1);
        if (!offset) {
            return std::nullopt;
        }
        const std::uint64_t image_end = image_.p_offset + image_.p_filesz;
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(*offset);
        const auto last = bytes_.begin() + static_cast<std::ptrdiff_t>(image_end);
        const auto nul = std::find(first, last, std::uint8_t{0});
        if (nul == last) {
            return std::nullopt;
        }
        return std::string(first, nul);
    }

    void read_import(std::uint32_t address, std::uint64_t offset) {
        ImportedLibrary library;
        const LibraryEntry fields = format::read_library_entry(bytes_, offset, LibraryTable::imports);
        const std::uint32_t name = fields.name;
        library.version = fields.version;
        library.attribute = fields.attribute;
        const std::uint32_t count = fields.function_count;
        const std::uint32_t nids = fields.table;
        const std::uint32_t stubs = fields.stubs;
        // All three pointer fields are recorded, even when the checks below find their targets
        // outside the image.
        for (std::uint32_t field : {entry::kName, entry::kTable, entry::kStubs}) {
            pointer_fields_.push_back({address + field, "import entry at " + hex_digits(address, 8), true});
        }
        const std::string where = "import entry at " + hex_digits(address, 8);
        if (const auto text = image_string(name)) {
            library.name = *text;
        } else {
            problem(where + ": the library name is not a string inside the image");
        }
        // Only the NID table is read. The stubs are checked for placement but not read.
        const auto nid_table = file_offset(nids, fields.table_bytes(LibraryTable::imports));
        if (!nid_table) {
            problem(where + ": the NID table is not inside the image");
        }
        if (!file_offset(stubs, fields.stub_bytes())) {
            problem(where + ": the stubs are not inside the image");
        }
        // The loader reads the NIDs and writes the stubs a word at a time.
        if (nids % 4 != 0) {
            problem(where + ": the NID table at " + hex_digits(nids, 8) + " is not word-aligned");
        }
        if (stubs % 4 != 0) {
            problem(where + ": the stubs at " + hex_digits(stubs, 8) + " are not word-aligned");
        }
        // The NIDs are read whenever their table lies inside the image, even if it was found
        // misaligned above.
        for (std::uint32_t i = 0; nid_table && i < count; ++i) {
            const std::uint32_t nid = load_u32(bytes_, *nid_table + 4ULL * i);
            library.functions.push_back({nid, known_function(library.name, nid), name_is_ours(library.name, nid)});
        }
        // Runs after the NIDs are gathered, because it checks each one against the simulated
        // kernel.
        check_linkage(where, library);
        report_.imports.push_back(std::move(library));
    }

    // The simulated kernel's exports stand for the console's: a library it
    // lacks fails the load (unless the import is weak), and a NID it does not
    // export is linked to a stub that stops the plugin when called.
    void check_linkage(const std::string& where, const ImportedLibrary& library) {
        // A missing library, or an older one, ends the check before the per-NID checks. A weak
        // import in that case is not a problem at all.
        const auto resident = sim::prx::kernel_library_version(library.name);
        if (!resident || *resident < library.version) {
            if ((library.attribute & entry::kWeakImport) == 0) {
                problem(where + ": " +
                        (resident ? "the kernel's " + printable(library.name) + " is older than version " +
                                        hex_digits(library.version, 4)
                                  : "the kernel has no library named " + printable(library.name)));
            }
            return;
        }
        for (const ImportedFunction& function : library.functions) {
            if (!sim::prx::find_kernel_function(library.name, function.nid)) {
                problem(where + ": NID " + hex_digits(function.nid, 8) + " of " + library.name +
                        " is not exported by the kernel; the plugin would stop when it calls it");
            }
        }
    }

    void check_imports() {
        const auto bounds = table_bounds(record::kImportsStart, record::kImportsEnd, "import");
        if (bounds) {
            walk_table(bounds->first, bounds->second, LibraryTable::imports,
                       [this](std::uint32_t address, std::uint64_t offset) { read_import(address, offset); });
        }
    }

    void check_relocation_section(const elf::Section& s) {
        const Elf32_Shdr& h = s.header;
        // The loader skips such a section, leaving its target unrelocated.
        if (h.sh_entsize == 0 || h.sh_offset == 0 || h.sh_info >= elf_.sections.size() ||
            !elf_.sections[h.sh_info].allocated()) {
            warning(s.where() + ": " +
                    (h.sh_entsize == 0 ? std::string("entry size is 0")
                     : h.sh_offset == 0 ? std::string("file offset is 0")
                                        : "target section #" + std::to_string(h.sh_info) + " is not loaded") +
                    ", so the loader ignores its relocations");
            return;
        }
        // Only after the loader's own skip conditions pass does the entry size have to be 8.
        if (h.sh_entsize != elf::kRelSize) {
            problem(s.where() + ": entry size is " + std::to_string(h.sh_entsize) + ", not 8");
            return;
        }
        // A trailing partial entry is ignored. For example, sh_size 20 gives 2 entries.
        const std::uint64_t count = h.sh_size / h.sh_entsize;
        std::uint32_t previous_type = elf::kRelNone;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = i * h.sh_entsize;
            const Elf32_Rel r = elf::read_rel(s.data, at);
            // r_info packs three fields: the type in bits 0-7, the segment holding the word in
            // bits 8-15, and the segment its address refers to in bits 16-31. For example,
            // 0x00000102 gives type 2, offset segment 1 and address segment 0.
            const std::uint32_t type = r.r_info & 0xFF;
            const std::uint32_t offset_segment = (r.r_info >> 8) & 0xFF;
            const std::uint32_t address_segment = r.r_info >> 16;
            const std::string where = s.where() + ", offset " + hex_digits(at, 1) + ": ";
            // Counted before any check, so the total includes entries reported as bad.
            ++report_.relocation_count;
            // The loader takes whatever follows a run of HI16 entries as their low half.
            if (previous_type == elf::kRelHi16 && type != elf::kRelHi16 && type != elf::kRelLo16) {
                warning(where + "R_MIPS_HI16 before it is not followed by an R_MIPS_LO16; the loader takes this " +
                        format::relocation_type_name(type) + " as its low half");
            }
            previous_type = type;
            if (type != elf::kRelNone && !format::is_loadable_relocation(type)) {
                problem(where + format::relocation_type_name(type) + " at " + hex_digits(r.r_offset, 8) +
                        " is not accepted by the loader");
            }
            // The segment indexes refer to loads_, the PT_LOAD entries in table order.
            if (offset_segment >= loads_.size() || address_segment >= loads_.size()) {
                problem(where + "segment index out of range");
                continue;
            }
            // r_offset is relative to its segment, and the four bytes it patches must lie within
            // that segment's stored part.
            if (!in_bounds(r.r_offset, 4, loads_[offset_segment].p_filesz)) {
                problem(where + "offset " + hex_digits(r.r_offset, 8) + " is outside the segment's file image");
                continue;
            }
            // Only R_MIPS_32 entries whose word and target are both in the first segment mark a
            // word as relocated. They are stored as image addresses (p_vaddr + r_offset), the same
            // way the pointer fields are addressed.
            if (type == elf::kRel32 && offset_segment == 0 && address_segment == 0) {
                relocated_words_.insert(image_.p_vaddr + r.r_offset);
            }
        }
        // The run leaves the loop with previous_type set by the last entry, so an unpaired HI16 at
        // the end is caught here.
        if (previous_type == elf::kRelHi16) {
            problem(s.where() + ": the last entry is an R_MIPS_HI16 without its R_MIPS_LO16");
        }
    }

    // Only sections of the module's own relocation type are checked entry by entry; plain ELF
    // relocation sections only get a warning.
    void check_relocations() {
        for (const elf::Section& s : elf_.sections) {
            if (s.header.sh_type == SHT_REL || s.header.sh_type == SHT_RELA) {
                warning(s.where() + ": plain ELF relocations, which the loader ignores");
            } else if (s.header.sh_type == elf::kPrxRelocationType) {
                check_relocation_section(s);
            }
        }
    }

    // The record's and the import entries' addresses must move with the image.
    // An address the loader reads unmoved points below the loaded image: a
    // table read through it is not found and the load fails; an empty table is
    // never read, and a wrong gp value only misleads the code.
    void check_pointer_relocations() {
        // Whether a table is empty decides whether the loader reads both of its bounds. For
        // example, equal start and end make their missing relocations warnings, not problems.
        const bool exports = load_u32(bytes_, record_offset_ + record::kExportsStart) !=
                             load_u32(bytes_, record_offset_ + record::kExportsEnd);
        const bool imports = load_u32(bytes_, record_offset_ + record::kImportsStart) !=
                             load_u32(bytes_, record_offset_ + record::kImportsEnd);
        const PointerField record_fields[] = {
            {record::kGp, "gp", false},
            {record::kExportsStart, "export table start", exports},
            {record::kExportsEnd, "export table end", exports},
            {record::kImportsStart, "import table start", imports},
            {record::kImportsEnd, "import table end", imports},
        };
        // The record's fields are addressed as record_address_ plus each field's offset in the
        // record.
        for (const auto& field : record_fields) {
            pointer_fields_.push_back(
                {record_address_ + field.address, "module record " + field.owner, field.read_by_loader});
        }
        // Every pointer field gathered from the exports, the imports and the record is looked up
        // among the relocated words.
        for (const auto& field : pointer_fields_) {
            if (!relocated_words_.contains(field.address)) {
                const std::string text =
                    field.owner + ": the address at " + hex_digits(field.address, 8) + " has no R_MIPS_32 relocation";
                if (field.read_by_loader) {
                    problem(text);
                } else {
                    warning(text);
                }
            }
        }
    }

    ByteView bytes_;
    ModuleReport report_;
    Elf32_Ehdr header_{};
    // The PT_LOAD program headers in file order.
    std::vector<Elf32_Phdr> loads_;
    // The first loadable segment; file_offset and every address check go by it.
    Elf32_Phdr image_{};
    // Holds no sections when the section table could not be read.
    elf::ElfFile elf_;
    // The file offset of the module record, taken from p_paddr.
    std::uint64_t record_offset_ = 0;
    std::uint32_t record_address_ = 0;
    // Image addresses of words patched by an R_MIPS_32 relocation within the first segment.
    std::set<std::uint64_t> relocated_words_;
    // A word holding an address, identified by its image address and named for the messages.
    struct PointerField {
        std::uint64_t address;
        std::string owner;
        bool read_by_loader;  // the loader reads through it
    };
    // Filled by read_export and read_import; check_pointer_relocations appends the record's fields
    // and then checks them all.
    std::vector<PointerField> pointer_fields_;
};

}  // namespace

// Every finding ends up in the returned report, with no exception thrown.
ModuleReport inspect_module(std::span<const std::uint8_t> bytes) { return Inspector(bytes).run(); }

// Each part is printed only when the inspection got that far. For example, a file rejected at its
// header prints only its size and the verdict with its problem.
void print_report(const ModuleReport& report, std::ostream& out) {
    // The total number of imported functions across all libraries, for the imports summary line.
    std::size_t function_count = 0;
    for (const ImportedLibrary& library : report.imports) {
        function_count += library.functions.size();
    }
    const std::string privilege = privilege_name(report.attribute);
    if (report.record_read) {
        out << "module: " << printable(report.name) << '\n'
            << "attribute: " << hex_digits(report.attribute, 4) << (privilege.empty() ? "" : " (" + privilege + ")") << '\n'
            << "version: " << int{report.version_major} << '.' << int{report.version_minor} << '\n';
    }
    if (report.header_read) {
        out << "entry: " << hex_digits(report.entry, 8) << '\n';
    }
    out << "size: " << byte_count(report.file_size) << " in the file";
    if (report.image_read) {
        out << "; image " << report.image_file_size << " bytes stored, " << report.image_memory_size << " in memory";
    }
    out << '\n';
    if (report.relocations_read) {
        out << "relocations: " << report.relocation_count << '\n';
    }
    if (report.record_read) {
        out << "exports: " << count_of(report.exports.size(), "library", "libraries") << '\n';
    }
    for (const ExportedLibrary& library : report.exports) {
        out << "  " << printable(library.name) << " (version " << hex_digits(library.version, 4) << ", attribute "
            << hex_digits(library.attribute, 4) << "): " << count_of(library.functions.size(), "function", "functions")
            << (library.variables.empty() ? "" : ", " + count_of(library.variables.size(), "variable", "variables"))
            << '\n';
        // Functions first, then variables, in the same layout.
        for (const auto* names : {&library.functions, &library.variables}) {
            for (const ExportedName& exported : *names) {
                out << "    " << hex_digits(exported.nid, 8) << ' ' << (exported.name.empty() ? "?" : exported.name)
                    << " at " << hex_digits(exported.address, 8) << '\n';
            }
        }
    }
    if (report.record_read) {
        out << "imports: " << count_of(report.imports.size(), "library", "libraries") << ", "
            << count_of(function_count, "function", "functions") << '\n';
    }
    for (const ImportedLibrary& library : report.imports) {
        out << "  " << printable(library.name) << " (version " << hex_digits(library.version, 4) << ", attribute "
            << hex_digits(library.attribute, 4) << "): " << count_of(library.functions.size(), "function", "functions") << '\n';
        for (const ImportedFunction& function : library.functions) {
            out << "    " << hex_digits(function.nid, 8) << ' ' << (function.name.empty() ? "?" : function.name)
                << (function.name_is_ours ? " (our name: the NID is no hash of it; the console's name is unknown)" : "")
                << '\n';
        }
    }
    // The verdict line gives the number of problems. The errors are listed before the warnings.
    if (report.loadable()) {
        out << "loader rules: all hold\n";
    } else {
        out << "loader rules: " << report.problems.size() << " broken\n";
    }
    for (const std::string& problem : report.problems) {
        out << "  error: " << problem << '\n';
    }
    for (const std::string& warning : report.warnings) {
        out << "  warning: " << warning << '\n';
    }
}

}  // namespace zelkshot
