// The memory stick: "ms0:/" on a host folder.
//
// Principle of operation: every path the plugin names is resolved one level
// at a time below the host folder that stands in for the card. Names match
// without regard to case, as on the card's FAT file system; "/" and "\" both
// separate levels; "." is dropped and ".." goes up one level, but a level that
// would climb above the card's root is refused, and a symbolic link is never
// followed. The host folder is therefore the only part of the host file system
// the plugin can reach: this is the simulator's security boundary, since the
// configuration file on the card names folders.
//
// Internal design: descriptors are kernel ids from the console's shared
// sequence; each holds an open host file or directory. Pulling the card marks
// every open descriptor dead; later calls fail as on the console. A capacity
// limit models a card that fills up. Timing is not modelled here: the console
// charges each call's latency and transfer time to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kernel/errors.h"
#include "sim/uid.h"

namespace sim {

struct MemoryStickSettings {
    // Result of every call while no card is inserted. The firmware's value is
    // not established; 0x80010013 is what emulators report for a missing device.
    int no_medium_error = psp::err::kNoDevice;
    // Result of a write that finds the card full (FAT's ENOSPC; not established on hardware).
    int card_full_error = psp::err::kNoSpace;
    // Result for a name with characters FAT refuses (" : | < > * ? and control bytes);
    // not established on hardware.
    int bad_name_error = psp::err::kInvalidArgument;
    // Whether TRUNC cuts the file where the first write lands rather than at
    // open, so that an open with TRUNC and no write keeps the old contents
    // (what emulators say of the console's driver; not established on hardware).
    bool truncate_at_first_write = true;
    // Whether a create with EXCL refuses an existing name (0x80010011), as
    // one emulator answers; off, it opens the file as a plain open would, as
    // the other does. The console's driver is not established.
    bool honours_exclusive = true;
    // Whether the card's driver holds the card across a whole call, its
    // modelled time included, so that other callers wait in turn and a thread
    // suspended inside a call keeps the card until it runs again (see
    // sim/card_lock.h). Not established on hardware; on is the pessimistic
    // choice. The console applies it; the MemoryStick itself has no timing.
    bool driver_lock = true;
    // Result of sceIoRmdir on a folder that is not empty (the FAT driver's
    // ENOTEMPTY, 90 in the console's errno numbering; not established on hardware).
    int not_empty_error = psp::err::kNotEmpty;
};

class MemoryStick {
public:
    // `root` must be an existing host folder; it becomes "ms0:/".
    MemoryStick(std::filesystem::path root, UidAllocator& uids, MemoryStickSettings settings = {});
    ~MemoryStick();
    MemoryStick(const MemoryStick&) = delete;
    MemoryStick& operator=(const MemoryStick&) = delete;

    // The kernel services, each returning the kernel's result: a descriptor
    // or byte count (>= 0), or a negative error code.
    int open(std::string_view path, int flags, int permissions);
    int read(int fd, std::span<std::uint8_t> buffer);
    int write(int fd, std::span<const std::uint8_t> data);
    int close(int fd);
    // A folder descriptor belongs to the thread that opened it (`thread`, a
    // kernel id): any other thread's call on it is refused as a bad descriptor.
    int dopen(std::string_view path, std::int32_t thread = 0);
    int dclose(int fd, std::int32_t thread = 0);
    int mkdir(std::string_view path, int permissions);
    // Removes an empty folder; one that holds anything is refused with
    // `not_empty_error`, a file or a missing name with 0x80010002.
    int rmdir(std::string_view path);
    int remove(std::string_view path);
    // Gives a file a new name, in its folder or another; a missing file (or a
    // folder) is refused with 0x80010002, a new name already taken with
    // 0x80010011 (not established on hardware).
    int rename(std::string_view from, std::string_view to);

    // Pulls the card: every open descriptor dies and every later call fails
    // with `no_medium_error` until `insert`.
    void pull();
    void insert();
    bool inserted() const;

    // After `bytes` more bytes have been written, the card is full: a write
    // stores what still fits and then fails with `card_full_error`.
    void fill_after(std::uint64_t bytes);

    // Descriptors (files and directories) still open, for leak checks.
    std::size_t open_descriptors() const;

    const std::filesystem::path& root() const;

    // The host file or folder that the console path "ms0:/..." names, found
    // exactly as the kernel services find it (names without regard to case,
    // links never followed), whether or not the card is inserted; nothing
    // when the path names nothing there. For tools and tests that look at
    // the card from the host side.
    std::optional<std::filesystem::path> host_path(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
