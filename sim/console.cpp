/*
 * Registers the one live console in a process-wide pointer, which current_console hands to the
 * bindings. Starts the firmware's idle threads, combines the observers' record needs, and runs the
 * scheduler in fixed steps until a thread ends.
 */
#include "sim/console.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace sim {

namespace {

std::atomic<Console*> g_console{nullptr};

}  // namespace

Console& current_console() {
    Console* console = g_console.load();
    if (console == nullptr || !console->scheduler().on_simulated_thread()) {
        throw std::logic_error("a kernel service was called outside a simulated thread");
    }
    return *console;
}

Console::Console(ConsoleSettings settings)
    : settings_(std::move(settings)),
      memory_(uids_, settings_.memory),
      display_(settings_.display),
      memstick_(std::make_unique<MemoryStick>(settings_.ms0, uids_, settings_.memstick)),
      scheduler_(std::make_unique<Scheduler>(memory_, uids_, settings_.scheduler)),
      card_lock_(std::make_unique<CardLock>(*scheduler_)) {
    Console* expected = nullptr;
    // Takes the slot only when it is empty, so a second console throws while the first one lives.
    if (!g_console.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated console can be switched on at a time");
    }
    constexpr int kKernelStackBytes = 0x200;  // the smallest the thread manager accepts
    for (int i = 0; i < settings_.threads.kernel; ++i) {
        // Priorities cycle through 0x40 to 0x6F; the default 24 threads take 0x40 to 0x57, and
        // each one blocks with no wake-up.
        spawn("SceFirmware" + std::to_string(i), 0x40 + i % 0x30, [this] { return scheduler_->block_until(kNever, 0); },
              kKernelStackBytes);
    }
    faults_.when_pull_planned([this](Micros time) { scheduler_->at(time, [this, time] { pull_card(time); }); });
}

Console::~Console() {
    // The scheduler and its threads go while this console is still registered; only after that can
    // another console be switched on.
    scheduler_.reset();
    g_console.store(nullptr);
}

std::int32_t Console::spawn(const std::string& name, int priority, std::function<int()> body, int stack_size) {
    const std::int32_t id = scheduler_->create(
        name.c_str(), [body = std::move(body)](std::uint32_t, std::uint32_t) { return body(); }, priority,
        stack_size, 0);
    if (id < 0) {
        throw std::runtime_error("cannot create thread " + name + ": " + hex(static_cast<std::uint32_t>(id)));
    }
    scheduler_->start(id, 0, nullptr);
    return id;
}

void Console::attach(CallObserver& observer) { observers_.push_back(&observer); }

void Console::detach(CallObserver& observer) { std::erase(observers_, &observer); }

Micros Console::records_needed_since() const {
    Micros needed = now();
    for (const CallObserver* observer : observers_) {
        needed = std::min(needed, observer->needed_since(now()));
    }
    return needed;
}

bool Console::run_until_ended(std::int32_t id, Micros limit) {
    const Micros end = now() + limit;
    constexpr Micros kStep = 10'000;
    // Checks the thread between steps of kStep. With a limit of 25,000 it runs to 10,000, 20,000
    // and 25,000 past the start, then returns false if the thread is still alive. A thread the
    // scheduler no longer knows counts as ended.
    for (;;) {
        const auto thread = scheduler_->info(id);
        if (!thread || thread->state == ThreadState::Dormant) {
            return true;
        }
        if (now() >= end) {
            return false;
        }
        run_until(std::min(end, now() + kStep));
    }
}

}  // namespace sim
