#include "harness/capture.h"

#include <iomanip>
#include <sstream>

namespace harness {

std::string frozen_breakdown(const Capture& capture) {
    std::ostringstream text;
    const auto ms = [](sim::Micros time) { return static_cast<double>(time) / 1000.0; };
    text << std::fixed << std::setprecision(1);
    if (capture.called_off && !capture.saved) {
        text << "the game was let go after " << ms(capture.thawed_at - capture.frozen_since) << " ms frozen";
        return text.str();
    }
    if (capture.thawed_at == capture.frozen_since) {
        text << "nothing frozen, written in " << ms(capture.written_in);
    } else {
        text << "frozen " << ms(capture.thawed_at - capture.frozen_since);
    }
    text << " ms: settle " << ms(capture.spent.delay) << " ms, card I/O " << ms(capture.spent.io)
         << " ms, computation ";
    if (capture.computation_modelled) {
        text << ms(capture.spent.computation) << " ms";
    } else {
        text << "not modelled";
    }
    text << ", vertical blank " << ms(capture.spent.vblank) << " ms";
    if (capture.called_off && capture.complete) {
        text << "; " << kFinishedAfterTheThaw;
    }
    return text.str();
}

}  // namespace harness
