// IoFileMgrForKernel: files and folders on the memory stick, over MemoryStick.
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
    }
    if (before_write && faults_.pull_before_write()) {
        pull_card();
    }
}

void Console::pull_card() {
    if (memstick_->inserted()) {
        memstick_->pull();
    }
}

int Console::charge_io(int result, std::uint64_t bytes, std::uint64_t bytes_per_second) {
    const Micros transfer = bytes_per_second == 0 ? 0 : bytes * 1'000'000 / bytes_per_second;
    return scheduler_->block_until(scheduler_->now() + settings_.io.call_latency_us + transfer, result, TimeUse::Io);
}

int Console::io_open(const char* path, int flags, int permissions) {
    std::vector<TraceArg> args{TraceArg::string(path), TraceArg::hex(static_cast<std::uint32_t>(flags)),
                               TraceArg::octal(static_cast<std::uint32_t>(permissions))};
    if (auto failure = planned_failure("sceIoOpen", args, path_of(path))) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->open(path, flags, permissions);
    record_call("sceIoOpen", std::move(args), result, path_of(path));
    return charge_io(result, 0, 0);
}

int Console::io_read(int fd, void* buffer, std::uint32_t size) {
    std::vector<TraceArg> args{descriptor(fd), TraceArg::count(size)};
    if (auto failure = planned_failure("sceIoRead", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = static_cast<std::int32_t>(size) < 0
                           ? err::kIllegalAddr
                           : memstick_->read(fd, std::span(static_cast<std::uint8_t*>(buffer), size));
    record_call("sceIoRead", std::move(args), result);
    return charge_io(result, result > 0 ? static_cast<std::uint64_t>(result) : 0, settings_.io.read_bytes_per_second);
}

int Console::io_write(int fd, const void* buffer, std::uint32_t size) {
    std::vector<TraceArg> args{descriptor(fd), TraceArg::count(size)};
    if (auto failure = planned_failure("sceIoWrite", args)) {
        return *failure;
    }
    apply_card_faults(true);
    const int result = static_cast<std::int32_t>(size) < 0
                           ? err::kIllegalAddr
                           : memstick_->write(fd, std::span(static_cast<const std::uint8_t*>(buffer), size));
    record_call("sceIoWrite", std::move(args), result);
    return charge_io(result, result > 0 ? static_cast<std::uint64_t>(result) : 0, settings_.io.write_bytes_per_second);
}

int Console::io_close(int fd) {
    std::vector<TraceArg> args{descriptor(fd)};
    if (auto failure = planned_failure("sceIoClose", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = memstick_->close(fd);
    record_call("sceIoClose", std::move(args), result);
    return charge_io(result, 0, 0);
}

int Console::io_dopen(const char* path) {
    std::vector<TraceArg> args{TraceArg::string(path)};
    if (auto failure = planned_failure("sceIoDopen", args, path_of(path))) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->dopen(path, scheduler_->current_id());
    record_call("sceIoDopen", std::move(args), result, path_of(path));
    return charge_io(result, 0, 0);
}

int Console::io_dclose(int fd) {
    std::vector<TraceArg> args{descriptor(fd)};
    if (auto failure = planned_failure("sceIoDclose", args)) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = memstick_->dclose(fd, scheduler_->current_id());
    record_call("sceIoDclose", std::move(args), result);
    return charge_io(result, 0, 0);
}

int Console::io_mkdir(const char* path, int permissions) {
    std::vector<TraceArg> args{TraceArg::string(path), TraceArg::octal(static_cast<std::uint32_t>(permissions))};
    if (auto failure = planned_failure("sceIoMkdir", args, path_of(path))) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->mkdir(path, permissions);
    record_call("sceIoMkdir", std::move(args), result, path_of(path));
    return charge_io(result, 0, 0);
}

int Console::io_remove(const char* path) {
    std::vector<TraceArg> args{TraceArg::string(path)};
    if (auto failure = planned_failure("sceIoRemove", args, path_of(path))) {
        return *failure;
    }
    apply_card_faults(false);
    const int result = path == nullptr ? err::kIllegalAddr : memstick_->remove(path);
    record_call("sceIoRemove", std::move(args), result, path_of(path));
    return charge_io(result, 0, 0);
}

}  // namespace sim
