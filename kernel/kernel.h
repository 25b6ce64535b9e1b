// The console's kernel services, as the plugin sees them.
//
// Principle of operation: every call the plugin makes to the console goes
// through the declarations below, with the platform's own names and argument
// order. The console build links them to import stubs that the firmware's
// loader binds by NID; the desktop build links them to the simulated console.
// Nothing else in the plugin touches the machine.
//
// Internal design: declarations only, C linkage, freestanding types. Pointers
// are the caller's own addresses (console addresses on the console, host
// addresses in the desktop build). A negative int result means failure.
// The kernel's string routines are declared apart, in kernel/sysclib.h, its
// result codes in kernel/errors.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/buttons.h"  // the controller's button bits
#include "kernel/errors.h"   // the kernel's result codes

using SceUID = std::int32_t;
using SceSize = std::uint32_t;

// Thread entry: receives the argument length and a pointer to the thread's
// own copy of the argument block.
using SceKernelThreadEntry = int (*)(SceSize args, void* argp);

// The controller's 16-byte sample record.
struct SceCtrlData {
    std::uint32_t timestamp;  // system time (low 32 bits, microseconds) of the sample
    std::uint32_t buttons;    // one bit per button, set while held
    std::uint8_t lx;
    std::uint8_t ly;
    std::uint8_t reserved[6];
};
static_assert(sizeof(SceCtrlData) == 16, "the sample record is 16 bytes");

namespace psp {

// sceIoOpen flags.
inline constexpr int kIoRdOnly = 0x0001;
inline constexpr int kIoWrOnly = 0x0002;
inline constexpr int kIoRdWr = 0x0003;
inline constexpr int kIoAppend = 0x0100;
inline constexpr int kIoCreat = 0x0200;
inline constexpr int kIoTrunc = 0x0400;
inline constexpr int kIoExcl = 0x0800;

// Kernel memory, and sceKernelAllocPartitionMemory's allocation types.
inline constexpr int kKernelPartition = 1;
inline constexpr int kAllocLow = 0;   // lowest free range of the partition
inline constexpr int kAllocHigh = 1;  // highest free range
inline constexpr int kAllocAt = 2;    // exactly at the given address
inline constexpr int kAllocLowAligned = 3;   // lowest, aligned (the alignment in place of the address)
inline constexpr int kAllocHighAligned = 4;  // highest, aligned
// Whether an allocation of `type` takes an alignment in place of the address.
constexpr bool alloc_takes_alignment(int type) { return type == kAllocLowAligned || type == kAllocHighAligned; }

// sceKernelGetThreadmanIdList list kinds.
inline constexpr int kIdListThread = 1;

// Frame-buffer pixel formats (red in the lowest bits).
inline constexpr int kPixel565 = 0;
inline constexpr int kPixel5551 = 1;
inline constexpr int kPixel4444 = 2;
inline constexpr int kPixel8888 = 3;

}  // namespace psp

extern "C" {

// ThreadManForKernel
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int init_priority,
                             int stack_size, std::uint32_t attributes, void* option);
int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp);
int sceKernelWaitThreadEnd(SceUID thid, std::uint32_t* timeout);
int sceKernelDelayThread(std::uint32_t microseconds);
SceUID sceKernelGetThreadId(void);
int sceKernelGetThreadmanIdList(int kind, SceUID* ids, int capacity, int* count);
int sceKernelSuspendThread(SceUID thid);
int sceKernelResumeThread(SceUID thid);
// The system clock: microseconds since power-on, low 32 bits (wraps after
// about 71 minutes). Imported by the measuring modules only, not the plugin.
std::uint32_t sceKernelGetSystemTimeLow(void);
// Deletes a dormant thread (never started, or ended) and frees its stack; a
// thread that is not dormant is refused (0x800201A4), the caller itself or 0
// with 0x80020197, an unknown id with 0x80020198.
int sceKernelDeleteThread(SceUID thid);

// SysMemForKernel
SceUID sceKernelAllocPartitionMemory(int partition, const char* name, int type, SceSize size,
                                     void* address);
void* sceKernelGetBlockHeadAddr(SceUID block);
int sceKernelFreePartitionMemory(SceUID block);
// The size of the partition's largest free range, in bytes; a partition id
// that names none: 0x800200D6. Imported by the measuring modules only.
SceSize sceKernelPartitionMaxFreeMemSize(int partition);

// IoFileMgrForKernel
SceUID sceIoOpen(const char* path, int flags, int permissions);
int sceIoRead(SceUID fd, void* buffer, SceSize size);
int sceIoWrite(SceUID fd, const void* buffer, SceSize size);
int sceIoClose(SceUID fd);
SceUID sceIoDopen(const char* path);
int sceIoDclose(SceUID fd);
int sceIoMkdir(const char* path, int permissions);
// Removes an empty folder. Imported by the measuring modules only, which
// remove the folders they made.
int sceIoRmdir(const char* path);
// Gives a file a new name; a name already taken is refused (0x80010011,
// assumed). Imported by the measuring modules only, not the plugin.
int sceIoRename(const char* from, const char* to);
int sceIoRemove(const char* path);

// sceDisplay_driver
int sceDisplayGetMode(int* mode, int* width, int* height);
int sceDisplayWaitVblankStart(void);
// The driver's internal frame-buffer query (NID 0x5B5AEFAD). `level` picks one
// of the driver's prioritised frame-buffer slots; an empty slot reports a null
// top address. `mode` is passed by value, as the display mode of the query.
int get_frame_buffer(int level, void** top, int* buffer_width, int* pixel_format, int mode);

// sceCtrl_driver
int sceCtrlPeekBufferPositive(SceCtrlData* sample, int count);

}  // extern "C"
