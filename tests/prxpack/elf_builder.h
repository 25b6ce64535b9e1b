// Builds small linked MIPS executables in memory, as `ld -q` would leave
// them, for the converter's tests: sections at chosen addresses, a symbol
// table, and one SHT_REL section per relocated section.
//
// Internal design: written independently of the converter's own ELF code
// (its own little-endian writer), so a shared mistake cannot hide. File
// layout: ELF header, one program header, section contents in order,
// relocation sections, .symtab, .strtab, .shstrtab, section headers.
// Section indices: 0 null, 1..n the given sections, then one ".rel<target>"
// per relocation list, then .symtab, .strtab, .shstrtab.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace prxtest {

using Bytes = std::vector<std::uint8_t>;

struct SectionPlan {
    std::string name;
    std::uint32_t type = SHT_PROGBITS;
    std::uint32_t flags = 0;
    std::uint32_t address = 0;
    Bytes data;              // contents; ignored for SHT_NOBITS
    std::uint32_t size = 0;  // size of a SHT_NOBITS section
    std::uint32_t alignment = 4;
};

struct SymbolPlan {
    std::string name;
    std::uint32_t value = 0;
    std::uint16_t section = SHN_UNDEF;  // ELF section index, SHN_UNDEF or SHN_ABS
};

struct RelocationPlan {
    std::uint32_t offset = 0;
    std::uint32_t type = 0;
    std::uint32_t symbol = 0;  // symbol table index (1 = first SymbolPlan)
};

struct RelocationListPlan {
    std::uint32_t target = 0;  // ELF section index of the relocated section
    std::vector<RelocationPlan> entries;
};

struct ElfPlan {
    std::uint16_t type = ET_EXEC;
    std::uint16_t machine = EM_MIPS;
    std::uint32_t entry = 0;
    std::uint32_t flags = 0x10003001;
    std::vector<SectionPlan> sections;
    std::vector<SymbolPlan> symbols;
    std::vector<RelocationListPlan> relocations;
};

Bytes build_elf(const ElfPlan& plan);

// Little-endian helpers for writing expectations and section contents.
void put16(Bytes& out, std::uint32_t value);
void put32(Bytes& out, std::uint32_t value);
void put_text(Bytes& out, const std::string& text);  // the characters, no NUL
void put_zeros(Bytes& out, std::size_t count);

}  // namespace prxtest
