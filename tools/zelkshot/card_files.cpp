/*
 * Looks up and rewrites files on a mounted card while ignoring the case of names. card_entry tries
 * the exact name and then scans the folder, while card_host_path leaves the lookup to a
 * sim::MemoryStick built over the root. read_card_file checks the file type and a size limit
 * before reading anything. replace_card_file writes a hidden sibling, syncs it, renames it over
 * the target and syncs the folder, so the target holds either its old bytes or the new ones.
 */
#include "tools/zelkshot/card_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "sim/memstick.h"
#include "sim/uid.h"
#include "tools/zelkshot/descriptor.h"

namespace zelkshot {

namespace fs = std::filesystem;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // The four-iterator std::equal returns false for names of different lengths, so "a.key" never
    // matches "a.keys".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::runtime_error failure(const std::string& what, const fs::path& file, int error_number) {
    return std::runtime_error("cannot " + what + " " + file.string() + ": " + std::strerror(error_number));
}

// Writes, flushes and closes; the error number of the first failing step, or 0.
int write_through(Descriptor& out, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(out.get(), bytes.data(), bytes.size());
        // EINTR is retried with nothing consumed; any other failure returns its errno at once.
        if (written < 0 && errno != EINTR) {
            return errno;
        }
        // A partial write only removes the bytes written, and the loop sends the rest.
        bytes.remove_prefix(written < 0 ? 0 : static_cast<std::size_t>(written));
    }
    // The data is synced before close, so it is on the card before any rename; the first failing
    // step's errno is returned.
    if (::fsync(out.get()) != 0 || out.close() != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

std::optional<fs::path> card_entry(const fs::path& folder, std::string_view name) {
    std::error_code error;
    // The exact name is tried first, which also finds it on a case-sensitive host without a scan;
    // an error here counts as absent.
    if (fs::exists(folder / name, error)) {
        return folder / name;
    }
    // Among several entries that differ only in case, the first one the iteration yields is
    // returned; that order is unspecified.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (same_name(entry.path().filename().string(), name)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

std::optional<fs::path> card_host_path(const fs::path& root, std::string_view card_path) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return std::nullopt;
    }
    sim::UidAllocator uids;
    const sim::MemoryStick card(root, uids);
    return card.host_path(card_path);
}

fs::path card_entry_or_new(const fs::path& folder, std::string_view name) {
    // A name not found keeps the case it was given with.
    return card_entry(folder, name).value_or(folder / name);
}

std::string read_card_file(const fs::path& file, std::size_t limit) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        throw std::runtime_error("cannot read " + file.string() + ": it is not a file");
    }
    const auto size = fs::file_size(file, error);
    if (error) {
        throw std::runtime_error("cannot read " + file.string() + ": " + error.message());
    }
    // The limit is checked before the buffer is allocated, so an oversized file is refused without
    // reading it.
    if (size > limit) {
        throw std::runtime_error("cannot read " + file.string() + ": " + std::to_string(size) +
                                 " bytes is more than such a file ever holds (" + std::to_string(limit) + ")");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that shrank after its size was taken leaves the stream failed and ends here.
    if (!in) {
        throw failure("read", file, errno);
    }
    return text;
}

void replace_card_file(const fs::path& file, std::string_view bytes) {
    // The sibling lies in the same folder, so the rename stays on one file system: config.key is
    // written as .config.key.zelkshot-new.
    const fs::path aside = file.parent_path() / ("." + file.filename().string() + ".zelkshot-new");
    // O_TRUNC clears a sibling left from an earlier run.
    Descriptor out(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const int write_error = out.get() < 0 ? errno : write_through(out, bytes);
    if (write_error != 0) {
        ::unlink(aside.c_str());
        throw failure("write", aside, write_error);
    }
    if (::rename(aside.c_str(), file.c_str()) != 0) {
        // errno is saved before unlink, which could overwrite it.
        const int error_number = errno;
        ::unlink(aside.c_str());
        throw failure("replace", file, error_number);
    }
    // The rename itself reaches the card with the folder's entry.
    const Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder sync is attempted only; if the folder cannot be opened or synced, the replacement
    // still stands.
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
}

}  // namespace zelkshot
