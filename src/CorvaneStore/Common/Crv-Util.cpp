#include "CorvaneStore/Common/Crv-Util.h"

#include "platform/WbxByteStream.h"

#include "machine/unicode.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads `text` as one whole decimal number with strtol's rules (leading blanks and a sign
// allowed, every character used) and requires it to lie within [low, high].
bool ParseWholeNumber(std::string_view text, long low, long high, long& value) {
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

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// scanf "%d": blanks, an optional sign, at least one digit. Clamps to the int range. On success
// `next` is behind the last digit.
bool ScanInt(const char* text, int& value, const char*& next) {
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

std::string FormatFixed(const char* pattern, int a, int b, int c) {
    char text[64];
    std::snprintf(text, sizeof(text), pattern, a, b, c);
    return text;
}

// The Windows runtime's '#' flag has no glibc spelling: %#x/%#c ask for the long date, and on
// numbers it drops leading zeros, which glibc writes as '-'.
std::string TranslateRuntimePattern(const char* pattern) {
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p != '%' || p[1] != '#') {
            out += *p;
            if (*p == '%' && p[1] != '\0') {
                out += *++p;
            }
            continue;
        }
        const char directive = p[2];
        if (directive == '\0') {
            break;
        }
        p += 2;
        switch (directive) {
        case 'x':
            out += "%A, %B %d, %Y";
            break;
        case 'c':
            out += "%A, %B %d, %Y %H:%M:%S";
            break;
        case 'd':
        case 'H':
        case 'I':
        case 'j':
        case 'm':
        case 'M':
        case 'S':
        case 'U':
        case 'w':
        case 'W':
        case 'y':
        case 'Y':
            out += "%-";
            out += directive;
            break;
        default:
            out += '%';
            out += directive;
            break;
        }
    }
    return out;
}

// Our own formatter for values the runtime library's time functions cannot represent.
std::string FormatOutsideRuntime(const CrvDateTime& value, const char* pattern) {
    const int year = value.date.year;
    const int month = value.date.month;
    const int day = value.date.day;
    const int hour = value.time.hour;
    const int minute = value.time.minute;
    const int second = value.time.second;
    char piece[64];
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '#') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        piece[0] = '\0';
        switch (*p) {
        case '%':
            std::snprintf(piece, sizeof(piece), "%%");
            break;
        case 'b':
        case 'B':
        case 'm':
            std::snprintf(piece, sizeof(piece), "%.2d", month);
            break;
        case 'H':
            std::snprintf(piece, sizeof(piece), "%.2d", hour);
            break;
        case 'I':
            std::snprintf(piece, sizeof(piece), "%.2d", hour % 12 == 0 ? 12 : hour % 12);
            break;
        case 'M':
            std::snprintf(piece, sizeof(piece), "%.2d", minute);
            break;
        case 'S':
            std::snprintf(piece, sizeof(piece), "%.2d", second);
            break;
        case 'X':
            std::snprintf(piece, sizeof(piece), "%.2d:%.2d:%.2d", hour, minute, second);
            break;
        case 'Y':
            std::snprintf(piece, sizeof(piece), "%.4d", year);
            break;
        case 'c':
            std::snprintf(piece, sizeof(piece), "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day,
                          hour, minute, second);
            break;
        case 'd':
            std::snprintf(piece, sizeof(piece), "%.2d", day);
            break;
        case 'p':
            std::snprintf(piece, sizeof(piece), "%s", hour >= 12 ? "PM" : "AM");
            break;
        case 'x':
            std::snprintf(piece, sizeof(piece), "%.4d-%.2d-%.2d", year, month, day);
            break;
        case 'y':
            std::snprintf(piece, sizeof(piece), "%.2d", year % 100);
            break;
        default:
            break;
        }
        out += piece;
    }
    return out;
}

// Latest moment the Windows runtime's 64-bit time functions accept: 3000-12-31 23:59:59 UTC.
constexpr long long kLastRuntimeTime = 32535215999LL;

// mktime as the Windows runtime library does it: only moments from 1970 to the year 3000.
bool RuntimeMakeTime(std::tm& value, std::time_t& t) {
    value.tm_wday = -1;
    t = std::mktime(&value);
    // -1 is also a valid moment; a successful call always sets the weekday.
    if (value.tm_wday < 0) {
        return false;
    }
    return t >= 0 && static_cast<long long>(t) <= kLastRuntimeTime;
}

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

} // namespace

// ---- CrvDate ----------------------------------------------------------------------------------

std::string CrvDate::ToString() const {
    return FormatFixed("%d-%.2d-%.2d", year, month, day);
}

bool CrvDate::ParseCompact(const char* text, int length) {
    if (text == nullptr || length < 0) {
        return false;
    }
    return ParseCompact(std::string_view(text, static_cast<std::size_t>(length)));
}

bool CrvDate::ParseCompact(std::string_view text) {
    if (text.size() < 6 || text.size() > 24) {
        return false;
    }
    const std::size_t yearLength = text.size() - 4;
    long newYear = 0;
    long newMonth = 0;
    long newDay = 0;
    if (!ParseWholeNumber(text.substr(0, yearLength), 0, UINT16_MAX, newYear) ||
        !ParseWholeNumber(text.substr(yearLength, 2), 0, UINT8_MAX, newMonth) ||
        !ParseWholeNumber(text.substr(yearLength + 2, 2), 0, UINT8_MAX, newDay)) {
        return false;
    }
    year = static_cast<uint16_t>(newYear);
    month = static_cast<uint8_t>(newMonth);
    day = static_cast<uint8_t>(newDay);
    return true;
}

bool CrvDate::Parse(const char* text) {
    return text != nullptr && Parse(std::string_view(text));
}

bool CrvDate::Parse(std::string_view text) {
    if (text.size() < 8) {
        return false;
    }
    std::string compact(text.substr(0, text.size() - 6));
    compact += text.substr(text.size() - 5, 2);
    compact += text.substr(text.size() - 2, 2);
    return ParseCompact(compact);
}

// ---- CrvTime ----------------------------------------------------------------------------------

std::string CrvTime::ToString(bool withHundredths) const {
    std::string text = FormatFixed("%.2d:%.2d:%.2d", hour, minute, second);
    if (withHundredths) {
        char piece[16];
        std::snprintf(piece, sizeof(piece), ".%.2d", hundredths);
        text += piece;
    }
    return text;
}

bool CrvTime::ParseCompact(const char* text, int length, bool withHundredths) {
    if (text == nullptr || length < 0) {
        return false;
    }
    return ParseCompact(std::string_view(text, static_cast<std::size_t>(length)), withHundredths);
}

bool CrvTime::ParseCompact(std::string_view text, bool withHundredths) {
    // Only the leading HHMMSS[hh] characters count; anything after them is not looked at.
    if (text.size() < (withHundredths ? 8u : 6u)) {
        return false;
    }
    long parts[4] = {0, 0, 0, 0};
    const std::size_t count = withHundredths ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) {
        if (!ParseWholeNumber(text.substr(i * 2, 2), 0, UINT8_MAX, parts[i])) {
            return false;
        }
    }
    hour = static_cast<uint8_t>(parts[0]);
    minute = static_cast<uint8_t>(parts[1]);
    second = static_cast<uint8_t>(parts[2]);
    hundredths = static_cast<uint8_t>(parts[3]);
    return true;
}

bool CrvTime::Parse(const char* text, bool withHundredths) {
    return text != nullptr && Parse(std::string_view(text), withHundredths);
}

bool CrvTime::Parse(std::string_view text, bool withHundredths) {
    if (text.size() < (withHundredths ? 11u : 8u)) {
        return false;
    }
    std::string compact;
    compact += text.substr(0, 2);
    compact += text.substr(3, 2);
    compact += text.substr(6, 2);
    if (withHundredths) {
        compact += text.substr(9, 2);
    }
    return ParseCompact(compact, withHundredths);
}

// ---- CrvDateTime ------------------------------------------------------------------------------

std::string CrvDateTime::ToString(bool withHundredths) const {
    return date.ToString() + " " + time.ToString(withHundredths);
}

bool CrvDateTime::ToTm(std::tm& out, bool normalise) const {
    out = std::tm{};
    out.tm_year = date.year - 1900;
    out.tm_mon = date.month - 1;
    out.tm_mday = date.day;
    out.tm_hour = time.hour;
    out.tm_min = time.minute;
    out.tm_sec = time.second;
    out.tm_isdst = -1;
    out.tm_wday = -1;
    out.tm_yday = -1;
    if (!normalise) {
        return true;
    }
    std::tm work = out;
    std::time_t t = 0;
    if (!RuntimeMakeTime(work, t)) {
        return false;
    }
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    out = local;
    return true;
}

std::string CrvDateTime::Format(const char* pattern) const {
    if (IsEmpty() || pattern == nullptr) {
        return std::string();
    }
    std::tm value{};
    ToTm(value, /*normalise=*/false);
    std::time_t t = 0;
    if (!RuntimeMakeTime(value, t)) {
        return FormatOutsideRuntime(*this, pattern);
    }
    char text[256];
    const std::string runtimePattern = TranslateRuntimePattern(pattern);
    const std::size_t length = std::strftime(text, sizeof(text), runtimePattern.c_str(), &value);
    return std::string(text, length);
}

std::string CrvDateTime::FormatForDisplay(bool withDate, bool withTime, bool longDate) const {
    if (!withDate) {
        return Format("%I:%M:%S %p");
    }
    std::string pattern = longDate ? "%#x" : "%x";
    if (withTime) {
        pattern += " %I:%M:%S %p";
    }
    return Format(pattern.c_str());
}

// ---- Stored forms -----------------------------------------------------------------------------

namespace {

void PutDate(uint8_t* bytes, const CrvDate& value) {
    bytes[0] = static_cast<uint8_t>(value.year >> 8);
    bytes[1] = static_cast<uint8_t>(value.year & 0xFF);
    bytes[2] = value.month;
    bytes[3] = value.day;
}

void PutTime(uint8_t* bytes, const CrvTime& value) {
    bytes[0] = value.hour;
    bytes[1] = value.minute;
    bytes[2] = value.second;
    bytes[3] = value.hundredths;
}

CrvDate GetDate(const uint8_t* bytes) {
    CrvDate value;
    value.year = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    value.month = bytes[2];
    value.day = bytes[3];
    return value;
}

CrvTime GetTime(const uint8_t* bytes) {
    CrvTime value;
    value.hour = bytes[0];
    value.minute = bytes[1];
    value.second = bytes[2];
    value.hundredths = bytes[3];
    return value;
}

// Reads exactly n bytes or nothing: the cursor moves only when all of them are there.
bool ReadExactly(WbxByteStream& stream, uint8_t* bytes, int32_t n) {
    const int32_t position = stream.GetPosition();
    if (position < 0 || stream.GetSize() - position < n) {
        return false;
    }
    if (stream.Read(bytes, n) != n) {
        stream.Seek(position, /*allowGrow=*/false);
        return false;
    }
    return true;
}

} // namespace

bool WriteDate(WbxByteStream& stream, const CrvDate& value) {
    uint8_t bytes[4];
    PutDate(bytes, value);
    return stream.Write(bytes, sizeof(bytes));
}

bool WriteTime(WbxByteStream& stream, const CrvTime& value) {
    uint8_t bytes[4];
    PutTime(bytes, value);
    return stream.Write(bytes, sizeof(bytes));
}

bool WriteDateTime(WbxByteStream& stream, const CrvDateTime& value) {
    uint8_t bytes[8];
    PutDate(bytes, value.date);
    PutTime(bytes + 4, value.time);
    return stream.Write(bytes, sizeof(bytes));
}

bool ReadDate(WbxByteStream& stream, CrvDate& value) {
    uint8_t bytes[4];
    if (!ReadExactly(stream, bytes, sizeof(bytes))) {
        return false;
    }
    value = GetDate(bytes);
    return true;
}

bool ReadTime(WbxByteStream& stream, CrvTime& value) {
    uint8_t bytes[4];
    if (!ReadExactly(stream, bytes, sizeof(bytes))) {
        return false;
    }
    value = GetTime(bytes);
    return true;
}

bool ReadDateTime(WbxByteStream& stream, CrvDateTime& value) {
    uint8_t bytes[8];
    if (!ReadExactly(stream, bytes, sizeof(bytes))) {
        return false;
    }
    value.date = GetDate(bytes);
    value.time = GetTime(bytes + 4);
    return true;
}

// ---- Numbers, sizes, versions -----------------------------------------------------------------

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

std::string CrvFormatSize(uint64_t count, bool forceKB, bool inBits) {
    const double kKilo = 1024.0;
    const double kMega = kKilo * 1024.0;
    const double kGiga = kMega * 1024.0;
    const double kTera = kGiga * 1024.0;
    const double v = inBits ? static_cast<double>(count) * 8.0 : static_cast<double>(count);
    const std::string suffix = inBits ? "it" : "";
    if (v >= 1000.0 * kGiga) {
        return WbxFormat(3, "%.3f", v / kTera) + " TB" + suffix;
    }
    if (v >= 1000.0 * kMega) {
        return WbxFormat(3, "%.3f", v / kGiga) + " GB" + suffix;
    }
    if (v >= 1000.0 * kKilo) {
        return WbxFormat(3, "%.2f", v / kMega) + " MB" + suffix;
    }
    if (v >= kKilo || forceKB) {
        return WbxFormat(3, "%.1f", v / kKilo) + " KB" + suffix;
    }
    return WbxFormat(3, "%.0f", v) + (inBits ? " bits" : " bytes");
}

std::string CrvGetLibraryVersion() {
    return FormatFixed("%d.%d.%d", 3, 0, 11);
}

std::string CrvGetBuildCode() {
    return CrvGetBuildCode(__DATE__, __TIME__);
}

std::string CrvGetBuildCode(const char* buildDate, const char* buildTime) {
    if (buildDate == nullptr || buildTime == nullptr) {
        return std::string();
    }
    std::vector<std::string> words;
    std::string word;
    for (const char* p = buildDate;; ++p) {
        if (*p == '\0' || IsBlank(*p)) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
            if (*p == '\0') {
                break;
            }
        } else {
            word += *p;
        }
    }
    if (words.size() < 3 || words[0].size() < 3) {
        return std::string();
    }
    std::string monthName = words[0].substr(0, 3);
    CrvChangeCase(monthName, /*toUpper=*/true);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (monthName == kMonthNames[i]) {
            month = i + 1;
        }
    }
    long day = 0;
    long year = 0;
    if (month == 0 || !ParseWholeNumber(words[1], 1, 31, day) ||
        !ParseWholeNumber(words.back(), 0, 9999, year)) {
        return std::string();
    }
    if (words.back().size() <= 2) {
        year += year < 50 ? 2000 : 1900;
    }

    const std::string_view time(buildTime);
    long hour = 0;
    long minute = 0;
    long second = 0;
    if (time.size() != 8 || time[2] != ':' || time[5] != ':' ||
        !ParseWholeNumber(time.substr(0, 2), 0, 23, hour) ||
        !ParseWholeNumber(time.substr(3, 2), 0, 59, minute) ||
        !ParseWholeNumber(time.substr(6, 2), 0, 60, second)) {
        return std::string();
    }
    char code[64];
    std::snprintf(code, sizeof(code), "%d%.2d%.2d%c.%c", static_cast<int>(year - 2000), month,
                  static_cast<int>(day), static_cast<char>('a' + hour), 'R');
    return code;
}

bool CrvParseVersion(const char* text, bool lenient, int& major, int& minor, int& patch) {
    major = 0;
    minor = 0;
    patch = 0;
    if (text == nullptr) {
        return lenient;
    }
    int* const parts[3] = {&major, &minor, &patch};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            while (IsBlank(*p)) {
                ++p;
            }
            if (*p != '.') {
                return lenient;
            }
            ++p;
        }
        if (!ScanInt(p, *parts[i], p)) {
            return lenient;
        }
    }
    return true;
}

int CrvCompareVersions(const char* a, const char* b) {
    int left[3];
    int right[3];
    CrvParseVersion(a, /*lenient=*/true, left[0], left[1], left[2]);
    CrvParseVersion(b, /*lenient=*/true, right[0], right[1], right[2]);
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

// ---- Texts ------------------------------------------------------------------------------------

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

void CrvChangeCase(std::string& text, bool toUpper) {
    for (char& c : text) {
        if (toUpper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!toUpper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

void CrvChangeCase(char* text, bool toUpper) {
    if (text == nullptr) {
        return;
    }
    for (char* p = text; *p != '\0'; ++p) {
        if (toUpper && *p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        } else if (!toUpper && *p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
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
    const bool ok = text != nullptr && ScanInt(text, value, next);
    if (found != nullptr) {
        *found = ok;
    }
    return ok ? value : defaultValue;
}
