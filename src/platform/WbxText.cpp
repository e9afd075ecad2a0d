#include "platform/WbxText.h"

#include "machine/unicode.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool WbxParseWholeNumber(std::string_view text, long low, long high, long& value) {
    if (text.empty()) {
        return false;
    }
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(copy.c_str(), &end, 10);
    if (errno != 0 || end != copy.c_str() + copy.size() || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool WbxScanInt(const char* text, int& value, const char*& next) {
    const char* p = text;
    while (IsBlank(*p)) {
        ++p;
    }
    const char* digits = p;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    if (*digits < '0' || *digits > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(p, &end, 10);
    if (parsed > INT_MAX) {
        parsed = INT_MAX;
    } else if (parsed < INT_MIN) {
        parsed = INT_MIN;
    }
    value = static_cast<int>(parsed);
    next = end;
    return true;
}

std::string WbxFormat(int groupDigits, const char* pattern, ...) {
    if (pattern == nullptr) {
        return std::string();
    }
    char buffer[256];
    va_list arguments;
    va_start(arguments, pattern);
    const int written = std::vsnprintf(buffer, sizeof(buffer), pattern, arguments);
    va_end(arguments);
    if (written < 0) {
        return std::string();
    }
    std::string text(buffer);
    if (groupDigits < 1) {
        return text;
    }
    // The number may come padded with blanks and carry a sign ('+' and ' ' flags, widths); its
    // integer digits are grouped behind them. Other text before the digits means the result is
    // not a number, and it stays as it is, as do the fraction and any text after the number.
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') {
        ++start;
    }
    if (start < text.size() && (text[start] == '-' || text[start] == '+')) {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    const std::size_t digitCount = end - start;
    std::string grouped = text.substr(0, start);
    for (std::size_t i = 0; i < digitCount; ++i) {
        if (i > 0 && (digitCount - i) % static_cast<std::size_t>(groupDigits) == 0) {
            grouped += ',';
        }
        grouped += text[start + i];
    }
    grouped += text.substr(end);
    return grouped;
}

std::string& WbxTrim(std::string& text, const char* characterSet) {
    if (characterSet == nullptr) {
        return text;
    }
    const std::size_t last = text.find_last_not_of(characterSet);
    if (last == std::string::npos) {
        text.clear();
        return text;
    }
    text.erase(last + 1);
    return WbxTrimLeft(text, characterSet);
}

std::string& WbxTrimLeft(std::string& text, const char* characterSet) {
    if (characterSet == nullptr) {
        return text;
    }
    const std::size_t first = text.find_first_not_of(characterSet);
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

std::string WbxToLower(std::string_view text) {
    return machine::LowerCaseText(text);
}

std::u16string WbxToLower(std::u16string_view text) {
    return machine::LowerCaseText(text);
}

std::string WbxWrapText(const char* bytes, int length, int width, const char* lineBreak) {
    std::string out;
    if (bytes == nullptr || length <= 0) {
        return out;
    }
    const char* const brk = lineBreak ? lineBreak : "";
    int sinceBreak = 0;
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (i > 0 && bytes[i - 1] == '\r') {
                out += c;
            } else {
                out += brk;
            }
            sinceBreak = 0;
        } else if (c == ' ' && sinceBreak > width) {
            out += brk;
            sinceBreak = 0;
        } else {
            out += c;
            ++sinceBreak;
        }
    }
    return out;
}

int WbxParseInt(const char* text, int defaultValue, bool* found) {
    int value = 0;
    const char* next = nullptr;
    const bool ok = text != nullptr && WbxScanInt(text, value, next);
    if (found != nullptr) {
        *found = ok;
    }
    return ok ? value : defaultValue;
}
