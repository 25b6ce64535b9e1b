/*
 * Checks a console module file the way the firmware's loader does and returns what the loader
 * needs from it. check_identity validates the ELF header first. The program headers then yield the
 * loadable segments and, from the first one, the module record's offset. Relocation entries come
 * from relocation program headers, or from relocation sections when there are none.
 * check_relocations validates each entry against the segments. Every refusal throws LoadRefused
 * with the same result code, and file bounds are tested in 64-bit arithmetic so that 32-bit
 * offsets and sizes cannot wrap.
 */
#include "sim/prx/prx_file.h"

#include <elf.h>

#include "common/elf_io.h"
#include "common/module_format.h"

namespace sim::prx {

namespace {

using format::kMaxLoadSegments;
constexpr std::uint32_t kSizeLimit = format::kLoaderSizeLimit;  // offsets and sizes the loader takes
constexpr std::uint32_t kModuleRecordSize = format::module_record::kSize;
constexpr std::uint32_t kOffsetMask = format::kPaddrOffsetMask;
constexpr std::uint16_t kPrivilegeMask = format::module_record::kPrivilegeMask;
constexpr std::uint16_t kKernelModule = format::module_record::kKernel;

// The result code is the same for every reason; only the message differs.
[[noreturn]] void refuse(const std::string& why) { throw LoadRefused(kUnsupportedPrxType, why); }

// A header of `size` bytes at `at` must lie in the file: refuses the module otherwise.
void check_in_file(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t size, const char* what) {
    // at and size are 64-bit, so their sum cannot wrap for 32-bit header fields.
    if (at + size > bytes.size()) {
        refuse(std::string(what) + " lies past the end of the file");
    }
}

Elf32_Phdr program_header(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    check_in_file(bytes, at, elf::kPhdrSize, "a program header");
    return elf::read_phdr(bytes, at);
}

Elf32_Shdr section_header(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    check_in_file(bytes, at, elf::kShdrSize, "a section header");
    return elf::read_shdr(bytes, at);
}

bool has_elf_magic(std::span<const std::uint8_t> bytes) {
    // Requires a full ELF header, so the later read_ehdr stays within the buffer.
    return bytes.size() >= elf::kEhdrSize && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
           bytes[3] == 'F';
}

Elf32_Ehdr check_identity(std::span<const std::uint8_t> bytes) {
    if (!has_elf_magic(bytes)) {
        refuse("not an ELF file");
    }
    // Class and byte order are checked before read_ehdr, since the header's fields are read as
    // little-endian.
    if (bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2LSB) {
        refuse("not a 32-bit little-endian ELF file");
    }
    const Elf32_Ehdr header = elf::read_ehdr(bytes);
    if (header.e_type != format::kPrxType) {
        refuse("ELF type " + hex(header.e_type) + " is not a relocatable module (" + hex(format::kPrxType) + ")");
    }
    if (header.e_machine != EM_MIPS) {
        refuse("not a MIPS module");
    }
    return header;
}

void check_segment(const Elf32_Phdr& header, std::size_t file_size) {
    // Each field is checked against the limit on its own, and then offset plus file size is
    // checked against the file's length.
    if (header.p_offset >= kSizeLimit || header.p_filesz >= kSizeLimit || header.p_memsz >= kSizeLimit) {
        refuse("a loadable segment is larger than the loader accepts");
    }
    if (std::uint64_t{header.p_offset} + header.p_filesz > file_size) {
        refuse("a loadable segment lies past the end of the file");
    }
    if (header.p_filesz > header.p_memsz) {
        refuse("a loadable segment has more file bytes than memory bytes");
    }
    // The segment's file offset must be a multiple of 4.
    if (header.p_offset % 4 != 0) {
        refuse("a loadable segment starts at an unaligned file offset");
    }
}

// r_info of the loader's entries: the type, the segment of the offset, then the segment whose address is added.
Relocation decode(const Elf32_Rel& entry) {
    // Splits r_info into bits 0 to 7 (type), 8 to 15 (offset segment) and 16 to 31 (base segment).
    // For example, 0x00010204 gives type 4, offset segment 2 and base segment 1.
    return Relocation{entry.r_offset, static_cast<std::uint8_t>(entry.r_info & 0xFF),
                      static_cast<std::uint8_t>((entry.r_info >> 8) & 0xFF),
                      static_cast<std::uint16_t>(entry.r_info >> 16)};
}

void read_entries(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::uint32_t size,
                  std::uint32_t entry_size, std::vector<Relocation>& out) {
    // An entry size smaller than a relocation entry is refused, which also keeps the loop below
    // from stepping by zero.
    if (entry_size < elf::kRelSize || std::uint64_t{offset} + size > bytes.size()) {
        refuse("a relocation table lies past the end of the file");
    }
    // Entries are taken every entry_size bytes, and only the first kRelSize bytes of each are
    // read. A size of 20 with 8-byte entries gives 2 entries; the last 4 bytes are ignored.
    for (std::uint32_t at = 0; at + entry_size <= size; at += entry_size) {
        out.push_back(decode(elf::read_rel(bytes, std::uint64_t{offset} + at)));
    }
}

// Relocation sections: only those of the module type whose target is loaded.
std::vector<Relocation> section_relocations(std::span<const std::uint8_t> bytes, const Elf32_Ehdr& header) {
    std::vector<Relocation> relocations;
    const std::uint32_t table = header.e_shoff;
    const std::uint16_t count = header.e_shnum;
    const std::uint16_t names = header.e_shstrndx;
    // A file without a section table has no section relocations; this is not a refusal.
    if (table == 0 || count == 0) {
        return relocations;
    }
    // names < count keeps sections[names] in range.
    if (header.e_shentsize != elf::kShdrSize || names >= count) {
        refuse("the section table is malformed");
    }
    std::vector<Elf32_Shdr> sections;
    for (std::uint16_t i = 0; i < count; ++i) {
        sections.push_back(section_header(bytes, std::uint64_t{table} + elf::kShdrSize * i));
    }
    const Elf32_Shdr& strings = sections[names];
    if (strings.sh_offset == 0 || strings.sh_size == 0 || strings.sh_offset >= kSizeLimit ||
        strings.sh_size >= kSizeLimit || std::uint64_t{strings.sh_offset} + strings.sh_size > bytes.size()) {
        refuse("the section name table is malformed");
    }
    // Every section is validated before any is used, so a bad section refuses the module even if
    // it holds no relocations.
    for (const Elf32_Shdr& section : sections) {
        if (section.sh_name >= strings.sh_size) {
            refuse("a section name lies outside the section name table");
        }
        if (section.sh_offset >= kSizeLimit || section.sh_size >= kSizeLimit) {
            refuse("a section is larger than the loader accepts");
        }
    }
    for (const Elf32_Shdr& section : sections) {
        // sh_info names the section being relocated, which must exist and be allocated. Sections
        // with entry size 0 are skipped here instead of reaching the refusal in read_entries.
        if (section.sh_type != format::kPrxRelocationType || section.sh_info >= count ||
            (sections[section.sh_info].sh_flags & SHF_ALLOC) == 0 || section.sh_offset == 0 ||
            section.sh_entsize == 0) {
            continue;  // plain SHT_REL and the like are not the loader's
        }
        read_entries(bytes, section.sh_offset, section.sh_size, section.sh_entsize, relocations);
    }
    return relocations;
}

void check_relocations(const PrxFile& file) {
    for (std::size_t i = 0; i < file.relocations.size(); ++i) {
        const Relocation& entry = file.relocations[i];
        // Both indices count among the loadable segments, in program header order.
        if (entry.offset_segment >= file.segments.size() || entry.base_segment >= file.segments.size()) {
            refuse("relocation " + std::to_string(i) + " names a segment the module does not have");
        }
        // Offsets are checked against the file bytes of the segment, not its memory size.
        if (entry.offset >= file.segments[entry.offset_segment].file_size) {
            refuse("relocation " + std::to_string(i) + " at " + hex(entry.offset) + " lies outside its segment");
        }
        switch (entry.type) {
        case kRelNone:
        case kRel16:
        case kRel32:
        case kRel26:
        case kRelHi16:
        case kRelLo16:
        case kRelLiteral:
            break;
        default:
            refuse("relocation " + std::to_string(i) + " has an unacceptable type " + std::to_string(entry.type));
        }
        // Every type except kRelNone and kRelLiteral patches a 4-byte word there. With a segment
        // of 0x100 file bytes, a kRel32 entry at 0xFE passes the check above but is refused here.
        const bool needs_word = entry.type == kRel32 || entry.type == kRel26 || entry.type == kRelHi16 ||
                                entry.type == kRelLo16 || entry.type == kRel16;
        if (needs_word && entry.offset + 4 > file.segments[entry.offset_segment].file_size) {
            refuse("relocation " + std::to_string(i) + " reaches past its segment");
        }
    }
}

}  // namespace

bool is_console_module(std::span<const std::uint8_t> bytes) {
    // Neither the class nor the machine is checked; the magic check guarantees a whole header, so
    // e_type can be read.
    return has_elf_magic(bytes) && bytes[EI_DATA] == ELFDATA2LSB && elf::read_ehdr(bytes).e_type == format::kPrxType;
}

PrxFile parse_prx(std::span<const std::uint8_t> bytes) {
    const Elf32_Ehdr elf_header = check_identity(bytes);
    PrxFile file;
    file.entry = elf_header.e_entry;
    const std::uint32_t headers = elf_header.e_phoff;
    const std::uint16_t header_count = elf_header.e_phnum;
    // The program header table must exist and use the standard entry size.
    if (headers == 0 || header_count == 0 || elf_header.e_phentsize != elf::kPhdrSize) {
        refuse("the module has no program headers");
    }

    bool first_load = true;
    std::vector<Relocation> segment_relocations;
    bool has_relocation_segment = false;
    for (std::uint16_t i = 0; i < header_count; ++i) {
        const Elf32_Phdr header = program_header(bytes, std::uint64_t{headers} + elf::kPhdrSize * i);
        // Compressed relocation headers are refused outright. Relocation headers are collected in
        // file order, and other non-loadable types are skipped.
        if (header.p_type == format::kPrxCompressedRelocationType) {
            refuse("compressed relocations are not supported by this loader");
        }
        if (header.p_type == format::kPrxRelocationType) {
            has_relocation_segment = true;
            read_entries(bytes, header.p_offset, header.p_filesz, elf::kRelSize, segment_relocations);
            continue;
        }
        if (header.p_type != PT_LOAD) {
            continue;
        }
        check_segment(header, bytes.size());
        if (first_load) {
            // The module record's file offset hides in the physical address;
            // a segment whose physical address is its virtual one has none.
            if (header.p_paddr == header.p_vaddr) {
                refuse("the module has no module record (p_paddr equals p_vaddr)");
            }
            // Only the first loadable segment carries the record offset; the mask keeps its low
            // bits.
            file.module_info_offset = header.p_paddr & kOffsetMask;
            first_load = false;
        }
        // The order pushed here is the order that Relocation::offset_segment and base_segment
        // index.
        file.segments.push_back(
            Segment{header.p_vaddr, header.p_offset, header.p_filesz, header.p_memsz, header.p_align});
    }
    if (file.segments.empty()) {
        refuse("the module has no loadable segment");
    }
    if (file.segments.size() > kMaxLoadSegments) {
        refuse("the module has more than three loadable segments");
    }
    // The whole record must lie in the file before its attribute word is read.
    if (std::uint64_t{file.module_info_offset} + kModuleRecordSize > bytes.size()) {
        refuse("the module record lies past the end of the file");
    }
    file.attribute = load_u16(bytes, file.module_info_offset + format::module_record::kAttribute);
    // Only the privilege bits are compared, and they must equal the kernel value.
    if ((file.attribute & kPrivilegeMask) != kKernelModule) {
        refuse("not a kernel-mode module (attribute " + hex(file.attribute) + ")");
    }
    // A relocation segment is preferred; the sections are read only without one.
    file.relocations =
        has_relocation_segment ? std::move(segment_relocations) : section_relocations(bytes, elf_header);
    // When a relocation segment exists, the section table is never read, so a malformed section
    // table is not refused in that case.
    check_relocations(file);
    return file;
}

}  // namespace sim::prx
