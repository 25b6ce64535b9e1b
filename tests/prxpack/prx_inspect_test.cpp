// The module inspector on the console build's own module, and on copies of
// it with one loader rule broken at a time. The test finds its way around
// the file with its own reads of the headers, not with the inspector's code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/module_format.h"
#include "tools/zelkshot/inspect/inspect.h"
#include "tools/zelkshot/inspect/module_verdict.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes& console_module() {
    static const Bytes module = read_file(ZELK_MODULE_FILE);
    return module;
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}
std::uint32_t get16(const Bytes& b, std::size_t at) { return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8; }
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
void set16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// File offsets of the places the corruptions below touch.
struct Landmarks {
    std::size_t record = 0;        // the module record
    std::size_t first_import = 0;  // the first import entry
    std::size_t export_table = 0;  // the NIDs, then the addresses, of the first export entry
    std::size_t name_table = 0;    // .shstrtab contents
    std::map<std::string, std::size_t> section_headers;

    explicit Landmarks(const Bytes& m) {
        record = get32(m, 0x34 + 12) & format::kPaddrOffsetMask;
        first_import = format::kImageFileOffset + get32(m, record + format::module_record::kImportsStart);
        const std::size_t first_export = format::kImageFileOffset + get32(m, record + format::module_record::kExportsStart);
        export_table = format::kImageFileOffset + get32(m, first_export + format::library_entry::kTable);
        const std::size_t table = get32(m, 0x20);
        const std::size_t count = get16(m, 0x30);
        name_table = get32(m, table + 40 * get16(m, 0x32) + 16);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t header = table + 40 * i;
            section_headers[reinterpret_cast<const char*>(&m.at(name_table + get32(m, header)))] = header;
        }
    }

    std::size_t header(const std::string& name) const { return section_headers.at(name); }
    // File offset of the first entry of a relocation section.
    std::size_t entries(const Bytes& m, const std::string& name) const { return get32(m, header(name) + 16); }
};

TEST(PrxInspect, ConsoleModuleRecordBytes) {
    const Bytes& m = console_module();
    ASSERT_GT(m.size(), 0x100u) << ZELK_MODULE_FILE;
    EXPECT_EQ(get16(m, 0x10), 0xFFA0u);
    const Landmarks at(m);
    Bytes expected = {0x00, 0x10, 0x01, 0x01, 'Z', 'e', 'l', 'k', 'S', 'C', 'R', 'S', 'H', 'T'};
    expected.resize(4 + 28, 0);
    EXPECT_EQ(Bytes(m.begin() + static_cast<std::ptrdiff_t>(at.record),
                    m.begin() + static_cast<std::ptrdiff_t>(at.record + expected.size())),
              expected);
    // One export entry, the system library's (no name, attribute 0x8000, 4
    // words, 2 functions): module_start, at the entry address, and module_stop.
    const std::size_t entry = format::kImageFileOffset + get32(m, at.record + 0x24);
    EXPECT_EQ(get32(m, at.record + 0x28), get32(m, at.record + 0x24) + 16);
    EXPECT_EQ(get32(m, entry), 0u);
    EXPECT_EQ(get32(m, entry + 4), 0x8000'0000u);
    EXPECT_EQ(get32(m, entry + 8), 0x0002'0004u);
    EXPECT_EQ(get32(m, at.export_table), 0xD632ACDBu);
    EXPECT_EQ(get32(m, at.export_table + 4), 0xCEE8593Cu);
    EXPECT_EQ(get32(m, at.export_table + 8), get32(m, 0x18));
}

TEST(PrxInspect, ConsoleModuleDescription) {
    const zelkshot::ModuleReport report = zelkshot::inspect_module(console_module());
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.name, "ZelkSCRSHT");
    EXPECT_EQ(report.attribute, 0x1000);
    EXPECT_EQ(report.version_major, 1);
    EXPECT_EQ(report.version_minor, 1);
    EXPECT_EQ(report.file_size, console_module().size());

    // The system library exports the start and stop routines; the start is
    // the entry address too.
    ASSERT_EQ(report.exports.size(), 1u);
    const zelkshot::ExportedLibrary& syslib = report.exports.front();
    EXPECT_EQ(syslib.name, "syslib");
    EXPECT_EQ(syslib.attribute, 0x8000);
    EXPECT_TRUE(syslib.variables.empty());
    ASSERT_EQ(syslib.functions.size(), 2u);
    EXPECT_EQ(syslib.functions[0].nid, 0xD632ACDBu);
    EXPECT_EQ(syslib.functions[0].name, "module_start");
    EXPECT_EQ(syslib.functions[0].address, report.entry);
    EXPECT_EQ(syslib.functions[1].nid, 0xCEE8593Cu);
    EXPECT_EQ(syslib.functions[1].name, "module_stop");
    EXPECT_LT(syslib.functions[1].address, report.image_file_size);

    std::vector<std::pair<std::string, std::size_t>> libraries;
    for (const auto& library : report.imports) {
        libraries.emplace_back(library.name, library.functions.size());
        EXPECT_EQ(library.attribute, 0x0001) << library.name;
        EXPECT_EQ(library.version, library.name == "SysMemForKernel" ? 0x0011 : 0x0000) << library.name;
    }
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"ThreadManForKernel", 9}, {"SysMemForKernel", 3},   {"IoFileMgrForKernel", 8},
        {"SysclibForKernel", 2},   {"sceDisplay_driver", 3}, {"sceCtrl_driver", 1}};
    EXPECT_EQ(libraries, expected);
}

TEST(PrxInspect, ConsoleModuleNids) {
    // SHA-1 NIDs worked out independently of the build, and the display
    // driver's frame-buffer query, whose NID is not a hash of a known name.
    const std::map<std::string, std::uint32_t> expected = {
        {"sceKernelCreateThread", 0x446D8DE6},   {"sceKernelStartThread", 0xF475845D},
        {"sceKernelWaitThreadEnd", 0x278C0DF5},  {"sceKernelDelayThread", 0xCEADEB47},
        {"sceKernelGetThreadId", 0x293B45B8},    {"sceKernelDeleteThread", 0x9FA03CD3},
        {"sceKernelAllocPartitionMemory", 0x237DBD4F},
        {"sceKernelGetBlockHeadAddr", 0x9D9A5BA1}, {"sceKernelFreePartitionMemory", 0xB6D61D02},
        {"sceIoOpen", 0x109F50BC},               {"sceIoRead", 0x6A638D83},
        {"sceIoWrite", 0x42EC03AC},              {"sceIoClose", 0x810C4BC3},
        {"sceIoDopen", 0xB29DDF9C},              {"sceIoMkdir", 0x06A70004},
        {"sceIoRemove", 0xF27A9C51},             {"sprintf", 0x7661E728},
        {"memset", 0x10F3BB61},                  {"sceDisplayGetMode", 0xDEA197D4},
        {"sceDisplayWaitVblankStart", 0x984C27E7}, {"get_frame_buffer", 0x5B5AEFAD},
        {"sceCtrlPeekBufferPositive", 0x3A622550},
    };
    std::map<std::string, std::uint32_t> found;
    for (const auto& library : zelkshot::inspect_module(console_module()).imports) {
        for (const auto& function : library.functions) {
            EXPECT_FALSE(function.name.empty()) << std::hex << function.nid;
            if (expected.contains(function.name)) {
                found[function.name] = function.nid;
            }
        }
    }
    EXPECT_EQ(found, expected);
}

TEST(PrxInspect, PrintsTheConsoleModule) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(zelkshot::run_inspect(ZELK_MODULE_FILE, out, err), 0);
    const std::string text = out.str();
    for (const char* line : {"module: ZelkSCRSHT\n", "attribute: 0x1000 (kernel)\n", "version: 1.1\n",
                             "exports: 1 library\n", "  syslib (version 0x0000, attribute 0x8000): 2 functions\n",
                             "    0xD632ACDB module_start at 0x", "    0xCEE8593C module_stop at 0x",
                             "imports: 6 libraries, 26 functions\n",
                             "  IoFileMgrForKernel (version 0x0000, attribute 0x0001): 8 functions\n",
                             "  sceCtrl_driver (version 0x0000, attribute 0x0001): 1 function\n",
                             "    0x109F50BC sceIoOpen\n", "    0x5B5AEFAD get_frame_buffer (our name: the NID is no hash of it; the console's name is unknown)\n",
                             "loader rules: all hold\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

// A file cut short or of another kind: only what could be read is described,
// no blank name or zero version before the reason.
TEST(PrxInspect, ABrokenFileShowsOnlyWhatWasRead) {
    const Bytes& whole = console_module();
    const struct {
        Bytes bytes;
        std::vector<std::string> shown;
    } cases[] = {
        {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'}, {"size: 12 bytes in the file\n"}},
        {Bytes(whole.begin(), whole.begin() + 52), {"entry: ", "size: 52 bytes in the file\n"}},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        zelkshot::print_report(zelkshot::inspect_module(c.bytes), out);
        const std::string text = out.str();
        for (const std::string& line : c.shown) {
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        }
        for (const char* absent : {"module:", "attribute:", "version:", "exports:", "imports:", "relocations:"}) {
            EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
        }
        EXPECT_NE(text.find("  error: "), std::string::npos) << text;
    }
}

TEST(PrxInspect, UnreadableFile) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(zelkshot::run_inspect(ZELK_MODULE_FILE ".missing", out, err), 2);
    EXPECT_NE(err.str().find("zelkshot inspect: cannot read"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
}

// What cannot be a module is refused unread: no abort, no endless read.
TEST(PrxInspect, RefusesWhatCannotBeAModule) {
    const std::filesystem::path sparse =
        std::filesystem::path(::testing::TempDir()) / ("prx_inspect_huge_" + std::to_string(::getpid()) + ".prx");
    std::ofstream(sparse, std::ios::binary).write("\x7F" "ELF", 4);
    std::filesystem::resize_file(sparse, 5ULL << 30);  // sparse: no disk space used
    const std::pair<std::string, std::string> cases[] = {
        {::testing::TempDir(), "is a folder, not a file, not a module file"},
        {"/dev/zero", "/dev/zero is not a regular file, not a module file"},
        {sparse.string(), "is 5368709120 bytes, more than the console's memory: not a module file"},
    };
    for (const auto& [path, message] : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(zelkshot::run_inspect(path, out, err), 2) << path;
        EXPECT_NE(err.str().find(message), std::string::npos) << err.str();
    }
    std::filesystem::remove(sparse);
}

struct Breakage {
    const char* name;
    std::function<void(Bytes&, const Landmarks&)> change;
    const char* error;  // expected among the broken rules, or among the warnings when `warning_only`
    bool warning_only = false;  // the loader accepts the module; it will not work as meant
};

void PrintTo(const Breakage& breakage, std::ostream* out) { *out << breakage.name; }

// Offset of the first R_MIPS_HI16 entry of .rel.text.
std::size_t first_hi16(const Bytes& m, const Landmarks& at) {
    std::size_t entry = at.entries(m, ".rel.text");
    while ((get32(m, entry + 4) & 0xFF) != 5) {
        entry += 8;
    }
    return entry;
}

// Offset of the relocation entry for the module record's gp field.
std::size_t gp_relocation(const Bytes& m, const Landmarks& at) {
    const std::uint32_t gp_address = static_cast<std::uint32_t>(at.record - 0x60 + 0x20);
    std::size_t entry = at.entries(m, ".rel.rodata.sceModuleInfo");
    while (get32(m, entry) != gp_address) {
        entry += 8;
    }
    return entry;
}

// Offset of the R_MIPS_32 entry for the word at file offset `field` of the image.
std::size_t relocation_of(const Bytes& m, const Landmarks& at, std::size_t field) {
    const auto address = static_cast<std::uint32_t>(field - format::kImageFileOffset);
    for (const auto& [name, header] : at.section_headers) {
        if (get32(m, header + 4) != format::kPrxRelocationType) {
            continue;
        }
        for (std::size_t entry = get32(m, header + 16); entry < get32(m, header + 16) + get32(m, header + 20); entry += 8) {
            if (get32(m, entry) == address && m.at(entry + 4) == 2) {
                return entry;
            }
        }
    }
    throw std::invalid_argument("no R_MIPS_32 relocation for the field");
}

const Breakage kBreakages[] = {
    {"NotElf", [](Bytes& m, const Landmarks&) { m[0] = 0; }, "not an ELF file"},
    {"ExecutableType", [](Bytes& m, const Landmarks&) { set16(m, 0x10, 2); },
     "ELF type is 0x0002, not 0xFFA0"},
    {"Machine", [](Bytes& m, const Landmarks&) { set16(m, 0x12, 3); }, "machine is 3, not MIPS (8)"},
    {"Truncated", [](Bytes& m, const Landmarks&) { m.resize(0x200); },
     "the image runs past the end of the file"},
    {"PaddrIsVaddr", [](Bytes& m, const Landmarks&) { set32(m, 0x34 + 12, 0); },
     "p_paddr equals p_vaddr"},
    {"PaddrOutsideImage", [](Bytes& m, const Landmarks&) { set32(m, 0x34 + 12, 0x80100000); },
     "p_paddr points at file offset 0x100000"},
    {"SectionNameTableIndex", [](Bytes& m, const Landmarks&) { set16(m, 0x32, get16(m, 0x30)); },
     "section table: ELF header, offset 0x32"},
    {"ModuleInfoSectionName",
     [](Bytes& m, const Landmarks& at) { m.at(at.name_table + get32(m, at.header(".rodata.sceModuleInfo")) + 8) = 'S'; },
     "no section named .rodata.sceModuleInfo", true},
    {"UnterminatedName",
     [](Bytes& m, const Landmarks& at) { std::fill_n(m.begin() + static_cast<std::ptrdiff_t>(at.record + 4), 28, 'A'); },
     "the module name is not NUL-terminated within 28 bytes"},
    {"UnknownAttributeBits", [](Bytes& m, const Landmarks& at) { set16(m, at.record, 0x1100); },
     "attribute 0x1100 has bits the loader does not define", true},
    {"ExportTableOutsideImage", [](Bytes& m, const Landmarks& at) { set32(m, at.record + 0x28, 0x00FFFFF0); },
     "export table"},
    {"StopRoutineOutsideImage", [](Bytes& m, const Landmarks& at) { set32(m, at.export_table + 12, 0x00FFFFF0); },
     "module_stop at 0x00FFFFF0 lies outside the image"},
    {"UnrelocatedStopRoutine",
     [](Bytes& m, const Landmarks& at) { m.at(relocation_of(m, at, at.export_table + 12) + 4) = 0; },
     "export entry at 0x"},
    {"ShortImportEntry", [](Bytes& m, const Landmarks& at) { m.at(at.first_import + 8) = 4; },
     "has length 4 words, fewer than 5"},
    {"ImportTableEndsMidEntry",
     [](Bytes& m, const Landmarks& at) { set32(m, at.record + 0x30, get32(m, at.record + 0x30) + 4); },
     "is cut off by the table end"},
    {"GpRelative", [](Bytes& m, const Landmarks& at) { m.at(at.entries(m, ".rel.text") + 4) = 7; },
     "R_MIPS_GPREL16 (7) at"},
    {"Rel32", [](Bytes& m, const Landmarks& at) { m.at(at.entries(m, ".rel.text") + 4) = 3; },
     "R_MIPS_REL32 (3) at"},
    {"Hi16WithoutLo16", [](Bytes& m, const Landmarks& at) { m.at(first_hi16(m, at) + 8 + 4) = 2; },
     "R_MIPS_HI16 before it is not followed by an R_MIPS_LO16", true},
    {"PlainRelSection", [](Bytes& m, const Landmarks& at) { set32(m, at.header(".rel.text") + 4, 9); },
     "section .rel.text: plain ELF relocations, which the loader ignores", true},
    {"ZeroEntrySize", [](Bytes& m, const Landmarks& at) { set32(m, at.header(".rel.text") + 36, 0); },
     "section .rel.text: entry size is 0, so the loader ignores its relocations", true},
    {"RelocationPastImage", [](Bytes& m, const Landmarks& at) { set32(m, at.entries(m, ".rel.text"), 0x10000); },
     "offset 0x00010000 is outside the segment's file image"},
    {"RelocationSegmentIndex", [](Bytes& m, const Landmarks& at) { m.at(at.entries(m, ".rel.text") + 5) = 1; },
     "segment index out of range"},
    {"UnrelocatedGp", [](Bytes& m, const Landmarks& at) { m.at(gp_relocation(m, at) + 4) = 0; },
     "module record gp: the address at", true},
};

class PrxInspectBroken : public ::testing::TestWithParam<Breakage> {};

TEST_P(PrxInspectBroken, ReportsTheBrokenRule) {
    Bytes module = console_module();
    GetParam().change(module, Landmarks(module));

    const std::string name =
        std::string("prx_inspect_") + GetParam().name + "_" + std::to_string(::getpid()) + ".prx";
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    std::ostringstream out;
    std::ostringstream err;
    const int code = zelkshot::run_inspect(path.string(), out, err);
    std::filesystem::remove(path);

    const std::string text = out.str();
    EXPECT_EQ(code, GetParam().warning_only ? 0 : 1) << text;
    const std::size_t rules = text.find(GetParam().warning_only ? "\nloader rules: all hold" : "\nloader rules: ");
    ASSERT_NE(rules, std::string::npos) << text;
    const std::string line = std::string(GetParam().warning_only ? "  warning: " : "  error: ");
    const std::size_t found = text.find(GetParam().error, rules);
    ASSERT_NE(found, std::string::npos) << text;
    EXPECT_EQ(text.rfind(line, found), text.rfind("\n  ", found) + 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Rules, PrxInspectBroken, ::testing::ValuesIn(kBreakages),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
