/*
 * Writes a file's new bytes to a hidden file beside it, flushes them and renames that file over
 * the original, so the folder holds either the old contents or the new ones. replace_file drives
 * the steps in order: it copies the old permissions, writes and flushes through write_through,
 * renames, then flushes the folder entry with sync_folder. Any failure before the rename removes
 * the aside file and throws a system_error carrying that step's error number.
 */
#include "common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/descriptor.h"

namespace common {

namespace {

namespace fs = std::filesystem;

// "cannot write FILE: reason", with the error number kept for callers that add a remedy.
std::system_error failure(const std::string& what, const fs::path& file, int error_number) {
    return std::system_error(error_number, std::generic_category(), "cannot " + what + " " + file.string());
}

// Writes, flushes and closes; the error number of the first failing step, or 0.
int write_through(Descriptor& out, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(out.get(), bytes.data(), bytes.size());
        // A write interrupted by a signal (EINTR) is retried with nothing consumed; any other
        // failure returns its errno at once.
        if (written < 0 && errno != EINTR) {
            return errno;
        }
        bytes.remove_prefix(written < 0 ? 0 : static_cast<std::size_t>(written));
    }
    // fsync runs before close, so the bytes are on the device before the rename can make them
    // visible; when fsync fails, close is not reached here.
    if (::fsync(out.get()) != 0 || out.close() != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

fs::path aside_of(const fs::path& file) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of overlapping
    // copies in `"." + name + ...`.
    std::string name = ".";
    name += file.filename().string();
    name += ".zelkshot-new";
    return file.parent_path() / name;
}

void replace_file(const fs::path& file, std::string_view bytes) {
    const fs::path aside = aside_of(file);
    struct stat old_file{};
    // Only an existing file's mode is copied; a newly created file keeps the 0644 passed to open,
    // less the umask.
    const bool replacing = ::stat(file.c_str(), &old_file) == 0;
    Descriptor out(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int write_error = out.get() < 0 ? errno : 0;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    if (write_error == 0 && replacing && ::fchmod(out.get(), old_file.st_mode & 07777) != 0) {
        write_error = errno;
    }
    if (write_error == 0) {
        write_error = write_through(out, bytes);
    }
    if (write_error != 0) {
        ::unlink(aside.c_str());
        throw failure("write", file, write_error);
    }
    if (::rename(aside.c_str(), file.c_str()) != 0) {
        // errno is saved first, because the unlink below may overwrite it.
        const int error_number = errno;
        ::unlink(aside.c_str());
        throw failure("replace", file, error_number);
    }
    // The rename is flushed only after it has succeeded; sync_folder reports no error, so the call
    // still returns normally if this flush fails.
    sync_folder(file.parent_path());
}

void sync_folder(const fs::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const Descriptor handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) {
        ::fsync(handle.get());
    }
}

}  // namespace common
