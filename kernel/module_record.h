// The module record the console's loader reads: the offsets of its fields
// in the file and in memory, for the converter, the simulated loader and the
// inspector that read it, and the record itself, which every console module
// (the plugin, the calibration module, the conformance probe) defines once
// with ZELK_MODULE_RECORD. Freestanding.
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

extern "C" {
extern const SceModuleInfo module_info;

// Set by the console build's linker script: the small-data base and the
// bounds of the export and import tables, which the record points at.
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

// Defines the module's record, in its section: a kernel-mode module called
// `module_name`, version major.minor, whose five addresses come from the link.
#define ZELK_MODULE_RECORD(module_name, major, minor)                                         \
    extern "C" {                                                                              \
    __attribute__((section(ZELK_MODULE_INFO_SECTION), aligned(16), used))                     \
    const SceModuleInfo module_info = {psp::module_record::kKernel, minor, major, module_name, \
                                       _gp, __lib_ent_top, __lib_ent_bottom, __lib_stub_top,   \
                                       __lib_stub_bottom};                                     \
    }
