// zelk_campaign: runs seeds of the random fault campaign against the desktop
// build and the console module on the emulated CPU, and reports runs,
// invariants checked and violations. Every violation is printed with its seed
// and the one command that replays it.
//
//   zelk_campaign [--count N] [--first SEED] [--console-every K] [--build desktop|console|both]
//   zelk_campaign --seed SEED [--build desktop|console|both]    (replay one seed, with its plan)
//   either with --settings FILE: the simulated console's settings from a settings file
//   (sim/settings_file.h); a driver lock the file gives replaces the one each seed draws.
//
// With --console-every K the console module plays every K-th seed only (it
// is the slower of the two). The exit status is 1 when any invariant broke.
// The summary also gives how long captures kept the game frozen (the longest
// suspension of one game thread per capture): over every run, and over the
// runs whose card driver holds its lock while the game streams from the card;
// and, by the game's use of the card, how many captures saved a picture,
// were called off (the game let go before the file was finished), or gave none.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/campaign/campaign.h"
#include "sim/settings_file.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace harness::campaign;

struct Options {
    std::uint64_t first = 1;
    std::uint64_t count = 1;
    std::uint64_t console_every = 1;
    bool desktop = true;
    bool console = true;
    bool replay = false;
    std::string settings;
};

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--count N] [--first SEED] [--console-every K] [--build desktop|console|both] [--settings FILE]\n"
                 "       "
              << program << " --seed SEED [--build desktop|console|both] [--settings FILE]\n";
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        try {
            if (arg == "--count") {
                options.count = std::stoull(value);
            } else if (arg == "--first") {
                options.first = std::stoull(value);
            } else if (arg == "--seed") {
                options.first = std::stoull(value);
                options.count = 1;
                options.replay = true;
            } else if (arg == "--console-every") {
                options.console_every = std::max<std::uint64_t>(1, std::stoull(value));
            } else if (arg == "--settings") {
                options.settings = value;
            } else if (arg == "--build") {
                options.desktop = value == "desktop" || value == "both";
                options.console = value == "console" || value == "both";
                if (!options.desktop && !options.console) {
                    return false;
                }
            } else {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Frozen times of captures, for the summary.
class FrozenTimes {
public:
    void add(const Verdict& verdict) {
        times_.insert(times_.end(), verdict.frozen.begin(), verdict.frozen.end());
        at_limit_ += verdict.captures_at_limit;
        early_ += verdict.captures_called_off_early;
    }
    void print(std::ostream& out, const char* what) {
        out << "frozen time, " << what << ": " << times_.size() << " captures";
        if (!times_.empty()) {
            std::ranges::sort(times_);
            const auto at = [this](double q) {
                return times_[std::min(times_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times_.size())))];
            };
            out << ", p50 " << ms(at(0.50)) << " ms, p99 " << ms(at(0.99)) << " ms, max " << ms(times_.back()) << " ms";
        }
        out << "; called off " << early_ << " early, " << at_limit_ << " at the limit\n";
    }

private:
    static double ms(sim::Micros us) { return static_cast<double>(us) / 1000.0; }
    std::vector<sim::Micros> times_;
    int early_ = 0;
    int at_limit_ = 0;
};

// What became of the captures, by the game's own use of the card.
class CapturesByCardUse {
public:
    void add(harness::GameCard use, const Verdict& verdict) {
        Counts& counts = by_use_[static_cast<std::size_t>(use)];
        const int captures = static_cast<int>(verdict.frozen.size());
        counts.captures += captures;
        counts.saved += verdict.whole_pictures;
        counts.called_off += verdict.captures_called_off_early + verdict.captures_at_limit;
        counts.missed += std::max(0, captures - verdict.whole_pictures);
    }
    void print(std::ostream& out) const {
        static constexpr const char* kUse[] = {"none", "stream", "save"};
        for (std::size_t use = 0; use < by_use_.size(); ++use) {
            const Counts& c = by_use_[use];
            out << "captures, game's card use " << kUse[use] << ": " << c.captures << " captures, " << c.saved
                << " pictures saved, " << c.called_off << " called off (early or at the limit), " << c.missed
                << " without a picture\n";
        }
    }

private:
    struct Counts {
        int captures = 0;
        int saved = 0;
        int called_off = 0;
        int missed = 0;
    };
    std::array<Counts, 3> by_use_{};
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        return usage(argv[0]);
    }
    sim::SettingsFile settings;
    if (!options.settings.empty()) {
        try {
            settings = sim::read_settings_file(options.settings);
        } catch (const sim::SettingsFileError& problem) {
            std::cerr << argv[0] << ": " << problem.what() << "\n";
            return 2;
        }
    }
    const bool measured_lock = std::ranges::find(settings.keys, "memstick.driver_lock") != settings.keys.end();
    const Modules modules{zelk::test::desktop_module(), zelk::test::console_module()};
    std::uint64_t runs[2] = {0, 0};
    std::uint64_t invariants = 0;
    std::uint64_t violations = 0;
    std::uint64_t pictures = 0;
    FrozenTimes all_frozen;
    FrozenTimes streaming_frozen;
    CapturesByCardUse by_card_use;
    for (std::uint64_t seed = options.first; seed < options.first + options.count; ++seed) {
        Plan plan = draw_plan(seed);
        if (measured_lock) {
            plan.driver_lock = settings.settings.memstick.driver_lock;
        }
        if (options.replay) {
            std::cout << describe(plan);
        }
        for (const Build build : {Build::Desktop, Build::Console}) {
            const bool wanted = build == Build::Desktop
                                    ? options.desktop
                                    : options.console && (options.replay || (seed - options.first) % options.console_every == 0);
            if (!wanted) {
                continue;
            }
            const Verdict verdict = run_plan(plan, build, modules, settings.settings);
            ++runs[build == Build::Console ? 1 : 0];
            invariants += static_cast<std::uint64_t>(verdict.invariants_checked);
            pictures += static_cast<std::uint64_t>(verdict.pictures);
            all_frozen.add(verdict);
            by_card_use.add(plan.game.card, verdict);
            if (plan.driver_lock && plan.game.card == harness::GameCard::Stream) {
                streaming_frozen.add(verdict);
            }
            for (const std::string& violation : verdict.violations) {
                ++violations;
                std::cout << "VIOLATION seed " << seed << " (" << build_name(build) << "): " << violation
                          << "\n  replay: " << argv[0] << " --seed " << seed << " --build " << build_name(build)
                          << "\n";
            }
            if (options.replay) {
                std::cout << build_name(build) << ": " << verdict.invariants_checked << " invariants checked, "
                          << verdict.violations.size() << " broken, " << verdict.pictures << " pictures\n";
            }
        }
    }
    std::cout << "campaign seeds " << options.first << ".." << options.first + options.count - 1 << ": runs desktop "
              << runs[0] << ", console " << runs[1] << "; invariants checked " << invariants << "; pictures "
              << pictures << "; violations " << violations << "\n";
    all_frozen.print(std::cout, "every run");
    streaming_frozen.print(std::cout, "driver lock on, game streaming from the card");
    by_card_use.print(std::cout);
    return violations == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
