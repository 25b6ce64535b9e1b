// Field-by-field ELF structure I/O and the checked section walk.
#include "common/elf_io.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace elf {

namespace {

// Each structure's fields in file order, written once for reading and writing:
// `f` is called on every field in turn.
template <typename Header, typename F>
void ehdr_fields(Header& h, F&& f) {
    // The order here is the file's order after e_ident. FieldReader advances by each field's size,
    // so the field types alone place them: e_type at 16, e_machine at 18, e_version at 20.
    f(h.e_type);
    f(h.e_machine);
    f(h.e_version);
    f(h.e_entry);
    f(h.e_phoff);
    f(h.e_shoff);
    f(h.e_flags);
    f(h.e_ehsize);
    f(h.e_phentsize);
    f(h.e_phnum);
    f(h.e_shentsize);
    f(h.e_shnum);
    f(h.e_shstrndx);
}

template <typename Header, typename F>
void phdr_fields(Header& h, F&& f) {
    // Eight 4-byte fields, so a program header takes 32 bytes.
    f(h.p_type);
    f(h.p_offset);
    f(h.p_vaddr);
    f(h.p_paddr);
    f(h.p_filesz);
    f(h.p_memsz);
    f(h.p_flags);
    f(h.p_align);
}

template <typename Header, typename F>
void shdr_fields(Header& h, F&& f) {
    // Ten 4-byte fields make 40 bytes, the size check_section_table demands of e_shentsize.
    f(h.sh_name);
    f(h.sh_type);
    f(h.sh_flags);
    f(h.sh_addr);
    f(h.sh_offset);
    f(h.sh_size);
    f(h.sh_link);
    f(h.sh_info);
    f(h.sh_addralign);
    f(h.sh_entsize);
}

template <typename Symbol, typename F>
void sym_fields(Symbol& s, F&& f) {
    // Three 4-byte fields, two single bytes and a 2-byte index make 16 bytes. In the 32-bit order,
    // st_value and st_size come before st_info.
    f(s.st_name);
    f(s.st_value);
    f(s.st_size);
    f(s.st_info);
    f(s.st_other);
    f(s.st_shndx);
}

template <typename Entry, typename F>
void rel_fields(Entry& r, F&& f) {
    f(r.r_offset);
    f(r.r_info);
}

// Reads consecutive little-endian fields from a fixed starting offset.
class FieldReader {
public:
    // Every call bounds-checks its own field through load_le. A structure that runs past the
    // buffer throws std::out_of_range at the first field that does not fit, after the earlier
    // fields were already read.
    FieldReader(ByteView bytes, std::uint64_t offset) : bytes_(bytes), offset_(offset) {}

    template <std::unsigned_integral T>
    void operator()(T& field) {
        field = load_le<T>(bytes_, offset_);
        offset_ += sizeof(T);
    }

private:
    ByteView bytes_;
    std::uint64_t offset_;
};

// Appends little-endian fields to a buffer.
class FieldWriter {
public:
    // No padding goes between fields, which matches the packed layout the reader assumes.
    explicit FieldWriter(Bytes& out) : out_(out) {}

    template <std::unsigned_integral T>
    void operator()(const T& field) {
        append_le(out_, field);
    }

private:
    Bytes& out_;
};

template <typename T, typename Fields>
T read_fields(ByteView bytes, std::uint64_t offset, Fields fields) {
    T value{};
    // The reader is a temporary bound to the callback's forwarding reference, so its offset
    // advances across all fields of one call.
    fields(value, FieldReader(bytes, offset));
    return value;
}

}  // namespace

Elf32_Ehdr read_ehdr(ByteView bytes) {
    Elf32_Ehdr h{};
    // The whole header is checked up front, so a short buffer throws before e_ident is copied.
    if (!in_bounds(0, kEhdrSize, bytes.size())) {
        throw std::out_of_range("read past the end of the buffer");
    }
    std::copy_n(bytes.begin(), EI_NIDENT, h.e_ident);
    ehdr_fields(h, FieldReader(bytes, EI_NIDENT));
    return h;
}

Elf32_Phdr read_phdr(ByteView bytes, std::uint64_t offset) {
    return read_fields<Elf32_Phdr>(bytes, offset, [](auto& h, auto&& f) { phdr_fields(h, f); });
}

Elf32_Shdr read_shdr(ByteView bytes, std::uint64_t offset) {
    return read_fields<Elf32_Shdr>(bytes, offset, [](auto& h, auto&& f) { shdr_fields(h, f); });
}

Elf32_Sym read_sym(ByteView bytes, std::uint64_t offset) {
    return read_fields<Elf32_Sym>(bytes, offset, [](auto& s, auto&& f) { sym_fields(s, f); });
}

Elf32_Rel read_rel(ByteView bytes, std::uint64_t offset) {
    return read_fields<Elf32_Rel>(bytes, offset, [](auto& r, auto&& f) { rel_fields(r, f); });
}

void append_ehdr(Bytes& out, const Elf32_Ehdr& h) {
    // e_ident goes out as raw bytes before the fields, mirroring read_ehdr.
    out.insert(out.end(), std::begin(h.e_ident), std::end(h.e_ident));
    ehdr_fields(h, FieldWriter(out));
}

void append_phdr(Bytes& out, const Elf32_Phdr& h) { phdr_fields(h, FieldWriter(out)); }

void append_shdr(Bytes& out, const Elf32_Shdr& h) { shdr_fields(h, FieldWriter(out)); }

void append_rel(Bytes& out, const Elf32_Rel& r) { rel_fields(r, FieldWriter(out)); }

FormatError::FormatError(std::string_view where, std::uint64_t offset, std::string_view what)
    : std::runtime_error(std::string(where) + ", offset " + hex(offset) + ": " + std::string(what)) {}

const Section* ElfFile::find(std::string_view name) const {
    // When names repeat, the first section in table order is returned; nullptr when none matches.
    const auto it = std::find_if(sections.begin(), sections.end(),
                                 [name](const Section& s) { return s.name == name; });
    return it == sections.end() ? nullptr : &*it;
}

namespace {

constexpr std::string_view kHeader = "ELF header";

void check_identity(ByteView bytes) {
    // The size is checked first, so the magic compare and the ident bytes read below stay inside
    // the buffer.
    if (bytes.size() < kEhdrSize) {
        throw FormatError(kHeader, 0,
                          "the file has " + std::to_string(bytes.size()) +
                              " bytes, fewer than an ELF header");
    }
    if (std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        throw FormatError(kHeader, 0, "not an ELF file");
    }
    if (bytes[EI_CLASS] != ELFCLASS32) {
        throw FormatError(kHeader, EI_CLASS, "not a 32-bit ELF file");
    }
    if (bytes[EI_DATA] != ELFDATA2LSB) {
        throw FormatError(kHeader, EI_DATA, "not a little-endian ELF file");
    }
    if (bytes[EI_VERSION] != EV_CURRENT) {
        throw FormatError(kHeader, EI_VERSION, "unknown ELF version");
    }
}

void check_section_table(const Elf32_Ehdr& h, ByteView bytes) {
    if (h.e_shnum == 0 || h.e_shoff == 0) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_shoff), "the file has no section table");
    }
    if (h.e_shentsize != kShdrSize) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_shentsize),
                          "section header size is " + std::to_string(h.e_shentsize) + ", not 40");
    }
    // The table length is computed in 64 bits, at most 65535 × 40 bytes, so it cannot wrap.
    // in_bounds also refuses an e_shoff beyond the file.
    if (!in_bounds(h.e_shoff, std::uint64_t{h.e_shnum} * kShdrSize, bytes.size())) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_shoff),
                          "the section table runs past the end of the file");
    }
    // Index 0 is the null section, so it cannot hold the names.
    if (h.e_shstrndx == SHN_UNDEF || h.e_shstrndx >= h.e_shnum) {
        throw FormatError(kHeader, offsetof(Elf32_Ehdr, e_shstrndx),
                          "section name table index " + std::to_string(h.e_shstrndx) +
                              " is not below the section count " + std::to_string(h.e_shnum));
    }
}

std::string section_name(ByteView names, std::uint32_t offset, std::size_t index) {
    const std::string where = "section #" + std::to_string(index);
    // A name runs from its offset to the first NUL inside the table. An offset that points at a
    // NUL gives an empty name.
    if (offset >= names.size()) {
        throw FormatError(where, 0, "name offset " + hex(offset) + " is outside the name table");
    }
    const auto rest = names.subspan(offset);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (end == rest.end()) {
        throw FormatError(where, 0, "name is not NUL-terminated");
    }
    return std::string(rest.begin(), end);
}

}  // namespace

ElfFile read_elf(ByteView bytes) {
    check_identity(bytes);
    ElfFile file;
    file.header = read_ehdr(bytes);
    check_section_table(file.header, bytes);

    std::vector<Elf32_Shdr> headers;
    // Every header lies inside bytes once check_section_table has passed, so these reads do not
    // throw.
    for (std::size_t i = 0; i < file.header.e_shnum; ++i) {
        headers.push_back(read_shdr(bytes, file.header.e_shoff + i * kShdrSize));
    }
    auto contents = [&](std::size_t i) -> ByteView {
        const Elf32_Shdr& h = headers[i];
        // No-bits, null and empty sections yield an empty view without a bounds check, since they
        // occupy no file bytes.
        if (h.sh_type == SHT_NOBITS || h.sh_type == SHT_NULL || h.sh_size == 0) {
            return {};
        }
        if (!in_bounds(h.sh_offset, h.sh_size, bytes.size())) {
            throw FormatError("section #" + std::to_string(i), h.sh_offset,
                              "contents run past the end of the file");
        }
        return bytes.subspan(h.sh_offset, h.sh_size);
    };

    // If the name table is itself empty in this way, every section after 0 fails in section_name,
    // since any offset is outside it.
    const ByteView names = contents(file.header.e_shstrndx);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        Section s;
        s.index = i;
        s.header = headers[i];
        // Section 0 gets an empty name without a lookup, whatever its sh_name holds.
        s.name = i == 0 ? std::string() : section_name(names, headers[i].sh_name, i);
        s.data = contents(i);
        file.sections.push_back(std::move(s));
    }
    return file;
}

}  // namespace elf
