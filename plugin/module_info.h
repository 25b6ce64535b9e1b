// The module record the firmware's loader reads: name, attribute, version and
// the addresses of the module's tables.
#pragma once

#include <cstdint>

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
static_assert(sizeof(void*) != 4 || sizeof(SceModuleInfo) == 52, "the loader reads a 52-byte record");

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
