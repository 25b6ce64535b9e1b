// The plugin's module record. Its five addresses come from the link: the
// small-data base and the bounds of the (empty) export table and of the
// import table.
#include "kernel/module_record.h"

ZELK_MODULE_RECORD("ZelkSCRSHT", 1, 1)
