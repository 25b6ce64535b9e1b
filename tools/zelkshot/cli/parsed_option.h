// An option whose text is parsed once, straight into the command's options,
// as CLI11 checks it: what the parse finds wrong is the option's error, worded
// as CLI11 words a failed check ("--size: why") and found in the same order
// (before an option given once too often, say).
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

namespace zelkshot {

// `parse` gives a std::variant of the value and the reason it has none (a
// std::string). A `field` that is a std::vector makes the option repeatable,
// one value each time.
template <typename Field, typename Parse>
CLI::Option* add_parsed_option(CLI::App& command, const std::string& name, Field& field, Parse parse,
                               const std::string& description) {
    constexpr bool repeatable = requires { field.push_back(std::get<0>(parse(std::string{}))); };
    using Text = std::conditional_t<repeatable, std::vector<std::string>, std::string>;
    return command.add_option_function<Text>(name, [](const Text&) {}, description)
        ->each([&field, parse](const std::string& text) {
            auto parsed = parse(text);
            if (const auto* problem = std::get_if<std::string>(&parsed)) {
                throw CLI::ValidationError(*problem);
            }
            if constexpr (repeatable) {
                field.push_back(std::get<0>(std::move(parsed)));
            } else {
                field = std::get<0>(std::move(parsed));
            }
        });
}

}  // namespace zelkshot
