// zelkshot: runs the screenshot plugin in the simulated console, writes and
// reads its configuration file, and inspects the console module.
#include "tools/zelkshot/cli/commands.h"

int main(int argc, char** argv) { return zelkshot::run_command_line(argc, argv); }
