// Files on a mounted memory stick, as the console's file system treats them.
//
// The card's file system ignores the case of names, a mounted card on the
// desktop may not: names are looked up without regard to case, and a file is
// replaced by writing it aside and renaming it over the old one, so that a
// pulled cable leaves either the old file or the new one, never half of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelkshot {

// Refuses (std::runtime_error) a folder that is not a mounted card's root,
// one with neither a PSP nor a seplugins folder, unless `any_folder`.
void check_card_root(const std::filesystem::path& ms0, bool any_folder);

// The entry of `folder` named `name` without regard to case, or nothing.
std::optional<std::filesystem::path> card_entry(const std::filesystem::path& folder, std::string_view name);

// The host entry (file or folder) that the card path "ms0:/..." names below
// `root`, found by the card's own path and name rules (common/card_names.h,
// which the simulated card follows too, so the command and the plugin agree
// on which file a name means). Nothing if there is none.
std::optional<std::filesystem::path> card_host_path(const std::filesystem::path& root, std::string_view card_path);

// `card_entry` when there is one, otherwise `folder / name` as given.
std::filesystem::path card_entry_or_new(const std::filesystem::path& folder, std::string_view name);

// The whole of `file`, which must be a regular file of at most `limit` bytes.
// Throws std::runtime_error naming the file and the problem.
std::string read_card_file(const std::filesystem::path& file, std::size_t limit);

// "WHAT: the system's reason", and for a card that refuses writing (mounted
// read-only, or not writable by the user) what to do about it.
std::string card_write_failure(const std::string& what, std::error_code error);

// Writes `bytes` beside `file`, flushes them to the card and renames them
// over `file`, which keeps its permissions. Throws std::runtime_error naming
// the file and the problem; the old file is then untouched and nothing is
// left beside it.
void replace_card_file(const std::filesystem::path& file, std::string_view bytes);

// A set of changes to a card, made all or none: every change is checked
// before the first is made (a folder where a file should be, a stray folder
// under the name a new file is written to first), and when one fails midway
// the ones made are undone, last first, so the card is as it was found.
class CardChanges {
public:
    void create_folder(const std::filesystem::path& folder);  // nothing when it is there
    void replace(const std::filesystem::path& file, std::string bytes);
    void remove(const std::filesystem::path& file);  // nothing when it is not there

    // Throws std::runtime_error naming the file and why it cannot be changed.
    void check() const;
    // check(), then the changes in the order given. Throws as replace_card_file.
    void apply();

private:
    enum class Kind { folder, replace, remove };
    struct Step {
        Kind kind;
        std::filesystem::path path;
        std::string bytes;
    };
    struct Done {
        const Step* step;
        std::optional<std::string> old_bytes;  // the file that was there
        std::filesystem::perms old_perms = std::filesystem::perms::none;
    };
    static void undo(const std::vector<Done>& done);

    std::vector<Step> steps_;
};

}  // namespace zelkshot
