/*
 * Converts setting values to and from text: times, date-times, day sets and byte strings. Each
 * parser checks the length, digits and ranges before writing, so a failed time or date-time parse
 * leaves its output unchanged. Hundredths of a second are printed when nonzero but never read
 * back.
 */
#include "settings_text.h"

#include <cstdio>

namespace {

// Indexed like the seven day bytes, Sunday at 0; FormatDays prints these names and ParseDayName
// matches against them.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A range running past the end of the text is false, so callers never read beyond it.
bool IsDigits(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) {
        return false;
    }
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

int Number(const std::string& text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Only A to Z are folded to lower case, and both strings must end together, so "Su" does not match
// "Sun".
bool EqualsNoCaseAscii(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

} // namespace

std::string FormatTime(const CrvTime& time) {
    char text[32];
    // %.2d pads each field to two digits, so 9:05:00 prints "09:05:00"; a zero hundredths field is
    // left out rather than shown as ".00".
    if (time.hundredths != 0) {
        std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%.2d", time.hour, time.minute, time.second,
                      time.hundredths);
    } else {
        std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", time.hour, time.minute, time.second);
    }
    return text;
}

std::string FormatDateTime(const CrvDateTime& value) {
    if (value.IsEmpty()) {
        return "never";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d ", value.date.year, value.date.month,
                  value.date.day);
    return text + FormatTime(value.time);
}

bool ParseTime(const std::string& text, CrvTime& time) {
    // Only two lengths pass: 5, as in "07:30" with seconds taken as 0, and 8, as in "07:30:15";
    // the length test comes first, so every later index is inside the text.
    const bool withSeconds = text.size() == 8;
    if ((text.size() != 5 && !withSeconds) || !IsDigits(text, 0, 2) || text[2] != ':' ||
        !IsDigits(text, 3, 2) || (withSeconds && (text[5] != ':' || !IsDigits(text, 6, 2)))) {
        return false;
    }
    const int hour = Number(text, 0, 2);
    const int minute = Number(text, 3, 2);
    const int second = withSeconds ? Number(text, 6, 2) : 0;
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    time = CrvTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                   static_cast<uint8_t>(second), 0};
    return true;
}

bool ParseDateTime(const std::string& text, CrvDateTime& value) {
    if (text == "never") {
        value = CrvDateTime{};
        return true;
    }
    // Exactly 19 characters, "YYYY-MM-DD HH:MM:SS", so a form without seconds or with hundredths
    // is refused and ParseTime always gets 8 characters.
    if (text.size() != 19 || !IsDigits(text, 0, 4) || text[4] != '-' || !IsDigits(text, 5, 2) ||
        text[7] != '-' || !IsDigits(text, 8, 2) || text[10] != ' ') {
        return false;
    }
    CrvTime time;
    if (!ParseTime(text.substr(11), time)) {
        return false;
    }
    const int year = Number(text, 0, 4);
    const int month = Number(text, 5, 2);
    const int day = Number(text, 8, 2);
    // Each month's largest day, with February at 29 whatever the year.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        return false;
    }
    value.date = CrvDate{static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                         static_cast<uint8_t>(day)};
    value.time = time;
    return true;
}

std::string FormatDays(const uint8_t days[7]) {
    std::string text;
    for (int i = 0; i < 7; ++i) {
        if (days[i] != 0) {
            // A comma goes before every name but the first, so bytes set for Monday and Wednesday
            // give "Mon,Wed"; any nonzero byte counts as chosen.
            text += text.empty() ? "" : ",";
            text += kDayNames[i];
        }
    }
    return text;
}

bool ParseDayName(const std::string& name, int& index) {
    for (int i = 0; i < 7; ++i) {
        if (EqualsNoCaseAscii(name, kDayNames[i])) {
            index = i;
            return true;
        }
    }
    return false;
}

std::string ToHex(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0f];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    // Cleared first, so a bad digit returns false with `bytes` holding the pairs decoded before
    // it, and an empty string returns true with no bytes.
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}
