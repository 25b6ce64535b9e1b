// Internal design: the driver plays the plan's moments in time order (threads
// created late, the card pulled and put back, the stop request), lending the
// CPU to the simulated threads in between. One call observer looks at the
// screen whenever the worker asks for its own id, which it does at the start
// of a capture, in the freeze and at the start of the thaw: the screen must
// then show the frame the game last drew, also when the capture was called
// off (the worker puts the screen back before it thaws), so an inversion left
// behind is seen before the game draws over it; a freeze that could not be
// complete must not be followed by the writer's start. After the stop the
// game runs on for a while and the models are judged; the faults drawn, and
// what they were seen to do, decide which of the outcomes the fault sweep
// accepts are accepted here.
//
// The same observer follows every suspension the plugin's threads make: a
// game thread must run again within kFrozenLimit of being suspended, whatever
// the card does. It also counts the captures whose writer took its frame
// block: each of them must leave a whole picture unless the card itself
// failed. The game checks its own frame buffer whenever it is about to draw:
// nothing but the game may have changed it since it last drew, so no write of
// the plugin into the game's memory after a thaw goes unseen.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "contract/plugin_facts.h"
#include "harness/campaign/campaign.h"
#include "harness/host_files.h"
#include "harness/pictures.h"
#include "sim/console.h"
#include "sim/errors.h"
#include "sim/module_host.h"

namespace harness::campaign {

namespace {

constexpr sim::Micros kStopLimit = 20'000'000;
// Long enough for the largest capture (the preset 720 x 480 when the display
// mode query fails) begun just before the stop to end, and for every game
// thread to take a turn.
constexpr sim::Micros kRunOn = 3'000'000;
constexpr int kExtraStack = 0x800;
constexpr const char* kWorkerName = zelk_plugin::kWorkerThreadName;
constexpr const char* kWriterName = zelk_plugin::kWriterThreadName;

bool drawn(const Plan& plan, std::string_view service) {
    return std::ranges::any_of(plan.faults, [&](const PlannedFault& f) { return f.service == service; });
}

int drawn_count(const Plan& plan, std::string_view service) {
    return static_cast<int>(std::ranges::count_if(plan.faults, [&](const PlannedFault& f) { return f.service == service; }));
}

bool card_pulled(const Plan& plan) {
    return plan.card == CardEvent::PulledAtWrite || plan.card == CardEvent::PulledAtTime;
}

// A card call that never returns: the thread inside it (the worker or the
// writer, or a game thread holding the card they wait for) keeps what it
// holds for good. A stall that ends may still outlast the stop routine's wait.
bool hangs_for_ever(const Plan& plan) {
    return std::ranges::any_of(plan.stalls, [](const PlannedStall& s) { return s.duration == sim::kNever; });
}

sim::Micros longest_ending_stall(const Plan& plan) {
    sim::Micros longest = 0;
    for (const PlannedStall& stall : plan.stalls) {
        if (stall.duration != sim::kNever) {
            longest = std::max(longest, stall.duration);
        }
    }
    return longest;
}

// Follows the plugin's suspensions of other threads, capture by capture.
class FreezeWatch {
public:
    void suspended(std::int32_t thread, sim::Micros at) {
        if (!in_capture_) {
            in_capture_ = true;
            longest_.push_back(0);
            capture_frozen_at_ = at;
        }
        since_[thread] = at;
    }
    // The plugin's resume of `thread` (whether or not the kernel took it).
    void resumed(std::int32_t thread, sim::Micros at, bool failed) {
        in_capture_ = false;
        if (failed) {
            resume_failed_.insert(thread);
        }
        const auto it = since_.find(thread);
        if (it == since_.end()) {
            return;
        }
        note(at - it->second);
        since_.erase(it);
    }
    // The worker let the game go at `at` before the capture's file was
    // finished: early (the card was held when the capture began) or at the limit.
    void called_off(sim::Micros at) {
        ++(at - capture_frozen_at_ < kFrozenLimit / 2 ? called_off_early_ : called_off_at_limit_);
    }
    // Threads still suspended at `now`, with how long.
    std::map<std::int32_t, sim::Micros> still_suspended(sim::Micros now) const {
        std::map<std::int32_t, sim::Micros> out;
        for (const auto& [thread, since] : since_) {
            out[thread] = now - since;
        }
        return out;
    }
    const std::vector<sim::Micros>& longest() const { return longest_; }
    // Whether a resume of `thread` by the plugin failed.
    bool resume_failed(std::int32_t thread) const { return resume_failed_.contains(thread); }
    sim::Micros worst() const { return worst_; }
    int called_off_at_limit_count() const { return called_off_at_limit_; }
    int called_off_early_count() const { return called_off_early_; }

private:
    void note(sim::Micros span) {
        worst_ = std::max(worst_, span);
        if (!longest_.empty()) {
            longest_.back() = std::max(longest_.back(), span);
        }
    }
    bool in_capture_ = false;
    sim::Micros capture_frozen_at_ = 0;
    std::map<std::int32_t, sim::Micros> since_;
    std::set<std::int32_t> resume_failed_;
    std::vector<sim::Micros> longest_;
    sim::Micros worst_ = 0;
    int called_off_at_limit_ = 0;
    int called_off_early_ = 0;
};

// What the game's threads share with the driver: the ids of its extra
// threads and which of them the game itself has suspended.
struct GameThreads {
    std::mutex mutex;
    std::vector<std::int32_t> ids;  // by plan index; 0 until created
    std::map<std::int32_t, bool> suspended_by_game;
};

std::int32_t spawn_extra(sim::Console& console, const ExtraThread& extra, std::size_t index) {
    return console.spawn("GameExtra" + std::to_string(index), extra.priority, [&console, extra] {
        for (int tick = 0; extra.ends_after == 0 || tick < extra.ends_after; ++tick) {
            console.delay_thread(extra.period_us);
        }
        return 0;
    }, kExtraStack);
}

// The game's director suspends and resumes some of its own threads at the
// planned moments, and remembers what it did.
void spawn_director(sim::Console& console, const Plan& plan, const std::shared_ptr<GameThreads>& threads) {
    struct Act {
        sim::Micros at;
        std::size_t index;
        bool suspend;
    };
    std::vector<Act> acts;
    for (std::size_t i = 0; i < plan.extra_threads.size(); ++i) {
        const ExtraThread& t = plan.extra_threads[i];
        if (t.suspended_at != 0) {
            acts.push_back({t.suspended_at, i, true});
        }
        if (t.resumed_at != 0) {
            acts.push_back({t.resumed_at, i, false});
        }
    }
    std::ranges::sort(acts, {}, &Act::at);
    console.spawn("GameDirector", 0x28, [&console, acts, threads] {
        for (const Act& act : acts) {
            while (console.now() < act.at) {
                console.delay_thread(static_cast<std::uint32_t>(act.at - console.now()));
            }
            std::int32_t id = 0;
            {
                std::lock_guard lock(threads->mutex);
                id = threads->ids[act.index];
            }
            if (id == 0) {
                continue;
            }
            const int result = act.suspend ? console.suspend_thread(id) : console.resume_thread(id);
            if (result >= 0) {
                std::lock_guard lock(threads->mutex);
                threads->suspended_by_game[id] = act.suspend;
            }
        }
        return 0;
    });
}

std::vector<std::uint8_t> config_bytes(const Plan& plan) { return config_file(plan.trigger, plan.folder); }

// Collects the run's violations.
class Judge {
public:
    void check(bool holds, const std::string& what) {
        ++verdict_.invariants_checked;
        if (!holds) {
            verdict_.violations.push_back(what);
        }
    }
    Verdict& verdict() { return verdict_; }

private:
    Verdict verdict_;
};

struct Moment {
    sim::Micros at;
    std::function<void()> act;
};

// The frame of `game` that a complete picture of the game's size shows, if any.
std::optional<std::uint64_t> frame_of(const GameSettings& game, const Shot& shot, std::uint64_t last_frame) {
    const std::vector<std::uint8_t> rows = shot.rows();
    for (const std::uint64_t n : frames_with_row(game, shot, game.height - 1, 0, last_frame)) {
        if (rows == Game::bmp_rows(game, n)) {
            return n;
        }
    }
    return std::nullopt;
}

// What the run showed beyond the plan, for the card's verdicts.
struct RunFacts {
    std::uint64_t last_frame = 0;
    int frame_blocks = 0;
    // A planned suspension failure hit a game thread: a freeze that holds
    // the others, so the game may draw during the capture.
    bool suspend_failed = false;
    // The writer is held for good in a card call: one that never returns, or
    // one waiting for a game thread the plugin could not resume while it holds the card.
    bool writer_held = false;
};

// `game_folder`: the host folder of the game's own files, as the card found it, if any.
void judge_card(Judge& judge, const Plan& plan, const std::filesystem::path& run_dir,
                const std::filesystem::path& card, const std::optional<std::filesystem::path>& game_folder,
                const RunFacts& facts) {
    for (const auto& entry : std::filesystem::directory_iterator(run_dir)) {
        judge.check(entry.path() == card, "something was created outside the card: " + entry.path().string());
    }
    const std::string configured = [&] {
        std::string folder = plan.config_on_card ? plan.folder : kDefaultFolder;
        std::ranges::replace(folder, '\\', '/');
        while (folder.ends_with('/')) {
            folder.pop_back();
        }
        return folder;
    }();
    int incomplete = 0;
    int whole = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        if (game_folder && entry.path().parent_path() == *game_folder) {
            continue;  // the game's image and save files
        }
        const std::string relative = std::filesystem::relative(entry.path(), card).generic_string();
        if (relative == "seplugins/config.key" && plan.config_on_card) {
            judge.check(read_file(entry.path()) == config_bytes(plan), "the settings file was changed");
            continue;
        }
        judge.check(entry.path().filename().string().starts_with("frmbuf") &&
                        entry.path().extension() == ".bmp",
                    "a file that is no screenshot: " + relative);
    }
    for (const Shot& shot : shots_on(card)) {
        ++judge.verdict().pictures;
        const std::string name = std::filesystem::relative(shot.path, card).generic_string();
        const std::string folder = folder_of(shot, card);
        // A failed read or open of the settings keeps the settings the plugin had.
        judge.check(folder == configured || folder == kDefaultFolder,
                    name + " is outside the save folder " + configured);
        if (!shot.complete) {
            ++incomplete;
            judge.check(card_pulled(plan) || drawn(plan, "sceIoRemove") || facts.writer_held,
                        name + " is incomplete (" + std::to_string(shot.bytes.size()) +
                            " bytes) though the card was not pulled during its write");
            continue;
        }
        const auto& game = plan.game;
        whole += shot.width == game.width && shot.height == game.height ? 1 : 0;
        if (shot.width != game.width || shot.height != game.height) {
            judge.check(drawn(plan, "sceDisplayGetMode"), name + " is " + std::to_string(shot.width) + "x" +
                                                             std::to_string(shot.height) + ", not the game's size");
            continue;
        }
        ++judge.verdict().whole_pictures;
        judge.check(facts.suspend_failed || frame_of(game, shot, facts.last_frame).has_value(),
                    name + " is not a frame the game showed (torn or corrupt)");
    }
    // A capture whose writer had the frame in hand is saved whatever the card
    // made it wait, unless the card failed one of its calls, or a call never
    // came back, or ended only after the run (a wait for the writer made to
    // fail can call the capture off while the frame is being copied).
    const bool card_failed = card_pulled(plan) || plan.card == CardEvent::FillsUp || drawn(plan, "sceIoOpen") ||
                             drawn(plan, "sceIoWrite") || drawn(plan, "sceIoClose") || drawn(plan, "sceIoMkdir") ||
                             drawn(plan, "sceIoDopen") || drawn(plan, "sceKernelWaitThreadEnd") || facts.writer_held ||
                             std::ranges::any_of(plan.stalls, [](const PlannedStall& s) { return s.duration > kRunOn; });
    judge.check(card_failed || whole >= facts.frame_blocks,
                std::to_string(facts.frame_blocks) + " captures had their frame block, but only " + std::to_string(whole) +
                    " whole pictures are on the card");
    // A removal that fails for good leaves one file for every capture the full card cut short.
    const bool removal_never_works = std::ranges::any_of(
        plan.faults, [](const PlannedFault& f) { return f.service == "sceIoRemove" && f.from_then_on; });
    judge.check(removal_never_works || incomplete <= 1 + drawn_count(plan, "sceIoRemove") + (facts.writer_held ? 1 : 0),
                std::to_string(incomplete) + " incomplete files");
}

}  // namespace

Verdict run_plan(const Plan& plan, Build build, const Modules& modules, const sim::ConsoleSettings& base) {
    TempDir run_dir;
    const std::filesystem::path card = run_dir.path() / "ms0";
    std::filesystem::create_directory(card);
    if (plan.config_on_card) {
        write_file(card / "seplugins/config.key", config_bytes(plan));
    }
    Judge judge;
    RunFacts facts;
    std::optional<std::filesystem::path> game_folder;
    {
        sim::ConsoleSettings settings = base;
        settings.ms0 = card;
        settings.module_path = zelk_plugin::kModulePath;
        settings.memstick.driver_lock = plan.driver_lock;
        sim::Console console(settings);
        sim::ModuleHost host(console);
        for (const PlannedFault& f : plan.faults) {
            console.faults().fail_call(f.service, f.nth, f.result, f.from_then_on);
        }
        for (const PlannedStall& s : plan.stalls) {
            console.faults().stall_call(s.service, s.nth, s.duration);
        }
        if (plan.card == CardEvent::FillsUp) {
            console.faults().fill_card_after(plan.card_bytes);
        } else if (plan.card == CardEvent::PulledAtWrite) {
            console.faults().pull_card_at_write(plan.card_write);
        }

        std::set<std::uint32_t> blocks_before_load;
        for (const auto& [address, block] : console.memory().blocks()) {
            blocks_before_load.insert(address);
        }
        // The kernel's threads, there before the module: never the plugin's to suspend.
        std::set<std::int32_t> kernel_threads;
        for (const auto& thread : console.scheduler().threads()) {
            kernel_threads.insert(thread.id);
        }
        std::string kernel_threads_suspended;
        const std::int32_t start =
            host.load(build == Build::Desktop ? modules.desktop : modules.console);
        judge.check(start > 0, "the module was not loaded: " + host.load_problem());
        if (start <= 0) {
            return judge.verdict();
        }
        console.run_until(1'000);
        std::set<std::uint32_t> idle_blocks;
        for (const auto& [address, block] : console.memory().blocks()) {
            idle_blocks.insert(address);
        }
        std::int32_t worker = 0;
        std::int32_t writer = 0;
        for (const auto& thread : console.scheduler().threads()) {
            worker = thread.name == kWorkerName ? thread.id : worker;
            writer = thread.name == kWriterName ? thread.id : writer;
        }
        const auto plugin_thread = [&](std::int32_t thread) { return thread != 0 && (thread == worker || thread == writer); };

        Game game(console, plan.game);
        auto threads = std::make_shared<GameThreads>();
        threads->ids.assign(plan.extra_threads.size(), 0);
        std::vector<Moment> moments;
        for (std::size_t i = 0; i < plan.extra_threads.size(); ++i) {
            const ExtraThread& extra = plan.extra_threads[i];
            const auto create = [&console, &extra, &threads, i] {
                const std::int32_t id = spawn_extra(console, extra, i);
                std::lock_guard lock(threads->mutex);
                threads->ids[i] = id;
            };
            if (extra.created_at == 0) {
                create();
            } else {
                moments.push_back({extra.created_at, create});
            }
        }
        spawn_director(console, plan, threads);
        for (const Hold& hold : plan.holds) {
            console.controller().hold(hold.start, hold.duration, hold.buttons);
        }
        if (plan.card == CardEvent::PulledAtTime) {
            moments.push_back({plan.card_time, [&console] { console.memstick().pull(); }});
        }
        if (plan.card_back_at != 0) {
            moments.push_back({plan.card_back_at, [&console] { console.memstick().insert(); }});
        }

        // The screen whenever the worker reads its own id, and the plugin's suspensions.
        std::optional<sim::Micros> screen_wrong_at;
        FreezeWatch freezes;
        // The worker's last wait for the writer in the current freeze ran out
        // (or failed): the capture is called off at the thaw.
        bool last_wait_ran_out = false;
        bool writer_took_block = false;  // its latest allocation was the frame block
        int frame_blocks = 0;            // captures whose writer had its frame block
        // The worker's latest freeze could not be complete: no list block, no
        // address for it, or no id list. No capture may go ahead over it.
        bool freeze_incomplete = false;
        std::optional<sim::Micros> capture_over_incomplete_freeze;
        console.observe_calls([&](const sim::TraceEntry& call) {
            if (!plugin_thread(call.thread)) {
                return;
            }
            if (call.thread == worker) {
                if (call.service == sim::Service::sceKernelAllocPartitionMemory && call.text(1) == "th") {
                    freeze_incomplete = call.result < 0;
                } else if (call.service == sim::Service::sceKernelGetBlockHeadAddr && call.result == 0) {
                    freeze_incomplete = true;
                } else if (call.service == sim::Service::sceKernelGetThreadmanIdList && call.result < 0) {
                    freeze_incomplete = true;
                } else if (call.service == sim::Service::sceKernelStartThread && freeze_incomplete &&
                           !capture_over_incomplete_freeze) {
                    capture_over_incomplete_freeze = call.time;
                }
            }
            if (call.service == sim::Service::sceKernelSuspendThread &&
                kernel_threads.contains(static_cast<std::int32_t>(call.word(0)))) {
                kernel_threads_suspended += " " + std::to_string(call.word(0));
            }
            if (call.service == sim::Service::sceKernelSuspendThread && call.result == 0) {
                freezes.suspended(static_cast<std::int32_t>(call.word(0)), call.time);
                last_wait_ran_out = false;
            } else if (call.service == sim::Service::sceKernelSuspendThread && call.result == sim::err::kUnknownThid) {
                facts.suspend_failed = true;  // the planned failure: the game's own suspensions answer otherwise
            } else if (call.service == sim::Service::sceKernelResumeThread) {
                if (last_wait_ran_out) {
                    freezes.called_off(call.time);
                    last_wait_ran_out = false;
                }
                freezes.resumed(static_cast<std::int32_t>(call.word(0)), call.time, call.result < 0);
            } else if (call.service == sim::Service::sceKernelWaitThreadEnd && call.thread == worker && writer != 0 &&
                       static_cast<std::int32_t>(call.word(0)) == writer) {
                last_wait_ran_out = call.result < 0;
            } else if (call.thread == writer && call.service == sim::Service::sceKernelAllocPartitionMemory) {
                writer_took_block = call.result >= 0 && call.text(1) == "frame";
            } else if (call.thread == writer && call.service == sim::Service::sceKernelGetBlockHeadAddr) {
                frame_blocks += writer_took_block && call.result != 0 ? 1 : 0;
                writer_took_block = false;
            }
            if (call.thread != worker || call.service != sim::Service::sceKernelGetThreadId || screen_wrong_at) {
                return;
            }
            if (screen_words(console, plan.game) != frame_words(plan.game, game.frames_drawn())) {
                screen_wrong_at = call.time;
            }
        });

        std::ranges::stable_sort(moments, {}, &Moment::at);
        std::size_t next = 0;
        for (; next < moments.size() && moments[next].at <= plan.stop_at; ++next) {
            console.run_until(moments[next].at);
            moments[next].act();
        }
        console.run_until(plan.stop_at);
        const bool stopped = host.stop(kStopLimit);
        const sim::Micros stop_time = console.now();
        std::int32_t stop_thread = 0;
        for (const auto& thread : console.scheduler().threads()) {
            stop_thread = thread.name == "SceModmgrStop" ? thread.id : stop_thread;
        }
        // A game thread the plugin could not resume, suspended inside its own
        // card call with the driver's lock on, keeps the card: the writer
        // waits for it for good, with its frame block (and its file, if open).
        const auto card_kept_by_unresumed = [&] {
            const std::int32_t holder = console.card_holder();
            if (holder == 0 || !freezes.resume_failed(holder)) {
                return false;
            }
            const auto info = console.scheduler().info(holder);
            return info && info->suspended;
        };
        judge.check(stopped, "the stop routine did not return within " + std::to_string(kStopLimit / 1'000'000) + " s");
        // The firmware unloads a module whose stop routine reports success, so
        // no code of it may still run then. It may report failure (the module
        // stays loaded) only while one of its threads may still run: a wait
        // made to fail, or a thread held in a card call that never returns.
        const bool unloadable = stopped && host.stop_result() == 0;
        if (stopped && !unloadable) {
            judge.check(drawn(plan, "sceKernelWaitThreadEnd") || !plan.stalls.empty() || card_kept_by_unresumed(),
                        "the stop routine reported failure though nothing held the module's threads");
        }
        for (const std::int32_t thread : {worker, writer}) {
            if (thread != 0 && unloadable) {
                // A thread the stop deleted had ended: the kernel deletes only dormant threads.
                const auto info = console.scheduler().info(thread);
                judge.check(!info || info->state == sim::ThreadState::Dormant,
                            "the stop routine reported success before " + (info ? info->name : "") + " ended");
            }
        }
        for (; next < moments.size(); ++next) {
            console.run_until(std::max(moments[next].at, console.now()));
            moments[next].act();
        }
        // Threads created after the stop get their turn as well, after the
        // longest stall the plan has that ends: a call held up that long is
        // the card's doing, and the verdicts below judge the plugin.
        console.run_until(std::max(stop_time, console.now()) + kRunOn + longest_ending_stall(plan));
        console.observe_calls(nullptr);

        // Threads.
        if (worker != 0) {
            const auto info = console.scheduler().info(worker);
            // The worker makes card calls of its own before each freeze (the settings, the name).
            judge.check(!stopped || !plan.stalls.empty() || !info || info->state == sim::ThreadState::Dormant,
                        "the worker did not end after the stop");
        }
        std::vector<std::int32_t> game_threads{game.render_thread(), game.logic_thread()};
        if (game.card_thread() != 0) {
            game_threads.push_back(game.card_thread());
        }
        game_threads.insert(game_threads.end(), game.helper_threads().begin(), game.helper_threads().end());
        std::map<std::int32_t, bool> by_game;
        {
            std::lock_guard lock(threads->mutex);
            for (const std::int32_t id : threads->ids) {
                if (id != 0) {
                    game_threads.push_back(id);
                }
            }
            by_game = threads->suspended_by_game;
        }
        int left_suspended = 0;
        std::string names;
        for (const std::int32_t id : game_threads) {
            const auto info = console.scheduler().info(id);
            if (info->state == sim::ThreadState::Dormant) {
                continue;
            }
            const bool game_wants_it_suspended = by_game.contains(id) && by_game[id];
            if (game_wants_it_suspended) {
                judge.check(info->suspended, info->name + ", suspended by the game, was resumed by someone else");
                continue;
            }
            if (info->suspended) {
                ++left_suspended;
                names += " " + info->name;
                continue;
            }
            if (id == game.card_thread() && hangs_for_ever(plan)) {
                continue;  // its own card call, or the one it waits behind, never returns
            }
            judge.check(console.scheduler().ran_between(id, stop_time, console.now()),
                        info->name + " did not run after the stop (state " +
                            std::to_string(static_cast<int>(info->state)) + ")");
        }
        judge.check(left_suspended <= drawn_count(plan, "sceKernelResumeThread"),
                    "game threads left suspended:" + names);
        judge.check(kernel_threads_suspended.empty(),
                    "the plugin suspended threads of the kernel:" + kernel_threads_suspended);

        // How long the plugin kept threads suspended.
        judge.check(freezes.worst() <= kFrozenLimit, "a thread stayed suspended by the plugin for " +
                                                         std::to_string(freezes.worst()) + " us");
        if (!drawn(plan, "sceKernelResumeThread")) {
            for (const auto& [thread, span] : freezes.still_suspended(console.now())) {
                judge.check(span <= kFrozenLimit, "thread " + std::to_string(thread) +
                                                      " is still suspended by the plugin after " +
                                                      std::to_string(span) + " us");
            }
        }
        judge.verdict().frozen = freezes.longest();
        judge.verdict().captures_at_limit = freezes.called_off_at_limit_count();
        judge.verdict().captures_called_off_early = freezes.called_off_early_count();

        // The screen.
        facts.last_frame = game.frames_drawn();
        judge.check(!capture_over_incomplete_freeze, "the writer was started over a freeze that was not complete, at " +
                                                          std::to_string(capture_over_incomplete_freeze.value_or(0)) +
                                                          " us");
        judge.check(facts.suspend_failed || !screen_wrong_at,
                    "the screen was not the game's last frame when the worker read its id at " +
                        std::to_string(screen_wrong_at.value_or(0)) + " us");
        judge.check(screen_words(console, plan.game) == frame_words(plan.game, facts.last_frame),
                    "the screen does not show the game's last frame at the end");
        // Nothing but the game changes its frame buffer while it runs, nor
        // while it stands still and the screen is not the plugin's to use.
        judge.check(facts.suspend_failed || game.frames_overwritten() == 0,
                    "the game found its frame buffer changed " + std::to_string(game.frames_overwritten()) +
                        " times, first at " + std::to_string(game.first_overwritten_at()) + " us");
        judge.verdict().frame_blocks = frame_blocks;
        facts.frame_blocks = frame_blocks;

        // The console module's own troubles, before an unload takes the module away.
        for (const std::string& fault : host.faults()) {
            judge.check(false, "fault report: " + fault);
        }
        judge.check(true, "no fault report");

        // Kernel memory and descriptors. The firmware unloads a module whose
        // stop routine returned 0: the kernel must then hold nothing of it,
        // no thread (the worker, the writer, the module manager's) and no
        // block, stacks included; what is there beyond the blocks of before
        // the load is the game's threads' stacks. A module that stays loaded
        // keeps its threads and their stacks, and the blocks it had when idle.
        if (unloadable) {
            host.unload();
            for (const std::int32_t thread : {worker, writer, start, stop_thread}) {
                judge.check(thread == 0 || !console.scheduler().info(thread),
                            "thread " + std::to_string(thread) + " of the module was left after a stop that returned 0");
            }
        }
        const std::set<std::uint32_t>& kept_blocks = unloadable ? blocks_before_load : idle_blocks;
        std::vector<sim::ThreadInfo> all_threads = console.scheduler().threads();
        std::string leaked;
        int leaked_count = 0;
        for (const auto& [address, block] : console.memory().blocks()) {
            const bool stack = std::ranges::any_of(all_threads, [&](const sim::ThreadInfo& t) {
                return t.stack_base >= block.address && t.stack_base < block.address + block.size;
            });
            if (!stack && !kept_blocks.contains(address)) {
                ++leaked_count;
                leaked += " \"" + block.name + "\"";
            }
        }
        // A writer held for good in a card call keeps its block and its file.
        facts.writer_held = hangs_for_ever(plan) || card_kept_by_unresumed();
        const int held = facts.writer_held ? 1 : 0;
        judge.check(leaked_count <= drawn_count(plan, "sceKernelFreePartitionMemory") + held,
                    "kernel memory blocks left:" + leaked);
        const auto descriptors = console.memstick().open_descriptors();
        // The game's card thread may be cut off with a file of its own open.
        const int game_files = game.card_thread() != 0 ? 1 : 0;
        judge.check(descriptors <= static_cast<std::size_t>(drawn_count(plan, "sceIoClose") +
                                                            drawn_count(plan, "sceIoDclose") + held + game_files),
                    std::to_string(descriptors) + " descriptors left open");

        game_folder = console.memstick().host_path(kGameFolder);

        // Kernel memory nobody owned (free, freed, past a block's end), touched:
        // on the console, another owner's.
        std::string touched;
        for (const sim::MemoryViolation& violation : console.memory().check()) {
            touched += "\n    " + violation.what;
        }
        judge.check(touched.empty(), "kernel memory nobody owned was touched:" + touched);
    }
    judge_card(judge, plan, run_dir.path(), card, game_folder, facts);
    return judge.verdict();
}

}  // namespace harness::campaign
