#include "tools/zelkshot/cli/installation.h"

#include <system_error>

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

// `relative` below the running command's installation prefix (the folder
// above <prefix>/bin) if it is there, else `built`.
fs::path installed_or_built(const fs::path& relative, const fs::path& built) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = program.parent_path().parent_path() / relative;
        if (fs::exists(installed, error)) {
            return installed;
        }
    }
    return built;
}

// A module of the build tree, and where an installation keeps it: under its
// own file name, in <prefix>/share/zelkshot.
fs::path installed_module(const fs::path& built) {
    return installed_or_built(fs::path("share") / "zelkshot" / built.filename(), built);
}

}  // namespace

fs::path default_console_module() { return installed_module(ZELKSHOT_BUILD_MODULE); }

fs::path default_calibration_module() { return installed_module(ZELKSHOT_BUILD_CALIBRATION_MODULE); }

fs::path default_desktop_plugin() {
    const fs::path built = ZELKSHOT_BUILD_PLUGIN;
    return installed_or_built(fs::path(ZELKSHOT_PRIVATE_LIBDIR) / built.filename(), built);
}

}  // namespace zelkshot
