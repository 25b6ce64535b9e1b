// Reading and writing 32-bit little-endian ELF structures, and a checked view
// of a whole ELF file's sections: the one ELF reader, for the converter, the
// simulated console's loader, the module inspector and the linked image's
// symbols.
//
// Principle of operation: structures are read field by field from the file's
// bytes (never by casting the buffer), so a malformed file can only produce
// an error, and the host's byte order does not matter. read_elf() checks
// everything needed to walk the sections safely: header identity, section
// table and names in bounds, section contents in bounds.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "common/hex.h"
#include "common/module_format.h"

namespace elf {

// The ELF reader speaks the module format's own names.
using namespace format;

inline constexpr std::size_t kEhdrSize = 52;
inline constexpr std::size_t kPhdrSize = 32;
inline constexpr std::size_t kShdrSize = 40;
inline constexpr std::size_t kSymSize = 16;
inline constexpr std::size_t kRelSize = 8;

Elf32_Ehdr read_ehdr(ByteView bytes);
Elf32_Phdr read_phdr(ByteView bytes, std::uint64_t offset);
Elf32_Shdr read_shdr(ByteView bytes, std::uint64_t offset);
Elf32_Sym read_sym(ByteView bytes, std::uint64_t offset);
Elf32_Rel read_rel(ByteView bytes, std::uint64_t offset);

void append_ehdr(Bytes& out, const Elf32_Ehdr& header);
void append_phdr(Bytes& out, const Elf32_Phdr& header);
void append_shdr(Bytes& out, const Elf32_Shdr& header);
void append_rel(Bytes& out, const Elf32_Rel& entry);

// A refused input: the message names the place ("ELF header", "section
// .rel.text", ...) and the byte offset within it.
class FormatError : public std::runtime_error {
public:
    FormatError(std::string_view where, std::uint64_t offset, std::string_view what);
};

// "0x1c"-style hexadecimal, for messages.
using common::hex;

struct Section {
    std::size_t index = 0;
    std::string name;
    Elf32_Shdr header{};
    ByteView data;  // the contents in the file; empty for SHT_NOBITS

    bool allocated() const { return (header.sh_flags & SHF_ALLOC) != 0; }
    std::string where() const { return "section " + (name.empty() ? "#" + std::to_string(index) : name); }
};

struct ElfFile {
    Elf32_Ehdr header{};
    std::vector<Section> sections;  // by index; [0] is the null section

    // The first section with this name, or nullptr.
    const Section* find(std::string_view name) const;
};

// Checks the ELF identity (32-bit, little-endian, version 1) and the section
// table, and returns the sections. Throws FormatError.
ElfFile read_elf(ByteView bytes);

}  // namespace elf
