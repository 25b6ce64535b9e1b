// The calibration module's record and start routine, and the thread that
// runs every step once (see calibration.h).
#include "calibration/calibration.h"
#include "plugin/module_info.h"

extern "C" {
__attribute__((section(".rodata.sceModuleInfo"), aligned(16), used))
const SceModuleInfo module_info = {
    0x1000,  // kernel-mode module, as the plugin
    1,
    0,
    "ZelkCalibration",
    _gp,
    __lib_ent_top,
    __lib_ent_bottom,
    __lib_stub_top,
    __lib_stub_bottom,
};
}

namespace calibration {
namespace {

constexpr char kRecordPath[] = "ms0:/seplugins/zelkshot-calibration.txt";
constexpr int kThreadPriority = 0x20;  // the conformance rows' own
constexpr int kThreadStack = 0x4000;

int calibrate(SceSize, void*) {
    record_begin();
    run_rows();
    run_timings();

    const SceUID block =
        sceKernelAllocPartitionMemory(psp::kKernelPartition, "ZelkCalibration", psp::kAllocLow, kBigBytes, nullptr);
    if (block < 0) {
        record_step_failed("kernel_buffer", block);
    } else {
        g_big_buffer = static_cast<std::uint8_t*>(sceKernelGetBlockHeadAddr(block));
        for (std::uint32_t i = 0; i < kBigBytes; ++i) {
            g_big_buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    const bool scratch = make_scratch();
    if (scratch) {
        run_card_timings();
    }
    run_costs();
    if (scratch) {
        run_lock_questions();
        remove_scratch();
    }
    if (block >= 0) {
        g_big_buffer = nullptr;
        sceKernelFreePartitionMemory(block);
    }

    int length = 0;
    const char* text = record_finish(length);
    card_write_file(kRecordPath, text, static_cast<std::uint32_t>(length));
    return 0;
}

}  // namespace
}  // namespace calibration

extern "C" int calibration_start(SceSize, void*) {
    const SceUID id = sceKernelCreateThread("ZelkCalibration", calibration::calibrate,
                                            calibration::kThreadPriority, calibration::kThreadStack, 0, nullptr);
    if (id >= 0) {
        sceKernelStartThread(id, 0, nullptr);
    }
    return 0;
}
