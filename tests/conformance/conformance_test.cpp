// The conformance rows, run from both builds: the desktop build calls them
// natively on a simulated thread; the probe module, the same rows built with
// the console toolchain, runs them on the emulated CPU. Every row gets a
// fresh console with the card, the screen and the controller of probe.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/console.h"
#include "conformance/probe.h"
#include "tests/support/sim_fixture.h"

namespace zelk::test {
namespace {

using conformance::Basis;
using conformance::Failure;
using conformance::Row;

// One test instance: the build that runs the rows and the service whose rows it takes.
struct Run {
    ModuleBuild build;
    std::string service;
};

// Shown in gtest's failure messages, for example "probe module, " followed by the service.
void PrintTo(const Run& run, std::ostream* out) {
    *out << (run.build == ModuleBuild::Console ? "probe module, " : "desktop, ") << run.service;
}

// Gives instance names such as "Desktop_" or "Module_" followed by the service string as it
// stands.
std::string run_name(const ::testing::TestParamInfo<Run>& info) {
    return (info.param.build == ModuleBuild::Console ? "Module_" : "Desktop_") + info.param.service;
}

// Collects each distinct service once, in the order its first row appears, then pairs every
// service with both builds, desktop first. Rows for services A, B, A give four runs: Desktop A,
// Desktop B, Console A, Console B.
std::vector<Run> every_run() {
    std::vector<std::string> services;
    for (int i = 0; i < conformance_row_count(); ++i) {
        const std::string service = conformance_row(i)->service;
        if (std::ranges::find(services, service) == services.end()) {
            services.push_back(service);
        }
    }
    std::vector<Run> runs;
    for (ModuleBuild build : {ModuleBuild::Desktop, ModuleBuild::Console}) {
        for (const auto& service : services) {
            runs.push_back(Run{build, service});
        }
    }
    return runs;
}

// Says where a row's expected value comes from; "?" is returned only for a value outside the four
// enumerators.
const char* basis_name(Basis basis) {
    switch (basis) {
        case Basis::Hardware:
            return "measured on the console";
        case Basis::Firmware:
            return "from the firmware";
        case Basis::Emulator:
            return "emulators only: the simulator's choice";
        case Basis::Unverified:
            return "not established: the simulator's choice";
    }
    return "?";
}

// Builds the failure text: the row's service, statement and basis, then the row's source file name
// and failing line, with the got and want values in hex.
std::string describe(int index, const Failure& failure) {
    const Row& row = *conformance_row(index);
    std::ostringstream text;
    text << row.service << ": " << row.statement << " [" << basis_name(row.basis) << "]\n  failed at "
         << std::filesystem::path(conformance_row_file(index)).filename().string() << ":" << failure.line
         << std::hex << ": got 0x" << failure.got << ", want 0x" << failure.want;
    return text.str();
}

class ConformanceTest : public SimTest, public ::testing::WithParamInterface<Run> {
protected:
    // The card, the screen and the controller every row finds.
    void prepare(unsigned setup) {
        // Empties the card first so files left by an earlier row cannot change this row's result.
        for (const auto& entry : std::filesystem::directory_iterator(card_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        write_file(card_path("ZELKCAL/ROWS/data.bin"), std::vector<std::uint8_t>(conformance::kDataText,
                                                                    conformance::kDataText + conformance::kDataBytes));
        write_file(card_path("ZELKCAL/ROWS/DIR/inner.txt"), {'i', 'n', 'n', 'e', 'r'});
        // The card files are written before the boot and the picture, mode and buttons are set
        // after it.
        boot();
        show_picture(conformance::kFrameFormat, 4, 1, conformance::kFrameStride,
                     [](int x, int) { return x == 0 ? conformance::kFirstPixel : 0u; });
        console_->display().set_mode(0, 480, 272);
        std::uint32_t buttons = conformance::kHeldButtons;
        // The setup bits add conditions on top of the common state: extra held buttons, a pulled
        // card, a full card or a stalled first read.
        if ((setup & conformance::kHoldSwitch) != 0) {
            buttons |= conformance::kHoldButtons;
        }
        console_->controller().set_buttons(0, buttons);
        if ((setup & conformance::kCardPulled) != 0) {
            console_->memstick().pull();
        }
        if ((setup & conformance::kCardFull) != 0) {
            console_->faults().fill_card_after(0);
        }
        if ((setup & conformance::kCardStall) != 0) {
            console_->faults().stall_call("sceIoRead", 1, conformance::kCardStallUs);
        }
    }

    // A failure whose line is 0 means the row held. The desktop build reads the global failure
    // record directly; the console build calls the module's export with the row index as its one
    // argument and copies the module's record out byte for byte, so both builds must lay out
    // Failure the same way.
    Failure run_row(int index) {
        prepare(conformance_row(index)->setup);
        Failure failure{};
        if (GetParam().build == ModuleBuild::Desktop) {
            run_on_thread([&] { conformance_run(index); }, conformance::kRowPriority);
            failure = conformance_failure;
        } else {
            // The probe module is opened for every row, since each row boots a new console.
            modules().open(ZELK_PROBE_MODULE, ZELK_PROBE_SYMBOLS);
            const std::uint32_t args[] = {static_cast<std::uint32_t>(index)};
            run_on_thread([&] { modules().call("conformance_run", args); },
                          conformance::kRowPriority);
            // The emulated CPU must finish the row without faults, or the copied record would mean
            // nothing.
            EXPECT_THAT(modules().faults(), ::testing::IsEmpty());
            std::memcpy(&failure, modules().symbol("conformance_failure"), sizeof failure);
        }
        return failure;
    }
};

TEST_P(ConformanceTest, EveryRowHolds) {
    int rows = 0;
    for (int i = 0; i < conformance_row_count(); ++i) {
        const Row& row = *conformance_row(i);
        const bool desktop = GetParam().build == ModuleBuild::Desktop;
        // Rows marked for console addresses only are skipped in the desktop build.
        if (row.service != GetParam().service || (desktop && (row.setup & conformance::kConsoleAddressesOnly) != 0)) {
            continue;
        }
        ++rows;
        const Failure failure = run_row(i);
        EXPECT_EQ(failure.line, 0) << describe(i, failure);
        // Switching off after each row lets the next row's prepare boot a fresh console.
        switch_console_off();
    }
    // Fails a run whose service had every row skipped, so it cannot pass without checking
    // anything.
    EXPECT_GT(rows, 0);
}

INSTANTIATE_TEST_SUITE_P(Kernel, ConformanceTest, ::testing::ValuesIn(every_run()), run_name);

}  // namespace
}  // namespace zelk::test
