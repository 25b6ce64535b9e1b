// Internal design: every choice comes from one 64-bit Mersenne twister seeded
// with the seed, through `Dice`, whose draws use plain modulo arithmetic so
// that a seed means the same plan wherever it is replayed. Sizes lean towards
// small games, which keep the many runs cheap; some draws go past the
// freezer's 64-id list on purpose.
#include <random>
#include <sstream>

#include "harness/campaign/campaign.h"
#include "sim/errors.h"

namespace harness::campaign {

namespace {

constexpr std::uint32_t kCircle = 0x2000;
constexpr std::uint32_t kStart = 0x0008;
constexpr std::uint32_t kSquare = 0x8000;
constexpr std::uint32_t kLeftTrigger = 0x0100;
constexpr std::uint32_t kRightTrigger = 0x0200;

// Each call of between consumes exactly one value of the engine, so the plan is defined by the
// order of the draws: moving or adding a draw shifts every later choice a seed makes.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : rng_(seed) {}
    // A whole number in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        // Reduces one 64-bit draw modulo the range's size hi - lo + 1; between(0, 99) is rng_() %
        // 100. lo must not exceed hi.
        return lo + static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // True for 0..chance-1 of the 100 values: percent(25) for 25 of them, percent(0) never,
    // percent(100) always.
    bool percent(int chance) { return between(0, 99) < chance; }
    template <typename T>
    const T& pick(const std::vector<T>& options) {
        return options[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(options.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

// Draws one value per call, in a fixed order: format 0..3, then a size class where 0..6 (70 %)
// gives a small game up to 96x64, 7..8 (20 %) up to 240x136 and 9 (10 %) up to 480x272. The buffer
// width is, with a third each, the width itself, the width plus 1..64, or 512, which is never less
// than the width since the width stops at 480.
GameSettings draw_game(Dice& dice) {
    GameSettings game;
    game.pixel_format = static_cast<int>(dice.between(0, 3));
    const int size_class = static_cast<int>(dice.between(0, 9));
    if (size_class < 7) {
        game.width = static_cast<int>(dice.between(1, 96));
        game.height = static_cast<int>(dice.between(1, 64));
    } else if (size_class < 9) {
        game.width = static_cast<int>(dice.between(97, 240));
        game.height = static_cast<int>(dice.between(65, 136));
    } else {
        game.width = static_cast<int>(dice.between(241, 480));
        game.height = static_cast<int>(dice.between(137, 272));
    }
    const int pitch = static_cast<int>(dice.between(0, 2));
    game.buffer_width = pitch == 0 ? game.width : pitch == 1 ? game.width + static_cast<int>(dice.between(1, 64)) : 512;
    return game;
}

// The kind splits the count: 0..3 (40 %) gives 0..3 threads, 4..7 (40 %) gives 4..20, and 8..9 (20
// %) gives 60..90.
std::vector<ExtraThread> draw_threads(Dice& dice) {
    const int kind = static_cast<int>(dice.between(0, 9));
    // Few, some, or many (with the kernel's threads, more than a list of 64
    // would hold; well inside the freezer's 256).
    const int count = static_cast<int>(kind < 4 ? dice.between(0, 3) : kind < 8 ? dice.between(4, 20) : dice.between(60, 90));
    std::vector<ExtraThread> threads(static_cast<std::size_t>(count));
    for (auto& thread : threads) {
        thread.priority = static_cast<int>(dice.between(0x10, 0x70));
        // A quarter of the threads start between 1 s and 6 s; the rest get 0, which means with the
        // game.
        thread.created_at = dice.percent(25) ? dice.between(1'000'000, 6'000'000) : 0;
        thread.period_us = static_cast<std::uint32_t>(dice.between(20'000, 400'000));
        thread.ends_after = dice.percent(20) ? static_cast<int>(dice.between(1, 30)) : 0;
        // resumed_at stays 0 unless the thread is also suspended, and then half the time it is
        // resumed 0.1 s to 2 s after its suspension.
        if (dice.percent(15)) {
            thread.suspended_at = dice.between(500'000, 6'000'000);
            thread.resumed_at = dice.percent(50) ? thread.suspended_at + dice.between(100'000, 2'000'000) : 0;
        }
    }
    return threads;
}

// One kind of kernel call the campaign makes fail, how far into the plugin's
// life its calls reach, and whether failing it for good keeps the run finite
// (a sleep that always fails would spin a thread without time passing).
struct FaultKind {
    const char* service;
    int last_nth;
    int result;
    bool may_persist;
};

PlannedFault draw_fault(Dice& dice, const Plan& plan) {
    using namespace sim::err;
    // The bounds scale with the game: for a height of 64, writes is 3 * 67 = 201, so a write fault
    // can fall anywhere in that many calls.
    const int threads = 4 + static_cast<int>(plan.extra_threads.size());
    const int writes = 3 * (3 + plan.game.height);
    const std::vector<FaultKind> kinds{
        {"sceKernelCreateThread", 1, kNoMemory, false},
        {"sceKernelStartThread", 1, kError, false},
        {"sceKernelWaitThreadEnd", 1, kError, false},
        {"sceKernelGetThreadmanIdList", 6, kError, true},
        {"sceKernelGetThreadId", 15, kUnknownThid, true},
        {"sceKernelSuspendThread", 3 * threads, kUnknownThid, true},
        {"sceKernelResumeThread", 3 * threads, kUnknownThid, false},
        {"sceKernelDelayThread", 400, kError, false},
        {"sceKernelAllocPartitionMemory", 8, kMemblockAllocFailed, true},
        {"sceKernelGetBlockHeadAddr", 8, 0, true},
        {"sceKernelFreePartitionMemory", 8, kUnknownUid, false},
        {"sceIoOpen", 20, kIo, true},
        {"sceIoRead", 8, kIo, true},
        {"sceIoWrite", writes, kIo, true},
        {"sceIoClose", 20, kIo, false},
        {"sceIoDopen", 6, kIo, true},
        {"sceIoDclose", 6, kIo, false},
        {"sceIoMkdir", 6, kIo, true},
        {"sceIoRemove", 3, kIo, true},
        {"sceDisplayGetMode", 4, kError, true},
        {"sceDisplayWaitVblankStart", 600, kError, false},
        {"get_frame_buffer", 8, kError, true},
        {"sceCtrlPeekBufferPositive", 60, kError, true},
    };
    const FaultKind& kind = dice.pick(kinds);
    // The fault takes the kind's result and an nth in [1, last_nth]; from_then_on starts false.
    PlannedFault fault{kind.service, static_cast<int>(dice.between(1, kind.last_nth)), kind.result};
    // The && skips the percent draw for kinds that must not persist, so how many values a fault
    // consumes depends on the kind picked; that stays fixed for a seed.
    fault.from_then_on = kind.may_persist && dice.percent(10);
    return fault;
}

void draw_card(Dice& dice, Plan& plan) {
    const int kind = static_cast<int>(dice.between(0, 19));
    // The picture file's size: the 54 header bytes plus padded rows of three bytes per pixel;
    // width 10 and height 5 give (33 & ~3) * 5 + 54 = 214.
    const std::uint64_t file = 54 + static_cast<std::uint64_t>((plan.game.width * 3 + 3) & ~3) *
                                        static_cast<std::uint64_t>(plan.game.height);
    // Kinds 0..10 (55 %) leave the card alone, 11..13 fill it, 14..16 pull it at a write and
    // 17..19 pull it at a time.
    if (kind < 11) {
        plan.card = CardEvent::None;
        return;
    }
    if (kind < 14) {
        plan.card = CardEvent::FillsUp;
        // The room left may be anything from none to three whole pictures.
        plan.card_bytes = static_cast<std::uint64_t>(dice.between(0, static_cast<std::int64_t>(3 * file)));
        return;
    }
    if (kind < 17) {
        plan.card = CardEvent::PulledAtWrite;
        plan.card_write = static_cast<int>(dice.between(1, 3 * (3 + plan.game.height)));
    } else {
        plan.card = CardEvent::PulledAtTime;
        plan.card_time = dice.between(1'000'000, 7'000'000);
    }
    // Reached only by a pulled card; a filled card returns above without this draw.
    plan.card_back_at = dice.percent(50) ? dice.between(1'500'000, 8'000'000) : 0;
}

// The game's own card use, the driver's lock and a card call that hangs.
// Drawn after everything else, so that a seed keeps the game, threads,
// holds, faults and card events it had before these draws existed.
void draw_card_use(Dice& dice, Plan& plan) {
    // The game's card use takes a third each; the driver lock is on 75 % of the time, and 35 % of
    // plans get one hanging call.
    const int use = static_cast<int>(dice.between(0, 2));
    plan.game.card = use == 0 ? GameCard::None : use == 1 ? GameCard::Stream : GameCard::Save;
    plan.driver_lock = dice.percent(75);
    if (!dice.percent(35)) {
        return;
    }
    // How far into the run each service's calls reach, the game's included.
    struct StallKind {
        const char* service;
        int last_nth;
    };
    const std::vector<StallKind> kinds{
        {"sceIoOpen", 20}, {"sceIoRead", 60}, {"sceIoWrite", 3 * (3 + plan.game.height)},
        {"sceIoClose", 20}, {"sceIoDopen", 6}, {"sceIoMkdir", 6},
    };
    const StallKind& kind = dice.pick(kinds);
    PlannedStall stall{kind.service, static_cast<int>(dice.between(1, kind.last_nth))};
    // 40 % of stalls never end; the others hang 5 ms to 4 s.
    stall.duration = dice.percent(40) ? sim::kNever : dice.between(5'000, 4'000'000);
    plan.stalls.push_back(stall);
}

}  // namespace

const char* build_name(Build build) { return build == Build::Desktop ? "desktop" : "console"; }

// The plan is drawn in one order: game, threads, settings, holds, stop, faults, card and the
// game's card use, so equal seeds give equal plans.
Plan draw_plan(std::uint64_t seed) {
    Dice dice(seed);
    Plan plan;
    plan.seed = seed;
    plan.game = draw_game(dice);
    plan.extra_threads = draw_threads(dice);
    plan.config_on_card = dice.percent(60);
    // Without a configuration file the plan keeps the default trigger and folder, and neither is
    // drawn.
    if (plan.config_on_card) {
        // A zero trigger appears 5 % of the time; the folders include a backslash and a trailing
        // slash.
        plan.trigger = dice.percent(5) ? 0 : dice.pick(std::vector<std::uint32_t>{kCircle, kStart, kSquare | kLeftTrigger});
        plan.folder = dice.pick(std::vector<std::string>{"PICTURE/Vantelor", "SHOTS/Game", "A\\B", "PICTURE/Vantelor/"});
    }
    const int holds = static_cast<int>(dice.between(1, 4));
    for (int i = 0; i < holds; ++i) {
        Hold hold;
        hold.start = dice.between(900'000, 6'000'000);
        hold.duration = dice.between(50'000, 1'500'000);
        // A hold presses the plan's trigger, with the right trigger added 30 % of the time; with a
        // zero trigger only that extra button may be held.
        hold.buttons = plan.trigger | (dice.percent(30) ? kRightTrigger : 0);
        plan.holds.push_back(hold);
    }
    // 15 % of runs stop the module early, within 1.2 s; the rest between 1.2 s and 7 s.
    plan.stop_at = dice.percent(15) ? dice.between(2'000, 1'200'000) : dice.between(1'200'000, 7'000'000);
    const int faults = static_cast<int>(dice.between(1, 3));
    for (int i = 0; i < faults; ++i) {
        plan.faults.push_back(draw_fault(dice, plan));
    }
    draw_card(dice, plan);
    draw_card_use(dice, plan);
    return plan;
}

std::string describe(const Plan& plan) {
    std::ostringstream out;
    const auto& g = plan.game;
    out << "seed " << plan.seed << ": game " << g.width << "x" << g.height << " format " << g.pixel_format
        << " buffer width " << g.buffer_width << ", " << plan.extra_threads.size() << " extra threads";
    // Counts threads by their nonzero fields, where 0 means the event never happens.
    int late = 0;
    int ending = 0;
    int suspended = 0;
    for (const auto& t : plan.extra_threads) {
        late += t.created_at != 0 ? 1 : 0;
        ending += t.ends_after != 0 ? 1 : 0;
        suspended += t.suspended_at != 0 ? 1 : 0;
    }
    out << " (" << late << " created later, " << ending << " ending, " << suspended << " suspended by the game)\n";
    // The stream goes back to decimal right after the trigger, so every later number prints in
    // decimal.
    out << "  settings: " << (plan.config_on_card ? "config.key" : "built-in") << ", trigger 0x" << std::hex
        << plan.trigger << std::dec << ", folder " << plan.folder << "\n  holds:";
    for (const auto& h : plan.holds) {
        out << " " << h.start << "+" << h.duration;
    }
    out << "\n  stop at " << plan.stop_at << "\n  faults:";
    for (const auto& f : plan.faults) {
        // A fault is printed with its service and nth, plus " on" when it persists; its result is
        // not shown.
        out << " " << f.service << " #" << f.nth << (f.from_then_on ? " on" : "");
    }
    out << "\n  card: ";
    switch (plan.card) {
    case CardEvent::None: out << "fine"; break;
    case CardEvent::FillsUp: out << "full after " << plan.card_bytes << " bytes"; break;
    case CardEvent::PulledAtWrite: out << "pulled at write " << plan.card_write; break;
    case CardEvent::PulledAtTime: out << "pulled at " << plan.card_time; break;
    }
    if (plan.card_back_at != 0) {
        out << ", put back at " << plan.card_back_at;
    }
    // Indexed by the GameCard value, so these names must stay in the enum's order, as
    // draw_card_use maps 0, 1 and 2 to None, Stream and Save.
    static constexpr const char* kCardUse[] = {"none", "stream", "save"};
    out << "; the game's card use " << kCardUse[static_cast<int>(plan.game.card)] << ", driver lock "
        << (plan.driver_lock ? "on" : "off");
    for (const auto& stall : plan.stalls) {
        out << ", " << stall.service << " #" << stall.nth << " hangs ";
        // kNever is printed as words rather than as its number.
        if (stall.duration == sim::kNever) {
            out << "for ever";
        } else {
            out << stall.duration << " us";
        }
    }
    out << "\n";
    return out.str();
}

}  // namespace harness::campaign
