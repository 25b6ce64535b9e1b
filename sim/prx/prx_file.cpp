#include "sim/prx/prx_file.h"

#include <elf.h>

#include "common/module_format.h"

namespace sim::prx {

namespace {

using format::kMaxLoadSegments;
constexpr std::uint32_t kSizeLimit = format::kLoaderSizeLimit;  // offsets and sizes the loader takes
constexpr std::uint32_t kModuleRecordSize = format::module_record::kSize;
constexpr std::uint32_t kOffsetMask = format::kPaddrOffsetMask;
constexpr std::uint16_t kPrivilegeMask = format::module_record::kPrivilegeMask;
constexpr std::uint16_t kKernelModule = format::module_record::kKernel;
constexpr std::uint32_t kRelocationEntrySize = 8;

[[noreturn]] void refuse(const std::string& why) { throw LoadRefused(kUnsupportedPrxType, why); }

// A field that must lie in the file: refuses the module otherwise.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::uint64_t offset, const char* what) {
    if (offset + 4 > bytes.size()) {
        refuse(std::string(what) + " lies past the end of the file");
    }
    return load_u32(bytes, offset);
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::uint64_t offset, const char* what) {
    if (offset + 2 > bytes.size()) {
        refuse(std::string(what) + " lies past the end of the file");
    }
    return load_u16(bytes, offset);
}

struct ProgramHeader {
    std::uint32_t type, offset, vaddr, paddr, file_size, memory_size, align;
};

ProgramHeader program_header(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    const char* what = "a program header";
    return ProgramHeader{u32_at(bytes, at + 0, what),  u32_at(bytes, at + 4, what),  u32_at(bytes, at + 8, what),
                         u32_at(bytes, at + 12, what), u32_at(bytes, at + 16, what), u32_at(bytes, at + 20, what),
                         u32_at(bytes, at + 28, what)};
}

struct SectionHeader {
    std::uint32_t name, type, flags, offset, size, info, entry_size;
};

SectionHeader section_header(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    const char* what = "a section header";
    return SectionHeader{u32_at(bytes, at + 0, what),  u32_at(bytes, at + 4, what),  u32_at(bytes, at + 8, what),
                         u32_at(bytes, at + 16, what), u32_at(bytes, at + 20, what), u32_at(bytes, at + 28, what),
                         u32_at(bytes, at + 36, what)};
}

void check_identity(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 52 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') {
        refuse("not an ELF file");
    }
    if (bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2LSB) {
        refuse("not a 32-bit little-endian ELF file");
    }
    const std::uint16_t type = load_u16(bytes, 16);
    if (type != kModuleElfType) {
        refuse("ELF type " + hex(type) + " is not a relocatable module (" + hex(kModuleElfType) + ")");
    }
    if (load_u16(bytes, 18) != EM_MIPS) {
        refuse("not a MIPS module");
    }
}

void check_segment(const ProgramHeader& header, std::size_t file_size) {
    if (header.offset >= kSizeLimit || header.file_size >= kSizeLimit || header.memory_size >= kSizeLimit) {
        refuse("a loadable segment is larger than the loader accepts");
    }
    if (std::uint64_t{header.offset} + header.file_size > file_size) {
        refuse("a loadable segment lies past the end of the file");
    }
    if (header.file_size > header.memory_size) {
        refuse("a loadable segment has more file bytes than memory bytes");
    }
    if (header.offset % 4 != 0) {
        refuse("a loadable segment starts at an unaligned file offset");
    }
}

Relocation decode(std::uint32_t offset, std::uint32_t info) {
    return Relocation{offset, static_cast<std::uint8_t>(info & 0xFF), static_cast<std::uint8_t>((info >> 8) & 0xFF),
                      static_cast<std::uint16_t>(info >> 16)};
}

void read_entries(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::uint32_t size,
                  std::uint32_t entry_size, std::vector<Relocation>& out) {
    if (entry_size < kRelocationEntrySize || std::uint64_t{offset} + size > bytes.size()) {
        refuse("a relocation table lies past the end of the file");
    }
    for (std::uint32_t at = 0; at + entry_size <= size; at += entry_size) {
        out.push_back(decode(load_u32(bytes, offset + at), load_u32(bytes, offset + at + 4)));
    }
}

// Relocation sections: only those of the module type whose target is loaded.
std::vector<Relocation> section_relocations(std::span<const std::uint8_t> bytes) {
    std::vector<Relocation> relocations;
    const std::uint32_t table = load_u32(bytes, 32);
    const std::uint16_t count = load_u16(bytes, 48);
    const std::uint16_t names = load_u16(bytes, 50);
    if (table == 0 || count == 0) {
        return relocations;
    }
    if (load_u16(bytes, 46) != 40 || names >= count) {
        refuse("the section table is malformed");
    }
    std::vector<SectionHeader> sections;
    for (std::uint16_t i = 0; i < count; ++i) {
        sections.push_back(section_header(bytes, std::uint64_t{table} + 40u * i));
    }
    const SectionHeader& strings = sections[names];
    if (strings.offset == 0 || strings.size == 0 || strings.offset >= kSizeLimit || strings.size >= kSizeLimit ||
        std::uint64_t{strings.offset} + strings.size > bytes.size()) {
        refuse("the section name table is malformed");
    }
    for (const SectionHeader& section : sections) {
        if (section.name >= strings.size) {
            refuse("a section name lies outside the section name table");
        }
        if (section.offset >= kSizeLimit || section.size >= kSizeLimit) {
            refuse("a section is larger than the loader accepts");
        }
    }
    for (const SectionHeader& section : sections) {
        if (section.type != kRelocationType || section.info >= count ||
            (sections[section.info].flags & SHF_ALLOC) == 0 || section.offset == 0 || section.entry_size == 0) {
            continue;  // plain SHT_REL and the like are not the loader's
        }
        read_entries(bytes, section.offset, section.size, section.entry_size, relocations);
    }
    return relocations;
}

void check_relocations(const PrxFile& file) {
    for (std::size_t i = 0; i < file.relocations.size(); ++i) {
        const Relocation& entry = file.relocations[i];
        if (entry.offset_segment >= file.segments.size() || entry.base_segment >= file.segments.size()) {
            refuse("relocation " + std::to_string(i) + " names a segment the module does not have");
        }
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
        const bool needs_word = entry.type == kRel32 || entry.type == kRel26 || entry.type == kRelHi16 ||
                                entry.type == kRelLo16 || entry.type == kRel16;
        if (needs_word && entry.offset + 4 > file.segments[entry.offset_segment].file_size) {
            refuse("relocation " + std::to_string(i) + " reaches past its segment");
        }
    }
}

}  // namespace

bool is_console_module(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 52 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F' &&
           bytes[EI_DATA] == ELFDATA2LSB && load_u16(bytes, 16) == kModuleElfType;
}

PrxFile parse_prx(std::vector<std::uint8_t> bytes) {
    check_identity(bytes);
    PrxFile file;
    file.entry = load_u32(bytes, 24);
    const std::uint32_t headers = load_u32(bytes, 28);
    const std::uint16_t header_count = load_u16(bytes, 44);
    if (headers == 0 || header_count == 0 || load_u16(bytes, 42) != 32) {
        refuse("the module has no program headers");
    }

    bool first_load = true;
    std::vector<Relocation> segment_relocations;
    bool has_relocation_segment = false;
    for (std::uint16_t i = 0; i < header_count; ++i) {
        const ProgramHeader header = program_header(bytes, std::uint64_t{headers} + 32u * i);
        if (header.type == kCompressedRelocationType) {
            refuse("compressed relocations are not supported by this loader");
        }
        if (header.type == kRelocationType) {
            has_relocation_segment = true;
            read_entries(bytes, header.offset, header.file_size, kRelocationEntrySize, segment_relocations);
            continue;
        }
        if (header.type != PT_LOAD) {
            continue;
        }
        check_segment(header, bytes.size());
        if (first_load) {
            // The module record's file offset hides in the physical address;
            // a segment whose physical address is its virtual one has none.
            if (header.paddr == header.vaddr) {
                refuse("the module has no module record (p_paddr equals p_vaddr)");
            }
            file.module_info_offset = header.paddr & kOffsetMask;
            first_load = false;
        }
        file.segments.push_back(Segment{header.vaddr, header.offset, header.file_size, header.memory_size, header.align});
    }
    if (file.segments.empty()) {
        refuse("the module has no loadable segment");
    }
    if (file.segments.size() > kMaxLoadSegments) {
        refuse("the module has more than three loadable segments");
    }
    if (std::uint64_t{file.module_info_offset} + kModuleRecordSize > bytes.size()) {
        refuse("the module record lies past the end of the file");
    }
    file.attribute = u16_at(bytes, file.module_info_offset, "the module record");
    if ((file.attribute & kPrivilegeMask) != kKernelModule) {
        refuse("not a kernel-mode module (attribute " + hex(file.attribute) + ")");
    }
    // A relocation segment is preferred; the sections are read only without one.
    file.relocations = has_relocation_segment ? std::move(segment_relocations) : section_relocations(bytes);
    file.bytes = std::move(bytes);
    check_relocations(file);
    return file;
}

}  // namespace sim::prx
