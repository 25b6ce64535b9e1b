// A file or folder named on the command line that is missing or cannot be
// read: the command's exit status is then 2, as for bad usage, and not the 1
// of work that failed.
#pragma once

#include <stdexcept>

namespace zelkshot {

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace zelkshot
