#include "common/card_names.h"

#include <algorithm>

namespace card {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kFatForbidden = "\"*:<>?|";

}  // namespace

bool refused_in_name(char c) {
    return static_cast<unsigned char>(c) < 0x20 || kFatForbidden.find(c) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::string> matching_name(const std::vector<std::string>& names, std::string_view name) {
    std::optional<std::string> best;
    for (const std::string& candidate : names) {
        if (candidate == name) {
            return candidate;
        }
        if (same_name(candidate, name) && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    return best;
}

}  // namespace card
