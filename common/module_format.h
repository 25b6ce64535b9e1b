// The loadable module format: the values and layouts the console's loader
// expects, shared by the converter, the simulated console's loader and the
// module inspector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/module_record.h"

namespace format {

// ELF type of a relocatable console module.
inline constexpr std::uint16_t kPrxType = 0xFFA0;
// Section type of the loader's relocation sections (Elf32_Rel entries whose
// r_info holds the relocation type and segment indices, no symbol); also the
// type of a relocation segment, which the loader prefers to the sections.
inline constexpr std::uint32_t kPrxRelocationType = 0x700000A0;
// Segment type of relocations in the compressed form of the firmware's own modules.
inline constexpr std::uint32_t kPrxCompressedRelocationType = 0x700000A1;
// The image is placed right after the ELF and program headers, 16-aligned.
inline constexpr std::uint32_t kImageFileOffset = 0x60;
// Set in p_paddr of a kernel module, next to the module record's file offset.
inline constexpr std::uint32_t kKernelPaddrBit = 0x80000000;
// The loader takes the module record's file offset from p_paddr under this mask.
inline constexpr std::uint32_t kPaddrOffsetMask = 0x1FFFFFFF;
// Offsets and sizes the loader accepts stay below 32 MiB.
inline constexpr std::uint32_t kLoaderSizeLimit = 32U << 20;
// Load bases are multiples of 256 bytes, so no section may need more.
inline constexpr std::uint32_t kMaxSectionAlignment = 0x100;
// The loader accepts at most this many loadable segments.
inline constexpr std::uint32_t kMaxLoadSegments = 3;
// The console has 64 MiB of memory at most, and its loader takes segment and
// section offsets and sizes below 32 MiB: no module file is larger, and the
// tools read none that is.
inline constexpr std::uint64_t kMaxModuleFileBytes = 64ULL << 20;

inline constexpr std::string_view kModuleInfoSection = ZELK_CONSOLE_MODULE_INFO_SECTION;

// The 52-byte module record (kernel/module_record.h).
namespace module_record = psp::module_record;

// One entry of the export (.lib.ent) or import (.lib.stub) table.
namespace library_entry {
inline constexpr std::uint32_t kName = 0x00;           // pointer
inline constexpr std::uint32_t kVersion = 0x04;        // u16: minor byte, major byte
inline constexpr std::uint32_t kAttribute = 0x06;      // u16
inline constexpr std::uint32_t kLengthWords = 0x08;    // u8: entry length in 32-bit words
inline constexpr std::uint32_t kVariableCount = 0x09;  // u8
inline constexpr std::uint32_t kFunctionCount = 0x0A;  // u16
inline constexpr std::uint32_t kTable = 0x0C;          // exports: NIDs then addresses; imports: NIDs
inline constexpr std::uint32_t kStubs = 0x10;          // imports: one 8-byte stub per function
inline constexpr std::uint32_t kMinImportWords = 5;
inline constexpr std::uint32_t kMinExportWords = 4;
inline constexpr std::uint32_t kStubSize = 8;
// Attribute bit of an import the loader may leave unlinked when the library is missing.
inline constexpr std::uint16_t kWeakImport = 0x0008;
}  // namespace library_entry

// The names the module manager and the loaders look for in the system
// library, by NID (kernel/module_record.h).
struct SyslibName {
    std::uint32_t nid;
    std::string_view name;
    bool routine;  // a function the module manager calls
};
inline constexpr SyslibName kSyslibNames[] = {
    {psp::syslib::kModuleStart, "module_start", true},
    {psp::syslib::kModuleStop, "module_stop", true},
    {psp::syslib::kModuleBootstart, "module_bootstart", true},
    {psp::syslib::kModuleRebootBefore, "module_reboot_before", true},
    {psp::syslib::kModuleRebootPhase, "module_reboot_phase", true},
    {psp::syslib::kModuleInfo, "module_info", false},
    {psp::syslib::kModuleStartThreadParameter, "module_start_thread_parameter", false},
    {psp::syslib::kModuleStopThreadParameter, "module_stop_thread_parameter", false},
    {psp::syslib::kModuleSdkVersion, "module_sdk_version", false},
};

// MIPS relocation types, as the loader sees them.
inline constexpr std::uint32_t kRelNone = 0;
inline constexpr std::uint32_t kRel16 = 1;
inline constexpr std::uint32_t kRel32 = 2;
inline constexpr std::uint32_t kRelRel32 = 3;
inline constexpr std::uint32_t kRel26 = 4;
inline constexpr std::uint32_t kRelHi16 = 5;
inline constexpr std::uint32_t kRelLo16 = 6;
inline constexpr std::uint32_t kRelGpRel16 = 7;
inline constexpr std::uint32_t kRelLiteral = 8;
inline constexpr std::uint32_t kRelPc16 = 10;

// Types the loader applies by adding the load base.
constexpr bool is_loadable_relocation(std::uint32_t type) {
    return type == kRel16 || type == kRel32 || type == kRel26 || type == kRelHi16 ||
           type == kRelLo16;
}

// "R_MIPS_HI16 (5)" and the like, for messages.
std::string relocation_type_name(std::uint32_t type);

}  // namespace format
