// Result codes of the console's kernel, as the simulated services return
// them: the kernel's own list (kernel/errors.h) under the simulator's name.
#pragma once

#include "kernel/errors.h"

namespace sim {
namespace err = psp::err;
}  // namespace sim
