// A console module file as the firmware's loader reads it.
//
// Principle of operation: the loader trusts nothing in the file. It checks the
// ELF identity and the module type, takes the module record's file offset from
// the first loadable segment's physical address, collects the loadable
// segments and the relocation entries (from a relocation segment if there is
// one, otherwise from the relocation sections) and checks each entry against
// the segments. Whatever the firmware would refuse is refused here with the
// firmware's result code and a sentence saying what is wrong.
//
// Internal design: the ELF structures are read field by field with the
// common reader (common/elf_io.h), each after a bounds check of the loader's
// own; the parsed file describes the bytes without keeping them, and placing
// it in memory is the loader's business (prx_loader.h).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/errors.h"
#include "sim/trace.h"
#include "common/byte_io.h"
#include "common/module_format.h"

namespace sim::prx {

// Results of the module manager.
inline constexpr int kUnsupportedPrxType = err::code(0x80020148);
inline constexpr int kLibraryNotFound = err::code(0x8002013C);

// MIPS relocation types the loader knows.
using format::kRel16;
using format::kRel26;
using format::kRel32;
using format::kRelHi16;
using format::kRelLiteral;
using format::kRelLo16;
using format::kRelNone;

// The loader's refusal: the firmware's result and what was wrong.
class LoadRefused : public std::runtime_error {
public:
    LoadRefused(int result, const std::string& why) : std::runtime_error(why), result_(result) {}
    int result() const { return result_; }

private:
    int result_;
};

struct Segment {
    std::uint32_t vaddr = 0;
    std::uint32_t file_offset = 0;
    std::uint32_t file_size = 0;
    std::uint32_t memory_size = 0;
    std::uint32_t align = 0;
};

struct Relocation {
    std::uint32_t offset = 0;         // relative to segment `offset_segment`
    std::uint8_t type = 0;            // MIPS relocation type
    std::uint8_t offset_segment = 0;  // index among the loadable segments
    std::uint16_t base_segment = 0;   // the segment whose load address is added
};

// What the loader reads of a module file; the bytes stay with the file's
// image (sim/module_image.h).
struct PrxFile {
    std::uint32_t entry = 0;  // start routine, relative to the image
    std::vector<Segment> segments;
    std::uint32_t module_info_offset = 0;  // file offset of the module record
    std::uint16_t attribute = 0;           // the record's attribute word
    std::vector<Relocation> relocations;   // in file order (HI16 runs pair with the next entry)
};

// Whether `bytes` are an ELF file of the console module type (what picks the
// console loader over the desktop one; nothing else is checked).
bool is_console_module(std::span<const std::uint8_t> bytes);

// Checks the file as the firmware's loader does. Throws LoadRefused.
PrxFile parse_prx(std::span<const std::uint8_t> bytes);

// Little-endian fields of a byte buffer; throw std::out_of_range past the end.
using format::load_u16;
using format::load_u32;

}  // namespace sim::prx
