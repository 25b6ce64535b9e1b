#include "harness/capture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iomanip>
#include <numeric>
#include <sstream>

namespace harness {

namespace {

constexpr sim::Micros kTenth = 100;  // the figures are shown to a tenth of a millisecond

// The parts of `total`, each in tenths of a millisecond, rounded so that they
// add up to the total's own rounding (the largest remainders go up), so a
// reader who adds the printed parts gets the printed total.
template <std::size_t N>
std::array<sim::Micros, N> tenths_adding_up(sim::Micros total, const std::array<sim::Micros, N>& parts) {
    std::array<sim::Micros, N> tenths{};
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) {
        tenths[i] = parts[i] / kTenth;
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&parts](std::size_t a, std::size_t b) { return parts[a] % kTenth > parts[b] % kTenth; });
    const sim::Micros wanted = (total + kTenth / 2) / kTenth;
    sim::Micros have = std::accumulate(tenths.begin(), tenths.end(), sim::Micros{0});
    for (std::size_t i = 0; have < wanted && i < N; ++i, ++have) {
        ++tenths[order[i]];
    }
    return tenths;
}

}  // namespace

std::string frozen_breakdown(const Capture& capture) {
    std::ostringstream text;
    const auto ms = [](sim::Micros time) { return static_cast<double>(time) / 1000.0; };
    text << std::fixed << std::setprecision(1);
    if (capture.called_off && !capture.saved) {
        text << "the game was let go after " << ms(capture.thawed_at - capture.frozen_since) << " ms frozen";
        return text.str();
    }
    const bool frozen = capture.thawed_at != capture.frozen_since;
    const sim::Micros total = frozen ? capture.thawed_at - capture.frozen_since : capture.written_in;
    const sim::TimeSpent& spent = capture.spent;
    // On the desktop build the computation on record is the kernel's own
    // work only: it goes to the rest.
    const sim::Micros computation = capture.computation_modelled ? spent.computation : 0;
    const sim::Micros named = spent.delay + spent.io + computation + spent.vblank;
    const sim::Micros rest = total > named ? total - named : 0;
    const auto tenths = tenths_adding_up<5>(total, {spent.delay, spent.io, computation, spent.vblank, rest});
    const auto shown = [](sim::Micros count) { return static_cast<double>(count) / 10.0; };
    text << (frozen ? "frozen " : "nothing frozen, written in ") << shown((total + kTenth / 2) / kTenth)
         << " ms: settle " << shown(tenths[0]) << " ms, card I/O " << shown(tenths[1]) << " ms, computation ";
    if (capture.computation_modelled) {
        text << shown(tenths[2]) << " ms";
    } else {
        text << "not modelled";
    }
    text << ", vertical blank " << shown(tenths[3]) << " ms";
    if (tenths[4] != 0) {
        text << ", other threads and the kernel " << shown(tenths[4]) << " ms";
    }
    if (capture.called_off && capture.complete) {
        text << "; " << kFinishedAfterTheThaw;
    }
    return text.str();
}

}  // namespace harness
