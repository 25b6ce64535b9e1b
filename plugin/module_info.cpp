// The plugin's module record. Its system library exports the start and stop
// routines, so the console's module manager starts the plugin through
// module_start and asks it to end through module_stop; the small-data base
// and the bounds of the import table come from the link.
#include "contract/plugin_facts.h"
#include "kernel/module_record.h"
#include "plugin/plugin.h"

ZELK_MODULE_RECORD_EXPORTING(ZELK_PLUGIN_MODULE_NAME, 1, 1, plugin_start, plugin_stop)
