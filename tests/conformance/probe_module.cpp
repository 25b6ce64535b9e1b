// The probe module's record and start routine: the rows themselves are
// called by the test, one at a time, through the module's symbols.
#include "kernel/kernel.h"
#include "kernel/module_record.h"

ZELK_MODULE_RECORD("ZelkConformance", 0, 1)

extern "C" {
int conformance_start(SceSize, void*) { return 0; }
}
