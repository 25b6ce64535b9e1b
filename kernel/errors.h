// The console kernel's result codes, for the plugin, the simulated services
// that return them and the tests that expect them. Freestanding.
//
// A failing call returns one of these as a negative int; the names follow the
// kernel's own error names.
#pragma once

#include <cstdint>

namespace psp::err {

inline constexpr int code(std::uint32_t value) { return static_cast<int>(value); }

inline constexpr int kError = code(0x80020001);
inline constexpr int kIllegalThid = code(0x80020197);
inline constexpr int kUnknownThid = code(0x80020198);
// Also sceKernelWaitThreadEnd's result for a thread that was never started.
inline constexpr int kDormant = code(0x800201A2);
inline constexpr int kSuspend = code(0x800201A3);
inline constexpr int kNotDormant = code(0x800201A4);
inline constexpr int kNotSuspend = code(0x800201A5);
// sceKernelWaitThreadEnd's result when its time-out ran out.
inline constexpr int kWaitTimeout = code(0x800201A8);
inline constexpr int kIllegalType = code(0x800201BB);
inline constexpr int kNoMemory = code(0x80020190);
inline constexpr int kIllegalPriority = code(0x80020193);
inline constexpr int kIllegalStackSize = code(0x80020194);
inline constexpr int kUnknownUid = code(0x800200CB);
inline constexpr int kIllegalAddr = code(0x800200D3);
inline constexpr int kIllegalPartition = code(0x800200D6);
inline constexpr int kIllegalMemblockType = code(0x800200D8);
inline constexpr int kMemblockAllocFailed = code(0x800200D9);
inline constexpr int kIllegalAlignmentSize = code(0x800200E4);
inline constexpr int kFileNotFound = code(0x80010002);
inline constexpr int kIo = code(0x80010005);
inline constexpr int kFileExists = code(0x80010011);
inline constexpr int kNoDevice = code(0x80010013);
inline constexpr int kInvalidArgument = code(0x80010016);
inline constexpr int kNoSpace = code(0x8001001C);
// sceIoRmdir of a folder that holds something (FAT's ENOTEMPTY, 90 in the
// console's errno numbering).
inline constexpr int kNotEmpty = code(0x8001005A);
inline constexpr int kTooManyFiles = code(0x80020320);
inline constexpr int kUnknownDevice = code(0x80020321);
inline constexpr int kBadFd = code(0x80020323);
inline constexpr int kNoCurrentDirectory = code(0x8002032C);
inline constexpr int kNameTooLong = code(0x8002032D);
inline constexpr int kInvalidSize = code(0x80000104);
inline constexpr int kInvalidMode = code(0x80000107);

}  // namespace psp::err
