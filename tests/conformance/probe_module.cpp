// The probe module's record and start routine: the rows themselves are
// called by the test, one at a time, through the module's symbols.
#include "kernel/kernel.h"
#include "plugin/module_info.h"

extern "C" {
__attribute__((section(".rodata.sceModuleInfo"), aligned(16), used))
const SceModuleInfo module_info = {
    0x1000,  // kernel-mode module, as the plugin
    1,
    0,
    "ZelkConformance",
    _gp,
    __lib_ent_top,
    __lib_ent_bottom,
    __lib_stub_top,
    __lib_stub_bottom,
};

int conformance_start(SceSize, void*) { return 0; }
}
