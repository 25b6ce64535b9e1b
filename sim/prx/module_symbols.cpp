#include "sim/prx/module_symbols.h"

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sim::prx {

namespace {

struct Section {
    std::uint32_t type, flags, addr, offset, size, link;
};

class LinkedImage {
public:
    LinkedImage(const std::filesystem::path& path, std::vector<std::uint8_t> bytes)
        : path_(path), bytes_(std::move(bytes)) {
        if (bytes_.size() < 52 || bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F' ||
            bytes_[EI_CLASS] != ELFCLASS32 || bytes_[EI_DATA] != ELFDATA2LSB || u16(18) != EM_MIPS) {
            fail("is not a 32-bit little-endian MIPS ELF file");
        }
        entry_ = u32(24);
        const std::uint32_t table = u32(32);
        const std::uint16_t count = u16(48);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint64_t at = std::uint64_t{table} + 40u * i;
            sections_.push_back(Section{u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20), u32(at + 24)});
        }
    }

    // The module's bytes must be those of every loaded section of this file.
    void check_belongs_to(const PrxFile& module) const {
        if (entry_ != module.entry) {
            fail("has another entry address than the module");
        }
        const Segment& segment = module.segments.front();
        for (const Section& section : sections_) {
            if (section.type != SHT_PROGBITS || (section.flags & SHF_ALLOC) == 0 || section.size == 0) {
                continue;
            }
            const std::uint64_t in_module = std::uint64_t{segment.file_offset} + section.addr - segment.vaddr;
            if (section.addr < segment.vaddr || section.addr + std::uint64_t{section.size} > segment.vaddr + std::uint64_t{segment.file_size} ||
                std::uint64_t{section.offset} + section.size > bytes_.size() ||
                !std::equal(bytes_.begin() + section.offset, bytes_.begin() + section.offset + section.size,
                            module.bytes.begin() + static_cast<std::ptrdiff_t>(in_module))) {
                fail("is not the linked image of this module (its sections differ)");
            }
        }
    }

    SymbolMap symbols() const {
        SymbolMap map;
        for (const Section& table : sections_) {
            if (table.type != SHT_SYMTAB || table.link >= sections_.size()) {
                continue;
            }
            const Section& names = sections_[table.link];
            for (std::uint32_t at = table.offset; at + 16 <= std::uint64_t{table.offset} + table.size; at += 16) {
                const std::uint32_t name = u32(at);
                const std::uint32_t value = u32(at + 4);
                const std::uint16_t index = u16(at + 14);
                if (name == 0 || index == SHN_UNDEF || index >= SHN_LORESERVE || name >= names.size) {
                    continue;  // undefined, absolute or otherwise not an address in the image
                }
                map.emplace(string(names.offset + name), value);
            }
        }
        return map;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_.string() + " " + why); }
    std::uint32_t u32(std::uint64_t at) const {
        if (at + 4 > bytes_.size()) fail("is truncated");
        return load_u32(bytes_, at);
    }
    std::uint16_t u16(std::uint64_t at) const {
        if (at + 2 > bytes_.size()) fail("is truncated");
        return load_u16(bytes_, at);
    }
    std::string string(std::uint64_t at) const {
        std::string text;
        for (; at < bytes_.size() && bytes_[at] != 0; ++at) {
            text += static_cast<char>(bytes_[at]);
        }
        return text;
    }

    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
    std::uint32_t entry_ = 0;
    std::vector<Section> sections_;
};

}  // namespace

std::filesystem::path linked_image_beside(const std::filesystem::path& module_file) {
    std::filesystem::path path = module_file;
    return path.replace_extension(".elf");
}

SymbolMap read_module_symbols(const std::filesystem::path& path, const PrxFile& module) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const LinkedImage image(path, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    image.check_belongs_to(module);
    return image.symbols();
}

}  // namespace sim::prx
