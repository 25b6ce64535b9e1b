/*
 * Renders a kernel-style printf format into a host string, taking each argument on demand through
 * two callbacks instead of a va_list. kernel_format walks the format once. At each '%' it gathers
 * flags, width, precision and length modifiers into a Spec. It then turns the argument into a
 * digit string with digits and passes it, with any sign or radix prefix, to pad, which adds
 * precision zeros and then width fill. The callbacks are called in format order, so the argument
 * source must follow that order exactly.
 */
#include "sim/sysclib.h"

#include <cstring>

namespace sim {
namespace {

// Flags and sizes of one conversion. A precision of -1 means none was given, and pad uses that to
// decide whether the 0 flag may fill the width.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    int precision = -1;
};

// Builds the digits most significant first by prepending each remainder. The do-while gives "0"
// for zero rather than an empty string. Example: 255 in base 16 yields 'f' and then 'f', so "ff".
std::string digits(std::uint32_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return out;
}

// Precision pads only the digits, before the prefix is added, so %.4x of 0x1f gives "001f". Width
// then counts prefix and body together.
std::string pad(std::string body, std::string prefix, const Spec& spec, bool numeric) {
    if (numeric && spec.precision >= 0) {
        while (static_cast<int>(body.size()) < spec.precision) {
            body.insert(body.begin(), '0');
        }
    }
    const int length = static_cast<int>(prefix.size() + body.size());
    if (length >= spec.width) {
        return prefix + body;
    }
    const auto fill = static_cast<std::size_t>(spec.width - length);
    if (spec.left) {
        return prefix + body + std::string(fill, ' ');
    }
    // Zero fill goes between prefix and digits and is dropped when a precision was given. Example:
    // %05d of -42 has body "42" and prefix "-", length 3, fill 2, and gives "-0042".
    if (spec.zero && numeric && spec.precision < 0) {
        return prefix + std::string(fill, '0') + body;
    }
    return std::string(fill, ' ') + prefix + body;
}

}  // namespace

std::string kernel_format(const char* format, const std::function<std::uint32_t()>& next_arg,
                          const std::function<const char*()>& next_string) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        Spec spec;
        // Flags may come in any order and may repeat; the loop leaves p on the first character
        // that is not a flag.
        for (++p;; ++p) {
            if (*p == '-') spec.left = true;
            else if (*p == '+') spec.plus = true;
            else if (*p == ' ') spec.space = true;
            else if (*p == '#') spec.alternate = true;
            else if (*p == '0') spec.zero = true;
            else break;
        }
        // A * width takes the next argument word. A negative one means left-justify with its
        // magnitude, so -6 becomes width 6 with left set.
        if (*p == '*') {
            spec.width = static_cast<std::int32_t>(next_arg());
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) spec.width = spec.width * 10 + (*p - '0');
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            if (*p == '*') {
                // A negative * precision stays below zero, so pad and %s treat it as no precision
                // at all.
                spec.precision = static_cast<std::int32_t>(next_arg());
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p) spec.precision = spec.precision * 10 + (*p - '0');
            }
        }
        // h counts 0, l counts 1 and L counts 2. So ll (1+1) and L both reach 2, and value() then
        // consumes two words.
        int longs = 0;
        for (; *p == 'h' || *p == 'l' || *p == 'L'; ++p) {
            longs += (*p == 'L') ? 2 : (*p == 'l' ? 1 : 0);
        }
        // A format that ends inside a conversion stops output there, without emitting the partial
        // specifier.
        if (*p == '\0') {
            break;
        }
        auto value = [&] {
            const std::uint32_t low = next_arg();
            if (longs >= 2) {
                next_arg();  // the high word is read and not printed
            }
            return low;
        };
        switch (*p) {
        case 'd': case 'i': case 'D': {
            const auto v = static_cast<std::int32_t>(value());
            // Negating through unsigned keeps INT32_MIN representable: 0x80000000 stays 0x80000000
            // and prints as 2147483648 after the '-'.
            const std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
            const std::string sign = v < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
            out += pad(digits(magnitude, 10, false), sign, spec, true);
            break;
        }
        case 'u': case 'U': out += pad(digits(value(), 10, false), "", spec, true); break;
        case 'o': case 'O': out += pad(digits(value(), 8, false), spec.alternate ? "0" : "", spec, true); break;
        case 'x': out += pad(digits(value(), 16, false), spec.alternate ? "0x" : "", spec, true); break;
        case 'X': out += pad(digits(value(), 16, true), spec.alternate ? "0X" : "", spec, true); break;
        // %p prints plain lowercase hex with no prefix; the # flag is ignored here.
        case 'p': out += pad(digits(value(), 16, false), "", spec, true); break;
        // %c goes through pad as non-numeric, so neither precision nor the 0 flag affects it.
        case 'c': out += pad(std::string(1, static_cast<char>(value())), "", spec, false); break;
        case 's': {
            const char* text = next_string();
            // A precision cuts the string before width padding, so %.3s of "kernel" gives "ker".
            std::string body = text != nullptr ? text : "(null)";
            if (spec.precision >= 0 && body.size() > static_cast<std::size_t>(spec.precision)) {
                body.resize(static_cast<std::size_t>(spec.precision));
            }
            out += pad(body, "", spec, false);
            break;
        }
        // %n still consumes its pointer argument through next_string, so the arguments after it
        // stay aligned.
        case 'n': next_string(); break;  // the count is not stored back
        // %% and unknown conversions emit the character itself and consume no argument.
        default: out += *p; break;
        }
    }
    return out;
}

}  // namespace sim
