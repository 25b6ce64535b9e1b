// The names of a console module's functions and data, from the linked ELF
// file the console build makes before converting it into the module.
//
// Principle of operation: a module file carries no symbol table (it exports
// only its start and stop routines), yet the desktop tests reach into the
// module's data and functions by name. The build keeps the linked image
// (zelkshot.elf beside zelkshot.prx), whose symbol table gives every address
// relative to the image; nothing installed needs it. The symbols are taken
// only if that file is the module's own: same entry address and the same
// bytes in every loaded section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "sim/prx/prx_file.h"

namespace sim::prx {

// Symbol name -> address relative to the module's image (virtual address 0).
using SymbolMap = std::map<std::string, std::uint32_t, std::less<>>;

// The linked ELF beside a module file: FILE.prx -> FILE.elf.
std::filesystem::path linked_image_beside(const std::filesystem::path& module_file);

// Reads the defined symbols of the linked image at `path` and checks it
// against the module file `module_bytes`, which parse_prx read into `module`.
// Throws std::runtime_error when the file cannot be read or does not belong
// to the module.
SymbolMap read_module_symbols(const std::filesystem::path& path, const PrxFile& module,
                              std::span<const std::uint8_t> module_bytes);

}  // namespace sim::prx
