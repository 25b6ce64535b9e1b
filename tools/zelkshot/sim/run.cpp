#include "tools/zelkshot/sim/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>

#include "common/module_format.h"
#include "contract/plugin_facts.h"
#include "harness/capture_log.h"
#include "sim/console.h"
#include "harness/game.h"
#include "sim/module_host.h"
#include "sim/module_image.h"
#include "sim/settings_file.h"
#include "tools/zelkshot/cli/bounded_file.h"
#include "tools/zelkshot/cli/button_combos.h"
#include "tools/zelkshot/cli/input_error.h"
#include "tools/zelkshot/cli/installation.h"
#include "common/file_replace.h"
#include "tools/zelkshot/calibrate/calibration_record.h"
#include "tools/zelkshot/card/calibration_files.h"
#include "tools/zelkshot/card/card_files.h"
#include "tools/zelkshot/card/config_file.h"
#include "tools/zelkshot/inspect/module_verdict.h"
#include "tools/zelkshot/png/png_image.h"
#include "tools/zelkshot/sim/report.h"
#include "harness/timeline.h"
#include "tools/zelkshot/sim/timeline_svg.h"

namespace zelkshot {

namespace {

namespace fs = std::filesystem;

constexpr sim::Micros kStartLimit = 10'000'000;
// The calibration module runs about 7 s of virtual time; the limit leaves room for a card far slower.
constexpr sim::Micros kCalibrationLimit = 300'000'000;
// The records of kernel calls and CPU turns are dropped after each slice of the run.
constexpr sim::Micros kTraceSlice = 1'000'000;
// A run of the default length goes on until the last capture is over, at most this much longer (a
// row a second on a very slow card is some 5 minutes).
constexpr sim::Micros kFinishLimit = 600'000'000;

// The ELF class, data encoding and machine of a file's header (bytes 4, 5,
// 18 and 19), which tell a build for this computer from another CPU's.
constexpr std::size_t kElfIdentBytes = 20;
bool same_elf_target(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& ours) {
    return head.size() >= kElfIdentBytes && ours.size() >= kElfIdentBytes && head[4] == ours[4] &&
           head[5] == ours[5] && head[18] == ours[18] && head[19] == ours[19];
}

// The plugin module to run, read once, and which module it is.
struct ModuleToRun {
    sim::ModuleImage image;
    ModuleKind kind = ModuleKind::Plugin;
};

// Reads the module `file` (a desktop build is the plugin), or says why it
// cannot be run: status 2 for a file that cannot be read, 1 for one that is
// no module this command can run.
std::variant<ModuleToRun, Failure> read_module_to_run(const fs::path& file, bool chosen) {
    std::error_code error;
    if (!fs::exists(file, error) && !fs::is_symlink(file, error)) {
        return Failure{chosen ? kUnusable : kFailed, "the plugin module " + file.string() + " is missing" +
                              (chosen ? "" : "; give --module FILE or set ZELKSHOT_PLUGIN to the path of zelkshot_plugin.so")};
    }
    auto head = read_file_head(file, format::kMaxModuleFileBytes);
    if (const auto* problem = std::get_if<std::string>(&head)) {
        return Failure{chosen ? kUnusable : kFailed, "the plugin module " + *problem};
    }
    FileHead& whole = std::get<FileHead>(head);
    if (whole.size == 0) {
        return Failure{kFailed, "the plugin module " + file.string() + " is empty"};
    }
    if (whole.size > format::kMaxModuleFileBytes) {
        return Failure{kUnusable, "the plugin module " + file.string() + " is " + std::to_string(whole.size) +
                              " bytes, more than the console's memory"};
    }
    if (whole.bytes.size() < 4 || !std::equal(whole.bytes.begin(), whole.bytes.begin() + 4, "\x7F" "ELF")) {
        return Failure{kFailed, "the plugin module " + file.string() +
                              " is not an ELF file: neither the console module (.prx) nor the desktop build (.so)"};
    }
    ModuleToRun module{sim::module_image(std::move(whole.bytes), file)};
    const std::vector<std::uint8_t>& bytes = module.image.bytes;
    // A console module gets the verdict `inspect` and `install` give.
    if (module.image.build == sim::ModuleBuild::Console) {
        const ModuleReport verdict = judge_module(module.image);
        if (!verdict.loadable()) {
            return Failure{kFailed, "the plugin module " + file.string() + " would not load on the console: " +
                                  verdict.problems.front()};
        }
        module.kind = module_kind(verdict);
        return module;
    }
    // Anything else is loaded as a desktop build, which must be one for this computer.
    const auto own = read_file_head("/proc/self/exe", kElfIdentBytes);
    if (const auto* self = std::get_if<FileHead>(&own); self != nullptr && !same_elf_target(bytes, self->bytes)) {
        constexpr std::uint8_t kMips = 8;
        return Failure{kFailed, "the plugin module " + file.string() + " is an ELF file for another CPU" +
                              (bytes.size() >= kElfIdentBytes && bytes[18] == kMips
                                   ? " (the console's MIPS), but no console module: the console build's linked image "
                                     "is not a module; give zelkshot.prx, which is made from it"
                                   : ": give the console module (.prx) or the desktop build (.so) for this computer")};
    }
    return module;
}

// The combination on the card, as the plugin will read it, with warnings
// about it. The card is looked at as the plugin looks at it.
std::uint32_t card_mask(const fs::path& ms0, std::ostream& err) {
    const CardSettings card = read_card_settings(ms0);
    if (card.problem) {
        err << "zelkshot sim: warning: " << *card.problem << ": the plugin cannot read it and keeps its built-in settings ("
            << format_combo(kDefaultTriggerMask) << ", " << kDefaultFolder << ")\n";
        return kDefaultTriggerMask;
    }
    if (card.file) {
        for (const auto& warning : card.warnings) {
            err << "zelkshot sim: warning: " << card.file->string() << ": " << warning << "\n";
        }
        for (const auto& warning : settings_warnings(card.settings)) {
            err << "zelkshot sim: warning: " << card.file->string() << ": " << warning << "\n";
        }
    }
    return card.settings.mask;
}

// Why `ms0` cannot be the memory stick, or nothing; the folder is created
// when missing. Status 2 when the name is no folder (a file, a device, a file
// on the way to it), 1 when the folder cannot be made or written.
std::optional<Failure> check_folder(const fs::path& ms0) {
    std::error_code error;
    if (fs::exists(ms0, error) && !fs::is_directory(ms0, error)) {
        return Failure{kUnusable, "cannot use " + ms0.string() + " as the memory stick: it is not a folder; give a folder "
                          "with --ms0 DIR"};
    }
    fs::create_directories(ms0, error);
    if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
        return Failure{kUnusable, "cannot use " + ms0.string() + " as the memory stick: something on the way to it is not a "
                          "folder (" + error.message() + "); give a folder with --ms0 DIR"};
    }
    if (error) {
        return Failure{kFailed, "cannot create the memory stick's folder " + ms0.string() + ": " + error.message()};
    }
    if (::access(ms0.c_str(), W_OK | X_OK) != 0) {
        return Failure{kFailed, "cannot write to the memory stick's folder " + ms0.string() + ": " + std::strerror(errno)};
    }
    return std::nullopt;
}

void start_screen(sim::Console& console, const SimOptions& options, const std::optional<harness::RgbImage>& image,
                  std::optional<harness::Game>& game) {
    if (image) {
        harness::show_still(console, *image, options.pixel_format, buffer_width(options));
        return;
    }
    const DisplaySize size = display_size(options);
    harness::GameSettings settings;
    settings.pixel_format = options.pixel_format;
    settings.width = size.width;
    settings.height = size.height;
    settings.buffer_width = buffer_width(options);
    settings.card = options.game_card;
    game.emplace(console, settings);
}

// The game's card folder (ms0:/ZELKGAME), which a game that uses the card
// fills: removed when the run is over unless the card had it before.
class GameFolder {
public:
    GameFolder(const sim::MemoryStick& card, harness::GameCard use) {
        if (use != harness::GameCard::None && !card.host_path(harness::kGameFolder)) {
            card_ = &card;
        }
    }
    ~GameFolder() {
        if (card_ == nullptr) {
            return;
        }
        if (const auto folder = card_->host_path(harness::kGameFolder)) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

private:
    const sim::MemoryStick* card_ = nullptr;
};

// What holds the card up when a run ends stuck, e.g. ": GameStream holds the
// card while suspended, and 1 thread waits for it"; empty when nobody holds it.
std::string card_holder_note(sim::Console& console) {
    const std::int32_t holder = console.card_holder();
    const auto thread = console.scheduler().info(holder);
    if (holder == 0 || !thread) {
        return {};
    }
    const std::size_t waiting = console.card_waiters().size();
    return ": " + thread->name + " holds the card" + (thread->suspended ? " while suspended" : "") + ", and " +
           std::to_string(waiting) + (waiting == 1 ? " thread waits" : " threads wait") + " for it";
}

// Boots on `ms0`, loads the calibration module and runs until every thread
// it started has ended, at most `limit` of virtual time; what went wrong, or empty.
std::string calibrate_on_console(sim::ConsoleSettings settings, const fs::path& ms0, const sim::ModuleImage& module,
                                 sim::Micros limit) {
    settings.ms0 = fs::absolute(ms0);
    sim::Console console(settings);
    console.trace().keep_latest(0);
    sim::ModuleHost host(console);
    const auto before = console.scheduler().threads();
    const std::int32_t start = host.load(module);
    if (start < 0) {
        return "the console refuses to load " + module.path.string() + ": " + host.load_problem();
    }
    if (!console.run_until_ended(start, kStartLimit)) {
        return "the calibration module's start routine did not return";
    }
    // The start routine starts one thread, which does the work; threads the
    // conformance rows leave idle behind it never end, as on the console.
    const auto threads = console.scheduler().threads();
    const auto worker = std::ranges::find_if(threads, [&](const sim::ThreadInfo& thread) {
        return thread.id != start && std::ranges::none_of(before, [&](const auto& old) { return old.id == thread.id; });
    });
    if (worker == threads.end()) {
        return "the calibration module's start routine started no thread";
    }
    if (!console.run_until_ended(worker->id, limit > console.now() ? limit - console.now() : 0)) {
        return "the calibration module's thread " + worker->name + " had not ended after " + seconds_text(limit) +
               " s of virtual time; give more --seconds";
    }
    if (const auto crashes = host.faults(); !crashes.empty()) {
        return "the calibration module crashed at " + crashes.front();
    }
    return {};
}

// What the timeline draws: the captures and the freezes that made no file, in the order they began.
std::vector<Capture> timeline_captures(std::vector<Capture> captures, const harness::CaptureLog& log,
                                       bool computation_modelled) {
    std::ranges::move(freezes_without_file(log, computation_modelled), std::back_inserter(captures));
    std::ranges::stable_sort(captures, {}, [](const Capture& capture) { return std::min(capture.frozen_since, capture.time); });
    return captures;
}

// Each hold on the panels it overlaps, with why it took no picture.
void add_holds(std::vector<harness::Panel>& panels, const std::vector<HoldOutcome>& holds) {
    for (harness::Panel& panel : panels) {
        for (const HoldOutcome& outcome : holds) {
            const sim::Micros end = outcome.hold.start + outcome.hold.duration;
            if (outcome.hold.start < panel.window.to && end > panel.window.from) {
                panel.holds.push_back(harness::HeldButtons{outcome.hold.start, end, format_combo(outcome.hold.buttons),
                                                           outcome.captures.empty() ? outcome.no_picture : ""});
            }
        }
    }
}

// Runs to `end` in slices, dropping after each the record of CPU turns and
// waits that the captures and the timeline no longer need: they are followed
// as the calls are made, and the trace keeps no entries.
void run_to(sim::Console& console, const harness::CaptureLog& log, bool computation_modelled,
            std::optional<harness::TimelineRecorder>& timeline, sim::Micros end) {
    while (console.now() < end) {
        console.run_until(std::min(end, console.now() + kTraceSlice));
        if (timeline) {
            timeline->collect(timeline_captures(captures_of(log, computation_modelled), log, computation_modelled),
                              log.frozen_since(), console.now());
        }
        console.scheduler().forget_before(console.records_needed_since());
    }
}

// Tells the capture log and the timeline that the threads there are now and
// were not before are not the plugin's: the files they create (a game's save
// file) are not screenshots, and their calls are not the plugin's.
void not_the_plugin(sim::Console& console, harness::CaptureLog& log, std::optional<harness::TimelineRecorder>& timeline,
                    const std::vector<sim::ThreadInfo>& before) {
    for (const auto& thread : console.scheduler().threads()) {
        if (std::ranges::any_of(before, [&](const auto& old) { return old.id == thread.id; })) {
            continue;
        }
        log.ignore_files_of(thread.id);
        if (timeline) {
            timeline->not_the_plugin(thread.id);
        }
    }
}

// What a run gave: its captures, the freezes that made no file, what came of
// each hold, the first file the plugin could not create, when the run ended
// and, for a game that uses the card, the longest its card calls waited for the card.
struct RunResult {
    std::vector<Capture> captures;
    std::vector<Capture> freezes_without_file;
    std::vector<HoldOutcome> holds;
    std::string failed_create;
    sim::Micros ended = 0;
    std::optional<sim::Micros> game_card_wait;
};

// Why the options cannot run the calibration module, which runs at the
// system menu with no game, watches no buttons and draws no timeline; or nothing.
std::optional<std::string> calibration_options_problem(const SimOptions& options, const fs::path& module) {
    const char* option = !options.holds.empty()            ? "--hold"
                         : options.image                    ? "--image"
                         : options.game_card != harness::GameCard::None ? "--game-card"
                         : options.timeline                 ? "--timeline"
                                                            : nullptr;
    if (option == nullptr) {
        return std::nullopt;
    }
    return std::string(option) + " is for the screenshot plugin; " + module.string() +
           " is the calibration module, which runs at the system menu with no game and takes no screenshot";
}

// The calibration module on the simulated console, as at the system menu:
// it runs once and writes its record to ms0:/seplugins, which is the run's
// outcome (the module creates no folder, so the run makes seplugins when the
// card has none, and says so). The record is then moved to a name of its own
// and marked as the simulated console's: on a mounted card the console's
// module finds no record of its own and still measures, and `zelkshot
// calibrate` says whose figures it reads.
ExitStatus run_calibration(const SimOptions& options, sim::ConsoleSettings settings, const sim::ModuleImage& module,
                    std::ostream& out, std::ostream& err) {
    if (const auto problem = calibration_options_problem(options, module.path)) {
        err << "zelkshot sim: " << *problem << "\n";
        return kUnusable;
    }
    if (const auto problem = check_folder(options.ms0)) {
        err << "zelkshot sim: " << problem->message << "\n";
        return problem->status;
    }
    if (const auto record = card_host_path(options.ms0, kCalibrationRecordPath)) {
        err << "zelkshot sim: " << record->string()
            << " is there already, and the calibration module measures only on a card without one; read it with "
               "zelkshot calibrate "
            << options.ms0.string() << ", or remove it to measure again\n";
        return kFailed;
    }
    if (const auto simulated = card_host_path(options.ms0, "ms0:/" + std::string(kSimulatedRecordOnCard))) {
        err << "zelkshot sim: " << simulated->string()
            << " is there already, from an earlier run in the simulated console; read it with zelkshot calibrate "
            << options.ms0.string() << ", or remove it to measure again\n";
        return kFailed;
    }
    std::optional<fs::path> made_folder;
    if (!card_entry(options.ms0, "seplugins")) {
        made_folder = options.ms0 / "seplugins";
        std::error_code error;
        if (!fs::create_directory(*made_folder, error)) {
            err << "zelkshot sim: cannot create " << made_folder->string() << ": " << error.message() << "\n";
            return kFailed;
        }
        out << "created " << made_folder->string() << ", where the calibration module writes its record\n";
    }
    const sim::Micros limit =
        options.seconds ? static_cast<sim::Micros>(std::llround(*options.seconds * 1e6)) : kCalibrationLimit;
    const std::string failure = calibrate_on_console(settings, options.ms0, module, limit);
    const auto record = card_host_path(options.ms0, kCalibrationRecordPath);
    if (!failure.empty() || !record) {
        if (made_folder) {
            std::error_code ignored;
            if (fs::is_empty(*made_folder, ignored) && fs::remove(*made_folder, ignored)) {
                out << "removed " << made_folder->string() << " again\n";
            }
        }
        err << "zelkshot sim: " << (failure.empty() ? "the calibration module wrote no record" : failure) << "\n";
        return kFailed;
    }
    const fs::path simulated = record->parent_path() / fs::path(kSimulatedRecordOnCard).filename();
    try {
        const std::string marked = mark_simulated(read_card_file(*record, 1024 * 1024));
        common::replace_file(simulated, marked);
        fs::remove(*record);
        out << "wrote " << simulated.string() << " (" << marked.size()
            << " bytes): the calibration module's record of the simulated console, under a name of its own so that "
               "the console's module still measures on this card\n"
            << "read it with: zelkshot calibrate " << options.ms0.string() << "\n";
    } catch (const std::exception& problem) {
        err << "zelkshot sim: the calibration module wrote " << record->string()
            << ", which could not be moved to " << simulated.string() << " (" << problem.what()
            << "); remove it before the card goes into a console, whose module would otherwise not run\n";
        return kFailed;
    }
    return kDone;
}

ExitStatus report(const RunResult& run, std::ostream& out, std::ostream& err);

// Boots, runs and stops; what the run gave, or the failure that ended the run
// (after the captures' lines when the plugin crashed).
std::variant<RunResult, Failure> run_console(const SimOptions& options, sim::ConsoleSettings settings,
                                                        const sim::ModuleImage& plugin,
                                                        const std::optional<harness::RgbImage>& image,
                                                        const std::vector<Hold>& holds, std::uint32_t card_mask,
                                                        sim::Micros end,
                                                        const SimHooks& hooks, std::ostream& out,
                                                        std::ostream& err) {
    const DisplaySize size = display_size(options);
    settings.ms0 = fs::absolute(options.ms0);
    settings.display.width = size.width;
    settings.display.height = size.height;
    sim::Console console(settings);
    console.trace().keep_latest(0);
    harness::CaptureLog log(settings.memstick, &console.scheduler());
    console.attach(log);
    std::optional<harness::TimelineRecorder> timeline;
    if (options.timeline) {
        timeline.emplace(console.scheduler(), options.timeline_window);
        console.attach(*timeline);
    }
    sim::ModuleHost host(console);  // goes first: it switches the console off
    not_the_plugin(console, log, timeline, {});  // the firmware's
    const std::int32_t start = host.load(plugin);
    if (start < 0) {
        return Failure{kFailed, "the console refuses to load " + plugin.path.string() + ": " + host.load_problem()};
    }
    const bool computation_modelled = host.is_emulated() && settings.cpu.enabled;
    if (!console.run_until_ended(start, kStartLimit)) {
        return Failure{kFailed, "the plugin's start routine did not return"};
    }
    if (hooks.prepare) {
        hooks.prepare(console);
    }
    const GameFolder game_folder(console.memstick(), image ? harness::GameCard::None : options.game_card);
    std::optional<harness::Game> game;
    const auto before_game = console.scheduler().threads();
    start_screen(console, options, image, game);
    not_the_plugin(console, log, timeline, before_game);
    for (const Hold& hold : holds) {
        console.controller().hold(hold.start, hold.duration, hold.buttons);
    }
    run_to(console, log, computation_modelled, timeline, end);
    // A run of the default length ends when its captures do, however slow the card.
    if (!options.seconds && log.capture_in_progress()) {
        const sim::Micros limit = end + kFinishLimit;
        while (log.capture_in_progress() && console.now() < limit) {
            run_to(console, log, computation_modelled, timeline, std::min(limit, console.now() + kTraceSlice));
        }
    }
    const sim::Micros ended = console.now();
    // A crash is the run's failure, whatever was saved before it.
    const std::vector<std::string> crashes = host.faults();
    if (!host.stop() && crashes.empty()) {
        return Failure{kFailed, "the plugin did not stop" + card_holder_note(console)};
    }
    if (hooks.finished) {
        hooks.finished(console, log);
    }
    RunResult result{captures_of(log, computation_modelled), freezes_without_file(log, computation_modelled), {},
                     failed_create(log), ended, std::nullopt};
    std::vector<Capture>& captures = result.captures;
    result.holds = hold_outcomes(holds, card_mask, log, captures, result.freezes_without_file, ended);
    if (game && game->card_thread() != 0) {
        result.game_card_wait = console.longest_card_wait(game->card_thread());
    }
    check_on_card(captures, console.memstick());
    if (timeline) {
        const auto drawn = timeline_captures(captures, log, computation_modelled);
        std::vector<harness::Panel> panels = timeline->finish(drawn, console.now());
        add_holds(panels, result.holds);
        if (const auto problem = write_timeline_svg(*options.timeline, panels)) {
            return Failure{kFailed, *problem};
        }
    }
    if (!crashes.empty()) {
        report(result, out, err);
        return Failure{kFailed, "the plugin crashed at " + crashes.front()};
    }
    return result;
}

// The lines of a run, in the order things happened: each capture (a saved
// one on the output, one per line; any other on the error output), each
// freeze that made no file, and each hold that took no picture with why.
ExitStatus report(const RunResult& run, std::ostream& out, std::ostream& err) {
    const std::vector<Capture>& captures = run.captures;
    std::vector<std::pair<sim::Micros, std::string>> problems;
    bool saved = false;
    bool incomplete = false;
    for (const Capture& capture : captures) {
        const bool good = capture.saved && capture.complete;
        if (good) {
            out << describe(capture) << "\n";
        } else {
            problems.emplace_back(capture.time, describe(capture));
        }
        saved = saved || good;
        incomplete = incomplete || (capture.saved && !capture.complete);
    }
    for (const Capture& freeze : run.freezes_without_file) {
        // A hold's line tells of the freeze it led to.
        if (std::ranges::none_of(run.holds, [&](const HoldOutcome& hold) { return hold.freeze == freeze.frozen_since; })) {
            problems.emplace_back(freeze.frozen_since, describe_freeze(freeze));
        }
    }
    for (const HoldOutcome& hold : run.holds) {
        if (hold.captures.empty()) {
            problems.emplace_back(hold.hold.start, describe(hold));
        }
    }
    std::ranges::stable_sort(problems, {}, &std::pair<sim::Micros, std::string>::first);
    for (const auto& problem : problems) {
        err << "zelkshot sim: " << problem.second << "\n";
    }
    // A note, not a screenshot: the output keeps one line per screenshot.
    if (run.game_card_wait) {
        err << "zelkshot sim: note: " << game_card_wait(*run.game_card_wait) << "\n";
    }
    if (captures.empty()) {
        err << "zelkshot sim: no screenshot was taken in " << seconds_text(run.ended) << " s"
            << (run.failed_create.empty() ? "" : ": " + run.failed_create) << "\n";
    } else if (!saved) {
        err << "zelkshot sim: no screenshot was saved\n";
    }
    return saved && !incomplete ? kDone : kFailed;
}

}  // namespace

fs::path plugin_module_path() {
    if (const char* chosen = std::getenv("ZELKSHOT_PLUGIN"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return default_desktop_plugin();
}

ExitStatus run_sim(const SimOptions& options, std::ostream& out, std::ostream& err, const SimHooks& hooks) {
    sim::ConsoleSettings settings;
    if (options.settings) {
        try {
            settings = sim::read_settings_file(*options.settings).settings;
        } catch (const sim::SettingsFileError& problem) {
            err << "zelkshot sim: " << problem.what() << "\n";
            return kUnusable;
        }
    }
    // The plugin loader hands a module its path on the card, where an owner installs it.
    settings.module_path = zelk_plugin::kModulePath;
    try {
        const DisplaySize size = display_size(options);
        std::optional<harness::RgbImage> image;
        if (options.image) {
            image = read_png(*options.image);
            if (image->width != size.width || image->height != size.height) {
                err << "zelkshot sim: the image " << options.image->string() << " is " << image->width << "x"
                    << image->height << " pixels but the display is " << size.width << "x" << size.height
                    << "; give a picture of the display's size, or the display the picture's size (--size)\n";
                return kUnusable;
            }
        }
        // A relative path is the user's, not one for the dynamic loader to search.
        const fs::path plugin = fs::absolute(options.module.value_or(plugin_module_path()));
        const auto read = read_module_to_run(plugin, options.module.has_value());
        if (const auto* problem = std::get_if<Failure>(&read)) {
            err << "zelkshot sim: " << problem->message << "\n";
            return problem->status;
        }
        const ModuleToRun& module = std::get<ModuleToRun>(read);
        if (module.kind == ModuleKind::Calibration) {
            return run_calibration(options, settings, module.image, out, err);
        }
        const std::uint32_t mask = card_mask(options.ms0, err);
        const std::vector<Hold> holds = holds_to_run(options, mask);
        const sim::Micros end = run_end(options, holds);
        if (options.timeline_window && options.timeline_window->from >= end) {
            err << "zelkshot sim: the timeline window starts at " << seconds_text(options.timeline_window->from)
                << " s, when the run is over (it ends at " << seconds_text(end) << " s)\n";
            return kUnusable;
        }
        if (const auto problem = options.timeline ? timeline_file_problem(*options.timeline) : std::nullopt) {
            err << "zelkshot sim: " << *problem << "\n";
            // A folder named where the file belongs is a mistake in the command, as for every command.
            std::error_code error;
            return std::filesystem::is_directory(*options.timeline, error) ? kUnusable : kFailed;
        }
        for (const auto& warning : hold_warnings(holds, mask, end)) {
            err << "zelkshot sim: warning: " << warning << "\n";
        }
        if (const auto problem = check_folder(options.ms0)) {
            err << "zelkshot sim: " << problem->message << "\n";
            return problem->status;
        }

        const auto run = run_console(options, settings, module.image, image, holds, mask, end, hooks, out, err);
        if (const auto* failure = std::get_if<Failure>(&run)) {
            err << "zelkshot sim: " << failure->message << "\n";
            return failure->status;
        }
        return report(std::get<RunResult>(run), out, err);
    } catch (const InputError& unusable) {
        err << "zelkshot sim: " << unusable.what() << "\n";
        return kUnusable;
    } catch (const std::exception& failure) {
        err << "zelkshot sim: " << failure.what() << "\n";
        return kFailed;
    }
}

}  // namespace zelkshot
