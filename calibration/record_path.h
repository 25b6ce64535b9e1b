// Where the calibration module leaves its record: read by the module (a
// record there means it has run) and by the tools that read the record off a
// mounted card. A macro, so that the module keeps the path in an array of its
// own. Freestanding.
#pragma once

#define ZELK_CALIBRATION_RECORD_PATH "ms0:/seplugins/zelkshot-calibration.txt"
