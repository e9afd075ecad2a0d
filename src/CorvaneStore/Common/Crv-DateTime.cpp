/*
 * Turns calendar values into text and back, and into a fixed byte layout on a stream and back.
 * Each readable Parse cuts the separators out by position to build the compact form and hands it
 * to ParseCompact, which alone converts the digits and assigns the fields. Format sends values
 * that mktime accepts within the 1970 to 3000 window through strftime, after rewriting the '#'
 * flag, and sends all others to a hand-written formatter. The byte readers fill a local buffer
 * first and assign the value only after every byte has arrived, so a short stream leaves both the
 * value and the cursor as they were.
 */
#include "CorvaneStore/Common/Crv-DateTime.h"

#include "platform/WbxByteStream.h"
#include "platform/WbxText.h"

#include <cstdio>
#include <cstring>

namespace {

// Callers pass three ints and short patterns, so the 64-byte buffer holds the result; snprintf
// would cut longer text rather than overrun it.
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
        // Any character other than a '%#' pair is copied, and a '%' carries the next character
        // along with it, so '%%#x' stays a literal percent followed by '#x'.
        if (*p != '%' || p[1] != '#') {
            out += *p;
            if (*p == '%' && p[1] != '\0') {
                out += *++p;
            }
            continue;
        }
        const char directive = p[2];
        // A trailing '%#' with nothing after it is dropped from the output.
        if (directive == '\0') {
            break;
        }
        // Moves past '%' and '#' so the loop's increment lands on the character after the
        // directive.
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
            // E.g. '%#d' on the 5th becomes '%-d', which prints '5' instead of '05'.
            out += "%-";
            out += directive;
            break;
        // Any other letter loses the '#' and keeps its plain meaning, e.g. '%#p' becomes '%p'.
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
    // Works straight from the stored fields with no weekday or month name at hand, so month names
    // print as numbers and weekday directives fall to the default case.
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
        // '#' is accepted and ignored here, so '%#x' prints the same as '%x'.
        if (*p == '#') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        // Reset on every directive so that an unknown one appends nothing.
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
            // Twelve-hour clock: hour 0 gives 12, hour 13 gives 1, hour 12 stays 12.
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
        // Pads to at least four digits, e.g. year 950 prints as 0950; a five-digit year prints in
        // full.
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
            // Last two digits only, e.g. year 3024 gives 24.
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
    // A negative t lies before 1970 and a t above kLastRuntimeTime lies after 3000, so both count
    // as outside the runtime's range.
    return t >= 0 && static_cast<long long>(t) <= kLastRuntimeTime;
}

} // namespace

// ---- CrvDate ----------------------------------------------------------------------------------

std::string CrvDate::ToString() const {
    // E.g. year 950, month 7, day 4 gives '950-07-04'.
    return FormatFixed("%d-%.2d-%.2d", year, month, day);
}

bool CrvDate::ParseCompact(const char* text, int length) {
    // A negative length would wrap to a huge size_t, so it is refused before the view is built.
    if (text == nullptr || length < 0) {
        return false;
    }
    return ParseCompact(std::string_view(text, static_cast<std::size_t>(length)));
}

bool CrvDate::ParseCompact(std::string_view text) {
    // The upper limit of 24 leaves at most 20 characters for the year.
    if (text.size() < 6 || text.size() > 24) {
        return false;
    }
    // The last four characters are month and day; e.g. '20240315' gives year '2024', month '03',
    // day '15', and '990101' gives year 99.
    const std::size_t yearLength = text.size() - 4;
    long newYear = 0;
    long newMonth = 0;
    long newDay = 0;
    // All three parts are parsed before any field is assigned, and the bounds passed match each
    // field's type.
    if (!WbxParseWholeNumber(text.substr(0, yearLength), 0, UINT16_MAX, newYear) ||
        !WbxParseWholeNumber(text.substr(yearLength, 2), 0, UINT8_MAX, newMonth) ||
        !WbxParseWholeNumber(text.substr(yearLength + 2, 2), 0, UINT8_MAX, newDay)) {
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
    // Eight characters is the shortest text that leaves a two-character year in front of '-MM-DD'.
    if (text.size() < 8) {
        return false;
    }
    // E.g. '2024-03-15' takes '2024', then '03' from 5 before the end and '15' from the end,
    // making '20240315'; the separator positions are skipped, not checked.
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
        // Hundredths are padded to two digits, e.g. 7 gives '.07'.
        std::snprintf(piece, sizeof(piece), ".%.2d", hundredths);
        text += piece;
    }
    return text;
}

bool CrvTime::ParseCompact(const char* text, int length, bool withHundredths) {
    if (text == nullptr || length < 0) {
        return false;
    }
    // Same guard as the date version: a negative length is refused before the conversion to
    // size_t.
    return ParseCompact(std::string_view(text, static_cast<std::size_t>(length)), withHundredths);
}

bool CrvTime::ParseCompact(std::string_view text, bool withHundredths) {
    // Only the leading HHMMSS[hh] characters count; anything after them is not looked at.
    if (text.size() < (withHundredths ? 8u : 6u)) {
        return false;
    }
    // parts[3] stays 0 when hundredths are not parsed, so a successful parse resets that field to
    // 0.
    long parts[4] = {0, 0, 0, 0};
    const std::size_t count = withHundredths ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) {
        // Each part is the two characters at offset i*2, e.g. '235959' gives 23, 59 and 59.
        if (!WbxParseWholeNumber(text.substr(i * 2, 2), 0, UINT8_MAX, parts[i])) {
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
    // 'HH:MM:SS' is 8 characters and '.hh' adds 3; the characters at positions 2, 5 and 8 are
    // skipped without being looked at.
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
    // tm counts years from 1900 and months from 0, e.g. 2024-03-15 gives tm_year 124 and tm_mon 2.
    out.tm_year = date.year - 1900;
    out.tm_mon = date.month - 1;
    out.tm_mday = date.day;
    out.tm_hour = time.hour;
    out.tm_min = time.minute;
    out.tm_sec = time.second;
    // -1 leaves it to mktime to decide whether daylight saving applies.
    out.tm_isdst = -1;
    out.tm_wday = -1;
    out.tm_yday = -1;
    if (!normalise) {
        return true;
    }
    // mktime works on a copy so that `out` keeps the plain fields when the value is refused.
    std::tm work = out;
    std::time_t t = 0;
    if (!RuntimeMakeTime(work, t)) {
        return false;
    }
    std::tm local{};
    // Converting the time_t back gives carried-over fields, e.g. day 32 of January comes back as 1
    // February with its weekday and day of year set.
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
    // RuntimeMakeTime below both tests the range and fills in the weekday and month fields of
    // `value` itself, which strftime needs for '%A'.
    ToTm(value, /*normalise=*/false);
    std::time_t t = 0;
    if (!RuntimeMakeTime(value, t)) {
        // E.g. a year of 1960 or 3024 takes this path, so '%#x' prints as '1960-07-04' rather than
        // a long date.
        return FormatOutsideRuntime(*this, pattern);
    }
    char text[256];
    const std::string runtimePattern = TranslateRuntimePattern(pattern);
    // strftime returns 0 when the text and its terminator do not fit in 256 bytes, which yields
    // the empty string.
    const std::size_t length = std::strftime(text, sizeof(text), runtimePattern.c_str(), &value);
    return std::string(text, length);
}

std::string CrvDateTime::FormatForDisplay(bool withDate, bool withTime, bool longDate) const {
    if (!withDate) {
        // Without the date, withTime and longDate are ignored.
        return Format("%I:%M:%S %p");
    }
    // Inside the runtime range '%#x' becomes the weekday and month-name pattern; outside it the
    // '#' is ignored and the date prints as digits.
    std::string pattern = longDate ? "%#x" : "%x";
    if (withTime) {
        pattern += " %I:%M:%S %p";
    }
    return Format(pattern.c_str());
}

// ---- Stored forms -----------------------------------------------------------------------------

namespace {

// Year goes high byte first, e.g. 2024 (0x07E8) is stored as 0x07, 0xE8.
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
    // Rebuilds the year from the high byte then the low byte, the reverse of PutDate.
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
    // The bytes left, size minus position, are checked before reading, so a short stream fails
    // without moving the cursor.
    const int32_t position = stream.GetPosition();
    if (position < 0 || stream.GetSize() - position < n) {
        return false;
    }
    // If Read still returns fewer bytes, the cursor is put back where it was.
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
    // Both halves go into one buffer so all eight bytes are written with a single Write call.
    uint8_t bytes[8];
    PutDate(bytes, value.date);
    PutTime(bytes + 4, value.time);
    return stream.Write(bytes, sizeof(bytes));
}

bool ReadDate(WbxByteStream& stream, CrvDate& value) {
    uint8_t bytes[4];
    // Bytes land in a local buffer first, so `value` is assigned only after all four have been
    // read.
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
    // One eight-byte read covers date and time, so a stream holding only the date part leaves both
    // untouched.
    if (!ReadExactly(stream, bytes, sizeof(bytes))) {
        return false;
    }
    value.date = GetDate(bytes);
    value.time = GetTime(bytes + 4);
    return true;
}
