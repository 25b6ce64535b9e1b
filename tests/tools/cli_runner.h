// Runs the zelkshot command's subcommands in the test's process, as main does,
// and collects what they print.
#pragma once

#include <string>
#include <vector>

namespace zelk::test {

struct CliResult {
    int status = 0;
    std::string out;
    std::string err;
};

// `args` without the program name, e.g. {"config", "show", "--ms0", dir}.
CliResult run_zelkshot(const std::vector<std::string>& args);

}  // namespace zelk::test
