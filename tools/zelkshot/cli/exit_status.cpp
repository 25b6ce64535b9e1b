/*
 * Turns what a command's work throws into one error line and an exit status.
 */
#include "tools/zelkshot/cli/exit_status.h"

#include <iostream>
#include <stdexcept>

#include "tools/zelkshot/cli/input_error.h"

namespace zelkshot {

ExitStatus report_failure(std::string_view command, const std::function<void()>& action) {
    try {
        action();
        return kDone;
    } catch (const InputError& unusable) {
        std::cerr << "zelkshot " << command << ": " << unusable.what() << "\n";
        return kUnusable;
    } catch (const std::runtime_error& failure) {
        std::cerr << "zelkshot " << command << ": " << failure.what() << "\n";
        return kFailed;
    }
}

}  // namespace zelkshot
