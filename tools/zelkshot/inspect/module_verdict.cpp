#include "tools/zelkshot/inspect/module_verdict.h"

#include <optional>
#include <string>

#include "common/hex.h"
#include "sim/memory.h"
#include "sim/prx/kernel_exports.h"
#include "sim/prx/prx_loader.h"
#include "sim/uid.h"

namespace zelkshot {

namespace {

// Why the simulated console's loader will not run the module, or nothing.
std::optional<std::string> loader_refusal(std::span<const std::uint8_t> bytes) {
    sim::UidAllocator uids;
    sim::Memory memory(uids);
    try {
        const sim::prx::PrxFile file = sim::prx::parse_prx({bytes.begin(), bytes.end()});
        // Where a linked stub jumps does not matter here, only whether it links.
        const sim::prx::LoadedModule loaded = sim::prx::load_prx(
            file, memory, [&memory](std::size_t) { return memory.settings().kernel_partition_base; });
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

ModuleReport judge_module(std::span<const std::uint8_t> bytes) {
    ModuleReport report = inspect_module(bytes);
    if (report.loadable()) {
        if (const auto refusal = loader_refusal(bytes)) {
            report.problems.push_back("the console's loader refuses it: " + *refusal);
        }
    }
    return report;
}

ModuleKind module_kind(const ModuleReport& report) {
    if (report.name == kPluginModuleRecordName) {
        return ModuleKind::Plugin;
    }
    return report.name == kCalibrationModuleRecordName ? ModuleKind::Calibration : ModuleKind::Other;
}

std::optional<std::string> wrong_module(const ModuleReport& report, const std::string& file, ModuleKind wanted) {
    const ModuleKind kind = module_kind(report);
    if (kind == wanted || kind == ModuleKind::Other) {
        return std::nullopt;
    }
    const auto what = [](ModuleKind of) {
        return of == ModuleKind::Plugin ? "the screenshot plugin (zelkshot.prx)" : "the calibration module (zelkcal.prx)";
    };
    return file + " is " + what(kind) + " (its record names it " + report.name + "), not " + what(wanted);
}

}  // namespace zelkshot
