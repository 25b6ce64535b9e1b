// One corpus of damaged console modules through both readers of the format:
// `zelkshot inspect`, which checks a file before it goes onto a card, and the
// simulated console's loader, which places it in memory. They are written
// apart on purpose; here they must agree on every module, loadable or not,
// and the verdict that `inspect`, `install` and `sim` give must be theirs.
// A module whose import the kernel does not export loads, but the plugin stops
// at its first call of it: no reader may call it loadable.
// Where the loader accepts a module that will not work as meant, the
// inspector says so as a warning, which leaves its verdict alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/memory.h"
#include "sim/prx/kernel_exports.h"
#include "sim/prx/prx_loader.h"
#include "tests/emu/module_bytes.h"
#include "tools/zelkshot/inspect/inspect.h"
#include "tools/zelkshot/inspect/module_verdict.h"

namespace zelk::test {
namespace {

struct Damage {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool loads;       // the verdict both readers must give
    const char* why;  // which reader had to change, or why the verdict is what it is
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// Virtual address (base 0) of a module record field.
std::uint32_t record_field(const Bytes& m, std::uint32_t field) {
    return static_cast<std::uint32_t>(module_record(m) - image_offset(m)) + field;
}

// File offset of the relocation entry that moves the word at `address`.
std::size_t relocation_of(const Bytes& m, std::uint32_t address) {
    for (const std::size_t entry : relocation_entries(m)) {
        if (get32(m, entry) == address) {
            return entry;
        }
    }
    throw std::invalid_argument("no relocation for the address");
}

// File offset of the first R_MIPS_HI16 entry.
std::size_t first_hi16(const Bytes& m) {
    for (const std::size_t entry : relocation_entries(m)) {
        if (m.at(entry + 4) == 5) {
            return entry;
        }
    }
    throw std::invalid_argument("no R_MIPS_HI16 relocation");
}

// File offset of the section header of the first relocation section.
std::size_t first_relocation_section(const Bytes& m) {
    const std::size_t table = get32(m, 32);
    for (std::size_t i = 0; i < get16(m, 48); ++i) {
        if (get32(m, table + 40 * i + 4) == 0x700000A0) {
            return table + 40 * i;
        }
    }
    throw std::invalid_argument("no relocation section");
}

constexpr std::size_t kImportStubs = 16;
constexpr std::size_t kImportNids = 12;

const Damage kCorpus[] = {
    {"Intact", [](Bytes&) {}, true, "the console build's own module"},
    {"NotElf", [](Bytes& m) { m[0] = 0; }, false, "no ELF identity"},
    {"SixtyFourBit", [](Bytes& m) { m[4] = 2; }, false, "the loader reads 32-bit files only"},
    {"WrongMachine", [](Bytes& m) { put16(m, 18, 3); }, false, "not MIPS"},
    {"ExecutableType", [](Bytes& m) { put16(m, 16, 2); }, false, "a fixed-address executable, not a module"},
    {"Truncated", [](Bytes& m) { m.resize(0x200); }, false, "the image runs past the end of the file"},
    {"NoModuleRecord", [](Bytes& m) { put32(m, program_header(m) + 12, get32(m, program_header(m) + 8)); }, false,
     "p_paddr equal to p_vaddr means no module record"},
    {"RecordPastTheFile", [](Bytes& m) { put32(m, program_header(m) + 12, 0x80100000); }, false,
     "p_paddr points past the file"},
    {"HugeMemorySize", [](Bytes& m) { put32(m, program_header(m) + 20, 0xFFFFFFFF); }, false,
     "no partition holds 4 GiB; the inspector did not look at p_memsz"},
    {"UserMode", [](Bytes& m) { put16(m, module_record(m), 0); }, false,
     "a plugin must be a kernel module; the inspector accepted any privilege level"},
    {"UnknownAttributeBit", [](Bytes& m) { put16(m, module_record(m), 0x1100); }, true,
     "the loader looks at the privilege level only; the inspector now warns"},
    {"UnterminatedName", [](Bytes& m) { std::fill_n(m.begin() + static_cast<std::ptrdiff_t>(module_record(m) + 4), 28, 'A'); },
     false, "the name must end within its 28 bytes"},
    // The console starts a module at its module_start export; the entry address only when there is none.
    {"MisalignedStart", [](Bytes& m) { put32(m, export_table(m) + 8, get32(m, export_table(m) + 8) + 2); }, false,
     "an instruction fetch from an odd address faults; both readers accepted it"},
    {"MisalignedStubs",
     [](Bytes& m) { put32(m, first_import_entry(m) + kImportStubs, get32(m, first_import_entry(m) + kImportStubs) + 2); },
     false, "stubs are written a word at a time; both readers accepted it"},
    {"MisalignedNids",
     [](Bytes& m) { put32(m, first_import_entry(m) + kImportNids, get32(m, first_import_entry(m) + kImportNids) + 2); },
     false, "NIDs are read a word at a time; both readers accepted it"},
    {"ImportEntryOfLengthZero", [](Bytes& m) { m[first_import_entry(m) + 8] = 0; }, false,
     "the walk would never advance"},
    {"ShortImportEntry", [](Bytes& m) { m[first_import_entry(m) + 8] = 4; }, false, "an import entry has 5 words"},
    {"ImportTableEndsMidEntry",
     [](Bytes& m) { put32(m, module_record(m) + 0x30, get32(m, module_record(m) + 0x30) + 4); }, false,
     "the last entry is cut off"},
    {"ExportTableOutsideTheImage", [](Bytes& m) { put32(m, module_record(m) + 0x28, 0x00FFFFF0); }, false,
     "the export walk leaves the image"},
    {"GpRelativeRelocation", [](Bytes& m) { m[relocation_entries(m).front() + 4] = 7; }, false,
     "an unacceptable relocation type"},
    {"Rel32Relocation", [](Bytes& m) { m[relocation_entries(m).front() + 4] = 3; }, false,
     "an unacceptable relocation type"},
    {"LastHighHalfAlone", [](Bytes& m) { m[relocation_entries(m).back() + 4] = 5; }, false,
     "a R_MIPS_HI16 with nothing after it"},
    {"HighHalfBeforeAWord", [](Bytes& m) { m[first_hi16(m) + 8 + 4] = 2; }, true,
     "the loader takes whatever follows as the low half; the inspector called it broken, now warns"},
    {"RelocationOutsideTheImage", [](Bytes& m) { put32(m, relocation_entries(m).front(), 0x00FFFFF0); }, false,
     "r_offset past the segment"},
    {"RelocationSegmentIndex", [](Bytes& m) { m[relocation_entries(m).front() + 5] = 1; }, false,
     "there is one segment"},
    {"PlainRelSection", [](Bytes& m) { put32(m, first_relocation_section(m) + 4, 9); }, true,
     "the loader ignores it, leaving code unrelocated; the inspector called it broken, now warns"},
    {"RelocationEntrySizeZero", [](Bytes& m) { put32(m, first_relocation_section(m) + 36, 0); }, true,
     "the loader skips the section; the inspector called it broken, now warns"},
    {"UnrelocatedGp", [](Bytes& m) { m[relocation_of(m, record_field(m, 0x20)) + 4] = 0; }, true,
     "a wrong gp value loads; the inspector called it broken, now warns"},
    {"UnrelocatedImportTable", [](Bytes& m) { m[relocation_of(m, record_field(m, 0x2C)) + 4] = 0; }, false,
     "the loader reads the import table below the image"},
    {"SectionNameTableIndex", [](Bytes& m) { put16(m, 50, get16(m, 48)); }, false, "e_shstrndx past the table"},
    {"HeaderOnly", [](Bytes& m) { m.resize(52); }, false, "the first 52 bytes of a module"},
    {"CutAt3000Bytes", [](Bytes& m) { m.resize(3000); }, false, "a copy that stopped early"},
    {"NotKernelMode", [](Bytes& m) { put16(m, module_record(m), 0xEFFF); }, false,
     "attribute 0xEFFF is no kernel module"},
    {"GarbledLibraryName",
     [](Bytes& m) {
         const std::size_t name = image_offset(m) + get32(m, first_import_entry(m));
         for (std::size_t i = 0; i < 4; ++i) {
             m.at(name + i) ^= 0xFF;
         }
     },
     false, "the kernel has no such library; the inspector printed the name and said all rules hold"},
    {"UnexportedNid", [](Bytes& m) { put32(m, image_offset(m) + get32(m, first_import_entry(m) + kImportNids), 0xBB927219); },
     false, "the stub the console writes stops the plugin; the inspector said all rules hold"},
    {"NoSectionTable", [](Bytes& m) { put32(m, 32, 0); put16(m, 48, 0); }, false,
     "no relocations: the import table is read below the image"},
};

// The simulated console's verdict; any other exception than a refusal fails the test.
bool loader_accepts(const Bytes& module, std::string& why) {
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    try {
        const sim::prx::PrxFile file = sim::prx::parse_prx(module);
        const sim::prx::LoadedModule loaded = sim::prx::load_prx(
            file, module, memory, [&memory](std::size_t) { return memory.settings().kernel_partition_base; });
        for (const sim::prx::ImportStub& stub : loaded.stubs) {
            if (!stub.function && sim::prx::kernel_library_version(stub.library)) {
                why = "a stub is not linked";
                return false;
            }
        }
        return true;
    } catch (const sim::prx::LoadRefused& refused) {
        why = refused.what();
        return false;
    }
}

class ModuleVerdicts : public ::testing::TestWithParam<Damage> {};

TEST_P(ModuleVerdicts, InspectorAndLoaderAgree) {
    Bytes module = read_file(console_module());
    GetParam().edit(module);
    std::string refusal;
    const bool loads = loader_accepts(module, refusal);
    const zelkshot::ModuleReport report = zelkshot::inspect_module(module);
    EXPECT_EQ(loads, GetParam().loads) << GetParam().why << "\nloader: " << refusal;
    EXPECT_EQ(report.loadable(), GetParam().loads)
        << GetParam().why << "\ninspector: " << (report.problems.empty() ? "all rules hold" : report.problems.front());
    const zelkshot::ModuleReport verdict = zelkshot::judge_module(module);
    EXPECT_EQ(verdict.loadable(), GetParam().loads)
        << GetParam().why << "\nverdict: " << (verdict.problems.empty() ? "all rules hold" : verdict.problems.front());
    if (GetParam().loads && std::string(GetParam().name) != "Intact") {
        EXPECT_FALSE(report.warnings.empty()) << "a module that will not work as meant deserves a warning";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ModuleVerdicts, ::testing::ValuesIn(kCorpus),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::test
