// How the memory stick's file system reads paths and matches names, for the
// simulated card and for the tools that edit a mounted card, so both pick the
// same file.
//
// The card's file system ignores case, a folder on the desktop may not. The
// card folds only ASCII letters (its long names are matched without regard
// to case, other bytes as they are); when a host folder holds several names
// the card could not tell apart, the first in byte order stands for them, so
// the choice never depends on the order the host lists a folder in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace card {

// Whether the card's file system refuses `c` in a name: a control byte, or
// one of " * : < > ? |.
bool refused_in_name(char c);

// Whether the card takes `a` and `b` for the same name.
bool same_name(std::string_view a, std::string_view b);

// Of the names in one folder, the one the card means by `name`: `name` itself
// when it is there, else the first in byte order that is the same name; or
// nothing.
std::optional<std::string> matching_name(const std::vector<std::string>& names, std::string_view name);

// Why the card refuses a path before it looks at any folder.
enum class PathRefusal : std::uint8_t {
    too_long,        // the whole path, or its device's name
    no_device,       // no "device:" (a relative path needs a current folder, which is never set)
    unknown_device,  // a device other than ms0
    bad_name,        // a level the card's file system does not take
    climbs_out,      // a ".." above the card's root
};

// The levels below the card's root that a card path ("ms0:/PSP/a.txt", either
// separator, the device's name without regard to case) names, with "." and
// ".." applied, or why the card refuses it.
struct CardPath {
    std::vector<std::string> levels;
    std::optional<PathRefusal> refused;
};
CardPath split_card_path(std::string_view path);

// The host file or folder below `root` (the card's root folder) that the card
// finds for `path`: level by level by the name rule above, entering only real
// folders (never a symbolic link), the last level a folder or a regular file;
// nothing when the card would find nothing there.
std::optional<std::filesystem::path> host_path(const std::filesystem::path& root, std::string_view path);

}  // namespace card
