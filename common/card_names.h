// How the memory stick's file system matches names, for the simulated card
// and for the tools that edit a mounted card, so both pick the same file.
//
// The card's file system ignores case, a folder on the desktop may not. The
// card folds only ASCII letters (its long names are matched without regard
// to case, other bytes as they are); when a host folder holds several names
// the card could not tell apart, the first in byte order stands for them, so
// the choice never depends on the order the host lists a folder in.
#pragma once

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

}  // namespace card
