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

namespace zelkshot {

// The entry of `folder` named `name` without regard to case, or nothing.
std::optional<std::filesystem::path> card_entry(const std::filesystem::path& folder, std::string_view name);

// The host entry (file or folder) that the card path "ms0:/..." names below
// `root`, found by the simulated card's own lookup (so the command and the
// plugin agree on which file a name means). Nothing if there is none.
std::optional<std::filesystem::path> card_host_path(const std::filesystem::path& root, std::string_view card_path);

// `card_entry` when there is one, otherwise `folder / name` as given.
std::filesystem::path card_entry_or_new(const std::filesystem::path& folder, std::string_view name);

// The whole of `file`, which must be a regular file of at most `limit` bytes.
// Throws std::runtime_error naming the file and the problem.
std::string read_card_file(const std::filesystem::path& file, std::size_t limit);

// Writes `bytes` beside `file`, flushes them to the card and renames them
// over `file`. Throws std::runtime_error naming the file and the problem; the
// old file is then untouched and nothing is left beside it.
void replace_card_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zelkshot
