// `zelkshot inspect FILE.prx`: describes a console module file and checks it
// against the rules the console's loader applies.
//
// Principle of operation: the file is read as the loader reads it: the
// module record through the first loadable segment's p_paddr, the import and
// export tables by walking entry lengths from start to end, the relocation
// sections by type. Every rule found broken is reported; a rule that makes
// the rest unreadable (not an ELF file, no segment, record outside the file)
// ends the inspection there. Imported NIDs are named from the console
// build's own import list, the system library's exported ones from the names
// the module manager looks for (module_start, module_stop, ...).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace zelkshot {

struct ImportedFunction {
    std::uint32_t nid = 0;
    std::string name;  // empty when the NID is not one the console build imports
    // The NID is not the hash of `name`: the console's name for it is unknown.
    bool name_is_ours = false;
};

struct ImportedLibrary {
    std::string name;
    std::uint16_t version = 0;  // minor in the low byte, major in the high byte
    std::uint16_t attribute = 0;
    std::vector<ImportedFunction> functions;
};

// A function or variable a library exports, and where it is in the image.
struct ExportedName {
    std::uint32_t nid = 0;
    std::string name;  // empty when the NID is not one of the system library's
    std::uint32_t address = 0;
};

struct ExportedLibrary {
    std::string name;  // "syslib" for the system library, which has no name
    std::uint16_t version = 0;  // minor in the low byte, major in the high byte
    std::uint16_t attribute = 0;
    std::vector<ExportedName> functions;
    std::vector<ExportedName> variables;
};

struct ModuleReport {
    std::string name;
    std::uint16_t attribute = 0;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint32_t entry = 0;
    std::uint64_t file_size = 0;
    std::uint32_t image_file_size = 0;    // bytes of the image stored in the file
    std::uint32_t image_memory_size = 0;  // bytes of the image in memory, zero-filled part included
    std::size_t relocation_count = 0;
    std::vector<ExportedLibrary> exports;
    std::vector<ImportedLibrary> imports;
    std::vector<std::string> problems;  // broken loader rules, in the order found
    // What the loader accepts but will not work as meant (code left
    // unrelocated, a record other tools cannot find), in the order found.
    std::vector<std::string> warnings;
    // How far the file could be read: its ELF header, its image segment, its
    // module record (and the tables after it), its relocation sections. Only
    // what was read is described.
    bool header_read = false;
    bool image_read = false;
    bool record_read = false;
    bool relocations_read = false;

    bool loadable() const { return problems.empty(); }
};

// Inspects a module held in memory.
ModuleReport inspect_module(std::span<const std::uint8_t> bytes);

// Prints the description, then the broken rules (or that all rules hold),
// then the warnings.
void print_report(const ModuleReport& report, std::ostream& out);

}  // namespace zelkshot
