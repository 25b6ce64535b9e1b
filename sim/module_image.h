// A plugin module file, read and parsed once: what the module host loads,
// and what `zelkshot`'s verdict and inspector judge.
//
// Principle of operation: the file's bytes are read whole, and the bytes
// alone decide which build it is: an ELF file of the console's module type
// is the console module, anything else is left to the desktop loader (a
// shared object, opened by its path for each boot so that every boot starts
// from the module's initial data). A console module is read at once as the
// firmware's loader reads it (sim/prx/prx_file.h); the image keeps that
// reading, or the loader's refusal, beside the bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "sim/prx/prx_file.h"

namespace sim {

enum class ModuleBuild { Console, Desktop };

struct ModuleImage {
    std::filesystem::path path;       // where it was read; empty for bytes made in memory
    std::vector<std::uint8_t> bytes;  // the whole file
    ModuleBuild build = ModuleBuild::Desktop;
    // A console module: the loader's reading of the file, or why the loader refuses it.
    std::optional<prx::PrxFile> prx;
    std::optional<prx::LoadRefused> refusal;
};

// The image of module file bytes (`path`: where they came from, if anywhere).
ModuleImage module_image(std::vector<std::uint8_t> bytes, std::filesystem::path path = {});
inline ModuleImage module_image(std::span<const std::uint8_t> bytes, std::filesystem::path path = {}) {
    return module_image(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(path));
}

// The loader's reading of the console module `image`; throws the loader's
// refusal (prx::LoadRefused) when it refuses the file or the file is no
// console module.
const prx::PrxFile& console_module(const ModuleImage& image);

// Reads the module file at `path`. A file that cannot be read is an image
// without bytes, a desktop build's: the desktop loader then says what is wrong.
ModuleImage read_module_image(const std::filesystem::path& path);

}  // namespace sim
