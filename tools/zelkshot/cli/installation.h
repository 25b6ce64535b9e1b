// Where the running command finds the files installed with it: the modules
// under <prefix>/share/zelkshot, the desktop plugin under the private
// library folder, each else the build tree's.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelkshot {

// The console module (<prefix>/share/zelkshot/zelkshot.prx, beside
// <prefix>/bin/zelkshot), else the build tree's.
std::filesystem::path default_console_module();

// The calibration module (<prefix>/share/zelkshot/zelkcal.prx), else the build tree's.
std::filesystem::path default_calibration_module();

// The desktop build of the plugin (<prefix>/<private library folder>/zelkshot_plugin.so),
// else the build tree's.
std::filesystem::path default_desktop_plugin();

}  // namespace zelkshot
