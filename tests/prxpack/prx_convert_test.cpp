// The converter on small executables built in memory: the exact bytes of a
// converted module, and refusal (with no file left behind) of every input the
// loader could not run as linked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "elf_builder.h"
#include "common/elf_io.h"
#include "tools/prxpack/prx_writer.h"

namespace {

using prxtest::Bytes;
using prxtest::ElfPlan;
using prxtest::put16;
using prxtest::put32;
using prxtest::put_text;
using prxtest::put_zeros;

// Section indices of the small module.
constexpr std::uint32_t kText = 1;
// Section indices are one more than the position in plan.sections, since index 0 is the null
// section; hence the `sections[kX - 1]` in the tests.
constexpr std::uint32_t kModuleInfo = 2;
constexpr std::uint32_t kData = 3;
constexpr std::uint32_t kBss = 4;
constexpr std::uint32_t kComment = 5;
// Symbol indices.
constexpr std::uint32_t kStart = 1;
// Symbol indices are one more than the position in plan.symbols, since build_elf puts the null
// symbol first.
constexpr std::uint32_t kDataWord = 2;
constexpr std::uint32_t kRecord = 3;
// Undefined symbol: relocations against it are expected to be dropped.
constexpr std::uint32_t kMissing = 4;
// Absolute symbol: relocations against it are expected to be dropped too.
constexpr std::uint32_t kConstant = 5;

// Little-endian words, as section data and expected output.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) {
        put32(out, v);
    }
    return out;
}

// The module record of the small module: kernel, version 1.1, "Tiny", empty
// export and import tables at 0x44.
Bytes small_record() {
    Bytes r;
    // The attribute is written low byte first, so data[1] holds its 0x10 byte.
    put16(r, 0x1000);
    r.push_back(1);
    r.push_back(1);
    put_text(r, "Tiny");
    // Pads "Tiny" to a 28-byte name field, so the record is 2+1+1+28+20 = 52 bytes, filling
    // 0x10..0x44.
    put_zeros(r, 24);
    // The record's words at 0x20..0x30. The last four are the export and import tables' start and
    // end, all 0x44, so both tables are empty; the import end sits at record offset 0x30.
    for (std::uint32_t v : {0x8040u, 0x44u, 0x44u, 0x44u, 0x44u}) {
        put32(r, v);
    }
    return r;
}

// .text 0x00-0x10, .rodata.sceModuleInfo 0x10-0x44, .data 0x44-0x48,
// .bss 0x50-0x60, and an unloaded .comment. Relocations to keep, and some to
// drop: NONE, PC16, against an undefined and an absolute symbol, and a whole
// list for the unloaded section.
ElfPlan small_module() {
    ElfPlan plan;
    plan.entry = 0;
    // By the relocation lists, .text has a HI16/LO16 pair at 0x00/0x04 and a 26-bit field at 0x08.
    // The .data word 0x10 is the record's address.
    plan.sections = {
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x00,
         words({0x3C040000, 0x24840044, 0x0C000000, 0x00000000}), 0, 4},
        {".rodata.sceModuleInfo", SHT_PROGBITS, SHF_ALLOC, 0x10, small_record(), 0, 16},
        {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x44, words({0x10}), 0, 4},
        {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x50, {}, 0x10, 16},
        {".comment", SHT_PROGBITS, 0, 0, {'G', 'C', 'C', 0}, 0, 1},
    };
    plan.symbols = {
        {"start", 0x00, kText},
        {"data_word", 0x44, kData},
        {"module_info", 0x10, kModuleInfo},
        {"missing", 0, SHN_UNDEF},
        {"constant", 0x1234, SHN_ABS},
    };
    // The expected output keeps only three .text entries (HI16, LO16, 26), the .data entry and
    // both record entries. The NONE, PC16, undefined-symbol and absolute-symbol entries and the
    // whole .comment list (not allocated) are expected to go.
    plan.relocations = {
        {kText,
         {{0x00, R_MIPS_HI16, kDataWord},
          {0x04, R_MIPS_LO16, kDataWord},
          {0x08, R_MIPS_26, kStart},
          {0x0C, R_MIPS_NONE, 0},
          {0x0C, R_MIPS_PC16, kStart},
          {0x0C, R_MIPS_32, kMissing},
          {0x0C, R_MIPS_32, kConstant}}},
        {kData, {{0x44, R_MIPS_32, kRecord}}},
        {kModuleInfo, {{0x30, R_MIPS_32, kDataWord}, {0x3C, R_MIPS_32, kDataWord}}},
        {kComment, {{0x00, R_MIPS_32, kStart}}},
    };
    return plan;
}

void put_section_header(Bytes& out, std::initializer_list<std::uint32_t> fields) {
    // An ASSERT in a void helper returns early on a wrong count and fails the test.
    ASSERT_EQ(fields.size(), 10u);
    for (std::uint32_t f : fields) {
        put32(out, f);
    }
}

// The converted small module, worked out by hand: headers, the 0x48-byte
// image at 0x60, the kept relocations, the name table at 0xD8 and the section
// table at 0x138.
Bytes expected_small_module() {
    Bytes out = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(out, 0xFFA0);      // e_type
    put16(out, 8);           // e_machine
    put32(out, 1);           // e_version
    put32(out, 0);           // e_entry
    put32(out, 0x34);        // e_phoff
    put32(out, 0x138);       // e_shoff
    put32(out, 0x10003001);  // e_flags, from the input
    put16(out, 52);
    put16(out, 32);
    put16(out, 1);
    put16(out, 40);
    put16(out, 9);  // e_shnum
    put16(out, 8);  // e_shstrndx
    // Program header: the image at 0x60, module record at file offset 0x70, kernel.
    for (std::uint32_t v : {1u, 0x60u, 0u, 0x80000070u, 0x48u, 0x60u, 5u, 0x10u}) {
        put32(out, v);
    }
    // Pads from 0x54, the end of the program header, to 0x60 where the image starts.
    put_zeros(out, 12);
    // Image.
    for (std::uint32_t v : {0x3C040000u, 0x24840044u, 0x0C000000u, 0u}) {
        put32(out, v);
    }
    put16(out, 0x1000);
    out.push_back(1);
    out.push_back(1);
    put_text(out, "Tiny");
    put_zeros(out, 24);
    // The sixth word is the .data word at 0x44, unchanged; .bss has no file bytes, so the image
    // ends at 0x48.
    for (std::uint32_t v : {0x8040u, 0x44u, 0x44u, 0x44u, 0x44u, 0x10u}) {
        put32(out, v);
    }
    // .rel.text, .rel.data, .rel.rodata.sceModuleInfo: offset, type.
    for (std::uint32_t v : {0x00u, 5u, 0x04u, 6u, 0x08u, 4u, 0x44u, 2u, 0x30u, 2u, 0x3Cu, 2u}) {
        put32(out, v);
    }
    // Names at 0xD8.
    for (const char* name : {"", ".text", ".rodata.sceModuleInfo", ".data", ".bss", ".rel.text", ".rel.data",
                             ".rel.rodata.sceModuleInfo", ".shstrtab"}) {
        put_text(out, name);
        out.push_back(0);
    }
    // Section table at 0x138: name, type, flags, addr, offset, size, link, info, align, entsize.
    put_section_header(out, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Each loaded section's file offset is 0x60 plus its address: .text 0x60, record 0x70, .data
    // 0xA4, .bss 0xB0.
    put_section_header(out, {0x01, 1, 6, 0x00, 0x60, 0x10, 0, 0, 4, 0});
    put_section_header(out, {0x07, 1, 2, 0x10, 0x70, 0x34, 0, 0, 16, 0});
    put_section_header(out, {0x1D, 1, 3, 0x44, 0xA4, 0x04, 0, 0, 4, 0});
    put_section_header(out, {0x23, 8, 3, 0x50, 0xB0, 0x10, 0, 0, 16, 0});
    // Relocation sections link to no symbol table (0) and name their target in sh_info: .text 1,
    // .data 3, record 2.
    put_section_header(out, {0x28, 0x700000A0, 0, 0, 0xA8, 0x18, 0, 1, 4, 8});
    put_section_header(out, {0x32, 0x700000A0, 0, 0, 0xC0, 0x08, 0, 3, 4, 8});
    put_section_header(out, {0x3C, 0x700000A0, 0, 0, 0xC8, 0x10, 0, 2, 4, 8});
    put_section_header(out, {0x56, 3, 0, 0, 0xD8, 0x60, 0, 0, 1, 0});
    return out;
}

TEST(PrxConvert, SmallModuleBytes) {
    const Bytes expected = expected_small_module();
    // 0x138 + 9 headers * 40 bytes = 0x2A0.
    ASSERT_EQ(expected.size(), 0x2A0u);
    EXPECT_EQ(prxpack::convert_to_prx(prxtest::build_elf(small_module())), expected);
}

TEST(PrxConvert, UserModuleHasNoKernelBitInPaddr) {
    ElfPlan plan = small_module();
    // Zeroes the attribute's high byte, making the attribute 0; p_paddr is then just the record's
    // file offset 0x70.
    plan.sections[kModuleInfo - 1].data[1] = 0x00;  // attribute 0x0000
    const Bytes module = prxpack::convert_to_prx(prxtest::build_elf(plan));
    // p_paddr is the fourth word of the program header at 0x34.
    const Bytes paddr(module.begin() + 0x34 + 12, module.begin() + 0x34 + 16);
    EXPECT_EQ(paddr, words({0x70}));
}

// Runs each conversion in its own empty folder.
class PrxConvertFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per process: the suite may run under two sanitizers at once.
        std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                           std::to_string(::getpid());
        // Parameterised names contain '/', which would otherwise make nested folders.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = std::filesystem::path(::testing::TempDir()) / name;
        // Clears anything left by an earlier run under the same name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        input_ = dir_ / "module.elf";
        output_ = dir_ / "module.prx";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static void write(const std::filesystem::path& path, const Bytes& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the converter reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Sorted because directory_iterator order is unspecified.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
    std::filesystem::path input_;
    std::filesystem::path output_;
};

TEST_F(PrxConvertFiles, WritesTheModuleOverAnOldOne) {
    write(input_, prxtest::build_elf(small_module()));
    // An old output, to show the conversion replaces it.
    write(output_, Bytes{1, 2, 3});
    prxpack::convert_file(input_, output_);
    EXPECT_EQ(read(output_), expected_small_module());
    // No temporary or extra file is left beside the input and output.
    EXPECT_EQ(files(), (std::vector<std::string>{"module.elf", "module.prx"}));
}

TEST_F(PrxConvertFiles, RefusalLeavesAnOldOutputAlone) {
    ElfPlan plan = small_module();
    // A GPREL16 entry is enough to make the conversion refuse.
    plan.relocations[0].entries.push_back({0x0C, R_MIPS_GPREL16, kStart});
    write(input_, prxtest::build_elf(plan));
    write(output_, Bytes{1, 2, 3});
    EXPECT_THROW(prxpack::convert_file(input_, output_), prxpack::FormatError);
    EXPECT_EQ(read(output_), (Bytes{1, 2, 3}));
    EXPECT_EQ(files(), (std::vector<std::string>{"module.elf", "module.prx"}));
}

struct Refusal {
    const char* name;
    std::function<void(ElfPlan&)> change;
    const char* message;  // expected in the error, which names the section and offset
};

// Lets gtest print a parameter by its name.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// `list` indexes plan.relocations: 0 .text, 1 .data, 2 the record, 3 .comment. Offsets in the
// messages are 8 bytes per existing entry: 0x8 in .rel.data, 0x10 in the record's list.
void add_relocation(ElfPlan& plan, std::uint32_t list, prxtest::RelocationPlan entry) {
    plan.relocations[list].entries.push_back(entry);
}

// Messages are matched as substrings, so some give only a prefix, such as "type 11".
const Refusal kRefusals[] = {
    // Relocation types the loader does not accept. .rel.text has seven
    // entries, so an eighth is at offset 0x38.
    {"Rel32", [](ElfPlan& s) { add_relocation(s, 0, {0x0C, R_MIPS_REL32, kStart}); },
     "section .rel.text, offset 0x38: R_MIPS_REL32 (3) at 0xc is not accepted"},
    {"GpRel16", [](ElfPlan& s) { add_relocation(s, 0, {0x0C, R_MIPS_GPREL16, kStart}); },
     "section .rel.text, offset 0x38: R_MIPS_GPREL16 (7) at 0xc is not accepted"},
    {"Literal", [](ElfPlan& s) { add_relocation(s, 0, {0x0C, R_MIPS_LITERAL, kStart}); },
     "section .rel.text, offset 0x38: R_MIPS_LITERAL (8)"},
    {"Got16", [](ElfPlan& s) { add_relocation(s, 0, {0x0C, R_MIPS_GOT16, kStart}); },
     "section .rel.text, offset 0x38: R_MIPS_GOT16 (9)"},
    {"Call16", [](ElfPlan& s) { add_relocation(s, 0, {0x0C, R_MIPS_CALL16, kStart}); },
     "section .rel.text, offset 0x38: type 11"},
    // Broken HI16/LO16 pairs.
    {"Hi16BeforeWord",
     [](ElfPlan& s) {
         // The HI16 is followed by an R_MIPS_32 at 0x0C, not an LO16.
         s.relocations[0].entries = {{0x00, R_MIPS_HI16, kDataWord}, {0x0C, R_MIPS_32, kDataWord}};
     },
     "section .rel.text, offset 0x0: R_MIPS_HI16 at 0x0 is not followed by an R_MIPS_LO16"},
    {"Hi16Last",
     [](ElfPlan& s) {
         // The HI16 is the last entry, so it is reported at its own offset 0x8.
         s.relocations[0].entries = {{0x04, R_MIPS_LO16, kDataWord}, {0x00, R_MIPS_HI16, kDataWord}};
     },
     "section .rel.text, offset 0x8: R_MIPS_HI16 at 0x0 is not followed"},
    {"Hi16PairAcrossDroppedEntryToOtherSymbol",
     [](ElfPlan& s) {
         // The NONE entry between them is dropped, yet the HI16 still pairs with the LO16 after
         // it, which refers to module_info instead of data_word.
         s.relocations[0].entries = {{0x00, R_MIPS_HI16, kDataWord},
                                     {0x0C, R_MIPS_NONE, 0},
                                     {0x04, R_MIPS_LO16, kRecord}};
     },
     "section .rel.text, offset 0x0: R_MIPS_HI16 at 0x0 and the R_MIPS_LO16 at 0x4 after it refer to "
     "different symbols"},
    // Relocations that cannot be applied where they point.
    {"RelocationInBss",
     [](ElfPlan& s) { s.relocations.push_back({kBss, {{0x50, R_MIPS_32, kStart}}}); },
     "section .rel.bss, offset 0x0: relocation at 0x50 is not inside the data of section .bss"},
    {"RelocationPastItsSection", [](ElfPlan& s) { add_relocation(s, 1, {0x48, R_MIPS_32, kStart}); },
     "section .rel.data, offset 0x8: relocation at 0x48 is not inside the data of section .data"},
    {"UnalignedRelocation", [](ElfPlan& s) { add_relocation(s, 2, {0x12, R_MIPS_16, kStart}); },
     "section .rel.rodata.sceModuleInfo, offset 0x10: relocation at 0x12 is not word-aligned"},
    {"SymbolInUnloadedSection",
     [](ElfPlan& s) {
         // Symbol 6 is defined in .comment, which is not loaded.
         s.symbols.push_back({"note", 0, kComment});
         // Symbol 9 is past the six entries (null plus five).
         add_relocation(s, 1, {0x44, R_MIPS_32, 6});
     },
     "section .rel.data, offset 0x8: relocation at 0x44 refers to symbol 6, which is not defined in the image"},
    {"MissingSymbol", [](ElfPlan& s) { add_relocation(s, 1, {0x44, R_MIPS_32, 9}); },
     "section .rel.data, offset 0x8: relocation at 0x44 refers to missing symbol 9"},
    // The executable itself.
    {"NotLinked", [](ElfPlan& s) { s.type = ET_REL; }, "ELF header, offset 0x10: type 1 is not a linked executable"},
    {"NotMips", [](ElfPlan& s) { s.machine = EM_386; }, "ELF header, offset 0x12: machine 3 is not MIPS"},
    {"EntryOutsideCode", [](ElfPlan& s) { s.entry = 0x44; },
     "ELF header, offset 0x18: entry 0x44 is not inside the module's code"},
    {"NotAtAddressZero",
     [](ElfPlan& s) {
         for (auto& section : s.sections) {
             // Every section moves together, so nothing overlaps but the image no longer starts at
             // 0.
             section.address += 0x100;
         }
     },
     "section .text, offset 0x0: the image starts at address 0x100, not 0"},
    {"Overlap", [](ElfPlan& s) { s.sections[kData - 1].address = 0x40; },
     "section .data, offset 0x0: address 0x40 overlaps section .rodata.sceModuleInfo, which ends at 0x44"},
    {"BssBeforeData",
     [](ElfPlan& s) {
         // .data.late ends at 0x64, past .bss at 0x50.
         s.sections.push_back({".data.late", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x60, {1, 2, 3, 4}, 0, 4});
     },
     "section .bss, offset 0x0: zero-filled section at 0x50 lies before the end of the program data at 0x64"},
    {"ExtraAllocatedSection",
     [](ElfPlan& s) {
         // An allocated section of a type the converter does not take.
         s.sections.push_back({".MIPS.abiflags", 0x7000002A, SHF_ALLOC, 0x48, Bytes(8, 0), 0, 8});
     },
     "section .MIPS.abiflags, offset 0x0: allocated section of type 0x7000002a"},
    {"OverAligned", [](ElfPlan& s) { s.sections[kBss - 1].alignment = 0x200; },
     "section .bss, offset 0x0: alignment 0x200 exceeds"},
    // The module record and its tables.
    {"NoModuleRecord", [](ElfPlan& s) { s.sections[kModuleInfo - 1].name = ".rodata"; },
     "ELF header, offset 0x0: no section .rodata.sceModuleInfo"},
    {"ShortModuleRecord", [](ElfPlan& s) { s.sections[kModuleInfo - 1].data.resize(0x30); },
     "section .rodata.sceModuleInfo, offset 0x0: section has 48 bytes, fewer than the 52-byte module record"},
    {"UnterminatedName",
     [](ElfPlan& s) { std::fill_n(s.sections[kModuleInfo - 1].data.begin() + 4, 28, std::uint8_t{'A'}); },
     "section .rodata.sceModuleInfo, offset 0x4: the module name is not NUL-terminated within 28 bytes"},
    {"ImportTableOutsideImage",
     [](ElfPlan& s) { s.sections[kModuleInfo - 1].data[0x30] = 0x80; },
     "section .rodata.sceModuleInfo, offset 0x2c: import table 0x44..0x80 is not a range inside the image"},
    {"ImportEntryCutOff",
     [](ElfPlan& s) { s.sections[kModuleInfo - 1].data[0x30] = 0x48; },
     "section .data, offset 0x0: import entry at 0x44 is cut off by the table end 0x48"},
    {"ShortImportEntry",
     [](ElfPlan& s) {
         // A 20-byte table at 0x44 whose entry says it is 4 words long.
         s.sections[kData - 1].data = {0, 0, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         // .data grows to 20 bytes (0x44..0x58), so .bss moves to 0x60 to avoid an overlap.
         s.sections[kBss - 1].address = 0x60;
         // The import table then ends at 0x58 and holds one entry whose length byte (+8) is 4.
         s.sections[kModuleInfo - 1].data[0x30] = 0x58;
     },
     "section .data, offset 0x8: import entry at 0x44 has length 4 words, fewer than 5"},
    {"LongImportEntry",
     [](ElfPlan& s) {
         // The length byte is 6: 24 bytes from 0x44 reach 0x5C, past 0x58.
         s.sections[kData - 1].data = {0, 0, 0, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         s.sections[kBss - 1].address = 0x60;
         // The import table's end becomes 0x58, so the 24-byte entry does not fit.
         s.sections[kModuleInfo - 1].data[0x30] = 0x58;
     },
     "section .data, offset 0x0: import entry at 0x44 runs past the table end 0x58"},
};

class PrxRefusal : public PrxConvertFiles, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PrxRefusal, NamesThePlaceAndWritesNothing) {
    ElfPlan plan = small_module();
    GetParam().change(plan);
    write(input_, prxtest::build_elf(plan));
    try {
        prxpack::convert_file(input_, output_);
        ADD_FAILURE() << "the input was converted";
    } catch (const prxpack::FormatError& e) {
        // The message only has to appear within e.what().
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    // A refused conversion leaves only the input behind.
    EXPECT_EQ(files(), std::vector<std::string>{"module.elf"});
}

// Each case is named after its Refusal, e.g.
// Inputs/PrxRefusal.NamesThePlaceAndWritesNothing/Rel32.
INSTANTIATE_TEST_SUITE_P(Inputs, PrxRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PrxConvert, RefusesWhatIsNotElf) {
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    // Five bytes of text, too short for an ELF header.
    EXPECT_THROW(prxpack::convert_to_prx(text), prxpack::FormatError);
    Bytes truncated = prxtest::build_elf(small_module());
    // Cut to 0x100 bytes, well before the section header table at the file's end.
    truncated.resize(0x100);
    EXPECT_THROW(prxpack::convert_to_prx(truncated), prxpack::FormatError);
}

}  // namespace
