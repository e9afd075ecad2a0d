#pragma once
// printf-style formatting without printf's hazards: every argument carries its type, so a
// conversion that does not match its argument prints the argument as it is (text as text,
// numbers as numbers) instead of reading memory that is not there. A conversion without an
// argument is shown as written; arguments left over are ignored.
//
// Understood: flags "-+ 0#", a width and a precision in digits, length modifiers (h, hh, l, ll,
// z, j, t, L, I64: read and ignored, since the argument knows its size), and the conversions
// d i u o x X c s f F e E g G and %%.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class UiFormatArg {
public:
    enum class Kind { kSigned, kUnsigned, kFloat, kText, kChar };

    template <typename T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>)
        UiFormatArg(T value)
        : m_kind(Kind::kSigned), m_signed(value) {}
    template <typename T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
        UiFormatArg(T value)
        : m_kind(Kind::kUnsigned), m_unsigned(value) {}
    UiFormatArg(char value) : m_kind(Kind::kChar), m_text(1, value) {}
    // Only a real bool: a pointer of another kind must not turn into one.
    template <typename T>
    requires std::is_same_v<T, bool> UiFormatArg(T value)
        : m_kind(Kind::kSigned), m_signed(value ? 1 : 0) {}
    UiFormatArg(double value) : m_kind(Kind::kFloat), m_float(value) {}
    UiFormatArg(const char* value) : m_kind(Kind::kText), m_text(value ? value : "(null)") {}
    UiFormatArg(std::string_view value) : m_kind(Kind::kText), m_text(value) {}
    UiFormatArg(const std::string& value) : m_kind(Kind::kText), m_text(value) {}

    Kind kind() const { return m_kind; }
    int64_t AsSigned() const;
    uint64_t AsUnsigned() const;
    double AsFloat() const;
    // The value in its own natural form: decimal, "%g"-like, or the text.
    std::string Natural() const;
    const std::string& Text() const { return m_text; }

private:
    Kind m_kind;
    int64_t m_signed = 0;
    uint64_t m_unsigned = 0;
    double m_float = 0;
    std::string m_text;
};

std::string UiFormatArgs(std::string_view format, std::span<const UiFormatArg> args);

template <typename... Args> std::string UiFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return UiFormatArgs(format, {});
    } else {
        const UiFormatArg list[] = {UiFormatArg(args)...};
        return UiFormatArgs(format, list);
    }
}
