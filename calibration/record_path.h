// Where the calibration module leaves its record: read by the module (a
// record there means it has run) and by the tools that read the record off a
// mounted card. Freestanding.
#pragma once

namespace calibration {

inline constexpr char kRecordPath[] = "ms0:/seplugins/zelkshot-calibration.txt";
// The record's path below the card's root, "seplugins/...".
inline constexpr const char* kRecordPathOnCard = kRecordPath + 5;  // after "ms0:/"

}  // namespace calibration
