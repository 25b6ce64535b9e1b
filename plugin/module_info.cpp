// The record lives in its own section, where the console build's linker
// script keeps it and the loader looks for it. Its five addresses come from
// the link: the small-data base and the bounds of the (empty) export table
// and of the import table.
#include "plugin/module_info.h"

// The console's loader and linker script know the record by this section.
// The desktop build names another (plugin/CMakeLists.txt): in a shared object
// the record's addresses are relocated at load, so the compiler makes the
// section writable, which a .rodata name contradicts.
#ifndef ZELK_MODULE_INFO_SECTION
#define ZELK_MODULE_INFO_SECTION ".rodata.sceModuleInfo"
#endif

extern "C" {
__attribute__((section(ZELK_MODULE_INFO_SECTION), aligned(16), used))
const SceModuleInfo module_info = {
    psp::module_record::kKernel,  // kernel-mode module
    1,
    1,
    "ZelkSCRSHT",
    _gp,
    __lib_ent_top,
    __lib_ent_bottom,
    __lib_stub_top,
    __lib_stub_bottom,
};
}
