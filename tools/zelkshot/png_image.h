// Reading a PNG file into the picture the simulated console can show.
#pragma once

#include <filesystem>

#include "sim/game.h"

namespace zelkshot {

// The picture in `path` as 8-bit red, green, blue; any PNG colour type and
// depth is converted, transparency composed over black. Throws
// std::runtime_error with libpng's reason when the file cannot be read.
sim::RgbImage read_png(const std::filesystem::path& path);

}  // namespace zelkshot
