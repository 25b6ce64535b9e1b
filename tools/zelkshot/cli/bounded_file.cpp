/*
 * Opens a path without blocking, refuses anything but a regular file from its fstat status, and
 * reads at most the requested limit into a FileHead that also carries the whole file's size.
 */
#include "tools/zelkshot/cli/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/descriptor.h"

namespace zelkshot {

namespace {

std::string cannot_read(const std::filesystem::path& path, int error) {
    return "cannot read " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::variant<FileHead, std::string> read_file_head(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK: a pipe named by mistake must not hang the open.
    const common::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return cannot_read(path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return cannot_read(path, errno);
    }
    // A folder gets its own message; pipes, devices and sockets share the next one.
    if (S_ISDIR(status.st_mode)) {
        return path.string() + " is a folder, not a file";
    }
    if (!S_ISREG(status.st_mode)) {
        return path.string() + " is not a regular file";
    }
    FileHead head;
    head.size = static_cast<std::uint64_t>(status.st_size);
    // A 20-byte file read with a limit of 54 gets 20 bytes, and size stays 20.
    head.bytes.resize(static_cast<std::size_t>(std::min(head.size, limit)));
    std::size_t done = 0;
    while (done < head.bytes.size()) {
        const ssize_t count = ::read(file.get(), head.bytes.data() + done, head.bytes.size() - done);
        // A read interrupted by a signal is simply repeated.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return cannot_read(path, errno);
        }
        if (count == 0) {
            break;  // shrank since the size was taken
        }
        done += static_cast<std::size_t>(count);
    }
    // The vector is trimmed to the bytes actually read, which can be fewer than the size if the
    // file shrank.
    head.bytes.resize(done);
    return head;
}

}  // namespace zelkshot
