// The one verdict on a console module file, given alike by `zelkshot inspect`,
// by `zelkshot install` before it touches a card and by `zelkshot sim` before
// it boots a module.
//
// Principle of operation: the inspector reads the file rule by rule and names
// every broken one; then the simulated console's loader places the module in
// a scratch kernel partition and links it, as the console would. A refusal of
// the loader that the inspector did not foresee is added to the report, so the
// verdict never says "loads" of a module the console refuses. A module that
// loads but imports a NID the kernel does not export is refused too: the
// console links it to a stub that stops the plugin when it is called.
#pragma once

#include <cstdint>
#include <span>

#include "tools/zelkshot/inspect.h"

namespace zelkshot {

ModuleReport judge_module(std::span<const std::uint8_t> bytes);

}  // namespace zelkshot
