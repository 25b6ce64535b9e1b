/*
 * Judges a console module file and turns the verdict into command output. judge_module first takes
 * the inspector's rule-by-rule report; only when that report has no problems does loader_refusal
 * run the simulated loader on the same image and append its refusal. run_inspect reads the file
 * with a size bound, judges it, prints the report and maps the result to an exit status.
 * module_kind and wrong_module sort a report by the name in its module record.
 */
#include "tools/zelkshot/inspect/module_verdict.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "common/hex.h"
#include "common/module_format.h"
#include "sim/memory.h"
#include "sim/prx/kernel_exports.h"
#include "sim/prx/prx_loader.h"
#include "sim/uid.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/byte_count.h"

namespace zelkshot {

namespace {

// Why the simulated console's loader will not run the module, or nothing.
std::optional<std::string> loader_refusal(const sim::ModuleImage& image) {
    // The allocator and memory are local, so each trial load starts on an empty kernel partition
    // rather than one an earlier judgement filled.
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    try {
        // Where a linked stub jumps does not matter here, only whether it links.
        const sim::prx::LoadedModule loaded = sim::prx::load_prx(
            sim::console_module(image), image.bytes, memory, [&memory](std::size_t) { return memory.settings().kernel_partition_base; });
        // A stub with no function is an import left unlinked; it refuses the module only when
        // kernel_library_version is true for its library, so unresolved imports of other libraries
        // pass.
        for (const sim::prx::ImportStub& stub : loaded.stubs) {
            if (!stub.function && sim::prx::kernel_library_version(stub.library)) {
                return "NID " + common::hex(stub.nid) + " of " + stub.library + " is not exported by the kernel";
            }
        }
        return std::nullopt;
    } catch (const sim::prx::LoadRefused& refused) {
        return refused.what();
    }
}

}  // namespace

ModuleReport judge_module(const sim::ModuleImage& image) {
    ModuleReport report = inspect_module(image.bytes);
    // A module with problems already is not loaded, so the loader never works on a file the
    // inspector found broken.
    if (report.loadable()) {
        if (const auto refusal = loader_refusal(image)) {
            report.problems.push_back("the console's loader refuses it: " + *refusal);
        }
    }
    return report;
}

ModuleReport judge_module(std::span<const std::uint8_t> bytes) { return judge_module(sim::module_image(bytes)); }

ModuleKind module_kind(const ModuleReport& report) {
    if (report.name == kPluginModuleRecordName) {
        return ModuleKind::Plugin;
    }
    return report.name == kCalibrationModuleRecordName ? ModuleKind::Calibration : ModuleKind::Other;
}

std::optional<std::string> wrong_module(const ModuleReport& report, const std::string& file, ModuleKind wanted) {
    const ModuleKind kind = module_kind(report);
    // A module that is neither of ours gets no objection; e.g. wanted Plugin with a record naming
    // the calibration module yields a message pointing to `zelkshot calibrate install`.
    if (kind == wanted || kind == ModuleKind::Other) {
        return std::nullopt;
    }
    const auto what = [](ModuleKind of) {
        return of == ModuleKind::Plugin ? "the screenshot plugin (zelkshot.prx)" : "the calibration module (zelkcal.prx)";
    };
    // The command that puts this module where it runs.
    const char* instead = kind == ModuleKind::Calibration ? "zelkshot calibrate install --ms0 DIR" : "zelkshot install --ms0 DIR";
    return file + " is " + what(kind) + " (its record names it " + report.name + "), not " + what(wanted) +
           "; it goes on the card with " + instead;
}

ExitStatus run_inspect(const std::string& path, std::ostream& out, std::ostream& err) {
    // Anything larger than the console's memory is no module: refused unread.
    auto head = read_file_head(path, format::kMaxModuleFileBytes);
    if (const auto* problem = std::get_if<std::string>(&head)) {
        err << "zelkshot inspect: " << *problem << ", not a module file\n";
        return kUnusable;
    }
    FileHead& file = std::get<FileHead>(head);
    // The full file size, not just the bytes read, decides whether the file is too large.
    if (file.size > format::kMaxModuleFileBytes) {
        err << "zelkshot inspect: " << path << " is " << byte_count(file.size) << ", more than the console's memory: not a module file\n";
        return kUnusable;
    }
    const ModuleReport report = judge_module(sim::module_image(std::move(file.bytes), path));
    print_report(report, out);
    if (!report.loadable()) {
        // The verdict on the error output too, in the one line every failure gets.
        const std::size_t more = report.problems.size() - 1;
        err << "zelkshot inspect: " << path << " is not a module the console would load: " << report.problems.front()
            << (more == 0 ? "" : " (and " + std::to_string(more) + " more, listed above)") << "\n";
        return kFailed;
    }
    return kDone;
}

}  // namespace zelkshot
