// The conversion: check the linked executable, lay out the image, filter and
// retype the relocations, then write the module file in one piece.
#include "tools/prxpack/prx_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_replace.h"
#include "common/library_table.h"
#include "common/module_format.h"

namespace prxpack {

namespace {

// Section name given to FormatError for faults in the ELF header or in the file as a whole; with
// offsetof it places the fault at the header field that was checked.
constexpr std::string_view kHeader = "ELF header";

// Rounds up by integer division: 13 to 4 gives (13 + 3) / 4 * 4 = 16, and 16 stays 16. Every call
// here passes 4.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void check_input_header(const Elf32_Ehdr& h) {
    if (h.e_type != ET_EXEC) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_type),
                          "type " + std::to_string(h.e_type) +
                              " is not a linked executable (2); link with ld -q at address 0");
    }
    if (h.e_machine != EM_MIPS) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_machine),
                          "machine " + std::to_string(h.e_machine) + " is not MIPS (8)");
    }
    // A file whose type field says executable but that has no program headers is still refused.
    if (h.e_phnum == 0) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_phnum),
                          "no program headers: not a linked executable");
    }
}

// The allocated sections and the image they form from address 0.
struct Image {
    std::vector<const Section*> sections;  // in section-table order
    std::uint32_t file_size = 0;           // end of the program data, rounded up to 4
    std::uint32_t memory_size = 0;         // end of everything, .bss included, rounded up to 4
    Bytes bytes;                           // the first file_size bytes of the image
};

// Collects every allocated section in section-table order. It refuses any allocated type other
// than program data or zero-filled data, and any alignment above kMaxSectionAlignment.
std::vector<const Section*> allocated_sections(const ElfFile& elf) {
    std::vector<const Section*> sections;
    for (const Section& s : elf.sections) {
        if (!s.allocated()) {
            continue;
        }
        if (s.header.sh_type != SHT_PROGBITS && s.header.sh_type != SHT_NOBITS) {
            throw FormatError(s.where(), 0,
                              "allocated section of type " + hex(s.header.sh_type) +
                                  " is neither program data nor zero-filled data; "
                                  "discard it in the linker script");
        }
        // The message ties the limit to the alignment of load addresses: a section aligned more
        // strictly than the load base would lose its alignment once it is moved.
        if (s.header.sh_addralign > kMaxSectionAlignment) {
            throw FormatError(s.where(), 0,
                              "alignment " + hex(s.header.sh_addralign) +
                                  " exceeds the 256-byte alignment of load addresses");
        }
        sections.push_back(&s);
    }
    // check_layout and its error path call sections.front(), so an empty list must be refused
    // here.
    if (sections.empty()) {
        throw FormatError(kHeader, 0, "the file has no allocated sections");
    }
    return sections;
}

// Checks that the non-empty allocated sections tile one range from address
// 0 without overlapping, zero-filled ones last; returns the end of the
// program data and the end of everything.
std::pair<std::uint64_t, std::uint64_t> check_layout(const std::vector<const Section*>& sections) {
    // Zero-size sections take no address, so they are left out of the layout checks. stable_sort
    // keeps section-table order among sections at equal addresses.
    std::vector<const Section*> by_address;
    std::copy_if(sections.begin(), sections.end(), std::back_inserter(by_address),
                 [](const Section* s) { return s->header.sh_size != 0; });
    std::stable_sort(by_address.begin(), by_address.end(), [](const Section* a, const Section* b) {
        return a->header.sh_addr < b->header.sh_addr;
    });
    // If every allocated section is empty, by_address is empty and the fault is placed at the
    // first allocated section instead.
    if (by_address.empty() || by_address.front()->header.sh_addr != 0) {
        const Section* first = by_address.empty() ? sections.front() : by_address.front();
        throw FormatError(first->where(), 0,
                          "the image starts at address " + hex(first->header.sh_addr) +
                              ", not 0; link the module at address 0");
    }
    // end is where the previous section stops. For example, .text at 0 with size 0x100 sets end to
    // 0x100; a section at 0xF0 is refused, and one at 0x100 or later is accepted. Gaps are allowed
    // and read as zeros in the image. previous is set before any throw, because the first section
    // starts at 0 and 0 is never below end.
    std::uint64_t end = 0;
    std::uint64_t data_end = 0;
    const Section* previous = nullptr;
    for (const Section* s : by_address) {
        if (s->header.sh_addr < end) {
            throw FormatError(s->where(), 0,
                              "address " + hex(s->header.sh_addr) + " overlaps " +
                                  previous->where() + ", which ends at " + hex(end));
        }
        // sh_addr is widened first so the sum cannot wrap in 32 bits.
        end = std::uint64_t{s->header.sh_addr} + s->header.sh_size;
        // data_end is the end of the last program-data section in address order. A zero-filled
        // section placed before it is caught by the second pass.
        if (s->header.sh_type == SHT_PROGBITS) {
            data_end = end;
        }
        previous = s;
    }
    for (const Section* s : by_address) {
        if (s->header.sh_type == SHT_NOBITS && s->header.sh_addr < data_end) {
            throw FormatError(s->where(), 0,
                              "zero-filled section at " + hex(s->header.sh_addr) +
                                  " lies before the end of the program data at " + hex(data_end) +
                                  "; the loader clears only what follows the file image");
        }
    }
    // If no non-empty program data exists, data_end stays 0 and the file image is empty.
    return {data_end, end};
}

Image build_image(const ElfFile& elf) {
    Image image;
    image.sections = allocated_sections(elf);
    const auto [data_end, end] = check_layout(image.sections);
    // Example: program data ending at 0x1232 and .bss ending at 0x1500 give file_size 0x1234 and
    // memory_size 0x1500.
    const std::uint64_t file_size = align_up(data_end, 4);
    const std::uint64_t memory_size = align_up(std::max(end, data_end), 4);
    // The limit is checked on the 64-bit value, before the narrowing casts below.
    if (memory_size >= kLoaderSizeLimit) {
        throw FormatError(kHeader, 0, "the image needs " + hex(memory_size) +
                                          " bytes, more than the loader accepts");
    }
    image.file_size = static_cast<std::uint32_t>(file_size);
    image.memory_size = static_cast<std::uint32_t>(memory_size);
    // The buffer is zero-filled first, so gaps between sections and the padding up to file_size
    // stay zero.
    image.bytes.assign(image.file_size, 0);
    for (const Section* s : image.sections) {
        // Zero-filled sections contribute no bytes; their memory lies past the file image, where
        // the loader clears it.
        if (s->header.sh_type == SHT_PROGBITS) {
            std::copy(s->data.begin(), s->data.end(),
                      image.bytes.begin() + static_cast<std::ptrdiff_t>(s->header.sh_addr));
        }
    }
    return image;
}

// Throws a FormatError placed at an image address: in the section holding
// it, or in the image as a whole.
[[noreturn]] void refuse_at(const Image& image, std::uint64_t address, const std::string& what) {
    // Reports the offset within the first section in table order that holds the address. For
    // example, 0x104 inside a section at 0x100 becomes offset 4 there. Zero-size sections never
    // match. An address outside every section is reported as an image address.
    for (const Section* s : image.sections) {
        const std::uint64_t start = s->header.sh_addr;
        if (address >= start && address - start < s->header.sh_size) {
            throw FormatError(s->where(), address - start, what);
        }
    }
    throw FormatError("image", address, what);
}

// The entry must lie inside an executable program-data section. The subtraction is only reached
// after the >= test, so it cannot wrap.
void check_entry(const Elf32_Ehdr& h, const Image& image) {
    const bool in_code = std::any_of(image.sections.begin(), image.sections.end(), [&](const Section* s) {
        return s->header.sh_type == SHT_PROGBITS && (s->header.sh_flags & SHF_EXECINSTR) != 0 &&
               h.e_entry >= s->header.sh_addr && h.e_entry - s->header.sh_addr < s->header.sh_size;
    });
    if (!in_code) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_entry),
                          "entry " + hex(h.e_entry) + " is not inside the module's code");
    }
}

// Walks an export or import table from start to end as the loader does,
// entry by entry, and checks that each entry's own tables lie in the image.
void check_library_table(const Image& image, const Section& record_section, ByteView record,
                         std::uint32_t start_field, std::uint32_t end_field, LibraryTable table) {
    const std::string kind(table_kind(table));
    const std::uint32_t start = load_u32(record, start_field);
    const std::uint32_t end = load_u32(record, end_field);
    // end may not exceed file_size, so a table must lie in the file image, not in the zero-filled
    // memory after it.
    if (start > end || end > image.file_size) {
        throw FormatError(record_section.where(), start_field,
                          kind + " table " + hex(start) + ".." + hex(end) +
                              " is not a range inside the image");
    }
    const ByteView bytes(image.bytes);
    // The first callback reads the length byte at kLengthWords from each entry's start, so the
    // walk can step to the next entry. The second callback checks the tables of one entry. A
    // non-empty result names where the walk stopped and why.
    const auto stop = walk_library_table(
        start, end, table, [&](std::uint64_t at) { return load_u8(bytes, at + library_entry::kLengthWords); },
        [&](std::uint64_t at, std::uint32_t) {
            const LibraryEntry entry = read_library_entry(bytes, at, table);
            // Export and import entries both need their table inside the image; only import
            // entries also need their stubs inside it.
            const bool table_ok = in_bounds(entry.table, entry.table_bytes(table), image.file_size) &&
                                  (table == LibraryTable::exports ||
                                   in_bounds(entry.stubs, entry.stub_bytes(), image.file_size));
            if (!table_ok) {
                refuse_at(image, at, kind + " entry at " + hex(at) + " points at tables outside the image");
            }
        });
    if (stop) {
        // A length that is too short is placed at the length itself.
        const std::uint64_t place = stop->at + (stop->fault == EntryFault::too_short ? library_entry::kLengthWords : 0);
        // The message text comes from the shared table_stop_text, given hex as its number
        // formatter.
        refuse_at(image, place, table_stop_text(*stop, end, table, [](std::uint64_t a) { return hex(a); }));
    }
}

// The record's image address and attribute; module_segment uses both to build p_paddr.
struct ModuleRecord {
    std::uint32_t address = 0;
    std::uint16_t attribute = 0;
};

ModuleRecord check_module_record(const ElfFile& elf, const Image& image) {
    namespace m = module_record;
    const Section* s = elf.find(kModuleInfoSection);
    if (s == nullptr) {
        throw FormatError(kHeader, 0, "no section " + std::string(kModuleInfoSection) +
                                          ": the module record is missing");
    }
    if (!s->allocated() || s->header.sh_type != SHT_PROGBITS) {
        throw FormatError(s->where(), 0, "the module record must be allocated program data");
    }
    // The record needs at least kSize bytes (52, per the message). Because the section is
    // non-empty allocated program data, check_layout placed it within the first data_end bytes, so
    // the subspan below stays inside image.bytes.
    if (s->header.sh_size < m::kSize) {
        throw FormatError(s->where(), 0, "section has " + std::to_string(s->header.sh_size) +
                                             " bytes, fewer than the 52-byte module record");
    }
    if (s->header.sh_addr % 4 != 0) {
        throw FormatError(s->where(), 0, "the module record is not word-aligned");
    }
    // The record is read from the laid-out image rather than from the section's own data.
    const ByteView record = ByteView(image.bytes).subspan(s->header.sh_addr, m::kSize);
    const ByteView name = record.subspan(m::kName, m::kNameSize);
    // The name field must contain a NUL within its kNameSize bytes.
    if (std::find(name.begin(), name.end(), std::uint8_t{0}) == name.end()) {
        throw FormatError(s->where(), m::kName, "the module name is not NUL-terminated within 28 bytes");
    }
    // Exports are checked before imports, so a fault in both is reported for exports.
    check_library_table(image, *s, record, m::kExportsStart, m::kExportsEnd, LibraryTable::exports);
    check_library_table(image, *s, record, m::kImportsStart, m::kImportsEnd, LibraryTable::imports);
    return {s->header.sh_addr, load_u16(record, m::kAttribute)};
}

// The symbol index is used only by check_hi16_pairs. entry_offset lets later faults point at the
// input entry.
struct Relocation {
    std::uint32_t offset = 0;        // image address of the relocated field
    std::uint32_t type = 0;
    std::uint32_t symbol = 0;
    std::uint64_t entry_offset = 0;  // of the entry within its input section
};

struct RelocationSection {
    const Section* target = nullptr;
    std::vector<Relocation> entries;
};

// sh_link is range-checked before it is used as an index, and the section it names must be
// SHT_SYMTAB.
const Section& symbol_table_of(const ElfFile& elf, const Section& rel) {
    const std::uint32_t link = rel.header.sh_link;
    if (link >= elf.sections.size() || elf.sections[link].header.sh_type != SHT_SYMTAB) {
        throw FormatError(rel.where(), 0, "linked section #" + std::to_string(link) + " is not a symbol table");
    }
    return elf.sections[link];
}

// Reads one input relocation section and returns the entries the module
// keeps, in their order; refuses what the loader cannot apply faithfully.
std::vector<Relocation> kept_relocations(const ElfFile& elf, const Section& rel, const Section& target) {
    // A trailing partial entry, or a different declared entry size, is refused before any entry is
    // read.
    if (rel.header.sh_entsize != kRelSize || rel.header.sh_size % kRelSize != 0) {
        throw FormatError(rel.where(), 0, "entry size " + std::to_string(rel.header.sh_entsize) +
                                              " or section size is not that of 8-byte entries");
    }
    const Section& symtab = symbol_table_of(elf, rel);
    std::vector<Relocation> kept;
    for (std::uint64_t at = 0; at < rel.data.size(); at += kRelSize) {
        const Elf32_Rel r = read_rel(rel.data, at);
        const std::uint32_t type = ELF32_R_TYPE(r.r_info);
        const std::uint32_t symbol = ELF32_R_SYM(r.r_info);
        const std::string field = " at " + hex(r.r_offset);
        // These are dropped before the symbol and place checks, so they pass even with a bad
        // symbol or offset.
        if (type == kRelNone || type == kRelPc16) {
            continue;
        }
        if (!is_loadable_relocation(type)) {
            throw FormatError(rel.where(), at, relocation_type_name(type) + field +
                                                   " is not accepted by the console's loader");
        }
        // The symbol index is multiplied in 64 bits, so a huge index cannot wrap and slip past the
        // bounds check.
        if (!in_bounds(std::uint64_t{symbol} * kSymSize, kSymSize, symtab.data.size())) {
            throw FormatError(rel.where(), at, "relocation" + field + " refers to missing symbol " +
                                                   std::to_string(symbol));
        }
        const Elf32_Sym sym = read_sym(symtab.data, std::uint64_t{symbol} * kSymSize);
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) {
            continue;  // the linked value is final: it must not move with the load base
        }
        // Reserved indexes such as SHN_COMMON lie at or above SHN_LORESERVE and are refused, as
        // are indexes past the table and non-allocated sections.
        if (sym.st_shndx >= SHN_LORESERVE || sym.st_shndx >= elf.sections.size() ||
            !elf.sections[sym.st_shndx].allocated()) {
            throw FormatError(rel.where(), at, "relocation" + field + " refers to symbol " +
                                                   std::to_string(symbol) +
                                                   ", which is not defined in the image");
        }
        // The field must be four whole bytes inside the target's own data. r_offset < start is
        // tested first so the subtraction cannot wrap. With a target at 0x100, an offset of 0x10A
        // can pass the bounds test but fails the alignment test, since 0x10A % 4 is 2.
        const std::uint64_t start = target.header.sh_addr;
        if (target.header.sh_type != SHT_PROGBITS || r.r_offset < start ||
            !in_bounds(r.r_offset - start, 4, target.header.sh_size)) {
            throw FormatError(rel.where(), at, "relocation" + field + " is not inside the data of " +
                                                   target.where());
        }
        if (r.r_offset % 4 != 0) {
            throw FormatError(rel.where(), at, "relocation" + field + " is not word-aligned");
        }
        // Kept entries preserve input order, which check_hi16_pairs and the written section both
        // rely on.
        kept.push_back({r.r_offset, type, symbol, at});
    }
    return kept;
}

// The loader pairs each R_MIPS_HI16, or run of them, with the entry that
// follows, taken as the R_MIPS_LO16 without looking at its type.
void check_hi16_pairs(const Section& rel, const std::vector<Relocation>& entries) {
    // The pairs are checked on the kept list, so an entry dropped between a HI16 and its LO16 does
    // not split them. Example: HI16 a, HI16 a, LO16 a, HI16 b, R_MIPS_32. The run at 0 ends at 2,
    // a matching LO16. Then i moves to 3, where the run ends at 4, an R_MIPS_32, so entry 3 is
    // refused.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != kRelHi16) {
            continue;
        }
        std::size_t lo = i;
        while (lo < entries.size() && entries[lo].type == kRelHi16) {
            ++lo;
        }
        if (lo == entries.size() || entries[lo].type != kRelLo16) {
            throw FormatError(rel.where(), entries[i].entry_offset,
                              "R_MIPS_HI16 at " + hex(entries[i].offset) +
                                  " is not followed by an R_MIPS_LO16, which the loader needs next");
        }
        for (std::size_t hi = i; hi < lo; ++hi) {
            if (entries[hi].symbol != entries[lo].symbol) {
                throw FormatError(rel.where(), entries[hi].entry_offset,
                                  "R_MIPS_HI16 at " + hex(entries[hi].offset) +
                                      " and the R_MIPS_LO16 at " + hex(entries[lo].offset) +
                                      " after it refer to different symbols");
            }
        }
        // After i = lo, the loop's ++i steps past the LO16 that closed the run.
        i = lo;
    }
}

// An out-of-range sh_info is refused even when the target would be skipped. Entries with addends
// are refused only for loaded targets. Sections left with no kept entries produce no output
// section.
std::vector<RelocationSection> convert_relocations(const ElfFile& elf) {
    std::vector<RelocationSection> result;
    for (const Section& s : elf.sections) {
        if (s.header.sh_type != SHT_REL && s.header.sh_type != SHT_RELA) {
            continue;
        }
        const std::uint32_t info = s.header.sh_info;
        if (info == 0 || info >= elf.sections.size()) {
            throw FormatError(s.where(), 0, "target section #" + std::to_string(info) + " does not exist");
        }
        const Section& target = elf.sections[info];
        if (!target.allocated()) {
            continue;  // relocates something that is not loaded (debugging data, ...)
        }
        if (s.header.sh_type == SHT_RELA) {
            throw FormatError(s.where(), 0, "relocations with addends are not supported");
        }
        RelocationSection out{&target, kept_relocations(elf, s, target)};
        check_hi16_pairs(s, out.entries);
        if (!out.entries.empty()) {
            result.push_back(std::move(out));
        }
    }
    return result;
}

// The header is built fresh: only the entry and flags come from the input. The program header
// follows it directly. The name table's index is section_count - 1 because write_module adds that
// table last.
Elf32_Ehdr module_header(const Elf32_Ehdr& input, std::uint32_t section_table, std::size_t section_count) {
    Elf32_Ehdr h{};
    std::copy_n(ELFMAG, SELFMAG, h.e_ident);
    h.e_ident[EI_CLASS] = ELFCLASS32;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = kPrxType;
    h.e_machine = EM_MIPS;
    h.e_version = EV_CURRENT;
    h.e_entry = input.e_entry;
    h.e_phoff = kEhdrSize;
    h.e_shoff = section_table;
    h.e_flags = input.e_flags;
    h.e_ehsize = kEhdrSize;
    h.e_phentsize = kPhdrSize;
    h.e_phnum = 1;
    h.e_shentsize = kShdrSize;
    h.e_shnum = static_cast<Elf32_Half>(section_count);
    h.e_shstrndx = static_cast<Elf32_Half>(section_count - 1);
    return h;
}

// One PT_LOAD segment holds the image from kImageFileOffset. p_paddr carries the record's file
// offset, kImageFileOffset plus its image address, with kKernelPaddrBit set when the attribute's
// privilege bits equal kKernel.
Elf32_Phdr module_segment(const Image& image, const ModuleRecord& record) {
    Elf32_Phdr p{};
    p.p_type = PT_LOAD;
    p.p_offset = kImageFileOffset;
    p.p_vaddr = 0;
    p.p_paddr = kImageFileOffset + record.address;
    if ((record.attribute & module_record::kPrivilegeMask) == module_record::kKernel) {
        p.p_paddr |= kKernelPaddrBit;
    }
    p.p_filesz = image.file_size;
    p.p_memsz = image.memory_size;
    p.p_flags = PF_R | PF_X;
    p.p_align = 0x10;
    return p;
}

// Section table of the module: the null section, the allocated sections in
// their input order, one loader relocation section per relocated section,
// and the name table last.
Bytes write_module(const ElfFile& elf, const Image& image, const ModuleRecord& record,
                   const std::vector<RelocationSection>& relocations) {
    // Index 0 is the null section header. names starts with a NUL, so offset 0 is the empty name.
    std::vector<Elf32_Shdr> headers(1);
    std::string names(1, '\0');
    auto add_name = [&names](std::string_view name) {
        const auto offset = static_cast<Elf32_Word>(names.size());
        names.append(name);
        names.push_back('\0');
        return offset;
    };
    // Maps each input section index to its output index, so a relocation section's sh_info names
    // the renumbered target.
    std::map<std::size_t, Elf32_Word> new_index;

    for (const Section* s : image.sections) {
        Elf32_Shdr h = s->header;
        h.sh_name = add_name(s->name);
        // The offset follows from the address because the image is copied to kImageFileOffset.
        // Links and infos are cleared because no symbol tables are carried over.
        h.sh_offset = kImageFileOffset + h.sh_addr;
        h.sh_link = 0;
        h.sh_info = 0;
        new_index[s->index] = static_cast<Elf32_Word>(headers.size());
        headers.push_back(h);
    }

    // The space before the image stays zero until the headers are written at the end, once the
    // section table's offset is known.
    Bytes out(kImageFileOffset + image.bytes.size(), 0);
    std::copy(image.bytes.begin(), image.bytes.end(), out.begin() + kImageFileOffset);
    for (const RelocationSection& r : relocations) {
        pad_to(out, 4);
        Elf32_Shdr h{};
        h.sh_name = add_name(".rel" + r.target->name);
        h.sh_type = kPrxRelocationType;
        h.sh_offset = static_cast<Elf32_Off>(out.size());
        h.sh_size = static_cast<Elf32_Word>(r.entries.size() * kRelSize);
        // at() cannot miss: every target here is allocated, and allocated_sections either took
        // each allocated section or threw.
        h.sh_info = new_index.at(r.target->index);
        h.sh_addralign = 4;
        h.sh_entsize = kRelSize;
        for (const Relocation& entry : r.entries) {
            // r_info is the type alone, so each written entry carries symbol 0.
            append_rel(out, Elf32_Rel{entry.offset, entry.type});
        }
        headers.push_back(h);
    }

    Elf32_Shdr strtab{};
    // The name table's own name is added before its size is taken, so that name is included in the
    // size.
    strtab.sh_name = add_name(".shstrtab");
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_offset = static_cast<Elf32_Off>(out.size());
    strtab.sh_size = static_cast<Elf32_Word>(names.size());
    strtab.sh_addralign = 1;
    headers.push_back(strtab);
    out.insert(out.end(), names.begin(), names.end());

    pad_to(out, 4);
    const auto section_table = static_cast<std::uint32_t>(out.size());
    for (const Elf32_Shdr& h : headers) {
        append_shdr(out, h);
    }
    // This limit covers the whole file, headers and relocations included, unlike the image check
    // in build_image.
    if (out.size() >= kLoaderSizeLimit) {
        throw FormatError(kHeader, 0, "the module would have " + hex(out.size()) +
                                          " bytes, more than the loader accepts");
    }

    Bytes head;
    append_ehdr(head, module_header(elf.header, section_table, headers.size()));
    append_phdr(head, module_segment(image, record));
    // The ELF header and the single program header overwrite the zeroed start of the file.
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reaching end of stream sets eof and fail but not bad, so only a real read error is reported.
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

}  // namespace

// The image is built before the entry and the module record are checked, because both read it.
// Nothing leaves this function until every check has passed.
Bytes convert_to_prx(ByteView elf_bytes) {
    const ElfFile elf = read_elf(elf_bytes);
    check_input_header(elf.header);
    const Image image = build_image(elf);
    check_entry(elf.header, image);
    const ModuleRecord record = check_module_record(elf, image);
    const std::vector<RelocationSection> relocations = convert_relocations(elf);
    return write_module(elf, image, record, relocations);
}

void convert_file(const std::filesystem::path& input, const std::filesystem::path& output) {
    // The module is complete in memory before replace_file runs, so any FormatError leaves output
    // as it was.
    const Bytes module = convert_to_prx(read_file(input));
    common::replace_file(output, std::string_view(reinterpret_cast<const char*>(module.data()), module.size()));
}

}  // namespace prxpack
