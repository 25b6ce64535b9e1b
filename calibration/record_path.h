// Where the calibration module leaves its record, and what its scratch folder
// holds: read by the module (a record there means it has run) and by the
// tools that read the record off a mounted card. Macros, so that the module
// keeps each path and text in an array of its own. Freestanding.
#pragma once

// The name in the calibration module's record, by which the tools know it.
#define ZELK_CALIBRATION_MODULE_NAME "ZelkCalibration"

#define ZELK_CALIBRATION_RECORD_PATH "ms0:/seplugins/zelkshot-calibration.txt"

// The scratch folder: the run makes it fresh and removes it at its end.
#define ZELK_CALIBRATION_SCRATCH "ms0:/ZELKCAL"
// Its marker, written first and removed last: a folder is the module's only
// with this file, of exactly this text, in it. Earlier modules wrote the
// second text, and no RUNNING.TXT.
#define ZELK_CALIBRATION_MARKER ZELK_CALIBRATION_SCRATCH "/ZELKCAL.RUN"
#define ZELK_CALIBRATION_MARKER_TEXT \
    "zelkshot calibration module: scratch folder of a run; RUNNING.TXT beside this file while the run goes on\n"
#define ZELK_CALIBRATION_EARLIER_MARKER_TEXT "zelkshot calibration module: scratch folder of a run\n"
// Beside the marker while a run goes on (or was cut short). A marker without
// it is a finished run whose record could not be put in seplugins/: later
// runs do nothing while it stays.
#define ZELK_CALIBRATION_RUNNING ZELK_CALIBRATION_SCRATCH "/RUNNING.TXT"
#define ZELK_CALIBRATION_RUNNING_TEXT "the zelkshot calibration module runs, or its run was cut short\n"
// The record is written here first, then renamed into its place; a finished
// run that could not put it in place leaves it here.
#define ZELK_CALIBRATION_RECORD_ASIDE ZELK_CALIBRATION_SCRATCH "/RECORD.TXT"
