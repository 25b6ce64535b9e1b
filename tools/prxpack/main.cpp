// prxpack IN.elf OUT.prx: converts the linked console module into the
// loadable module file. Exits 1, leaving OUT.prx untouched, when the input is
// refused; the message names the section and offset at fault.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "tools/prxpack/prx_writer.h"

int main(int argc, char** argv) {
    CLI::App app{"Converts a console module linked with ld -q at address 0 into a loadable module."};
    std::string input;
    std::string output;
    app.add_option("input", input, "linked executable (ELF)")->required()->check(CLI::ExistingFile);
    app.add_option("output", output, "module file to write")->required();
    CLI11_PARSE(app, argc, argv);

    try {
        prxpack::convert_file(input, output);
    } catch (const std::exception& e) {
        std::cerr << "prxpack: " << input << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
