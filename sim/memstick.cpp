#include "sim/memstick.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/card_names.h"
#include "kernel/kernel.h"
#include "sim/errors.h"

// Calls come from simulated threads, and the scheduler lets exactly one of
// them run at a time, so the card's state needs no lock of its own.
//
// Every host access goes through a directory descriptor walked down from the
// card's root one name at a time (openat/mkdirat/unlinkat with O_NOFOLLOW and
// names that never hold a separator, "." or ".."), so a symbolic link, even
// one swapped in between two calls, is never followed and nothing outside the
// host folder is reached. Only regular files and directories exist on the
// card: links, pipes and devices look like names that are taken but cannot be
// used.

namespace sim {
namespace {

// Owns one host file descriptor.
class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    HostFd(HostFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostFd& operator=(HostFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~HostFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Kind { missing, file, directory, other };

// A name in a host directory, as the host spells it.
struct Entry {
    std::string name;
    Kind kind = Kind::missing;
};

Kind kind_at(int dir, const std::string& name) {
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return Kind::missing;
    }
    if (S_ISREG(status.st_mode)) {
        return Kind::file;
    }
    if (S_ISDIR(status.st_mode)) {
        return Kind::directory;
    }
    return Kind::other;
}

std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    HostFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) {
        return names;
    }
    const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(listing.get()));
    if (!stream) {
        return names;
    }
    listing.release();  // the stream closes it now
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// The host entry that `name` stands for in `dir` by the card's name rule
// (common/card_names.h), else `name` itself, missing.
Entry look_up(int dir, std::string_view name) {
    Entry exact{std::string(name), Kind::missing};
    exact.kind = kind_at(dir, exact.name);
    if (exact.kind != Kind::missing) {
        return exact;
    }
    std::optional<std::string> best = card::matching_name(names_in(dir), name);
    if (!best) {
        return exact;
    }
    const Kind kind = kind_at(dir, *best);
    return Entry{std::move(*best), kind};
}

// Refuses what cannot be opened as a file; 0 if the open may go ahead. A
// driver that ignores EXCL opens an existing name as a plain open would.
int check_open(Kind kind, int flags, bool honours_exclusive) {
    const bool create = (flags & psp::kIoCreat) != 0;
    const bool exclusive = create && honours_exclusive && (flags & psp::kIoExcl) != 0;
    switch (kind) {
        case Kind::file:
            return exclusive ? err::kFileExists : 0;
        case Kind::directory:
            return exclusive ? err::kFileExists : err::kFileNotFound;
        case Kind::other:
            return err::kFileNotFound;
        case Kind::missing:
            return create ? 0 : err::kFileNotFound;
    }
    return err::kFileNotFound;
}

int host_open_flags(int flags, bool create, bool truncate_at_open) {
    const bool readable = (flags & psp::kIoRdOnly) != 0;
    const bool writable = (flags & psp::kIoWrOnly) != 0;
    // O_NONBLOCK keeps a pipe swapped in for a file from blocking the open;
    // it changes nothing for regular files.
    int host = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    host |= readable && writable ? O_RDWR : (writable ? O_WRONLY : O_RDONLY);
    if ((flags & psp::kIoAppend) != 0) {
        host |= O_APPEND;
    }
    // Unless truncation waits for the first write (see MemoryStick::write).
    if (writable && truncate_at_open && (flags & psp::kIoTrunc) != 0) {
        host |= O_TRUNC;
    }
    if (create) {
        host |= O_CREAT | O_EXCL;  // exactly the name that was found missing
    }
    return host;
}

bool is_regular_file(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Bytes moved before the end of the file, the end of the buffer or an error (an errno).
struct Transfer {
    std::size_t bytes = 0;
    int error = 0;
};

Transfer read_fully(int fd, std::span<std::uint8_t> buffer) {
    Transfer done;
    while (done.bytes < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + done.bytes, buffer.size() - done.bytes);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            done.error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        done.bytes += static_cast<std::size_t>(count);
    }
    return done;
}

Transfer write_fully(int fd, std::span<const std::uint8_t> data) {
    Transfer done;
    while (done.bytes < data.size()) {
        const ssize_t count = ::write(fd, data.data() + done.bytes, data.size() - done.bytes);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            done.error = count < 0 ? errno : EIO;
            break;
        }
        done.bytes += static_cast<std::size_t>(count);
    }
    return done;
}

// A byte count as a kernel result; calls never move more than INT_MAX bytes.
constexpr std::size_t kMaxTransfer = INT_MAX;

}  // namespace

struct MemoryStick::Impl {
    struct Descriptor {
        HostFd host;  // closed once the descriptor is dead
        bool directory = false;
        bool readable = false;
        bool writable = false;
        bool dead = false;  // the card was pulled while it was open
        bool truncate_pending = false;  // TRUNC, to be done where the first write lands
        std::int32_t owner = 0;         // for a folder: the thread that opened it
    };

    // Where a path leads: the directory that holds it and its last level
    // ("." with kind directory for the root itself).
    struct Location {
        HostFd parent;
        Entry entry;
    };

    Impl(std::filesystem::path folder, UidAllocator& allocator, MemoryStickSettings chosen)
        : root(std::move(folder)), uids(allocator), settings(chosen) {}

    int from_errno(int error) const {
        switch (error) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
            case EISDIR:
            case ENXIO:
                return err::kFileNotFound;
            case EEXIST:
                return err::kFileExists;
            case ENOSPC:
            case EDQUOT:
                return settings.card_full_error;
            case ENAMETOOLONG:
                return settings.bad_name_error;
            default:
                return err::kIo;
        }
    }

    // Checks the device and splits the rest into levels below the root
    // (common/card_names.h), in the kernel's words.
    int parse(std::string_view path, std::vector<std::string>& levels) const {
        card::CardPath split = card::split_card_path(path);
        if (split.refused) {
            switch (*split.refused) {
            case card::PathRefusal::too_long: return err::kNameTooLong;
            case card::PathRefusal::no_device: return err::kNoCurrentDirectory;
            case card::PathRefusal::unknown_device: return err::kUnknownDevice;
            case card::PathRefusal::bad_name: return settings.bad_name_error;
            case card::PathRefusal::climbs_out: return err::kFileNotFound;
            }
        }
        levels = std::move(split.levels);
        return 0;
    }

    // Walks down from the root to the directory holding the last level,
    // entering only real directories.
    int locate(const std::vector<std::string>& levels, Location& where) const {
        HostFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) {
            return from_errno(errno);
        }
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            const Entry step = look_up(dir.get(), levels[i]);
            if (step.kind != Kind::directory) {
                return err::kFileNotFound;
            }
            HostFd next(::openat(dir.get(), step.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
                return from_errno(errno);
            }
            dir = std::move(next);
        }
        where.entry = levels.empty() ? Entry{".", Kind::directory} : look_up(dir.get(), levels.back());
        where.parent = std::move(dir);
        return 0;
    }

    // A path of the card, once it is there: where it leads, or the error.
    int find_path(std::string_view path, Location& where) const {
        if (!inserted) {
            return settings.no_medium_error;
        }
        std::vector<std::string> levels;
        if (const int error = parse(path, levels); error != 0) {
            return error;
        }
        return locate(levels, where);
    }

    int add(Descriptor descriptor) {
        const int id = uids.next();
        descriptors.emplace(id, std::move(descriptor));
        return id;
    }

    // A live file descriptor open in the wanted direction, or null.
    Descriptor* usable_file(int fd, bool for_writing) {
        const auto it = descriptors.find(fd);
        if (it == descriptors.end()) {
            return nullptr;
        }
        Descriptor& d = it->second;
        const bool direction = for_writing ? d.writable : d.readable;
        return (d.directory || d.dead || !direction) ? nullptr : &d;
    }

    // Ends a descriptor of the given sort. A dead descriptor is released too,
    // so that the plugin can still tidy up, but the call reports failure.
    int release(int fd, bool directory, std::int32_t thread) {
        const auto it = descriptors.find(fd);
        const bool matches = it != descriptors.end() && it->second.directory == directory &&
                             (!directory || it->second.owner == thread);
        if (!inserted) {
            if (matches) {
                descriptors.erase(it);
            }
            return settings.no_medium_error;
        }
        if (!matches) {
            return err::kBadFd;
        }
        const bool dead = it->second.dead;
        const int host = it->second.host.release();
        descriptors.erase(it);
        if (dead) {
            return err::kBadFd;
        }
        return ::close(host) == 0 ? 0 : from_errno(errno);
    }

    std::filesystem::path root;
    UidAllocator& uids;
    MemoryStickSettings settings;
    bool inserted = true;
    std::optional<std::uint64_t> space_left;  // none: never fills up
    std::map<int, Descriptor> descriptors;
};

MemoryStick::MemoryStick(std::filesystem::path root, UidAllocator& uids, MemoryStickSettings settings)
    : impl_(std::make_unique<Impl>(std::move(root), uids, settings)) {
    if (!std::filesystem::is_directory(impl_->root)) {
        throw std::invalid_argument("memory stick folder is not a directory: " + impl_->root.string());
    }
}

MemoryStick::~MemoryStick() = default;

int MemoryStick::open(std::string_view path, int flags, int /*permissions: FAT has none*/) {
    Impl& card = *impl_;
    if (!card.inserted) {
        return card.settings.no_medium_error;
    }
    std::vector<std::string> levels;
    if (const int error = card.parse(path, levels); error != 0) {
        return error;
    }
    if ((flags & (psp::kIoRdOnly | psp::kIoWrOnly)) == 0) {
        return err::kInvalidArgument;
    }
    Impl::Location where;
    if (const int error = card.locate(levels, where); error != 0) {
        return error;
    }
    if (const int error = check_open(where.entry.kind, flags, card.settings.honours_exclusive); error != 0) {
        return error;
    }
    const bool create = where.entry.kind == Kind::missing;
    const bool lazy_truncate = card.settings.truncate_at_first_write;
    HostFd file(
        ::openat(where.parent.get(), where.entry.name.c_str(), host_open_flags(flags, create, !lazy_truncate), 0666));
    if (!file.valid()) {
        return card.from_errno(errno);
    }
    if (!is_regular_file(file.get())) {
        return err::kFileNotFound;  // replaced by something else since the lookup
    }
    Impl::Descriptor descriptor;
    descriptor.host = std::move(file);
    descriptor.readable = (flags & psp::kIoRdOnly) != 0;
    descriptor.writable = (flags & psp::kIoWrOnly) != 0;
    // With APPEND the first write lands at the end, so nothing is cut.
    descriptor.truncate_pending =
        lazy_truncate && descriptor.writable && (flags & psp::kIoTrunc) != 0 && (flags & psp::kIoAppend) == 0;
    return card.add(std::move(descriptor));
}

int MemoryStick::read(int fd, std::span<std::uint8_t> buffer) {
    Impl& card = *impl_;
    if (!card.inserted) {
        return card.settings.no_medium_error;
    }
    Impl::Descriptor* file = card.usable_file(fd, false);
    if (file == nullptr) {
        return err::kBadFd;
    }
    const Transfer done = read_fully(file->host.get(), buffer.first(std::min(buffer.size(), kMaxTransfer)));
    if (done.error != 0) {
        return card.from_errno(done.error);
    }
    return static_cast<int>(done.bytes);
}

int MemoryStick::write(int fd, std::span<const std::uint8_t> data) {
    Impl& card = *impl_;
    if (!card.inserted) {
        return card.settings.no_medium_error;
    }
    Impl::Descriptor* file = card.usable_file(fd, true);
    if (file == nullptr) {
        return err::kBadFd;
    }
    if (file->truncate_pending) {
        const off_t at = ::lseek(file->host.get(), 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(file->host.get(), at) != 0) {
            return card.from_errno(errno);
        }
        file->truncate_pending = false;
    }
    const std::size_t wanted = std::min(data.size(), kMaxTransfer);
    const std::size_t fits =
        card.space_left ? static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *card.space_left)) : wanted;
    const Transfer done = write_fully(file->host.get(), data.first(fits));
    if (card.space_left) {
        *card.space_left -= done.bytes;
    }
    if (done.error != 0) {
        return card.from_errno(done.error);
    }
    if (done.bytes < wanted) {
        return card.settings.card_full_error;  // some bytes may be stored, but not all
    }
    return static_cast<int>(done.bytes);
}

int MemoryStick::close(int fd) { return impl_->release(fd, false, 0); }

int MemoryStick::dopen(std::string_view path, std::int32_t thread) {
    Impl& card = *impl_;
    Impl::Location where;
    if (const int error = card.find_path(path, where); error != 0) {
        return error;
    }
    if (where.entry.kind != Kind::directory) {
        return err::kFileNotFound;
    }
    HostFd dir(::openat(where.parent.get(), where.entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return card.from_errno(errno);
    }
    Impl::Descriptor descriptor;
    descriptor.host = std::move(dir);
    descriptor.directory = true;
    descriptor.owner = thread;
    return card.add(std::move(descriptor));
}

int MemoryStick::dclose(int fd, std::int32_t thread) { return impl_->release(fd, true, thread); }

int MemoryStick::mkdir(std::string_view path, int /*permissions: FAT has none*/) {
    Impl& card = *impl_;
    Impl::Location where;
    if (const int error = card.find_path(path, where); error != 0) {
        return error;
    }
    switch (where.entry.kind) {
        case Kind::file:
        case Kind::directory:
            return err::kFileExists;
        case Kind::other:
            return err::kFileNotFound;
        case Kind::missing:
            break;
    }
    return ::mkdirat(where.parent.get(), where.entry.name.c_str(), 0777) == 0 ? 0 : card.from_errno(errno);
}

int MemoryStick::rmdir(std::string_view path) {
    Impl& card = *impl_;
    Impl::Location where;
    if (const int error = card.find_path(path, where); error != 0) {
        return error;
    }
    if (where.entry.kind != Kind::directory) {
        return err::kFileNotFound;
    }
    if (::unlinkat(where.parent.get(), where.entry.name.c_str(), AT_REMOVEDIR) == 0) {
        return 0;
    }
    return errno == ENOTEMPTY || errno == EEXIST ? card.settings.not_empty_error : card.from_errno(errno);
}

int MemoryStick::remove(std::string_view path) {
    Impl& card = *impl_;
    Impl::Location where;
    if (const int error = card.find_path(path, where); error != 0) {
        return error;
    }
    // Only files: a directory is refused as missing (the console's answer for
    // a directory is not known), and a link is neither followed nor removed.
    if (where.entry.kind != Kind::file) {
        return err::kFileNotFound;
    }
    return ::unlinkat(where.parent.get(), where.entry.name.c_str(), 0) == 0 ? 0 : card.from_errno(errno);
}

int MemoryStick::rename(std::string_view from, std::string_view to) {
    Impl& card = *impl_;
    Impl::Location source;
    if (const int error = card.find_path(from, source); error != 0) {
        return error;
    }
    if (source.entry.kind != Kind::file) {
        return err::kFileNotFound;
    }
    Impl::Location target;
    if (const int error = card.find_path(to, target); error != 0) {
        return error;
    }
    if (target.entry.kind != Kind::missing) {
        return target.entry.kind == Kind::other ? err::kFileNotFound : err::kFileExists;
    }
    return ::renameat(source.parent.get(), source.entry.name.c_str(), target.parent.get(),
                      target.entry.name.c_str()) == 0
               ? 0
               : card.from_errno(errno);
}

void MemoryStick::pull() {
    impl_->inserted = false;
    for (auto& entry : impl_->descriptors) {
        entry.second.dead = true;
        entry.second.host.reset();
    }
}

void MemoryStick::insert() { impl_->inserted = true; }

bool MemoryStick::inserted() const { return impl_->inserted; }

void MemoryStick::fill_after(std::uint64_t bytes) { impl_->space_left = bytes; }

std::size_t MemoryStick::open_descriptors() const { return impl_->descriptors.size(); }

const std::filesystem::path& MemoryStick::root() const { return impl_->root; }

std::optional<std::filesystem::path> MemoryStick::host_path(std::string_view path) const {
    return card::host_path(impl_->root, path);
}

}  // namespace sim
