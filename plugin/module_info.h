// The module record the firmware's loader reads: name, attribute, version and
// the addresses of the module's tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/module_record.h"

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
