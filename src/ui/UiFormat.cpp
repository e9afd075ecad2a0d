/*
 * Formats printf-style text from typed arguments. UiFormatArgs walks the format once, parses each
 * conversion into a Spec and consumes arguments left to right. Convert picks a path from both the
 * conversion letter and the argument's kind: numbers go to snprintf through a rebuilt
 * specification, and text is padded by hand. UiFormatArg's As* accessors convert between kinds for
 * that path.
 */
#include "ui/UiFormat.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The parsed pieces of one conversion; only characters checked here reach snprintf.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

bool IsIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X';
}

bool IsFloatConversion(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

// Only stored flags, decimal numbers and the caller's length modifier reach snprintf, never the
// format's own text; flags "-", width 5, precision 2, "ll" and 'x' give "%-5.2llx".
std::string PrintfSpec(const Spec& spec, const char* length, char conversion) {
    std::string out = "%" + spec.flags;
    if (spec.width >= 0) {
        out += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        out += "." + std::to_string(spec.precision);
    }
    return out + length + conversion;
}

template <typename T> std::string Snprintf(const std::string& printfSpec, T value) {
    // When snprintf reports a longer result (n at least the size), the buffer grows to n+1 and the
    // call repeats, so the next pass fits. A negative return gives empty text.
    std::vector<char> buffer(64);
    for (;;) {
        int n = std::snprintf(buffer.data(), buffer.size(), printfSpec.c_str(), value);
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(static_cast<size_t>(n) + 1);
    }
}

// Text padded to the width, cut to the precision.
std::string Padded(std::string text, const Spec& spec) {
    // Precision cuts first, then width pads with spaces on the left, or on the right with '-'.
    // "abcdef" with "%-8.3s" gives "abc     ".
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
        text.resize(static_cast<size_t>(spec.precision));
    }
    if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
        std::string pad(static_cast<size_t>(spec.width) - text.size(), ' ');
        text = spec.flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

std::string Convert(const Spec& spec, const UiFormatArg& arg) {
    using Kind = UiFormatArg::Kind;
    const char c = spec.conversion;
    // Both integer kinds take either path: %d and %i read the value as signed, the others as
    // unsigned, so -1 with %x prints the 64-bit pattern.
    if (IsIntegerConversion(c) && (arg.kind() == Kind::kSigned || arg.kind() == Kind::kUnsigned)) {
        if (c == 'd' || c == 'i') {
            return Snprintf(PrintfSpec(spec, "ll", 'd'), static_cast<long long>(arg.AsSigned()));
        }
        return Snprintf(PrintfSpec(spec, "ll", c),
                        static_cast<unsigned long long>(arg.AsUnsigned()));
    }
    if (IsFloatConversion(c) && arg.kind() != Kind::kText && arg.kind() != Kind::kChar) {
        return Snprintf(PrintfSpec(spec, "", c), arg.AsFloat());
    }
    if (c == 'c' && (arg.kind() == Kind::kChar || arg.kind() == Kind::kSigned ||
                     arg.kind() == Kind::kUnsigned)) {
        // Precision is dropped, because "%.0c" would otherwise cut the single character to
        // nothing.
        std::string one = arg.kind() == Kind::kChar
                              ? arg.Text()
                              : std::string(1, static_cast<char>(arg.AsUnsigned() & 0xFF));
        Spec noPrecision = spec;
        noPrecision.precision = -1;
        return Padded(one, noPrecision);
    }
    // %s, or a conversion that does not fit its argument: the argument as it is.
    return Padded(arg.Natural(), spec);
}

} // namespace

// Floats truncate toward zero through the cast, a char gives its byte as 0 to 255, and text gives
// 0.
int64_t UiFormatArg::AsSigned() const {
    switch (m_kind) {
    case Kind::kSigned:
        return m_signed;
    case Kind::kUnsigned:
        return static_cast<int64_t>(m_unsigned);
    case Kind::kFloat:
        return static_cast<int64_t>(m_float);
    case Kind::kChar:
        return static_cast<unsigned char>(m_text[0]);
    case Kind::kText:
        break;
    }
    return 0;
}

uint64_t UiFormatArg::AsUnsigned() const {
    // A negative signed value becomes its two's-complement bit pattern.
    return m_kind == Kind::kUnsigned ? m_unsigned : static_cast<uint64_t>(AsSigned());
}

double UiFormatArg::AsFloat() const {
    switch (m_kind) {
    case Kind::kFloat:
        return m_float;
    case Kind::kUnsigned:
        return static_cast<double>(m_unsigned);
    default:
        return static_cast<double>(AsSigned());
    }
}

std::string UiFormatArg::Natural() const {
    switch (m_kind) {
    case Kind::kSigned:
        return std::to_string(m_signed);
    case Kind::kUnsigned:
        return std::to_string(m_unsigned);
    case Kind::kFloat:
        return Snprintf(std::string("%g"), m_float);
    case Kind::kText:
    case Kind::kChar:
        break;
    }
    return m_text;
}

std::string UiFormatArgs(std::string_view format, std::span<const UiFormatArg> args) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    // Returns -1 when no digit follows, so an absent width or precision differs from 0. The cap
    // applies at each step, so "99999" yields 4096.
    auto digits = [&](size_t& at) {
        int value = 0;
        bool any = false;
        while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
            // A width beyond this is a mistake; keep it from growing without bound.
            value = std::min(value * 10 + (format[at] - '0'), 4096);
            any = true;
            ++at;
        }
        return any ? value : -1;
    };
    while (i < format.size()) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        const size_t begin = i++;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        Spec spec;
        while (i < format.size() &&
               std::string_view("-+ 0#").find(format[i]) != std::string_view::npos) {
            if (spec.flags.find(format[i]) == std::string::npos) {
                spec.flags.push_back(format[i]);
            }
            ++i;
        }
        spec.width = digits(i);
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A dot without digits, as in "%.f", counts as precision 0.
            spec.precision = std::max(digits(i), 0);
        }
        // Length modifiers are skipped, not checked, so "%hd", "%lld" and "%I64d" read the same
        // argument. The argument's Kind already carries its size.
        if (format.substr(i, 3) == "I64") {
            i += 3;
        }
        while (i < format.size() &&
               std::string_view("hlzjtL").find(format[i]) != std::string_view::npos) {
            ++i;
        }
        const bool known =
            i < format.size() && (IsIntegerConversion(format[i]) || IsFloatConversion(format[i]) ||
                                  format[i] == 'c' || format[i] == 's');
        // A known conversion is copied through its letter, so "%5d" with no argument left stays
        // "%5d". With "%5q", only "%5" is copied here and "q" follows as plain text.
        if (!known || next >= args.size()) {
            // Not a conversion we know, or no argument for it: shown as written.
            const size_t end = i < format.size() && known ? i + 1 : i;
            out.append(format.substr(begin, end - begin));
            i = end;
            continue;
        }
        spec.conversion = format[i++];
        out += Convert(spec, args[next++]);
    }
    return out;
}
