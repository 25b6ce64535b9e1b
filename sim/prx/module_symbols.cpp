/*
 * Reads the linked ELF image kept beside a module, checks that it belongs to the module, and
 * returns its defined symbols by name. read_module_symbols reads the whole file into a buffer and
 * hands it to LinkedImage. The LinkedImage constructor checks the ELF identity and parses the
 * buffer. check_belongs_to then compares the entry address and the bytes of each allocated section
 * with the module, and symbols() walks every symbol table. Every failure throws
 * std::runtime_error, and its message starts with the file's path.
 */
#include "sim/prx/module_symbols.h"

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/elf_io.h"

namespace sim::prx {

namespace {

// Owns the file's bytes, and elf_ holds views into them. Copying is deleted because a copy's views
// would still point into the original's buffer.
class LinkedImage {
public:
    LinkedImage(const std::filesystem::path& path, std::vector<std::uint8_t> bytes)
        : path_(path), bytes_(std::move(bytes)) {
        // The identity is checked before read_elf runs, so only 32-bit little-endian MIPS files
        // are parsed.
        if (bytes_.size() < elf::kEhdrSize || bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' ||
            bytes_[3] != 'F' || bytes_[EI_CLASS] != ELFCLASS32 || bytes_[EI_DATA] != ELFDATA2LSB ||
            elf::read_ehdr(bytes_).e_machine != EM_MIPS) {
            fail("is not a 32-bit little-endian MIPS ELF file");
        }
        try {
            elf_ = elf::read_elf(bytes_);
        } catch (const elf::FormatError& malformed) {
            fail(std::string("is malformed: ") + malformed.what());
        }
    }
    LinkedImage(const LinkedImage&) = delete;
    LinkedImage& operator=(const LinkedImage&) = delete;

    // The module's bytes must be those of every loaded section of this file.
    void check_belongs_to(const PrxFile& parsed, std::span<const std::uint8_t> module_bytes) const {
        if (elf_.header.e_entry != parsed.entry) {
            fail("has another entry address than the module");
        }
        // parse_prx refuses a module without a loadable segment, so front() exists. Sections are
        // compared only against this first segment, so a section outside it fails the check.
        const Segment& segment = parsed.segments.front();
        for (const elf::Section& section : elf_.sections) {
            const Elf32_Shdr& h = section.header;
            if (h.sh_type != SHT_PROGBITS || !section.allocated() || h.sh_size == 0) {
                continue;
            }
            // Turns the section's address into an offset in the module file. For example, a
            // segment at vaddr 0 and file offset 0x60 with a section at 0x100 compares the
            // section's bytes with module bytes from 0x160.
            const std::uint64_t in_module = std::uint64_t{segment.file_offset} + h.sh_addr - segment.vaddr;
            if (h.sh_addr < segment.vaddr ||
                h.sh_addr + std::uint64_t{h.sh_size} > segment.vaddr + std::uint64_t{segment.file_size} ||
                !std::equal(section.data.begin(), section.data.end(),
                            module_bytes.begin() + static_cast<std::ptrdiff_t>(in_module))) {
                fail("is not the linked image of this module (its sections differ)");
            }
        }
    }

    SymbolMap symbols() const {
        SymbolMap map;
        for (const elf::Section& table : elf_.sections) {
            if (table.header.sh_type != SHT_SYMTAB || table.header.sh_link >= elf_.sections.size()) {
                continue;
            }
            const elf::ByteView names = elf_.sections[table.header.sh_link].data;
            // Steps over whole entries only, so a trailing partial entry is ignored.
            for (std::uint64_t at = 0; at + elf::kSymSize <= table.data.size(); at += elf::kSymSize) {
                const Elf32_Sym symbol = elf::read_sym(table.data, at);
                // Index SHN_UNDEF and every index from SHN_LORESERVE up (absolute, common) are
                // skipped, so only section-relative addresses are kept.
                if (symbol.st_name == 0 || symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE ||
                    symbol.st_name >= names.size()) {
                    continue;  // undefined, absolute or otherwise not an address in the image
                }
                const auto name = names.subspan(symbol.st_name);
                // A name ends at its first NUL or at the end of the string table. Because emplace
                // does not replace an existing key, the first symbol of a duplicated name wins.
                map.emplace(std::string(name.begin(), std::find(name.begin(), name.end(), std::uint8_t{0})),
                            symbol.st_value);
            }
        }
        return map;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_.string() + " " + why); }

    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
    elf::ElfFile elf_;  // views into bytes_
};

}  // namespace

std::filesystem::path linked_image_beside(const std::filesystem::path& module_file) {
    std::filesystem::path path = module_file;
    // For example, dir/m.prx gives dir/m.elf; a path without an extension gets .elf appended.
    return path.replace_extension(".elf");
}

SymbolMap read_module_symbols(const std::filesystem::path& path, const PrxFile& module,
                              std::span<const std::uint8_t> module_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const LinkedImage image(path, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    image.check_belongs_to(module, module_bytes);
    return image.symbols();
}

}  // namespace sim::prx
