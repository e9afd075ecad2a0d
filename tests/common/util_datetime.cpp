/*
 * Checks the date and time value types: text output, compact and readable parsing, conversion to
 * std::tm, pattern formatting both through the C runtime and outside its range, and the binary
 * layout written to and read from WbxByteStream. Parse and read tests start each target at a
 * sentinel value and require a failed call to leave it, and the stream cursor, untouched. Tests
 * whose results depend on the runtime's zone use UtcTest, which pins TZ to UTC for their duration.
 */
#include "CorvaneStore/Common/Crv-DateTime.h"
#include "platform/WbxByteStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Narrows each int to its field's width with static_cast, so out-of-range arguments wrap instead
// of failing; hundredths default to zero, which the ToTm and Format tests rely on.
CrvDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int hundredths = 0) {
    CrvDateTime value;
    value.date = {static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                  static_cast<uint8_t>(day)};
    value.time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                  static_cast<uint8_t>(second), static_cast<uint8_t>(hundredths)};
    return value;
}

// The runtime's time functions read the zone; pin it so texts do not depend on the host.
class UtcTest : public testing::Test {
protected:
    // Remembers whether TZ existed at all, then sets UTC; tzset() makes the runtime reread the
    // variable instead of keeping the zone it read earlier.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        m_hadZone = zone != nullptr;
        m_zone = zone ? zone : "";
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadZone) {
            setenv("TZ", m_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

// The rows show that widths are minimums: the year is not padded (8 prints as 8), other fields get
// two digits, and field maximums such as 255 print in full, so hundredths can take three digits.
TEST(DateTimeTextTest, ToStringForms) {
    const struct {
        CrvDateTime value;
        const char* date;
        const char* time;
        const char* timeHundredths;
    } rows[] = {
        {MakeDateTime(2008, 6, 3, 1, 3, 15, 7), "2008-06-03", "01:03:15", "01:03:15.07"},
        {MakeDateTime(8, 6, 3, 23, 59, 59, 99), "8-06-03", "23:59:59", "23:59:59.99"},
        {MakeDateTime(0, 0, 0, 0, 0, 0, 0), "0-00-00", "00:00:00", "00:00:00.00"},
        {MakeDateTime(65535, 255, 255, 255, 255, 255, 255), "65535-255-255", "255:255:255",
         "255:255:255.255"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.date);
        EXPECT_EQ(row.value.date.ToString(), row.date);
        EXPECT_EQ(row.value.time.ToString(/*withHundredths=*/false), row.time);
        EXPECT_EQ(row.value.time.ToString(/*withHundredths=*/true), row.timeHundredths);
        EXPECT_EQ(row.value.ToString(/*withHundredths=*/false),
                  std::string(row.date) + " " + row.time);
        EXPECT_EQ(row.value.ToString(/*withHundredths=*/true),
                  std::string(row.date) + " " + row.timeHundredths);
    }
}

// The rows show the text split from the right: the last two characters are the day, the two before
// them the month, the rest the year, so 20080603 gives 2008, 06, 03 and the 24-character row gives
// year 20. A leading '+' or space in a piece is accepted, a piece of only spaces is not, and
// values are checked against field width, not the calendar.
TEST(DateTimeTextTest, DateParseCompact) {
    const struct {
        const char* text;
        bool ok;
        CrvDate expected;
    } rows[] = {
        {"20080603", true, {2008, 6, 3}},
        {"080603", true, {8, 6, 3}},
        {"+20080603", true, {2008, 6, 3}},
        {" 20080603", true, {2008, 6, 3}},
        {"2008 6 3", true, {2008, 6, 3}},
        {"000000000000000000200806", true, {20, 8, 6}}, // 24 characters
        {"0000000000000000002008063", false, {}},       // 25 characters
        {"12345", false, {}},                           // too short
        {"2008063x", false, {}},
        {"x0080603", false, {}},
        {"2008-603", false, {}},            // negative month
        {"200806-3", false, {}},            // negative day
        {"-10603", false, {}},              // negative year does not fit
        {"655360101", false, {}},           // year beyond 16 bits
        {"20089999", true, {2008, 99, 99}}, // numbers, not a calendar check
        {"2008  03", false, {}},            // month without digits
        {"", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Sentinel fields: a failed parse must leave all three as they were.
        CrvDate date{1, 2, 3};
        const CrvDate before = date;
        EXPECT_EQ(date.ParseCompact(row.text), row.ok);
        EXPECT_EQ(date, row.ok ? row.expected : before);
        // The counted form reads exactly as many characters as it is told.
        const std::string padded = std::string(row.text) + "99";
        CrvDate counted{1, 2, 3};
        // Counting two fewer than the padded length hides the trailing 99; if it were read, the
        // too-short 12345 would become the valid 1234599 and the results would differ.
        EXPECT_EQ(counted.ParseCompact(padded.c_str(), static_cast<int>(padded.size()) - 2),
                  row.ok);
        EXPECT_EQ(counted, date);
    }
    CrvDate date;
    EXPECT_FALSE(date.ParseCompact(nullptr, 8));
    EXPECT_FALSE(date.ParseCompact("20080603", -1));
}

// Unlike ParseCompact, this form needs at least 8 characters and reads fixed places counted from
// the end without looking at the separators; 12345-12-31 shows the year takes everything before
// them, and 2008-6-3 fails because its last two characters, -3, are no valid day.
TEST(DateTimeTextTest, DateParseReadable) {
    const struct {
        const char* text;
        bool ok;
        CrvDate expected;
    } rows[] = {
        {"2008-06-03", true, {2008, 6, 3}},
        {"0008-06-03", true, {8, 6, 3}},
        {"08-06-03x", false, {}},
        {"2008/06/03", true, {2008, 6, 3}}, // the separators are not looked at
        {"12345-12-31", true, {12345, 12, 31}},
        {"8-06-03", false, {}},  // shorter than 8 characters
        {"2008-6-3", false, {}}, // pieces at the wrong places
        {"2008-xx-03", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CrvDate date{1, 2, 3};
        const CrvDate before = date;
        EXPECT_EQ(date.Parse(row.text), row.ok);
        EXPECT_EQ(date, row.ok ? row.expected : before);
    }
    CrvDate date;
    EXPECT_FALSE(date.Parse(static_cast<const char*>(nullptr)));
}

// Compact parsing reads six digits, or eight with hundredths, and ignores what follows; the
// readable form needs hh:mm:ss plus .hh when hundredths are asked for. Without hundredths the
// field is set to zero rather than kept, as the expected 0 against the sentinel 9 shows.
TEST(DateTimeTextTest, TimeParse) {
    const struct {
        const char* text;
        bool compact;
        bool withHundredths;
        bool ok;
        CrvTime expected;
    } rows[] = {
        {"010315", true, false, true, {1, 3, 15, 0}},
        {"01031507", true, true, true, {1, 3, 15, 7}},
        {"235959", true, false, true, {23, 59, 59, 0}},
        {"01031507", true, false, true, {1, 3, 15, 0}}, // only the first six count
        {"083000xyz", true, false, true, {8, 30, 0, 0}},
        {"01031", true, false, false, {}},
        {"010315", true, true, false, {}},
        {"0103", true, false, false, {}},
        {"01x315", true, false, false, {}},
        {"-10315", true, false, false, {}},
        {"01:03:15.07", false, true, true, {1, 3, 15, 7}},
        {"01:03:15", false, false, true, {1, 3, 15, 0}},
        {"23:59:59 and more", false, false, true, {23, 59, 59, 0}},
        {"01-03-15", false, false, true, {1, 3, 15, 0}},
        {"01:03:15", false, true, false, {}}, // hundredths missing
        {"1:03:15", false, false, false, {}}, // shorter than 8 characters
        {"ab:cd:ef", false, false, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.text << (row.withHundredths ? " with" : " without") << " hundredths");
        CrvTime time{9, 9, 9, 9};
        const CrvTime before = time;
        const bool ok = row.compact ? time.ParseCompact(row.text, row.withHundredths)
                                    : time.Parse(row.text, row.withHundredths);
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(time, row.ok ? row.expected : before);
    }
}

// Without normalising, ToTm uses tm's conventions (year 2008 becomes 108, month 6 becomes 5) and
// marks isdst, wday and yday -1 as unknown. Normalising lets the runtime fill them: June 3 in leap
// year 2008 is day 31+29+31+30+31+3 = 155, so 154 counted from zero.
TEST_F(UtcTest, ToTmFillsAndNormalises) {
    const CrvDateTime value = MakeDateTime(2008, 6, 3, 1, 3, 15);
    std::tm raw{};
    ASSERT_TRUE(value.ToTm(raw, /*normalise=*/false));
    EXPECT_EQ(raw.tm_year, 108);
    EXPECT_EQ(raw.tm_mon, 5);
    EXPECT_EQ(raw.tm_mday, 3);
    EXPECT_EQ(raw.tm_hour, 1);
    EXPECT_EQ(raw.tm_min, 3);
    EXPECT_EQ(raw.tm_sec, 15);
    EXPECT_EQ(raw.tm_isdst, -1);
    EXPECT_EQ(raw.tm_wday, -1);
    EXPECT_EQ(raw.tm_yday, -1);

    std::tm normal{};
    ASSERT_TRUE(value.ToTm(normal, /*normalise=*/true));
    EXPECT_EQ(normal.tm_wday, 2); // a Tuesday
    EXPECT_EQ(normal.tm_yday, 154);
    EXPECT_EQ(normal.tm_isdst, 0);
    EXPECT_EQ(normal.tm_hour, 1);

    // 30 February rolls over into March.
    std::tm rolled{};
    // 2008 is a leap year, so February has 29 days and day 30 becomes 1 March, tm_mon 2.
    ASSERT_TRUE(MakeDateTime(2008, 2, 30, 12, 0, 0).ToTm(rolled, /*normalise=*/true));
    EXPECT_EQ(rolled.tm_mon, 2);
    EXPECT_EQ(rolled.tm_mday, 1);

    // Outside the runtime's range the unnormalised fields stay.
    std::tm old{};
    // Fails and keeps the raw fields: tm_year stays -400 and tm_wday stays -1.
    EXPECT_FALSE(MakeDateTime(1500, 1, 2, 0, 0, 0).ToTm(old, /*normalise=*/true));
    EXPECT_EQ(old.tm_year, 1500 - 1900);
    EXPECT_EQ(old.tm_wday, -1);
}

// Inside the runtime's range the pattern goes to the runtime, '#' forms included: %#x gives the
// long date and %#d, %#m drop leading zeros. In the escaping row each %% yields one %, so %%#x
// prints %#x and %%%#d prints % then the day, 3.
TEST_F(UtcTest, FormatWithRuntime) {
    const CrvDateTime value = MakeDateTime(2008, 6, 3, 1, 3, 15);
    const struct {
        const char* pattern;
        const char* expected;
    } rows[] = {
        {"%Y-%m-%d", "2008-06-03"},
        {"%B %b", "June Jun"},
        {"%A", "Tuesday"},
        {"%H:%M:%S", "01:03:15"},
        {"%I %p", "01 AM"},
        {"%x", "06/03/08"},
        {"%#x", "Tuesday, June 03, 2008"},
        {"%#d.%#m.%Y", "3.6.2008"},
        {"100%%", "100%"},
        {"%%#x %%%#d", "%#x %3"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(value.Format(row.pattern), row.expected);
    }
    // The last moment the runtime accepts still goes through it.
    EXPECT_EQ(MakeDateTime(3000, 12, 31, 23, 59, 59).Format("%B"), "December");
}

TEST_F(UtcTest, FormatOutsideRuntimeRange) {
    const CrvDateTime value = MakeDateTime(1500, 1, 2, 13, 5, 9);
    const struct {
        const char* pattern;
        const char* expected;
    } rows[] = {
        {"%Y-%m-%d", "1500-01-02"},
        {"%%", "%"},
        {"%b|%B|%m", "01|01|01"},
        {"%H", "13"},
        {"%I", "01"},
        {"%M", "05"},
        {"%S", "09"},
        {"%X", "13:05:09"},
        {"%Y", "1500"},
        {"%c", "1500-01-02 13:05:09"},
        {"%d", "02"},
        {"%p", "PM"},
        {"%x", "1500-01-02"},
        {"%#x", "1500-01-02"},
        {"%y", "00"},
        {"[%A%j%q]", "[]"}, // unknown directives give nothing
        {"at %H%", "at 13"},
        {"plain", "plain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(value.Format(row.pattern), row.expected);
    }

    // The 12-hour clock maps hour 0 to 12 AM and 12 to 12 PM, 23 to 11 PM; years 999 and 3001 lie
    // on either side of the runtime's range, so both ends take this path.
    const struct {
        CrvDateTime value;
        const char* expected;
    } clocks[] = {
        {MakeDateTime(1500, 1, 2, 0, 0, 0), "12 AM 00"},
        {MakeDateTime(1500, 1, 2, 11, 0, 0), "11 AM 11"},
        {MakeDateTime(1500, 1, 2, 12, 0, 0), "12 PM 12"},
        {MakeDateTime(1999 - 1000, 1, 2, 23, 0, 0), "11 PM 23"},
        {MakeDateTime(3001, 1, 1, 0, 0, 0), "12 AM 00"},
    };
    for (const auto& row : clocks) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.value.Format("%I %p %H"), row.expected);
    }
    // Before 1970 and after 3000 the month stays a number.
    EXPECT_EQ(MakeDateTime(1969, 12, 31, 0, 0, 0).Format("%B %y"), "12 69");
    EXPECT_EQ(MakeDateTime(3001, 1, 1, 0, 0, 0).Format("%B %Y"), "01 3001");
}

// Only the value with all date and time fields zero counts as empty and formats to nothing, for
// FormatForDisplay as well; a null pattern also gives an empty string.
TEST_F(UtcTest, FormatOfEmptyValueIsEmpty) {
    const CrvDateTime empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Format("%Y-%m-%d"), "");
    EXPECT_EQ(empty.FormatForDisplay(true, true, false), "");
    // A time of day alone is not empty.
    const CrvDateTime timeOnly = MakeDateTime(0, 0, 0, 14, 30, 0);
    EXPECT_FALSE(timeOnly.IsEmpty());
    EXPECT_EQ(timeOnly.FormatForDisplay(/*withDate=*/false, /*withTime=*/true, false),
              "02:30:00 PM");
    EXPECT_EQ(CrvDateTime{}.Format(nullptr), "");
}

// With neither flag the time is still shown, and longDate matters only when the date is shown;
// times are 12-hour with AM/PM. For year 1500 the date is ISO in both short and long forms.
TEST_F(UtcTest, FormatForDisplay) {
    const CrvDateTime value = MakeDateTime(2008, 6, 3, 13, 3, 15);
    const CrvDateTime old = MakeDateTime(1500, 1, 2, 1, 5, 9);
    const struct {
        bool withDate;
        bool withTime;
        bool longDate;
        const char* expected;
        const char* expectedOld;
    } rows[] = {
        {false, false, false, "01:03:15 PM", "01:05:09 AM"},
        {false, true, true, "01:03:15 PM", "01:05:09 AM"},
        {true, false, false, "06/03/08", "1500-01-02"},
        {true, true, false, "06/03/08 01:03:15 PM", "1500-01-02 01:05:09 AM"},
        {true, false, true, "Tuesday, June 03, 2008", "1500-01-02"},
        {true, true, true, "Tuesday, June 03, 2008 01:03:15 PM", "1500-01-02 01:05:09 AM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(value.FormatForDisplay(row.withDate, row.withTime, row.longDate), row.expected);
        EXPECT_EQ(old.FormatForDisplay(row.withDate, row.withTime, row.longDate), row.expectedOld);
    }
}

// Copies the whole buffer, GetSize bytes from GetData, whatever the current position is.
std::vector<uint8_t> BytesOf(WbxByteStream& stream) {
    const uint8_t* data = stream.GetData();
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// The rows fix the layout: a date is four bytes, year high byte first, then month and day (2008 =
// 0x07D8); a time is hour, minute, second and hundredths (15 = 0x0F); a date-time is the date
// followed by the time. Each write leaves the cursor just after what it wrote.
TEST(DateTimeStreamTest, StoredForms) {
    const CrvDateTime value = MakeDateTime(2008, 6, 3, 1, 3, 15, 7);
    const CrvDateTime high = MakeDateTime(0xFFEE, 12, 31, 23, 59, 59, 99);
    const struct {
        const char* name;
        bool (*write)(WbxByteStream&, const CrvDateTime&);
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"date",
         [](WbxByteStream& s, const CrvDateTime& v) { return WriteDate(s, v.date); },
         {0x07, 0xD8, 0x06, 0x03}},
        {"time",
         [](WbxByteStream& s, const CrvDateTime& v) { return WriteTime(s, v.time); },
         {0x01, 0x03, 0x0F, 0x07}},
        {"date-time",
         [](WbxByteStream& s, const CrvDateTime& v) { return WriteDateTime(s, v); },
         {0x07, 0xD8, 0x06, 0x03, 0x01, 0x03, 0x0F, 0x07}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WbxByteStream stream;
        ASSERT_TRUE(row.write(stream, value));
        EXPECT_EQ(BytesOf(stream), row.bytes);
        EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(row.bytes.size()));
    }

    // Round trip of several values in one stream.
    WbxByteStream stream;
    // 8 + 4 + 4 = 16 bytes; 0xFF then 0xEE at the start confirms the year's high byte comes first.
    // After seeking to 0 the reads must follow the write order.
    ASSERT_TRUE(WriteDateTime(stream, high));
    ASSERT_TRUE(WriteDate(stream, value.date));
    ASSERT_TRUE(WriteTime(stream, value.time));
    ASSERT_EQ(stream.GetSize(), 16);
    EXPECT_EQ(BytesOf(stream)[0], 0xFF);
    EXPECT_EQ(BytesOf(stream)[1], 0xEE);
    ASSERT_TRUE(stream.Seek(0, /*allowGrow=*/false));
    CrvDateTime readBack;
    CrvDate date;
    CrvTime time;
    ASSERT_TRUE(ReadDateTime(stream, readBack));
    ASSERT_TRUE(ReadDate(stream, date));
    ASSERT_TRUE(ReadTime(stream, time));
    EXPECT_EQ(readBack, high);
    EXPECT_EQ(date, value.date);
    EXPECT_EQ(time, value.time);
    EXPECT_EQ(stream.GetPosition(), 16);
}

// Each row gives the reader from 0 up to needed-1 bytes after a two-byte prefix, then exactly
// enough. The lambdas return true if the read succeeded or changed the value, so EXPECT_FALSE
// demands both failure and an untouched value.
TEST(DateTimeStreamTest, ShortStreamFailsWithoutMoving) {
    const struct {
        const char* name;
        int available;
        int needed;
        bool (*read)(WbxByteStream&);
    } rows[] = {
        {"date", 3, 4,
         [](WbxByteStream& s) {
             CrvDate v{1, 2, 3};
             const bool ok = ReadDate(s, v);
             return ok || !(v == CrvDate{1, 2, 3});
         }},
        {"time", 3, 4,
         [](WbxByteStream& s) {
             CrvTime v{1, 2, 3, 4};
             const bool ok = ReadTime(s, v);
             return ok || !(v == CrvTime{1, 2, 3, 4});
         }},
        {"date-time", 7, 8,
         [](WbxByteStream& s) {
             CrvDateTime v = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
             const bool ok = ReadDateTime(s, v);
             return ok || !(v == MakeDateTime(1, 2, 3, 4, 5, 6, 7));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int available = 0; available <= row.available; ++available) {
            SCOPED_TRACE(available);
            WbxByteStream stream;
            const uint8_t filler[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
            // The two prefix bytes show that a failed read neither rewinds to 0 nor moves forward;
            // ten filler bytes cover the largest case, 2 + 7.
            ASSERT_TRUE(stream.Write(filler, 2 + available));
            ASSERT_TRUE(stream.Seek(2, /*allowGrow=*/false));
            // Fails and leaves both the value and the cursor as they were.
            EXPECT_FALSE(row.read(stream));
            EXPECT_EQ(stream.GetPosition(), 2);
        }
        WbxByteStream exact;
        const uint8_t bytes[8] = {};
        ASSERT_TRUE(exact.Write(bytes, row.needed));
        ASSERT_TRUE(exact.Seek(0, /*allowGrow=*/false));
        // With exactly the needed bytes the read succeeds and the cursor ends at the end of the
        // data.
        EXPECT_TRUE(row.read(exact));
        EXPECT_EQ(exact.GetPosition(), row.needed);
    }
}

} // namespace
