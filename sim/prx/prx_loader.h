// Placing a console module in the kernel partition, as the firmware's loader
// does: allocate, relocate, copy, read the module record, link the imports.
//
// Principle of operation: the image gets a block of the kernel partition
// (256-byte granular, so any alignment up to 256 survives; a larger segment
// alignment asks for an aligned block). The relocations are applied to the
// file's bytes before they are copied, each adding the load address of the
// segment it names: R_MIPS_32 to the word, R_MIPS_26 to the jump target,
// R_MIPS_LO16 and R_MIPS_16 to the low half without carry, and a run of
// R_MIPS_HI16 entries shares the entry that follows it as its low half.
// Then the module record is read from the loaded image, the import table
// walked entry by entry, and every stub written the way the firmware writes
// it: "j <kernel function>; nop" when the library exports the NID, and the
// "not linked" trap (syscall 0x15) otherwise. A library the kernel does not
// have fails the load, unless the import is weak. The start routine is the
// module_start export if there is one, otherwise the entry address; the stop
// routine is the module_stop export, and a module without one has none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/memory.h"
#include "sim/prx/prx_file.h"

namespace sim::prx {

// The "not linked" stub the firmware writes for a NID it does not export.
inline constexpr std::uint32_t kNotLinkedStub = 0x0000054C;

struct ImportStub {
    std::uint32_t address = 0;  // console address of the 8-byte stub
    std::string library;
    std::uint32_t nid = 0;
    std::optional<std::size_t> function;  // index in kernel_functions() when linked
};

// The start thread's settings a module may export (module_start_thread_parameter).
struct StartParameters {
    int priority = 0;
    int stack_size = 0;
    std::uint32_t attributes = 0;
};

struct LoadedModule {
    std::string name;
    std::uint16_t attribute = 0;
    std::int32_t block = 0;          // the partition block holding the image
    std::uint32_t base = 0;          // load address of virtual address 0
    std::uint32_t image_begin = 0;   // console addresses of the loaded image
    std::uint32_t image_end = 0;
    std::uint32_t gp = 0;            // the module record's $gp value
    std::uint32_t start = 0;         // start routine
    std::optional<std::uint32_t> stop;  // module_stop export
    std::optional<StartParameters> start_parameters;
    std::uint32_t stubs_begin = 0;   // range of the import stubs (for reports)
    std::uint32_t stubs_end = 0;
    std::vector<ImportStub> stubs;
};

// Loads the module file `bytes`, as parse_prx read them into `file`, into
// `memory`. `function_entry(i)` is the console address a linked stub jumps
// to for kernel_functions()[i]. Throws LoadRefused (the partition block is
// given back then).
LoadedModule load_prx(const PrxFile& file, std::span<const std::uint8_t> bytes, Memory& memory,
                      const std::function<std::uint32_t(std::size_t)>& function_entry);

}  // namespace sim::prx
