// Whatever kernel call fails during a capture, the game comes back.
//
// Each run takes one screenshot of the running game. For every service the
// worker or the writer calls during a capture, the fault plan fails that
// thread's first call of the service after the trigger is read, then in a
// fresh console its second, and so on until the plan reports that no call was
// left to fail. Each failed call is
// named by its service and the object it works on, and the outcome is judged
// against a table that says, per call, what a user may find: which screenshot (none, the frozen frame, a torn one...), whether
// the screen was put back before the game went on, and which resource a
// failed release unavoidably leaves behind. Every run must also leave every
// game thread running and no half-written file on the card. The card itself
// failing (full, pulled out) is swept the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ranges>
#include <set>

#include "contract/bmp_layout.h"
#include "sim/errors.h"
#include "sim/trace.h"
#include "tests/plugin/plugin_fixture.h"

namespace zelk::test {
namespace {

// A small game keeps each of the many runs cheap; its rows change in every
// frame all the same.
constexpr int kGameWidth = 160;
constexpr int kGameHeight = 96;
constexpr std::uint64_t kStride = kGameWidth * 3;
constexpr std::uint64_t kFileBytes = 54 + kStride * kGameHeight;
// The file goes to the card in pieces of 32 KiB, the last one the rest.
constexpr int kPieceWrites = static_cast<int>((kFileBytes + zelk_bmp::kPieceBytes - 1) / zelk_bmp::kPieceBytes);

constexpr sim::Micros kHoldAt = 1'200'000;
constexpr sim::Micros kHoldFor = 100'000;
// Long enough for a 720 x 480 capture (the display size preset when the mode
// query fails) to end and the game to run again.
constexpr sim::Micros kRunUntil = 2'300'000;

// What the run left on the card.
enum Found : unsigned {
    kNoFile = 1u << 0,
    kFrozenFrame = 1u << 1,  // a complete file of the frame that was on screen
    kTorn = 1u << 2,         // a complete file of the game's size, rows of several frames
    kOtherSize = 1u << 3,    // a complete file of another size
    kPrefix = 1u << 4,       // the first bytes of the frozen frame's file, and no more
    kBroken = 1u << 5,       // anything else: never accepted
};

// What a run must show, for one kind of failing call.
struct Accepted {
    unsigned found;
    bool screen_restored;        // the end of the capture shows the frozen frame again
    bool target_stays_suspended;  // the thread the failing call names stays suspended
    std::size_t descriptors_left;
    const char* block_left;  // the kernel block a failed release leaves, if any
    const char* folder = kShotFolder;  // where the screenshot goes, below the card's root
};

constexpr Accepted kNormal{kFrozenFrame, true, false, 0, nullptr};
constexpr Accepted kNotFrozen{kTorn, false, false, 0, nullptr};
constexpr Accepted kNoShot{kNoFile, true, false, 0, nullptr};

// One row per call of the capture sequence, named "service" or
// "service/what it works on", grouped by the stage of the capture it belongs
// to.
struct CallCase {
    const char* stage;
    const char* label;
    int error;
    Accepted accepted;
    const char* why = "";
};

using namespace sim::err;

// The kernel's answer for a block it cannot find is address 0, not an error code.
constexpr int kNoAddress = 0;

const std::vector<CallCase>& call_cases() {
    static const std::vector<CallCase> cases{
        {"Freeze", "sceKernelGetThreadId", kUnknownThid, kNormal,
         "the kernel refuses to suspend the calling worker, and the thaw skips what was not suspended"},
        {"Freeze", "sceKernelAllocPartitionMemory/th", kMemblockAllocFailed, kNoShot,
         "no freeze, no capture: the screen untouched, every thread runs again"},
        {"Freeze", "sceKernelGetBlockHeadAddr/th", kNoAddress, kNoShot,
         "no address for the list: it is given back, nothing is suspended, no capture"},
        {"Freeze", "sceKernelGetThreadmanIdList", kUnknownThid, kNoShot,
         "no id list: the block is given back, nothing is suspended, no capture"},
        {"Freeze", "sceKernelSuspendThread/GameRender", kUnknownThid, kNotFrozen, "the render thread draws on"},
        {"Freeze", "sceKernelSuspendThread/GameLogic", kUnknownThid, kNormal, "only the logic thread runs on"},
        {"Writing", "sceKernelStartThread/Zelk_writer", kUnknownThid, kNoShot,
         "no writer: the game is thawed at once, the screen untouched"},
        {"Writing", "sceKernelWaitThreadEnd/Zelk_writer", kUnknownThid, kNoShot,
         "a wait that fails is one that ran out: the capture is called off before it creates a file"},
        {"Writing", "sceKernelDelayThread", kUnknownThid, kNormal, "no settling time"},
        {"Settings", "sceIoOpen/config", kIo, kNormal, "the settings stay as they were"},
        {"Settings", "sceIoRead/config-mask", kIo, kNormal,
         "the settings stay as they were: the folder is not read from the mask's bytes"},
        {"Settings", "sceIoRead/config-folder", kIo, kNormal, "the settings stay as they were"},
        {"Settings", "sceIoClose/config", kIo, {kFrozenFrame, true, false, 1, nullptr},
         "a close that fails leaves its descriptor"},
        {"Settings", "sceIoDopen/folder", kIo, kNormal, "the existing levels are made again, in vain"},
        {"Settings", "sceIoDclose/folder", kIo, {kFrozenFrame, true, false, 1, nullptr},
         "a close that fails leaves its descriptor"},
        {"Thaw", "sceIoOpen/probe", kIo, {kFrozenFrame | kNoFile, true, false, 0, nullptr},
         "a failed probe says nothing of the name: the writer's creates no file (the screen is restored), the "
         "worker's gives no name until a later probe answers"},
        {"Thaw", "sceIoClose/probe", kIo, {kFrozenFrame, true, false, 1, nullptr},
         "a close that fails leaves its descriptor"},
        {"Writing", "sceIoOpen/create", kIo, kNoShot,
         "the probe of the name finds no file: a real failure, nothing is written, the screen is restored"},
        {"Writing", "sceDisplayGetMode", kError, kNoShot,
         "the preset 720 x 480 is wider than the game's 512-pixel rows: nothing is copied, no file is made"},
        {"Writing", "sceDisplayWaitVblankStart", kError, kNormal, "the copy starts at once"},
        {"Writing", "get_frame_buffer", kError, kNoShot, "no level reports a buffer: no file is made"},
        {"Writing", "sceIoWrite/bmp", kIo, kNoShot, "a file with a failed write is removed"},
        {"Writing", "sceKernelAllocPartitionMemory/frame", kMemblockAllocFailed, kNormal,
         "no copy of the frame: the rows are read where the display scans them, through a row buffer of their own"},
        {"Writing", "sceKernelGetBlockHeadAddr/frame", kNoAddress, kNormal,
         "no address for the copy: the block is given back and the capture goes on without it"},
        {"Writing", "sceKernelFreePartitionMemory/frame", kUnknownUid, {kFrozenFrame, true, false, 0, "frame"},
         "a free that fails leaves its block"},
        {"Writing", "sceIoClose/bmp", kIo, {kFrozenFrame, true, false, 1, nullptr},
         "a close that fails leaves its descriptor; the file is whole"},
        {"Thaw", "sceKernelResumeThread/GameRender", kUnknownThid, {kFrozenFrame, true, true, 0, nullptr},
         "a thread whose resume fails stays suspended; results are not retried"},
        {"Thaw", "sceKernelResumeThread/GameLogic", kUnknownThid, {kFrozenFrame, true, true, 0, nullptr},
         "a thread whose resume fails stays suspended; results are not retried"},
        {"Thaw", "sceKernelFreePartitionMemory/th", kUnknownUid, {kFrozenFrame, true, false, 0, "th"},
         "a free that fails leaves its block"},
    };
    return cases;
}

const std::vector<std::string>& stages() {
    static const std::vector<std::string> names{"Settings", "Freeze", "Writing", "Thaw"};
    return names;
}

// Calls in the capture sequence that the console's fault plan cannot make fail.
bool cannot_fail(const std::string& label) { return label == "sprintf" || label == "memset"; }

// One call of a run's capture sequence.
struct SequenceCall {
    std::string label;
    std::uint64_t number;  // the call's place in the trace
};

// Names each call of the capture sequence by its service and the object it works on.
class Labeller {
public:
    explicit Labeller(const std::vector<sim::ThreadInfo>& threads) {
        for (const auto& thread : threads) {
            objects_[static_cast<std::uint32_t>(thread.id)] = thread.name;
        }
    }

    std::string label(const sim::TraceEntry& call) {
        const std::string s(sim::service_name(call.service));
        const auto made = static_cast<std::uint32_t>(call.result);
        if (s == "sceKernelAllocPartitionMemory") {
            objects_[made] = call.text(1);
            return s + "/" + call.text(1);
        }
        if (s == "sceIoOpen") {
            const bool config = call.path.ends_with("config.key");
            const bool create = call.creates_file();
            objects_[made] = config ? "config" : create ? "bmp" : "probe";
            return s + "/" + (config ? "config" : create ? "create" : "probe");
        }
        if (s == "sceIoDopen") {
            objects_[made] = "folder";
            return s + "/folder";
        }
        // Ids and descriptors are the arguments the trace shows in hexadecimal.
        if (call.args.empty() || call.args[0].form != sim::TraceArg::Form::Hex || s == "sceKernelGetThreadId") {
            return s;
        }
        const auto object = objects_.find(call.word(0));
        if (object == objects_.end()) {
            return s;
        }
        std::string label = s + "/" + object->second;
        if (s == "sceIoRead") {
            label += call.word(1) == 4 ? "-mask" : "-folder";
        }
        return label;
    }

private:
    std::map<std::uint32_t, std::string> objects_;
};

class FaultSweepTest : public PluginTest {
protected:
    // One run of the script: the game on screen, one held trigger, one
    // capture. `before` plans faults at boot, `at_trigger` when the worker
    // reads the held trigger; the latter's failures are disarmed when the
    // worker samples the buttons again.
    void run_capture(const std::function<void(sim::FaultPlan&)>& before,
                     const std::function<void(sim::FaultPlan&)>& at_trigger = {}) {
        boot_card(config_file(kCircle, kShotFolder));
        before(console_->faults());
        start_plugin();
        const auto id = worker();
        ASSERT_TRUE(id);
        worker_id_ = *id;
        ASSERT_TRUE(writer());
        writer_id_ = *writer();
        start_game(settings_);
        snapshot_.reset();
        sequence_.clear();
        triggered_ = false;
        bool capturing = false;
        Labeller labeller(console_->scheduler().threads());
        console_->observe_calls([&, this](const sim::TraceEntry& call) {
            if (call.thread != worker_id_ && call.thread != writer_id_) {
                return;
            }
            if (call.service == sim::Service::sceCtrlPeekBufferPositive) {
                if (capturing) {
                    capturing = false;
                    console_->faults().disarm();
                    if (!snapshot_) {
                        // No capture was taken: the game ran on.
                        snapshot_ = Snapshot{console_->now(), game_->frames_drawn(),
                                             screen_words(*console_, settings_)};
                    }
                    // The sleep that ends the cycle is not part of the capture
                    // (the next name's probe, after it, is).
                    const auto sleep = std::ranges::find(std::views::reverse(sequence_), "sceKernelDelayThread",
                                                         &SequenceCall::label);
                    if (sleep != std::views::reverse(sequence_).end()) {
                        sequence_.erase(std::next(sleep).base());
                    }
                } else if (!triggered_ && call.word(1) == kCircle) {
                    triggered_ = capturing = true;
                    if (at_trigger) {
                        at_trigger(console_->faults());
                    }
                }
                return;
            }
            if (capturing) {
                sequence_.push_back(SequenceCall{labeller.label(call), call.number});
            }
            if (snapshot_) {
                return;
            }
            // The worker's wait for the writer is over (or the writer could
            // not be started) and the thaw has not begun: the capture's last moment.
            const bool waited = call.service == sim::Service::sceKernelWaitThreadEnd;
            const bool not_started = call.service == sim::Service::sceKernelStartThread && call.result < 0;
            if (call.thread == worker_id_ && (waited || not_started)) {
                snapshot_ = Snapshot{console_->now(), game_->frames_drawn(), screen_words(*console_, settings_)};
            }
        });
        console_->controller().hold(kHoldAt, kHoldFor, kCircle);
        console_->run_until(kRunUntil);
        console_->observe_calls(nullptr);
    }

    // The label of the run's capture-sequence call `number`, if it is one.
    std::optional<std::string> label_of(std::uint64_t number) const {
        const auto call =
            std::ranges::find_if(sequence_, [&](const SequenceCall& c) { return c.number == number; });
        return call == sequence_.end() ? std::nullopt : std::optional(call->label);
    }

    // What the card holds; a screenshot anywhere but in `folder` is broken.
    Found found(const std::string& folder) const {
        const auto shots = shots_on(card_.path());
        if (shots.empty()) {
            return kNoFile;
        }
        const Shot& shot = shots.front();
        if (shots.size() > 1 || shot.path.filename() != "frmbuf000.bmp" || folder_of(shot, card_.path()) != folder ||
            !snapshot_) {
            return kBroken;
        }
        const auto frame = harness::Game::bmp_rows(settings_, snapshot_->frame);
        if (!shot.complete) {
            const auto whole = whole_file(frame);
            const bool prefix = shot.bytes.size() < whole.size() &&
                                std::equal(shot.bytes.begin(), shot.bytes.end(), whole.begin());
            return prefix ? kPrefix : kBroken;
        }
        if (shot.width != settings_.width || shot.height != settings_.height) {
            return kOtherSize;
        }
        return shot.rows() == frame ? kFrozenFrame : kTorn;
    }

    // The capture of the frame with its header.
    std::vector<std::uint8_t> whole_file(const std::vector<std::uint8_t>& rows) const {
        std::vector<std::uint8_t> file(54, 0);
        const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        const auto image = static_cast<std::uint32_t>(rows.size());
        file[0] = 'B';
        file[1] = 'M';
        put(2, image + 54, 4);
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, static_cast<std::uint32_t>(settings_.width), 4);
        put(22, static_cast<std::uint32_t>(settings_.height), 4);
        put(26, 1, 2);
        put(28, 24, 2);
        put(34, image, 4);
        put(38, 3780, 4);
        put(42, 3780, 4);
        file.insert(file.end(), rows.begin(), rows.end());
        return file;
    }

    // Judges the run that just ended; `target` is the thread the failing call named.
    void judge(const Accepted& accepted, std::int32_t target) {
        ASSERT_TRUE(snapshot_) << "the capture never reached its end";
        const auto samples = worker_calls("sceCtrlPeekBufferPositive");
        EXPECT_GT(samples.back().time, snapshot_->time) << "the worker did not go back to polling";

        const Found what = found(accepted.folder);
        EXPECT_NE(accepted.found & what, 0u) << "found outcome " << what << ", accepted " << accepted.found;
        if (accepted.screen_restored) {
            EXPECT_TRUE(snapshot_->screen == frame_words(settings_, snapshot_->frame))
                << "the screen was not the frozen frame " << snapshot_->frame << " when the capture ended";
        }
        for (const std::int32_t thread : {game_->render_thread(), game_->logic_thread()}) {
            const auto info = console_->scheduler().info(thread);
            if (accepted.target_stays_suspended && thread == target) {
                EXPECT_TRUE(info->suspended);
                continue;
            }
            EXPECT_FALSE(info->suspended) << info->name << " is still suspended";
            EXPECT_TRUE(console_->scheduler().ran_between(thread, snapshot_->time, console_->now()))
                << info->name << " did not run after the capture";
        }
        std::vector<std::string> left;
        for (const auto& [address, block] : console_->memory().blocks()) {
            if (block.name == "th" || block.name == "block" || block.name == "frame") {
                left.push_back(block.name);
            }
        }
        std::vector<std::string> expected_left;
        if (accepted.block_left != nullptr) {
            expected_left.emplace_back(accepted.block_left);
        }
        EXPECT_EQ(left, expected_left);
        EXPECT_EQ(console_->memstick().open_descriptors(), accepted.descriptors_left);
    }

    struct Snapshot {
        sim::Micros time;
        std::uint64_t frame;
        std::vector<std::uint32_t> screen;
    };

    harness::GameSettings settings_{3, kGameWidth, kGameHeight, kGameWidth};
    std::int32_t worker_id_ = 0;
    std::int32_t writer_id_ = 0;
    bool triggered_ = false;
    std::vector<SequenceCall> sequence_;
    std::optional<Snapshot> snapshot_;
};

// ---------------------------------------------------------------- kernel calls

TEST_F(FaultSweepTest, TableNamesEveryCallOfTheCaptureSequence) {
    run_capture([](sim::FaultPlan&) {});
    ASSERT_FALSE(sequence_.empty());
    std::set<std::string> in_sequence;
    for (const auto& call : sequence_) {
        if (!cannot_fail(call.label)) {
            in_sequence.insert(call.label);
        }
    }
    std::set<std::string> in_table;
    for (const auto& c : call_cases()) {
        in_table.insert(c.label);
        EXPECT_TRUE(std::ranges::find(stages(), c.stage) != stages().end()) << c.label;
    }
    EXPECT_EQ(in_sequence, in_table);
    // The run without faults is the normal outcome.
    judge(kNormal, 0);
}

const CallCase* row_for(const std::string& label) {
    const auto& cases = call_cases();
    const auto row = std::ranges::find_if(cases, [&](const CallCase& c) { return c.label == label; });
    return row == cases.end() ? nullptr : &*row;
}

// The service part of a row's label.
std::string service_of(const CallCase& c) {
    const std::string label = c.label;
    return label.substr(0, label.find('/'));
}

// The services of the table's rows, each once.
std::vector<std::string> table_services() {
    std::vector<std::string> services;
    for (const auto& c : call_cases()) {
        std::string service = service_of(c);
        if (std::ranges::find(services, service) == services.end()) {
            services.push_back(std::move(service));
        }
    }
    return services;
}

class CallFaultTest : public FaultSweepTest, public ::testing::WithParamInterface<std::string> {};

// Fails the worker's, then the writer's, n-th call of the service in the
// capture for n = 1, 2, ... until no call is left to fail, and judges each run
// by the row of the call that failed.
TEST_P(CallFaultTest, GameComesBack) {
    const std::string& service = GetParam();
    std::optional<int> error;
    for (const auto& c : call_cases()) {
        if (service_of(c) == service) {
            ASSERT_TRUE(!error || *error == c.error) << "the rows of " << service << " fail it with different results";
            error = c.error;
        }
    }
    ASSERT_TRUE(error);
    int judged = 0;
    for (const bool on_writer : {false, true}) {
        for (int n = 1;; ++n) {
            sim::FaultPlan::FailureId planned = 0;
            run_capture([](sim::FaultPlan&) {}, [&](sim::FaultPlan& faults) {
                planned = faults.fail_call(service, n, *error, false, on_writer ? writer_id_ : worker_id_);
            });
            ASSERT_TRUE(triggered_) << "the worker never read the trigger";
            const sim::PlannedFailure& failure = console_->faults().failure(planned);
            if (failure.hits == 0) {
                break;
            }
            ASSERT_EQ(failure.hits, 1);
            const sim::TraceEntry& failed = *failure.first_hit;
            const auto label = label_of(failed.number);
            if (!label) {
                continue;  // the sleep that ends the cycle
            }
            const CallCase* row = row_for(*label);
            ASSERT_NE(row, nullptr) << *label << " (" << service << " call " << n << ") has no row in the table";
            SCOPED_TRACE(*label + ": " + service + " call " + std::to_string(n) + " (" + row->why + ")");
            ASSERT_EQ(failed.result, row->error);
            const bool names_thread = service == "sceKernelSuspendThread" || service == "sceKernelResumeThread";
            judge(row->accepted, names_thread ? static_cast<std::int32_t>(failed.word(0)) : 0);
            ++judged;
        }
    }
    EXPECT_GT(judged, 0) << "no call of " << service << " in the capture sequence";
}

INSTANTIATE_TEST_SUITE_P(Calls, CallFaultTest, ::testing::ValuesIn(table_services()),
                         [](const auto& param_info) { return param_info.param; });

// ---------------------------------------------------------------- the card

struct CardCase {
    const char* name;
    std::function<void(sim::FaultPlan&)> plan;
    unsigned found;
};


const std::vector<CardCase>& card_cases() {
    const auto full_after = [](std::uint64_t bytes) {
        return [bytes](sim::FaultPlan& faults) { faults.fill_card_after(bytes); };
    };
    const auto pulled_at_write = [](int nth) {
        return [nth](sim::FaultPlan& faults) { faults.pull_card_at_write(nth); };
    };
    static const std::vector<CardCase> cases{
        {"FullBeforeTheHeader", full_after(0), kNoFile},
        {"FullInTheSignature", full_after(1), kNoFile},
        {"FullInTheFileHeader", full_after(9), kNoFile},
        {"FullInTheInfoHeader", full_after(30), kNoFile},
        {"FullAfterTheHeader", full_after(54), kNoFile},
        {"FullInTheFirstRow", full_after(54 + kStride / 2), kNoFile},
        {"FullInTheMiddle", full_after(54 + kStride * kGameHeight / 2 + 7), kNoFile},
        {"FullOneByteShort", full_after(kFileBytes - 1), kNoFile},
        {"RoomForExactlyTheFile", full_after(kFileBytes), kFrozenFrame},
        {"PulledAtTheFirstPiece", pulled_at_write(1), kNoFile | kPrefix},
        {"PulledAtTheLastPiece", pulled_at_write(kPieceWrites), kNoFile | kPrefix},
        {"PulledWhileSettling", [](sim::FaultPlan& faults) { faults.pull_card_at(kHoldAt + 50'000); }, kNoFile},
    };
    return cases;
}

class CardFaultTest : public FaultSweepTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardFaultTest, GameComesBackAndNoHalfFileLooksWhole) {
    const CardCase& c = GetParam();
    run_capture(c.plan);
    // A card that is pulled keeps what reached it; nothing can remove that.
    judge(Accepted{c.found, true, false, 0, nullptr}, 0);
}

INSTANTIATE_TEST_SUITE_P(Card, CardFaultTest, ::testing::ValuesIn(card_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::test
