// The exit status of every zelkshot command, made one way: 0 done, 1 the work
// failed (an unwritable folder, a module the console would not load, a
// picture not converted), 2 bad usage or unreadable input (InputError,
// input_error.h). An unscoped enum on int: it is what main returns.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelkshot {

enum ExitStatus : int { kDone = 0, kFailed = 1, kUnusable = 2 };

// A failure that ends a command with `status` after its one-line message.
struct Failure {
    ExitStatus status;
    std::string message;
};

// Runs `action`; a std::runtime_error it throws becomes one line on the error
// output ("zelkshot COMMAND: what") and kFailed (kUnusable for an
// InputError), else the result is kDone.
ExitStatus report_failure(std::string_view command, const std::function<void()>& action);

}  // namespace zelkshot
