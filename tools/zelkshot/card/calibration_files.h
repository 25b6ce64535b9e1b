// The calibration module's files on a card, which `calibrate install`, `calibrate`,
// `uninstall` and `sim` all name: the module and the record it writes.
#pragma once

#include <string_view>

#include "calibration/record_path.h"

namespace zelkshot {

inline constexpr std::string_view kCalibrationModuleName = "zelkcal.prx";
// The record the module writes: its path below the card's root, and its file name.
inline constexpr std::string_view kCalibrationRecordPath = ZELK_CALIBRATION_RECORD_PATH;
inline constexpr std::string_view kCalibrationRecordOnCard = kCalibrationRecordPath.substr(kCalibrationRecordPath.find('/') + 1);
inline constexpr std::string_view kCalibrationRecordFile =
    kCalibrationRecordOnCard.substr(kCalibrationRecordOnCard.rfind('/') + 1);

}  // namespace zelkshot
