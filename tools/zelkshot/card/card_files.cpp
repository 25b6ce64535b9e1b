/*
 * Finds, reads and rewrites files on a mounted memory stick, looking names up without regard to
 * case and turning refused writes into messages that tell the user how to free the card.
 * CardChanges queues folder creations, replacements and removals. apply() checks every queued step
 * before making any of them, then makes them in order. For each step it completes, it records what
 * was there before, so a failure anywhere rolls the completed steps back, last first. Every write
 * error goes through card_write_failure, so all of them carry the same remedies.
 */
#include "tools/zelkshot/card/card_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/card_names.h"
#include "common/file_replace.h"
#include "tools/zelkshot/cli/input_error.h"

namespace zelkshot {

namespace fs = std::filesystem;

namespace {

// Wraps a raw error number in the generic category so card_write_failure can compare it with
// std::errc values; the text reads "cannot WHAT FILE: reason".
std::runtime_error failure(const std::string& what, const fs::path& file, int error_number) {
    return std::runtime_error(
        card_write_failure("cannot " + what + " " + file.string(), std::error_code(error_number, std::generic_category())));
}

}  // namespace

std::string card_write_failure(const std::string& what, std::error_code error) {
    std::string message = what + ": " + error.message();
    // Only read-only and permission errors get a remedy; any other error, such as a full card,
    // stays at "WHAT: reason".
    if (error == std::errc::read_only_file_system) {
        message += ": the card is mounted read-only; slide its write-protect switch (on the card or its adapter) "
                   "away from LOCK and mount it again, or mount it read-write (mount -o remount,rw on its mount "
                   "point), then run the command again";
    } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        message += ": the card does not let you write there; mount it with write access for your user (e.g. the "
                   "uid= and umask= mount options), or make the folder writable, then run the command again";
    }
    return message;
}

void check_card_root(const fs::path& ms0, bool any_folder) {
    std::error_code error;
    // With an error code, is_directory returns false instead of throwing, so an unreadable path
    // lands here too; exists then picks which of the two messages to give.
    if (!fs::is_directory(ms0, error)) {
        throw InputError(ms0.string() + (fs::exists(ms0, error) ? " is not a folder" : " does not exist") +
                                 "; give the folder the memory stick is mounted on");
    }
    // Both names are looked up without regard to case, so "psp" or "SEPLUGINS" pass as well.
    if (!any_folder && !card_entry(ms0, "PSP") && !card_entry(ms0, "seplugins")) {
        throw std::runtime_error(ms0.string() +
                                 " has neither a PSP nor a seplugins folder, so it does not look like a memory "
                                 "stick; give --any-folder to use it all the same");
    }
}

std::optional<fs::path> card_entry(const fs::path& folder, std::string_view name) {
    std::error_code error;
    // The exact name is tried first, which avoids listing the folder; only when it is absent are
    // all names gathered and matched by the card's rules.
    if (fs::exists(folder / name, error)) {
        return folder / name;
    }
    std::vector<std::string> names;
    // A folder that cannot be listed gives an end iterator, with the failure in the error code, so
    // the match then runs on an empty list.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    const auto found = card::matching_name(names, name);
    return found ? std::optional(folder / *found) : std::nullopt;
}

std::optional<fs::path> card_host_path(const fs::path& root, std::string_view card_path) {
    return card::host_path(root, card_path);
}

fs::path card_entry_or_new(const fs::path& folder, std::string_view name) {
    // An existing entry in any case is reused, so a name about to be written does not produce a
    // second entry that differs only in case.
    return card_entry(folder, name).value_or(folder / name);
}

std::string read_card_file(const fs::path& file, std::size_t limit) {
    std::error_code error;
    if (fs::is_directory(file, error)) {
        throw InputError(file.string() + " is a folder, where a file of that name should be");
    }
    if (!fs::is_regular_file(file, error)) {
        throw std::runtime_error(file.string() + " is not a regular file, where a file of that name should be");
    }
    const auto size = fs::file_size(file, error);
    if (error) {
        throw std::runtime_error("cannot read " + file.string() + ": " + error.message());
    }
    // The limit keeps an oversized file from being read whole into memory; apply passes the
    // largest size_t, so saving a file for undo is never refused for size.
    if (size > limit) {
        throw std::runtime_error("cannot read " + file.string() + ": " + std::to_string(size) +
                                 " bytes is more than such a file ever holds (" + std::to_string(limit) + ")");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open, or a file that shrank after file_size was taken, leaves the stream failed,
    // and the read is refused as a whole.
    if (!in) {
        throw failure("read", file, errno);
    }
    return text;
}

void replace_card_file(const fs::path& file, std::string_view bytes) {
    try {
        common::replace_file(file, bytes);
    } catch (const std::system_error& refused) {
        // The message without the system's words, which card_write_failure adds with the remedy.
        std::string what = refused.what();
        // Drops the last message-size-plus-two characters, the ": reason" tail, so the reason is
        // not given twice; std::min keeps a shorter what() from underflowing.
        what.resize(what.size() - std::min(what.size(), refused.code().message().size() + 2));
        throw std::runtime_error(card_write_failure(what, refused.code()));
    }
}

// Steps are only queued here; nothing on the card changes until apply().
void CardChanges::create_folder(const fs::path& folder) { steps_.push_back({Kind::folder, folder, {}}); }

void CardChanges::replace(const fs::path& file, std::string bytes) {
    steps_.push_back({Kind::replace, file, std::move(bytes)});
}

void CardChanges::remove(const fs::path& file) { steps_.push_back({Kind::remove, file, {}}); }

void CardChanges::check() const {
    std::error_code error;
    for (const Step& step : steps_) {
        // symlink_status does not follow links, so a link where a file belongs is not a regular
        // file and is refused below rather than written through.
        const auto status = fs::symlink_status(step.path, error);
        const bool exists = fs::exists(status);
        if (step.kind == Kind::folder) {
            // Here the link is followed, so a link to a folder passes as a folder.
            if (exists && !fs::is_directory(fs::status(step.path, error))) {
                throw std::runtime_error(step.path.string() + " is a file, where a folder of that name should be");
            }
            continue;
        }
        // A folder where a file belongs is a mistake in what the command was given, as everywhere: status 2.
        if (exists && fs::is_directory(status)) {
            throw InputError(step.path.string() + " is a folder, where a file of that name should be");
        }
        if (exists && !fs::is_regular_file(status)) {
            throw std::runtime_error(step.path.string() + " is not a regular file, where a file of that name should be");
        }
        // A replacement is first written under common::aside_of's name; a folder or other non-file
        // there would make the write fail after earlier steps were made, so it is refused before
        // any.
        const fs::path aside = common::aside_of(step.path);
        if (step.kind == Kind::replace && fs::exists(fs::symlink_status(aside, error)) &&
            !fs::is_regular_file(fs::symlink_status(aside, error))) {
            throw InputError(aside.string() + " is in the way: the new " + step.path.filename().string() +
                             " is written under that name first; remove it");
        }
    }
}

void CardChanges::apply() {
    // With every step checked first, a mistake in the input changes nothing; undo only has to
    // cover failures the checks cannot foresee.
    check();
    // Done holds pointers into steps_, which does not change while apply runs.
    std::vector<Done> done;
    try {
        for (const Step& step : steps_) {
            std::error_code error;
            if (step.kind == Kind::folder) {
                // create_directory returns false with no error when the folder is already there;
                // such a folder is not recorded, so undo never removes a folder it did not make.
                if (fs::create_directory(step.path, error)) {
                    done.push_back({&step, std::nullopt});
                } else if (error) {
                    throw std::runtime_error(card_write_failure("cannot create the folder " + step.path.string(), error));
                }
                continue;
            }
            Done undo{&step, std::nullopt};
            // Old content and permissions are saved before the change so undo can write them back;
            // an absent file leaves old_bytes empty, which undo reads as "remove what was made".
            if (fs::is_regular_file(step.path, error)) {
                undo.old_bytes = read_card_file(step.path, std::numeric_limits<std::size_t>::max());
                undo.old_perms = fs::status(step.path, error).permissions();
            } else if (step.kind == Kind::remove) {
                // Removing a file that is not there is no change and is not recorded.
                continue;
            }
            if (step.kind == Kind::replace) {
                replace_card_file(step.path, step.bytes);
            } else if (::unlink(step.path.c_str()) != 0) {
                throw failure("remove", step.path, errno);
            } else {
                // Flushes the folder so the removal reaches the card before the next step.
                common::sync_folder(step.path.parent_path());
            }
            // Recorded only after the step succeeded; a failed replacement has left the old file
            // untouched and needs no undo.
            done.push_back(std::move(undo));
        }
    } catch (...) {
        // Undo runs for any exception, then that same exception goes on to the caller for its
        // message and exit status.
        undo(done);
        throw;
    }
}

// Puts back what the steps done so far changed, last first; best effort, as
// the card may be the reason the change failed.
void CardChanges::undo(const std::vector<Done>& done) {
    // Reverse order matters: a file made inside a new folder must go before the folder, which
    // fs::remove deletes only when it is empty.
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
        std::error_code error;
        // Failures are swallowed step by step, so one failed undo does not stop the rest.
        try {
            if (step->step->kind == Kind::folder || !step->old_bytes) {
                fs::remove(step->step->path, error);  // a folder only when empty again
            } else {
                replace_card_file(step->step->path, *step->old_bytes);
                fs::permissions(step->step->path, step->old_perms, error);
            }
        } catch (const std::exception&) {
        }
    }
}

}  // namespace zelkshot
