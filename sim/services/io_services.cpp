// IoFileMgrForKernel: files and folders on the memory stick, over MemoryStick.
//
// Every call that gets past the fault plan's failures is a card call (see
// card_call): a call the plan fails is refused before it reaches the card's
// driver, so it neither waits for the card nor takes any time.
#include <span>

#include "sim/console.h"
#include "sim/errors.h"

namespace sim {

namespace {

std::string path_of(const char* path) { return path == nullptr ? std::string() : std::string(path); }

TraceArg descriptor(int fd) { return TraceArg::hex(static_cast<std::uint32_t>(fd)); }

}  // namespace

void Console::apply_card_faults(bool before_write) {
    if (auto bytes = faults_.take_fill_after()) {
        memstick_->fill_after(*bytes);
        faults_.note_card_filled(now());
    }
    if (before_write && faults_.pull_before_write()) {
        pull_card(now());
    }
}

void Console::pull_card(Micros time) {
    if (memstick_->inserted()) {
        memstick_->pull();
        faults_.note_card_pulled(time);
    }
}

int Console::card_call(Service service, const std::function<CardWork()>& work, std::uint64_t bytes_per_second) {
    const bool locked = settings_.memstick.driver_lock;
    if (locked) {
        card_lock_->acquire();
    }
    // A planned stall is the driver hanging inside the call, so it keeps the card.
    if (auto stall = faults_.on_card_call(service, scheduler_->current_id(), now())) {
        scheduler_->block_until(*stall == kNever ? kNever : now() + *stall, 0, TimeUse::Io);
    }
    // The card fills up or is pulled where the plan says, as the driver starts on the call.
    apply_card_faults(service == Service::sceIoWrite);
    card_work_ = true;
    const CardWork done = work();
    card_work_ = false;
    const Micros transfer = bytes_per_second == 0 ? 0 : done.bytes * 1'000'000 / bytes_per_second;
    // A thread suspended in this wait comes back from it only once resumed:
    // until then it keeps the card.
    const int result = scheduler_->block_until(now() + settings_.io.call_latency_us + transfer, done.result,
                                               TimeUse::Io);
    if (locked) {
        card_lock_->release();
    }
    return result;
}

int Console::io_open(const char* path, int flags, int permissions) {
    Call call{Service::sceIoOpen,
              {TraceArg::string(path), TraceArg::hex(static_cast<std::uint32_t>(flags)),
               TraceArg::octal(static_cast<std::uint32_t>(permissions))},
              path_of(path)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = path == nullptr ? err::kIllegalAddr : memstick_->open(path, flags, permissions);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_read(int fd, void* buffer, std::uint32_t size) {
    Call call{Service::sceIoRead, {descriptor(fd), TraceArg::count(size)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = static_cast<std::int32_t>(size) < 0
                               ? err::kIllegalAddr
                               : memstick_->read(fd, std::span(static_cast<std::uint8_t*>(buffer), size));
        record_call(std::move(call), result);
        return CardWork{result, result > 0 ? static_cast<std::uint64_t>(result) : 0};
    }, settings_.io.read_bytes_per_second);
}

int Console::io_write(int fd, const void* buffer, std::uint32_t size) {
    Call call{Service::sceIoWrite, {descriptor(fd), TraceArg::count(size)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = static_cast<std::int32_t>(size) < 0
                               ? err::kIllegalAddr
                               : memstick_->write(fd, std::span(static_cast<const std::uint8_t*>(buffer), size));
        record_call(std::move(call), result);
        return CardWork{result, result > 0 ? static_cast<std::uint64_t>(result) : 0};
    }, settings_.io.write_bytes_per_second);
}

int Console::io_close(int fd) {
    Call call{Service::sceIoClose, {descriptor(fd)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = memstick_->close(fd);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_dopen(const char* path) {
    Call call{Service::sceIoDopen, {TraceArg::string(path)}, path_of(path)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = path == nullptr ? err::kIllegalAddr : memstick_->dopen(path, scheduler_->current_id());
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_dclose(int fd) {
    Call call{Service::sceIoDclose, {descriptor(fd)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = memstick_->dclose(fd, scheduler_->current_id());
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_mkdir(const char* path, int permissions) {
    Call call{Service::sceIoMkdir,
              {TraceArg::string(path), TraceArg::octal(static_cast<std::uint32_t>(permissions))},
              path_of(path)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = path == nullptr ? err::kIllegalAddr : memstick_->mkdir(path, permissions);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_rmdir(const char* path) {
    Call call{Service::sceIoRmdir, {TraceArg::string(path)}, path_of(path)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = path == nullptr ? err::kIllegalAddr : memstick_->rmdir(path);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_rename(const char* from, const char* to) {
    Call call{Service::sceIoRename, {TraceArg::string(from), TraceArg::string(to)}, path_of(from)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = from == nullptr || to == nullptr ? err::kIllegalAddr : memstick_->rename(from, to);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

int Console::io_remove(const char* path) {
    Call call{Service::sceIoRemove, {TraceArg::string(path)}, path_of(path)};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    return card_call(call.service, [&] {
        const int result = path == nullptr ? err::kIllegalAddr : memstick_->remove(path);
        record_call(std::move(call), result);
        return CardWork{result, 0};
    }, 0);
}

}  // namespace sim
