// IoFileMgrForKernel: files and folders on the memory stick, over MemoryStick.
//
// Every call is a card call (Console::card_call): a call the plan fails is
// refused before it reaches the card's driver, so it neither waits for the
// card nor takes any time.
#include <span>

#include "sim/errors.h"
#include "sim/services/boundary.h"

namespace sim {

namespace {

// A read or write moves what it returns.
std::uint64_t moved(int result) { return result > 0 ? static_cast<std::uint64_t>(result) : 0; }

}  // namespace

// A null path is refused with kIllegalAddr inside the card call, so it still waits like any card
// call; an open moves no bytes, so its wait in card_call is the call latency alone.
int Console::io_open(const char* path, int flags, int permissions) {
    return serve<Service::sceIoOpen>(
        [&](ServedCall&) {
            return CardWork{path == nullptr ? err::kIllegalAddr : memstick_->open(path, flags, permissions), 0};
        },
        path, flags, permissions);
}

int Console::io_read(int fd, void* buffer, std::uint32_t size) {
    return serve<Service::sceIoRead>(
        [&](ServedCall&) {
            // The size is first read as a signed 32-bit number, so 0x80000000 and above count as
            // negative and are refused with kIllegalAddr before the card sees the buffer.
            const int result = static_cast<std::int32_t>(size) < 0
                                   ? err::kIllegalAddr
                                   : memstick_->read(fd, std::span(static_cast<std::uint8_t*>(buffer), size));
            // The bytes moved set the transfer time in card_call: 4096 bytes read at 1,000,000
            // bytes per second wait 4096 microseconds on top of the call latency, and an error
            // moves nothing.
            return CardWork{result, moved(result)};
        },
        fd, buffer, size);
}

int Console::io_write(int fd, const void* buffer, std::uint32_t size) {
    return serve<Service::sceIoWrite>(
        [&](ServedCall&) {
            // The size rule is the same as io_read's. Because this is sceIoWrite, the plan may
            // have the card pulled before this runs, and the transfer is timed at the write rate.
            const int result =
                static_cast<std::int32_t>(size) < 0
                    ? err::kIllegalAddr
                    : memstick_->write(fd, std::span(static_cast<const std::uint8_t*>(buffer), size));
            return CardWork{result, moved(result)};
        },
        fd, buffer, size);
}

int Console::io_close(int fd) {
    return serve<Service::sceIoClose>([&](ServedCall&) { return CardWork{memstick_->close(fd), 0}; }, fd);
}

int Console::io_dopen(const char* path) {
    return serve<Service::sceIoDopen>(
        [&](ServedCall&) {
            // dopen and dclose give the card the calling thread's id along with the folder or
            // descriptor.
            return CardWork{path == nullptr ? err::kIllegalAddr : memstick_->dopen(path, scheduler_->current_id()), 0};
        },
        path);
}

int Console::io_dclose(int fd) {
    return serve<Service::sceIoDclose>(
        [&](ServedCall&) { return CardWork{memstick_->dclose(fd, scheduler_->current_id()), 0}; }, fd);
}

int Console::io_mkdir(const char* path, int permissions) {
    return serve<Service::sceIoMkdir>(
        [&](ServedCall&) {
            return CardWork{path == nullptr ? err::kIllegalAddr : memstick_->mkdir(path, permissions), 0};
        },
        path, permissions);
}

int Console::io_rmdir(const char* path) {
    return serve<Service::sceIoRmdir>(
        [&](ServedCall&) { return CardWork{path == nullptr ? err::kIllegalAddr : memstick_->rmdir(path), 0}; },
        path);
}

int Console::io_rename(const char* from, const char* to) {
    return serve<Service::sceIoRename>(
        [&](ServedCall&) {
            // A null name on either side refuses the rename.
            return CardWork{from == nullptr || to == nullptr ? err::kIllegalAddr : memstick_->rename(from, to), 0};
        },
        from, to);
}

int Console::io_remove(const char* path) {
    return serve<Service::sceIoRemove>(
        [&](ServedCall&) { return CardWork{path == nullptr ? err::kIllegalAddr : memstick_->remove(path), 0}; },
        path);
}

}  // namespace sim
