// Converts the linked console module (an executable linked at address 0 with
// `ld -q`, so that it still carries its relocations) into the loadable module
// file the console's loader takes.
//
// Principle of operation: the output is one loadable segment holding the
// image (every allocated section at its link address, from file offset 0x60),
// the allocated sections' headers, one loader relocation section per
// relocated section, and the section name table. The loader adds the load
// base to each kept relocation and finds the module record through p_paddr
// and the section name ".rodata.sceModuleInfo".
//
// The conversion is all-or-nothing: any input that cannot be turned into a
// module that loads and behaves exactly as linked is refused with a
// FormatError naming the section and offset. Relocation policy:
//   - kept:    R_MIPS_16, R_MIPS_32, R_MIPS_26, R_MIPS_HI16, R_MIPS_LO16
//              against symbols defined in the image;
//   - dropped: R_MIPS_NONE; R_MIPS_PC16 (relative inside the image, so
//              right at any base); any entry against an undefined or an
//              absolute symbol (the linked value must not move);
//   - refused: every other type, R_MIPS_GPREL16 included (the loader fails
//              on it, and the module is built without small data so none
//              should appear); an R_MIPS_HI16, or a run of them, not followed
//              at once by an R_MIPS_LO16 of the same symbol (the loader
//              takes the next entry as the low half without looking).
#pragma once

#include <filesystem>

#include "common/byte_io.h"
#include "common/elf_io.h"

namespace prxpack {

// The converter reads and writes ELF structures with the common reader's names.
using namespace elf;

// Returns the module file for a linked ELF. Throws FormatError.
Bytes convert_to_prx(ByteView elf);

// Converts the file `input` into `output`. The output is written beside it
// and renamed at the end (common/file_replace.h), so `output` is either the
// complete module or untouched. Throws FormatError (refused input) or
// std::runtime_error (I/O).
void convert_file(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace prxpack
