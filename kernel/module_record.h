// The module record the console's loader reads: the offsets of its fields
// in the file and in memory, for the converter, the simulated loader and the
// inspector that read it, and the record itself, which every console module
// (the plugin, the calibration module, the conformance probe) defines once
// with ZELK_MODULE_RECORD, or with ZELK_MODULE_RECORD_EXPORTING when its
// system library exports its start and stop routines. Freestanding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psp::module_record {

inline constexpr std::uint32_t kAttribute = 0x00;     // u16
inline constexpr std::uint32_t kVersionMinor = 0x02;  // u8
inline constexpr std::uint32_t kVersionMajor = 0x03;  // u8
inline constexpr std::uint32_t kName = 0x04;          // 28 bytes, NUL-terminated
inline constexpr std::uint32_t kNameSize = 28;
inline constexpr std::uint32_t kGp = 0x20;
inline constexpr std::uint32_t kExportsStart = 0x24;
inline constexpr std::uint32_t kExportsEnd = 0x28;
inline constexpr std::uint32_t kImportsStart = 0x2C;
inline constexpr std::uint32_t kImportsEnd = 0x30;
inline constexpr std::uint32_t kSize = 0x34;
// Attribute bits: the privilege level field and the kernel-mode value.
inline constexpr std::uint16_t kPrivilegeMask = 0x1E00;
inline constexpr std::uint16_t kKernel = 0x1000;

}  // namespace psp::module_record

// The system library ("syslib"): the export entry without a name, in whose
// table the module manager looks for a module's start and stop routines by
// NID (the first four bytes of the SHA-1 of the name). A module that exports
// no module_start starts at its entry address; one that exports no
// module_stop is stopped without a call into it.
namespace psp::syslib {

inline constexpr std::uint16_t kAttribute = 0x8000;
inline constexpr std::uint32_t kModuleStart = 0xD632ACDB;
inline constexpr std::uint32_t kModuleStop = 0xCEE8593C;
// Routines the module manager calls on other occasions, and the variables it reads.
inline constexpr std::uint32_t kModuleBootstart = 0xD3744BE0;
inline constexpr std::uint32_t kModuleRebootBefore = 0x2F064FA6;
inline constexpr std::uint32_t kModuleRebootPhase = 0xADF12745;
inline constexpr std::uint32_t kModuleInfo = 0xF01D73A7;
inline constexpr std::uint32_t kModuleStartThreadParameter = 0x0F7C276C;
inline constexpr std::uint32_t kModuleStopThreadParameter = 0xCF0CC697;
inline constexpr std::uint32_t kModuleSdkVersion = 0x11B97506;

}  // namespace psp::syslib

// The record: name, attribute, version and the addresses of the module's tables.
struct SceModuleInfo {
    std::uint16_t attribute;
    std::uint8_t version_minor;
    std::uint8_t version_major;
    char name[28];  // zero-filled behind the name; the last byte stays zero
    const void* gp;
    const void* exports_start;
    const void* exports_end;
    const void* imports_start;
    const void* imports_end;
};
static_assert(sizeof(void*) != 4 || sizeof(SceModuleInfo) == psp::module_record::kSize,
              "the loader reads a 52-byte record");
static_assert(offsetof(SceModuleInfo, name) == psp::module_record::kName &&
                  sizeof(SceModuleInfo::name) == psp::module_record::kNameSize,
              "the name where the loader reads it");
static_assert(sizeof(void*) != 4 || (offsetof(SceModuleInfo, gp) == psp::module_record::kGp &&
                                     offsetof(SceModuleInfo, imports_end) == psp::module_record::kImportsEnd),
              "the table addresses where the loader reads them");

// An entry of the export table. The loader steps from one entry to the next
// by its length in words.
struct SceLibraryEntry {
    const char* name;  // null for the system library
    std::uint8_t version_minor;
    std::uint8_t version_major;
    std::uint16_t attribute;
    std::uint8_t length_words;
    std::uint8_t variable_count;
    std::uint16_t function_count;
    const void* table;  // the NIDs, functions first, then the addresses in the same order
};
static_assert(sizeof(void*) != 4 || (sizeof(SceLibraryEntry) == 16 && offsetof(SceLibraryEntry, length_words) == 8 &&
                                     offsetof(SceLibraryEntry, table) == 12),
              "the loader reads a 4-word entry, its length at byte 8 and its table at byte 12");

// The system library's table of a module that exports its start and stop
// routines. On the desktop the addresses follow the NIDs at pointer
// alignment, which two NIDs keep without a gap.
struct SceSyslibStartStop {
    std::uint32_t nids[2];
    int (*start)(std::uint32_t args, void* argp);
    int (*stop)();
};
static_assert(offsetof(SceSyslibStartStop, start) == sizeof(SceSyslibStartStop::nids),
              "the addresses right behind the NIDs");

extern "C" {
extern const SceModuleInfo module_info;

// Set by the console build's linker script: the small-data base and the
// bounds of the export and import tables, which the record points at (the
// export entries of ZELK_MODULE_RECORD_EXPORTING are its own data instead).
extern const char _gp[];
extern const char __lib_ent_top[];
extern const char __lib_ent_bottom[];
extern const char __lib_stub_top[];
extern const char __lib_stub_bottom[];
}

// The console's loader and linker script know the record by this section.
// The desktop build of the plugin names another (plugin/CMakeLists.txt): in a
// shared object the record's addresses are relocated at load, so the compiler
// makes the section writable, which a .rodata name contradicts.
#define ZELK_CONSOLE_MODULE_INFO_SECTION ".rodata.sceModuleInfo"
#ifndef ZELK_MODULE_INFO_SECTION
#define ZELK_MODULE_INFO_SECTION ZELK_CONSOLE_MODULE_INFO_SECTION
#endif

// The record, in its section: a kernel-mode module called `module_name`,
// version major.minor, its export table [exports_begin, exports_end).
#define ZELK_MODULE_RECORD_WITH_EXPORTS(module_name, major, minor, exports_begin, exports_end)  \
    extern "C" {                                                                              \
    __attribute__((section(ZELK_MODULE_INFO_SECTION), aligned(16), used))                     \
    const SceModuleInfo module_info = {psp::module_record::kKernel, minor, major, module_name, \
                                       _gp, exports_begin, exports_end, __lib_stub_top,        \
                                       __lib_stub_bottom};                                     \
    }

// Defines the record of a module that exports nothing: its five addresses
// come from the link.
#define ZELK_MODULE_RECORD(module_name, major, minor) \
    ZELK_MODULE_RECORD_WITH_EXPORTS(module_name, major, minor, __lib_ent_top, __lib_ent_bottom)

// Defines the record of a module whose system library exports its start and
// stop routines as module_start and module_stop, and that one export entry
// and its table, which the record points at. The desktop build finds the
// routines through the same entry, so the record is their one definition.
#define ZELK_MODULE_RECORD_EXPORTING(module_name, major, minor, start_routine, stop_routine)               \
    namespace {                                                                                           \
    const SceSyslibStartStop zelk_syslib_table = {                                                        \
        {psp::syslib::kModuleStart, psp::syslib::kModuleStop}, start_routine, stop_routine};              \
    const SceLibraryEntry zelk_exports[] = {{nullptr, 0, 0, psp::syslib::kAttribute,                      \
                                             sizeof(SceLibraryEntry) / sizeof(std::uint32_t), 0, 2,       \
                                             &zelk_syslib_table}};                                        \
    }                                                                                                     \
    ZELK_MODULE_RECORD_WITH_EXPORTS(module_name, major, minor, zelk_exports, zelk_exports + 1)
