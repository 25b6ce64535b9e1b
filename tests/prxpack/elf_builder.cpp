/*
 * Serialises an ElfPlan into a 32-bit little-endian ELF file in memory. build_elf first reserves
 * room for the ELF header and one program header. It then appends each section's contents, the
 * relocation sections, the symbol table, the string table and the section-name table, and after
 * them the section header table. The header is written last, over the reserved bytes, once the
 * table's offset is known. Section names and symbol names collect in two separate strings through
 * add_string, whose returned offsets go straight into headers and symbols.
 */
#include "elf_builder.h"

#include <algorithm>

namespace prxtest {

// Low byte first; only the low 16 bits of `value` are kept.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Low half first, so 0x11223344 becomes 44 33 22 11.
void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void put_zeros(Bytes& out, std::size_t count) { out.insert(out.end(), count, 0); }

namespace {

// One section header's ten 32-bit fields, in the order the table writes them.
struct Header {
    std::uint32_t name = 0, type = 0, flags = 0, address = 0, offset = 0, size = 0, link = 0, info = 0,
                  alignment = 0, entry_size = 0;
};

// Returns where `text` starts and NUL-terminates it; callers start each table with a NUL, so
// ".text" added to "\0" lands at offset 1.
std::uint32_t add_string(std::string& table, const std::string& text) {
    const auto offset = static_cast<std::uint32_t>(table.size());
    table += text;
    table.push_back('\0');
    return offset;
}

// Zero-pads to a 4-byte boundary first, so every part starts 4-aligned whatever a section's
// alignment says; e.g. a file of 0x55 bytes places the contents at 0x58.
std::uint32_t append(Bytes& file, const Bytes& contents) {
    while (file.size() % 4 != 0) {
        file.push_back(0);
    }
    const auto offset = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), contents.begin(), contents.end());
    return offset;
}

}  // namespace

Bytes build_elf(const ElfPlan& plan) {
    const auto count = static_cast<std::uint32_t>(plan.sections.size());
    const auto rel_count = static_cast<std::uint32_t>(plan.relocations.size());
    // Null header, then the sections, then one header per relocation list; e.g. 5 sections and 4
    // lists put .symtab at index 10 and .strtab at 11.
    const std::uint32_t symtab_index = count + rel_count + 1;
    std::string names(1, '\0');
    std::vector<Header> headers(1);

    // 52 bytes of ELF header plus 32 of program header, left zero until the end.
    Bytes file(52 + 32, 0);
    for (const SectionPlan& s : plan.sections) {
        Header h;
        h.name = add_string(names, s.name);
        h.type = s.type;
        h.flags = s.flags;
        h.address = s.address;
        h.alignment = s.alignment;
        // A NOBITS section takes no file bytes: its offset is the current end and its size comes
        // from the plan.
        if (s.type == SHT_NOBITS) {
            h.offset = static_cast<std::uint32_t>(file.size());
            h.size = s.size;
        } else {
            h.offset = append(file, s.data);
            h.size = static_cast<std::uint32_t>(s.data.size());
        }
        headers.push_back(h);
    }
    for (const RelocationListPlan& list : plan.relocations) {
        Bytes entries;
        for (const RelocationPlan& r : list.entries) {
            put32(entries, r.offset);
            // r_info packs the symbol index above an 8-bit type, e.g. symbol 2 with type 5 gives
            // 0x205.
            put32(entries, (r.symbol << 8) | r.type);
        }
        Header h;
        // `target` is a 1-based section index; .at(target - 1) throws for 0 or for an index past
        // the sections. A list for ".text" is named ".rel.text".
        h.name = add_string(names, ".rel" + plan.sections.at(list.target - 1).name);
        h.type = SHT_REL;
        h.flags = SHF_INFO_LINK;
        h.offset = append(file, entries);
        h.size = static_cast<std::uint32_t>(entries.size());
        // sh_link names the symbol table and sh_info the section the entries patch.
        h.link = symtab_index;
        h.info = list.target;
        h.alignment = 4;
        h.entry_size = 8;
        headers.push_back(h);
    }

    std::string strings(1, '\0');
    // Starts with a 16-byte all-zero null symbol, so the first SymbolPlan is index 1.
    Bytes symbols(16, 0);
    for (const SymbolPlan& s : plan.symbols) {
        put32(symbols, add_string(strings, s.name));
        put32(symbols, s.value);
        put32(symbols, 0);
        // Every symbol is written global with no type and size 0.
        symbols.push_back((STB_GLOBAL << 4) | STT_NOTYPE);
        symbols.push_back(0);
        put16(symbols, s.section);
    }
    Header symtab;
    symtab.name = add_string(names, ".symtab");
    symtab.type = SHT_SYMTAB;
    symtab.offset = append(file, symbols);
    symtab.size = static_cast<std::uint32_t>(symbols.size());
    // .strtab is always the header right after .symtab.
    symtab.link = symtab_index + 1;
    // sh_info is the first non-local symbol; only the null symbol precedes the globals.
    symtab.info = 1;
    symtab.alignment = 4;
    symtab.entry_size = 16;
    headers.push_back(symtab);

    Header strtab;
    strtab.name = add_string(names, ".strtab");
    strtab.type = SHT_STRTAB;
    strtab.offset = append(file, Bytes(strings.begin(), strings.end()));
    strtab.size = static_cast<std::uint32_t>(strings.size());
    strtab.alignment = 1;
    headers.push_back(strtab);

    Header shstrtab;
    shstrtab.name = add_string(names, ".shstrtab");
    shstrtab.type = SHT_STRTAB;
    shstrtab.offset = append(file, Bytes(names.begin(), names.end()));
    shstrtab.size = static_cast<std::uint32_t>(names.size());
    shstrtab.alignment = 1;
    headers.push_back(shstrtab);

    Bytes table;
    for (const Header& h : headers) {
        for (std::uint32_t field : {h.name, h.type, h.flags, h.address, h.offset, h.size, h.link, h.info,
                                    h.alignment, h.entry_size}) {
            put32(table, field);
        }
    }
    // The table's offset is known only now, which is why the header is written last.
    const std::uint32_t section_table = append(file, table);

    Bytes head = {0x7F, 'E', 'L', 'F', ELFCLASS32, ELFDATA2LSB, EV_CURRENT};
    put_zeros(head, 9);
    put16(head, plan.type);
    put16(head, plan.machine);
    put32(head, EV_CURRENT);
    put32(head, plan.entry);
    // Program headers start right after the 52-byte ELF header.
    put32(head, 52);  // program headers
    put32(head, section_table);
    put32(head, plan.flags);
    put16(head, 52);
    put16(head, 32);
    // One program header; section headers are 40 bytes each.
    put16(head, 1);
    put16(head, 40);
    put16(head, static_cast<std::uint32_t>(headers.size()));
    // .shstrtab is always the last header.
    put16(head, static_cast<std::uint32_t>(headers.size() - 1));
    // One PT_LOAD as ld writes it; the converter does not use it.
    put32(head, PT_LOAD);
    // Fixed values, not derived from the plan's sections.
    put32(head, 0x10000);
    put32(head, 0);
    put32(head, 0);
    put32(head, 0x100);
    put32(head, 0x100);
    put32(head, PF_R | PF_W | PF_X);
    put32(head, 0x10000);
    // `head` is exactly 52 + 32 bytes, so it fills the reserved space and nothing more.
    std::copy(head.begin(), head.end(), file.begin());
    return file;
}

}  // namespace prxtest
