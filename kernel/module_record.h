// The module record the console's loader reads: the offsets of its fields
// in the file and in memory, for the plugin's own record (plugin/module_info.h)
// and for the converter, the simulated loader and the inspector that read it.
// Freestanding.
#pragma once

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
