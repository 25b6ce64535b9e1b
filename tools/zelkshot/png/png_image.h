// Reading a PNG file into the picture the simulated console can show.
#pragma once

#include <filesystem>

#include "harness/game.h"

namespace zelkshot {

// The picture in `path` as 8-bit red, green, blue, with the file's values as
// they stand: any alpha channel (or transparent colour) is dropped, not
// blended, no gamma is applied, palettes and grey are expanded and 16-bit
// samples scaled to 8 bits. Throws InputError (cli/input_error.h) with the
// reason when the file cannot be read or is no PNG picture.
harness::RgbImage read_png(const std::filesystem::path& path);

}  // namespace zelkshot
