// The console's loader on the module file a console owner installs: where it
// puts the module, what it relocates and links, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "expected_nids.h"
#include "sim/prx/emulated_module.h"
#include "sim/prx/kernel_exports.h"
#include "sim/prx/mips_cpu.h"
#include "tests/emu/module_bytes.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using sim::prx::kernel_functions;

// Fixture for the loader tests; its helpers read the loaded module back through the simulated
// console's memory and the module manager's symbol lookup, so a test must boot and open a module
// before using them.
class LoaderTest : public SimTest {
protected:
    // Boots, opens the console module and returns the record the loader filled in; word_at and
    // symbol depend on this having run first.
    const sim::prx::LoadedModule& open_console_module() {
        boot();
        modules().open(console_module());
        return modules().emulated()->loaded();
    }
    // Assembles a little-endian word, so bytes 78 56 34 12 read back as 0x12345678; the top byte
    // is widened to uint32 before its shift of 24 so it does not go through a signed int.
    std::uint32_t word_at(std::uint32_t address) {
        const std::uint8_t* at = console_->memory().host(address, 4);
        return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
    }
    // A missing name fails the expectation but yields 0, so the test goes on and reports its later
    // checks too.
    std::uint32_t symbol(const char* name) {
        const auto address = modules().address(name);
        EXPECT_TRUE(address.has_value()) << name;
        return address.value_or(0);
    }
    // Finds a block by the module's name; the refusal tests use it to show a refused load left no
    // memory behind.
    bool module_block_exists() {
        return std::ranges::any_of(console_->memory().blocks(),
                                   [](const auto& entry) { return entry.second.name == "ZelkSCRSHT"; });
    }
};

TEST_F(LoaderTest, PlacesTheModuleInAKernelPartitionBlock) {
    const auto& module = open_console_module();
    EXPECT_EQ(module.name, "ZelkSCRSHT");
    EXPECT_EQ(module.attribute, 0x1000);
    // The image must start on a 256-byte boundary.
    EXPECT_EQ(module.image_begin % 0x100, 0u);
    EXPECT_GE(module.image_begin, 0x88000000u);
    EXPECT_TRUE(module_block_exists());
    // The start and stop routines are the system library's exports.
    EXPECT_EQ(module.start, symbol("plugin_start"));
    EXPECT_EQ(module.stop, symbol("plugin_stop"));
}

// The record's export table, read here word by word: one entry, the system
// library's (no name, attribute 0x8000, 4 words, 2 functions), whose table
// holds the NIDs of module_start and module_stop and, relocated with the
// image, the addresses of the plugin's start and stop routines.
TEST_F(LoaderTest, ExportsTheStartAndStopRoutinesFromTheSystemLibrary) {
    open_console_module();
    const std::uint32_t record = symbol("module_info");
    const std::uint32_t entry = word_at(record + 0x24);
    // The table's end is 16 bytes past its start, which is room for exactly one entry of 4 words.
    EXPECT_EQ(word_at(record + 0x28), entry + 16);
    EXPECT_EQ(word_at(entry), 0u);
    // The attribute 0x8000 sits in the high half of the entry's second word.
    EXPECT_EQ(word_at(entry + 4), 0x8000'0000u);
    // The low half is 4, the entry's length in words; the high half is 2, its function count.
    EXPECT_EQ(word_at(entry + 8), 0x0002'0004u);
    const std::uint32_t table = word_at(entry + 12);
    EXPECT_EQ(word_at(table), 0xD632ACDBu);
    EXPECT_EQ(word_at(table + 4), 0xCEE8593Cu);
    EXPECT_EQ(word_at(table + 8), symbol("plugin_start"));
    EXPECT_EQ(word_at(table + 12), symbol("plugin_stop"));
}

TEST_F(LoaderTest, RelocatesTheModuleRecordAndTheCode) {
    const auto& module = open_console_module();
    const std::uint32_t record = symbol("module_info");
    EXPECT_EQ(word_at(record + 0x20), symbol("_gp"));
    EXPECT_EQ(word_at(record + 0x2C), symbol("__lib_stub_top"));
    EXPECT_EQ(word_at(record + 0x30), symbol("__lib_stub_bottom"));
    EXPECT_EQ(module.gp, symbol("_gp"));
    // Every jal in the code lands inside the image.
    int calls = 0;
    // The scan stops at stubs_begin, so only code is decoded and stub words are not mistaken for
    // jal.
    for (std::uint32_t pc = module.image_begin; pc < module.stubs_begin; pc += 4) {
        const std::uint32_t instruction = word_at(pc);
        // Opcode 3 in the top 6 bits is the MIPS jal instruction.
        if ((instruction >> 26) == 3) {
            // The target keeps the top 4 bits of pc+4 and takes the 26-bit index shifted left by
            // 2; index 0x2000040 at pc 0x88000100 gives 0x80000000 | 0x8000100 = 0x88000100.
            const std::uint32_t target = ((pc + 4) & 0xF0000000) | ((instruction & 0x03FFFFFF) << 2);
            EXPECT_GE(target, module.image_begin) << "jal at " << std::hex << pc;
            EXPECT_LT(target, module.image_end) << "jal at " << std::hex << pc;
            ++calls;
        }
    }
    // Requiring more than 20 calls keeps the check from passing when the scan decodes no jal at
    // all.
    EXPECT_GT(calls, 20);
}

// The module file a console owner copies, and the image it becomes, stay within 11 KiB.
TEST_F(LoaderTest, TheModuleStaysWithinItsSizeLimit) {
    // 11 KiB is 11264 bytes; it bounds both the file size and image_end - image_begin.
    constexpr std::uintmax_t kLimit = 11 * 1024;
    EXPECT_LE(std::filesystem::file_size(console_module()), kLimit);
    const auto& module = open_console_module();
    EXPECT_LE(module.image_end - module.image_begin, kLimit);
}

TEST_F(LoaderTest, LinksEveryImportToTheKernelFunctionOfItsName) {
    const auto& module = open_console_module();
    // Every kernel function but those only the measuring modules import.
    constexpr const char* kMeasuringOnly[] = {"sceKernelGetSystemTimeLow", "sceKernelPartitionMaxFreeMemSize",
                                              "sceIoRmdir", "sceIoRename"};
    // With this count in place, every kernel function outside the four measuring-only names must
    // be covered by a stub.
    ASSERT_EQ(module.stubs.size() + std::size(kMeasuringOnly), kernel_functions().size());
    for (const char* measuring_only : kMeasuringOnly) {
        EXPECT_FALSE(modules().address(measuring_only).has_value()) << measuring_only << " is imported";
    }
    for (const auto& stub : module.stubs) {
        ASSERT_TRUE(stub.function.has_value()) << stub.library << " " << std::hex << stub.nid;
        const auto& function = kernel_functions()[*stub.function];
        EXPECT_EQ(stub.address, symbol(std::string(function.name).c_str())) << function.name;
        // Each kernel function has an 8-byte slot in the function page, at its index in
        // kernel_functions(); index 3, for example, gives kFunctionPage + 24.
        const std::uint32_t entry = sim::prx::kFunctionPage + 8 * static_cast<std::uint32_t>(*stub.function);
        // The stub's first word is a MIPS j (opcode 2, 0x08000000) whose 26-bit field is the slot
        // address shifted right by 2.
        EXPECT_EQ(word_at(stub.address), 0x08000000u | ((entry >> 2) & 0x03FFFFFF)) << function.name;
        // The delay slot holds 0, the MIPS nop.
        EXPECT_EQ(word_at(stub.address + 4), 0u);
    }
}

TEST_F(LoaderTest, KernelNidsAreTheHashesOfTheNames) {
    for (const auto& function : kernel_functions()) {
        // get_frame_buffer is checked against a fixed NID; every other name must have an entry in
        // kExpectedNids.
        if (function.name == "get_frame_buffer") {
            EXPECT_EQ(function.nid, 0x5B5AEFADu);
            continue;
        }
        const auto expected = std::ranges::find(kExpectedNids, function.name, &ExpectedNid::name);
        // The assertion stops the test at the first name that has no expected NID.
        ASSERT_NE(expected, std::end(kExpectedNids)) << function.name;
        EXPECT_EQ(function.nid, expected->nid) << function.name;
    }
}

// One corrupted module: edit changes the file's bytes, result is the loader's expected return
// value, and name becomes the test's suffix.
struct Refusal {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::uint32_t result;
    const char* problem = "";  // what the loader says, as a pattern; "" where the words are not checked
};

class LoaderRefusalTest : public LoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LoaderRefusalTest, RefusesWithTheFirmwaresResult) {
    boot();
    // Each case edits a fresh copy of the module, so edits never carry over from one case to the
    // next.
    Bytes module = read_file(console_module());
    GetParam().edit(module);
    const auto path = card_path("seplugins/broken.prx");
    write_file(path, module);
    EXPECT_EQ(static_cast<std::uint32_t>(modules().load(path)), GetParam().result);
    // The message must be present even when problem is "", because an empty pattern matches any
    // text.
    EXPECT_FALSE(modules().load_problem().empty());
    EXPECT_THAT(modules().load_problem(), ::testing::ContainsRegex(GetParam().problem));
    // A refused load leaves neither the module's block nor any thread beyond the kernel's own.
    EXPECT_FALSE(module_block_exists());
    EXPECT_EQ(console_->scheduler().threads().size(), static_cast<std::size_t>(console_->settings().threads.kernel))
        << "no start thread for a refused module";
}

// Every malformed-file case below expects kUnsupported; only the library the kernel lacks gets
// kLibraryNotFound.
constexpr std::uint32_t kUnsupported = 0x80020148;
constexpr std::uint32_t kLibraryNotFound = 0x8002013C;

INSTANTIATE_TEST_SUITE_P(
    Modules, LoaderRefusalTest,
    ::testing::Values(
        Refusal{"WrongMachine", [](Bytes& m) { put16(m, 18, 3); }, kUnsupported},
        Refusal{"SixtyFourBit", [](Bytes& m) { m[4] = 2; }, kUnsupported},
        Refusal{"NoModuleRecord", [](Bytes& m) { put32(m, program_header(m) + 12, get32(m, program_header(m) + 8)); },
                kUnsupported},
        Refusal{"UserModeModule", [](Bytes& m) { put16(m, module_record(m), 0); }, kUnsupported},
        Refusal{"GpRelativeRelocation", [](Bytes& m) { m[relocation_entries(m).front() + 4] = 7; }, kUnsupported},
        Refusal{"RelocationOutsideTheImage",
                [](Bytes& m) { put32(m, relocation_entries(m).front(), 0x00FFFFF0); }, kUnsupported},
        Refusal{"HighHalfWithoutLowHalf", [](Bytes& m) { m[relocation_entries(m).back() + 4] = 5; }, kUnsupported},
        Refusal{"ImportEntryOfLengthZero", [](Bytes& m) { m[first_import_entry(m) + 8] = 0; }, kUnsupported,
                "the import entry at 0x[0-9a-f]+ has a bad length \\(0 words\\)$"},
        // The table's end cuts the first entry short: its own length is still what the loader names.
        Refusal{"ImportTableEndsInsideAnEntry",
                [](Bytes& m) {
                    const std::size_t record = module_record(m);
                    // Setting the end to start + 8 leaves only 8 bytes of the first entry inside
                    // the table, yet the message still names the entry's own length.
                    put32(m, record + format::module_record::kImportsEnd,
                          get32(m, record + format::module_record::kImportsStart) + 8);
                },
                kUnsupported, "the import entry at 0x[0-9a-f]+ has a bad length \\(5 words\\)$"},
        Refusal{"NidTableOutsideTheImage", [](Bytes& m) { put32(m, first_import_entry(m) + 12, 0x00FFFFF0); },
                kUnsupported, "the NID table of ThreadManForKernel at 0x[0-9a-f]+ lies outside the module's image$"},
        Refusal{"ExportEntryTooShort", [](Bytes& m) { m[first_export_entry(m) + 8] = 3; }, kUnsupported,
                "the export entry at 0x[0-9a-f]+ has a bad length \\(3 words\\)$"},
        Refusal{"StopRoutineOutsideTheImage", [](Bytes& m) { put32(m, export_table(m) + 12, 0x00FFFFF0); },
                kUnsupported},
        Refusal{"LibraryTheKernelLacks",
                [](Bytes& m) { replace_bytes(m, text_bytes("sceCtrl_driver"), text_bytes("sceCtrl_drivex")); },
                kLibraryNotFound}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LoaderTest, WeakImportOfAMissingLibraryLoadsUnlinked) {
    boot();
    Bytes module = read_file(console_module());
    // The linked image beside the module gets the same edits; it is opened together with the
    // module at 305, and the comment at 292 requires the two to match.
    Bytes linked = read_file(sim::prx::linked_image_beside(console_module()));
    for (Bytes* file : {&module, &linked}) {
        // Renaming the library in place keeps every offset unchanged and leaves the kernel without
        // a library of that name.
        replace_bytes(*file, text_bytes("sceCtrl_driver"), text_bytes("sceCtrl_drivex"));
    }
    // The controller's import is the last entry; mark it weak (in both files,
    // so that the linked image still matches the module).
    const std::size_t last_entry = image_offset(module) + get32(module, module_record(module) + 0x30) - 20;
    // The entry's original bytes serve as the search pattern, so replace_bytes finds them in both
    // files and throws if either lacks them.
    const Bytes entry(module.begin() + static_cast<std::ptrdiff_t>(last_entry),
                      module.begin() + static_cast<std::ptrdiff_t>(last_entry + 20));
    Bytes weak = entry;
    // Only the halfword at byte 6 of the entry changes.
    put16(weak, 6, 0x0009);
    for (Bytes* file : {&module, &linked}) {
        replace_bytes(*file, entry, weak);
    }
    write_file(card_path("seplugins/weak.prx"), module);
    write_file(card_path("seplugins/weak.elf"), linked);

    modules().open(card_path("seplugins/weak.prx"), card_path("seplugins/weak.elf"));
    const auto& loaded = modules().emulated()->loaded();
    // The stub is looked up by the renamed library's name.
    const auto stub = std::ranges::find(loaded.stubs, std::string("sceCtrl_drivex"), &sim::prx::ImportStub::library);
    ASSERT_NE(stub, loaded.stubs.end());
    // Being weak, the import loads without being linked: it has no function, and kNotLinkedStub is
    // written at its address.
    EXPECT_FALSE(stub->function.has_value());
    EXPECT_EQ(word_at(stub->address), sim::prx::kNotLinkedStub);
}

}  // namespace
}  // namespace zelk::test
