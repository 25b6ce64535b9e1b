// The text is cut into lines that keep their own endings, so that whatever is
// not ours is put back exactly as it was read; no line is ever changed, only
// whole lines of ours added or taken away, and a new line takes the ending the
// file already uses (a line feed in a file without any).
#include "tools/zelkshot/card/plugin_list.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>


namespace zelkshot {

namespace {

// A module's path in a list, as the per-context lists and, with the folder in
// capitals, the single list's own examples write it; the console ignores case.
std::string module_path(std::string_view module) { return "ms0:/seplugins/" + std::string(module); }
std::string module_path_in_plugins_txt(std::string_view module) { return "ms0:/SEPLUGINS/" + std::string(module); }
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Line {
    std::string_view content;  // without its ending
    std::string_view ending;   // "\n", "\r\n" or nothing on an unterminated last line
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view whole = newline == std::string_view::npos ? text : text.substr(0, newline + 1);
        text.remove_prefix(whole.size());
        std::size_t length = whole.size();
        if (length > 0 && whole[length - 1] == '\n') {
            --length;
            if (length > 0 && whole[length - 1] == '\r') {
                --length;
            }
        }
        lines.push_back({whole.substr(0, length), whole.substr(length)});
    }
    return lines;
}

bool same_text(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) of `content` without the blanks around it.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

Span trimmed(std::string_view content, std::size_t begin, std::size_t end) {
    while (begin < end && is_blank(content[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(content[end - 1])) {
        --end;
    }
    return {begin, end};
}

std::string_view text_of(std::string_view content, Span span) {
    return content.substr(span.begin, span.end - span.begin);
}

// One of our lines: where its state word is (empty when the line has none)
// and whether that word turns the module on.
struct OurLine {
    std::string context;  // PLUGINS.TXT only
    Span state;
    bool enabled = false;
};

bool is_comment(std::string_view content) {
    const Span all = trimmed(content, 0, content.size());
    return text_of(content, all).starts_with('#');
}

// "ms0:/seplugins/zelkshot.prx 1"
std::optional<OurLine> parse_context_line(std::string_view content, std::string_view module) {
    if (is_comment(content)) {
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at < content.size() && is_blank(content[at])) {
        ++at;
    }
    const std::size_t path_begin = at;
    while (at < content.size() && !is_blank(content[at])) {
        ++at;
    }
    if (!same_text(content.substr(path_begin, at - path_begin), module_path(module))) {
        return std::nullopt;
    }
    const std::size_t path_end = at;
    while (at < content.size() && is_blank(content[at])) {
        ++at;
    }
    const std::size_t flag_begin = at;
    while (at < content.size() && !is_blank(content[at])) {
        ++at;
    }
    OurLine line;
    line.state = flag_begin == at ? Span{path_end, path_end} : Span{flag_begin, at};
    line.enabled = text_of(content, line.state) == "1";
    return line;
}

constexpr std::string_view kOnWords[] = {"on", "1", "true", "enabled"};

bool is_on_word(std::string_view word) {
    return std::any_of(std::begin(kOnWords), std::end(kOnWords), [word](std::string_view on) { return same_text(word, on); });
}

// "game, ms0:/SEPLUGINS/zelkshot.prx, on"
std::optional<OurLine> parse_plugins_line(std::string_view content, std::string_view module) {
    if (is_comment(content)) {
        return std::nullopt;
    }
    const auto first_comma = content.find(',');
    if (first_comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second_comma = content.find(',', first_comma + 1);
    const std::size_t path_end = second_comma == std::string_view::npos ? content.size() : second_comma;
    if (!same_text(text_of(content, trimmed(content, first_comma + 1, path_end)), module_path(module))) {
        return std::nullopt;
    }
    OurLine line;
    line.context = text_of(content, trimmed(content, 0, first_comma));
    if (second_comma == std::string_view::npos) {
        const std::size_t end = trimmed(content, 0, content.size()).end;
        line.state = {end, end};
    } else {
        line.state = trimmed(content, second_comma + 1, content.size());
    }
    line.enabled = is_on_word(text_of(content, line.state));
    return line;
}

// A parser of our lines.
struct ListFormat {
    std::optional<OurLine> (*parse)(std::string_view content, std::string_view module);
};

constexpr ListFormat kContextList{parse_context_line};
constexpr ListFormat kPluginsTxt{parse_plugins_line};

// The text without its byte-order mark, which goes back in front of the result.
struct Body {
    std::string_view mark;
    std::vector<Line> lines;

    explicit Body(std::string_view text) {
        if (text.starts_with(kByteOrderMark)) {
            mark = kByteOrderMark;
            text.remove_prefix(kByteOrderMark.size());
        }
        lines = split_lines(text);
    }

    std::string_view ending() const {
        const auto found = std::find_if(lines.begin(), lines.end(), [](const Line& line) { return !line.ending.empty(); });
        return found == lines.end() ? std::string_view{"\n"} : found->ending;
    }
};

// Appends `new_line` unless a line of ours that `wanted` accepts is on. A
// line of ours that is off stays as the owner left it.
template <typename Wanted>
EditedList enable(std::string_view text, const ListFormat& format, std::string_view module, Wanted wanted,
                  std::string_view new_line) {
    const Body body(text);
    for (const Line& line : body.lines) {
        if (const auto ours = format.parse(line.content, module); ours && ours->enabled && wanted(*ours)) {
            return {std::string(text), ListChange::unchanged};
        }
    }
    // A list whose last line has no ending keeps that form: our line goes
    // after it unended, so that removing it gives back the very bytes.
    std::string result(text);
    const bool unended = !body.lines.empty() && body.lines.back().ending.empty();
    if (unended) {
        result += body.ending();
    }
    result += new_line;
    if (!unended) {
        result += body.ending();
    }
    return {std::move(result), ListChange::added};
}

template <typename Wanted>
EditedList remove(std::string_view text, const ListFormat& format, std::string_view module, Wanted wanted) {
    const Body body(text);
    std::vector<Line> kept;
    std::size_t removed = 0;
    for (const Line& line : body.lines) {
        if (const auto ours = format.parse(line.content, module); ours && ours->enabled && wanted(*ours)) {
            ++removed;
            continue;
        }
        kept.push_back(line);
    }
    if (removed == 0) {
        return {std::string(text), ListChange::unchanged};
    }
    // An unended last line of ours leaves the list unended, as it was before
    // install added that line.
    if (body.lines.back().ending.empty() && !kept.empty()) {
        kept.back().ending = {};
    }
    std::string result(body.mark);
    for (const Line& line : kept) {
        result += line.content;
        result += line.ending;
    }
    return {std::move(result), ListChange::removed, removed};
}

}  // namespace

std::string_view context_name(PluginContext context) {
    switch (context) {
    case PluginContext::game:
        return "game";
    case PluginContext::vsh:
        return "vsh";
    case PluginContext::pops:
        return "pops";
    }
    return "game";
}

EditedList enable_in_context_list(std::string_view text, std::string_view module) {
    return enable(text, kContextList, module, [](const OurLine&) { return true; }, module_path(module) + " 1");
}

EditedList enable_in_plugins_txt(std::string_view text, PluginContext context, std::string_view module) {
    const std::string_view name = context_name(context);
    return enable(
        text, kPluginsTxt, module, [name](const OurLine& line) { return same_text(line.context, name); },
        std::string(name) + ", " + module_path_in_plugins_txt(module) + ", on");
}

EditedList remove_from_context_list(std::string_view text, std::string_view module) {
    return remove(text, kContextList, module, [](const OurLine&) { return true; });
}

EditedList remove_from_plugins_txt(std::string_view text, std::optional<PluginContext> context,
                                   std::string_view module) {
    return remove(text, kPluginsTxt, module, [context](const OurLine& line) {
        return !context || same_text(line.context, context_name(*context));
    });
}

bool enabled_in_context_list(std::string_view text, std::string_view module) {
    const Body body(text);
    return std::any_of(body.lines.begin(), body.lines.end(), [module](const Line& line) {
        const auto ours = parse_context_line(line.content, module);
        return ours && ours->enabled;
    });
}

bool enabled_in_plugins_txt(std::string_view text, PluginContext context, std::string_view module) {
    const Body body(text);
    return std::any_of(body.lines.begin(), body.lines.end(), [context, module](const Line& line) {
        const auto ours = parse_plugins_line(line.content, module);
        return ours && ours->enabled && same_text(ours->context, context_name(context));
    });
}

}  // namespace zelkshot
