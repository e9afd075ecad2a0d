#pragma once

// Calendar values, their texts and their stored forms.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class WbxByteStream;

// A calendar date; all fields zero means "no date".
struct CrvDate {
    uint16_t year = 0;
    uint8_t month = 0; // 1-12
    uint8_t day = 0;

    bool IsEmpty() const { return year == 0 && month == 0 && day == 0; }

    // "%d-%.2d-%.2d" (the year is not padded).
    std::string ToString() const;

    // Compact form YYYY...MMDD of 6 to 24 characters: the last two are the day, the two before
    // them the month, everything before them the year. Each part must be a whole decimal number
    // (leading blanks and a sign allowed). Returns false on any other text; the value is changed
    // only on success.
    bool ParseCompact(const char* text, int length);
    bool ParseCompact(std::string_view text);

    // Readable form "Y-MM-DD" (at least 8 characters): year before the last 6 characters, month
    // starting 5 from the end, day the last 2. Same rules and result as ParseCompact.
    bool Parse(const char* text);
    bool Parse(std::string_view text);

    friend bool operator==(const CrvDate&, const CrvDate&) = default;
};

// A time of day.
struct CrvTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;

    // "%.2d:%.2d:%.2d", or "%.2d:%.2d:%.2d.%.2d" with hundredths.
    std::string ToString(bool withHundredths = false) const;

    // Compact form HHMMSS (HHMMSShh with hundredths) from the first 6 (8) characters; without
    // hundredths they become 0. Returns false on a shorter text or a part that is not a whole
    // number; the value is changed only on success.
    bool ParseCompact(const char* text, int length, bool withHundredths);
    bool ParseCompact(std::string_view text, bool withHundredths);

    // Readable form "HH:MM:SS" ("HH:MM:SS.hh" with hundredths); the separators are not checked.
    bool Parse(const char* text, bool withHundredths);
    bool Parse(std::string_view text, bool withHundredths);

    friend bool operator==(const CrvTime&, const CrvTime&) = default;
};

// A date and a time of day; all fields zero means "no date-time".
struct CrvDateTime {
    CrvDate date;
    CrvTime time;

    bool IsEmpty() const { return date.IsEmpty() && time == CrvTime{}; }

    // Date text, a blank, time text.
    std::string ToString(bool withHundredths = false) const;

    // Fills `out` (year - 1900, month - 1, day, hour, minute, second, daylight flag -1, weekday
    // and day of year -1). With `normalise` the value goes through mktime/localtime so that
    // weekday, day of year and daylight flag are right; if mktime refuses the value, `out` keeps
    // the unnormalised fields and the result is false. Returns true otherwise.
    bool ToTm(std::tm& out, bool normalise) const;

    // strftime-style text of the value (at most 255 characters, else empty); the empty text for
    // an empty value. The runtime's time range is that of the Windows runtime, 1970 to the end
    // of 3000; values outside it get our own formatter, which knows %% %b %B %c %d %H %I %m %M
    // %p %S %x %X %y %Y (months as numbers) and drops other directives. A '#' after '%' asks for
    // the long date (%#x, %#c) or no leading zeros, as on Windows.
    std::string Format(const char* pattern) const;

    // Time only "%I:%M:%S %p" without the date; else "%x" ("%#x" with `longDate`), followed by
    // " %I:%M:%S %p" with `withTime`.
    std::string FormatForDisplay(bool withDate, bool withTime, bool longDate) const;

    friend bool operator==(const CrvDateTime&, const CrvDateTime&) = default;
};

// Stored forms: date = year (16-bit big-endian), month byte, day byte; time = hour, minute,
// second, hundredths bytes; date-time = date then time. Writers return the result of the
// stream's Write. Readers return false, leaving the value and the stream's cursor unchanged,
// when the stream does not hold enough bytes.
bool WriteDate(WbxByteStream& stream, const CrvDate& value);
bool WriteTime(WbxByteStream& stream, const CrvTime& value);
bool WriteDateTime(WbxByteStream& stream, const CrvDateTime& value);
bool ReadDate(WbxByteStream& stream, CrvDate& value);
bool ReadTime(WbxByteStream& stream, CrvTime& value);
bool ReadDateTime(WbxByteStream& stream, CrvDateTime& value);
