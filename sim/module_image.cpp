/*
 * Wraps a module file's bytes and path in a ModuleImage and decides its build from the bytes
 * alone. A console module is parsed once here, and the image keeps the parsed file or the loader's
 * refusal. console_module later rethrows that refusal or returns the stored reading.
 */
#include "sim/module_image.h"

#include <fstream>
#include <iterator>

namespace sim {

ModuleImage module_image(std::vector<std::uint8_t> bytes, std::filesystem::path path) {
    ModuleImage image;
    image.path = std::move(path);
    image.bytes = std::move(bytes);
    // Only a console build is parsed here; a desktop image keeps just its path and bytes.
    if (!prx::is_console_module(image.bytes)) {
        return image;
    }
    image.build = ModuleBuild::Console;
    try {
        image.prx = prx::parse_prx(image.bytes);
    } catch (const prx::LoadRefused& refused) {
        image.refusal = refused;
    }
    return image;
}

const prx::PrxFile& console_module(const ModuleImage& image) {
    if (image.refusal) {
        throw *image.refusal;
    }
    if (!image.prx) {
        prx::parse_prx(image.bytes);  // no console module: says why
        throw prx::LoadRefused(prx::kUnsupportedPrxType, "not a console module");
    }
    return *image.prx;
}

ModuleImage read_module_image(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    // A file that fails to open leaves the bytes empty, and the image is built from no bytes.
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return module_image(std::move(bytes), path);
}

}  // namespace sim
