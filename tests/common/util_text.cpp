/*
 * Tests the common text helpers: printf-style formatting with digit grouping, byte-size and
 * version texts, build codes, trimming, case changes, line wrapping and integer parsing. Most
 * tests are tables of rows run one by one through the function under test. SCOPED_TRACE names the
 * failing row. No test keeps state, so they can run in any order.
 */
#include "CorvaneStore/Common/Crv-Util.h"
#include "platform/WbxText.h"
#include "platform/WbxTextEncoding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Grouping only touches a number at the start of the text, after any blanks and sign. It puts a
// ',' every groupDigits digits, counting leftward from where the digit run ends at '.', ',' or any
// other non-digit. The rest is copied unchanged. A groupDigits of zero or below turns grouping
// off.
TEST(NumberTextTest, FormatGroupsIntegerPart) {
    // Grouping works on the printed text, so rows pass it through "%s".
    const struct {
        int groupDigits;
        const char* printed;
        const char* expected;
    } rows[] = {
        {3, "0", "0"},
        {3, "123", "123"},
        {3, "1234", "1,234"},
        {3, "123456", "123,456"},
        {3, "1234567", "1,234,567"},
        {3, "-1234567.5", "-1,234,567.5"},
        {3, "-123.4567", "-123.4567"},
        {3, "1234,5678", "1,234,5678"}, // a ',' also starts the fraction
        {3, "1234 bytes", "1,234 bytes"},
        {4, "123456789", "1,2345,6789"},
        {1, "123", "1,2,3"},
        {0, "1234567", "1234567"},
        {-2, "1234567", "1234567"},
        {3, "", ""},
        {3, "-", "-"},
        {3, "abc", "abc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.printed << " in groups of " << row.groupDigits);
        EXPECT_EQ(WbxFormat(row.groupDigits, "%s", row.printed), row.expected);
    }
    EXPECT_EQ(WbxFormat(3, "%.1f", -1234567.5), "-1,234,567.5");
    // INT_MIN has no positive counterpart in int. Grouping works on the printed text, so it still
    // comes out whole.
    EXPECT_EQ(WbxFormat(3, "%d", INT_MIN), "-2,147,483,648");
    // The largest 64-bit unsigned value gives seven groups, which shows the argument is not
    // narrowed to int.
    EXPECT_EQ(WbxFormat(3, "%llu", 18446744073709551615ull), "18,446,744,073,709,551,615");
    // With grouping off, several conversions behave as plain printf.
    EXPECT_EQ(WbxFormat(0, "%s-%d", "a", 5), "a-5");
}

// Padding zeros count as digits. "%010d" of 1234567 prints "0001234567", which groups to
// "0,001,234,567" and ends up wider than the width. For a negative value the sign takes one of the
// ten places, leaving "001234567". Blank-padded rows also grow, because separators are added after
// the width is applied. A number after other text, as in "x%d", is not grouped.
TEST(NumberTextTest, FormatGroupsPaddedAndSignedNumbers) {
    // printf puts blanks and signs before the digits; the digits behind them are grouped.
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } rows[] = {
        {"plus flag", WbxFormat(3, "%+d", 1234567), "+1,234,567"},
        {"plus flag, negative", WbxFormat(3, "%+d", -1234567), "-1,234,567"},
        {"space flag", WbxFormat(3, "% d", 1234567), " 1,234,567"},
        {"width", WbxFormat(3, "%9d", 1234567), "  1,234,567"},
        {"width, negative", WbxFormat(3, "%10d", -1234567), "  -1,234,567"},
        {"left-justified", WbxFormat(3, "%-9d|", 1234567), "1,234,567  |"},
        {"zero padding", WbxFormat(3, "%010d", 1234567), "0,001,234,567"},
        {"zero padding, negative", WbxFormat(3, "%010d", -1234567), "-001,234,567"},
        {"plus and fraction", WbxFormat(3, "%+12.2f", 1234567.25), " +1,234,567.25"},
        {"unsigned", WbxFormat(3, "%u", 4000000000u), "4,000,000,000"},
        {"long", WbxFormat(3, "%ld", -1234567890123L), "-1,234,567,890,123"},
        {"padded long", WbxFormat(3, "%+16ld", 1234567890123L), "  +1,234,567,890,123"},
        {"text before the number", WbxFormat(3, "x%d", 1234567), "x1234567"},
        {"text, no number", WbxFormat(3, "%s", "size"), "size"},
        {"blanks only", WbxFormat(3, "%5s", ""), "     "},
        {"sign only", WbxFormat(3, "%s", " +"), " +"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST(NumberTextTest, FormatIsCutAt255Characters) {
    const std::string longText(300, '7');
    // With grouping off, the 300 characters are cut to the 255 the formatter keeps.
    const std::string plain = WbxFormat(0, "%s", longText.c_str());
    EXPECT_EQ(plain, std::string(255, '7'));
    // The cut happens before grouping: 255 digits in 85 groups.
    const std::string grouped = WbxFormat(3, "%s", longText.c_str());
    // 85 groups need 84 separators, so the result is 255 + 84 = 339 characters.
    EXPECT_EQ(grouped.size(), 255u + 84u);
    EXPECT_EQ(grouped.substr(0, 8), "777,777,");
    // A null format yields an empty string instead of failing.
    EXPECT_EQ(WbxFormat(3, nullptr), "");
}

// Units step by 1024, but the unit only changes once a value reaches 1000 of the current unit.
// 1000 * 1024 bytes is 1024000 / 1048576 = 0.977, shown as "0.98 MB". One byte less is 999.999 KB,
// which rounds to "1,000.0 KB". KB shows one decimal, MB two, GB and TB three. TB is the largest
// unit, so huge counts are grouped.
TEST(NumberTextTest, FormatSize) {
    const uint64_t kKB = 1024;
    const uint64_t kMB = kKB * 1024;
    const uint64_t kGB = kMB * 1024;
    const uint64_t kTB = kGB * 1024;
    const struct {
        uint64_t count;
        // forceKB shows counts below 1024 bytes in KB. Larger counts come out the same as without
        // it.
        bool forceKB;
        // inBits multiplies by eight and uses Bit units. 128 bytes is 1024 bits, the first count
        // shown as "1.0 KBit". The UINT64_MAX bits row expects exactly eight times the byte
        // figure, so that product must not wrap in 64 bits.
        bool inBits;
        const char* expected;
    } rows[] = {
        {0, false, false, "0 bytes"},
        {0, true, false, "0.0 KB"},
        {1023, false, false, "1,023 bytes"},
        {1023, true, false, "1.0 KB"},
        {1024, false, false, "1.0 KB"},
        {1536, false, false, "1.5 KB"},
        {1000 * kKB - 1, false, false, "1,000.0 KB"},
        {1000 * kKB, false, false, "0.98 MB"},
        {1000 * kMB - 1, false, false, "1,000.00 MB"},
        {1000 * kMB, false, false, "0.977 GB"},
        {5 * kGB, true, false, "5.000 GB"},
        {1000 * kGB, false, false, "0.977 TB"},
        {kTB, false, false, "1.000 TB"},
        {1500 * kTB, false, false, "1,500.000 TB"},
        {UINT64_MAX, false, false, "16,777,216.000 TB"},
        {100, false, true, "800 bits"},
        {127, false, true, "1,016 bits"},
        {128, false, true, "1.0 KBit"},
        {100, true, true, "0.8 KBit"},
        {250000, false, true, "1.91 MBit"},
        {kGB, false, true, "8.000 GBit"},
        {UINT64_MAX, false, true, "134,217,728.000 TBit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << (row.forceKB ? " forceKB" : "")
                                        << (row.inBits ? " inBits" : ""));
        EXPECT_EQ(CrvFormatSize(row.count, row.forceKB, row.inBits), row.expected);
    }
}

// A build code is digits taken from the date, then a letter for the hour ('a' plus the hour, so
// hour 01 gives 'b' and 23 gives 'x'), then ".R". Minutes and seconds are only checked for form.
TEST(VersionTest, LibraryVersionAndBuildCode) {
    EXPECT_EQ(CrvGetLibraryVersion(), "3.0.11");

    const struct {
        const char* date;
        // A date is accepted with the month name in any case and spelled in full. Any row that
        // fails the checks below yields an empty code: an unknown month, a missing or non-numeric
        // day, a one-digit hour, hour 24, or a separator other than ':'.
        const char* time;
        const char* expected;
    } rows[] = {
        {"Jun  3 2008", "01:03:15", "80603b.R"},
        {"Dec 31 2026", "23:59:59", "261231x.R"},
        {"jan 1 08", "00:00:00", "80101a.R"},   // two-digit year below 50 is 20xx
        {"Mar 10 99", "12:00:00", "-10310m.R"}, // otherwise 19xx
        {"SEPTEMBER 9 2010", "09:30:00", "100909j.R"},
        {"Feb 29 2000", "10:00:00", "00229k.R"},
        // Texts that are not a compiler's date or time.
        {"Foo  3 2008", "01:03:15", ""},
        {"Jun 2008", "01:03:15", ""},
        {"", "01:03:15", ""},
        {"Jun xx 2008", "01:03:15", ""},
        {"Jun 3 2008", "1:03:15", ""},
        {"Jun 3 2008", "24:00:00", ""},
        {"Jun 3 2008", "01-03-15", ""},
        {"Jun 3 2008", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.date << " " << row.time);
        EXPECT_EQ(CrvGetBuildCode(row.date, row.time), row.expected);
    }
    // A null date or time also yields an empty code.
    EXPECT_EQ(CrvGetBuildCode(nullptr, "01:03:15"), "");
    EXPECT_EQ(CrvGetBuildCode("Jun 3 2008", nullptr), "");

    // The library's own code comes from its build date and time.
    const std::string own = CrvGetBuildCode();
    ASSERT_GE(own.size(), 8u) << own;
    EXPECT_EQ(own.substr(own.size() - 2), ".R");
    const char hourLetter = own[own.size() - 3];
    EXPECT_TRUE(hourLetter >= 'a' && hourLetter <= 'x') << own;
    // Every character before the hour letter must be a digit, so this code has no minus sign.
    EXPECT_EQ(own.find_first_not_of("0123456789"), own.size() - 3) << own;
}

// Three dot-separated integers are read. Blanks around numbers and dots are skipped, a sign is
// accepted, fields after the third are ignored, and out-of-range values clamp to INT_MAX or
// INT_MIN. Strict mode fails unless all three are read. Lenient mode succeeds even when none are.
TEST(VersionTest, ParseVersion) {
    const struct {
        const char* text;
        bool lenient;
        bool result;
        int major, minor, patch;
    } rows[] = {
        {"3.0.11", false, true, 3, 0, 11},
        {" 3 . 0 . 11 ", false, true, 3, 0, 11},
        {"3.0.11.7", false, true, 3, 0, 11},
        {"-1.+2.3", false, true, -1, 2, 3},
        {"3.0", false, false, 3, 0, 0},
        {"3.0", true, true, 3, 0, 0},
        {"3..1", false, false, 3, 0, 0},
        {"3 0 1", false, false, 3, 0, 0},
        {"x", false, false, 0, 0, 0},
        {"x", true, true, 0, 0, 0},
        {"", false, false, 0, 0, 0},
        {"99999999999.1.1", false, true, INT_MAX, 1, 1},
        {"1.-99999999999.1", false, true, 1, INT_MIN, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << '"' << row.text << '"' << (row.lenient ? " lenient" : ""));
        // The start value 77 shows all three outputs are always written. Fields read before a
        // failure are kept and the rest become zero. "3..1" reads 3, stops at the empty field, and
        // leaves 0 and 0.
        int major = 77;
        int minor = 77;
        int patch = 77;
        EXPECT_EQ(CrvParseVersion(row.text, row.lenient, major, minor, patch), row.result);
        EXPECT_EQ(major, row.major);
        EXPECT_EQ(minor, row.minor);
        EXPECT_EQ(patch, row.patch);
    }
    int major = 5;
    int minor = 5;
    int patch = 5;
    // A null text fails and zeroes all three, which the sum checks.
    EXPECT_FALSE(CrvParseVersion(nullptr, false, major, minor, patch));
    EXPECT_EQ(major + minor + patch, 0);
}

// Major, minor and patch are compared numerically in that order, so 11 beats 9 although "11" sorts
// first as text. Unparseable text and missing fields count as zero: "x" equals 0.0.0, and "3.1"
// reads as 3.1.0.
TEST(VersionTest, CompareVersions) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"3.0.11", "3.0.9", 1},    {"3.0.9", "3.0.11", -1}, {"3.0.11", "3.0.11", 0},
        {"x", "0.0.0", 0},         {"2.9.9", "3.0.0", -1},  {"3.1", "3.0.99", 1},
        {" 3.0.11", "3.0.11 ", 0}, {"4.0.0", "3.99.99", 1}, {"3.1.0", "3.2", -1},
        {"", "0.0.1", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << " vs " << row.b);
        EXPECT_EQ(CrvCompareVersions(row.a, row.b), row.expected);
        // Swapping the arguments must negate the result.
        EXPECT_EQ(CrvCompareVersions(row.b, row.a), -row.expected);
    }
}

TEST(TextTest, Trim) {
    const struct {
        const char* text;
        // The default set is space, tab, CR and LF, so a vertical tab stays. An empty set trims
        // nothing, and WbxTrimLeft strips only the front.
        const char* set; // null: the default blanks
        const char* both;
        const char* left;
    } rows[] = {
        {"  a b \t\r\n", nullptr, "a b", "a b \t\r\n"},
        {"\r\n\tabc", nullptr, "abc", "abc"},
        {"abc", nullptr, "abc", "abc"},
        {"", nullptr, "", ""},
        {" \t\r\n ", nullptr, "", ""},
        {"\vabc\v", nullptr, "\vabc\v", "\vabc\v"},
        {"xxaxbxx", "x", "axb", "axbxx"},
        {"xyyx", "xy", "", ""},
        {" a ", "", " a ", " a "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << '"');
        std::string both = row.text;
        std::string left = row.text;
        if (row.set == nullptr) {
            WbxTrim(both);
            WbxTrimLeft(left);
        } else {
            // The overloads taking a set return a reference to the very string passed in.
            EXPECT_EQ(&WbxTrim(both, row.set), &both);
            EXPECT_EQ(&WbxTrimLeft(left, row.set), &left);
        }
        EXPECT_EQ(both, row.both);
        EXPECT_EQ(left, row.left);
    }
}

// The narrow form decodes UTF-8, lowers each whole character and re-encodes it. Malformed bytes
// are copied as they are, and decoding resumes at the next byte, so an ASCII letter after a stray
// lead byte is still lowered. Output can differ in length from input: one row turns a two-byte
// character into a single byte.
TEST(TextTest, ToLower) {
    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        {"ABC def 123", "abc def 123"},
        {"", ""},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},                   // ÀÉÎ
        {"\xC3\x84\xC3\x96\xC3\x9C \xC3\x9F", "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F"}, // ÄÖÜ ß
        {"\xC3\x97", "\xC3\x97"},                                                   // ×
        {"\xC4\x80\xC4\xB9\xC5\xB8", "\xC4\x81\xC4\xBA\xC3\xBF"},                   // ĀĹŸ
        {"\xCE\x91\xCE\xA9\xCE\x86", "\xCE\xB1\xCF\x89\xCE\xAC"},                   // ΑΩΆ
        {"\xD0\x9F\xD0\xAF\xD0\x81", "\xD0\xBF\xD1\x8F\xD1\x91"},                   // ПЯЁ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                           // full-width A
        {"\xF0\x9F\x98\x80 X", "\xF0\x9F\x98\x80 x"},                               // emoji kept
        // Bytes that are not UTF-8 pass unchanged.
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
        {"\xC3", "\xC3"},
        {"\xC3"
         "A",
         "\xC3"
         "a"},
        {"\xC0\x81", "\xC0\x81"},         // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"}, // surrogate half
        // Letters beyond the scripts a hand-made table holds.
        {"\xC6\x81", "\xC9\x93"},                 // Ɓ
        {"\xCF\xB4", "\xCE\xB8"},                 // ϴ
        {"\xD3\x81", "\xD3\x82"},                 // Ӂ
        {"\xE1\xBA\x9E", "\xC3\x9F"},             // ẞ
        {"\xE2\x85\xA0", "\xE2\x85\xB0"},         // Roman numeral one
        {"\xE2\x92\xB6", "\xE2\x93\x90"},         // circled A
        {"\xE1\x82\xA0", "\xE2\xB4\x80"},         // Georgian
        {"\xC4\xB0", "i"},                        // İ
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80"}, // Deseret: one unit at a time, not mapped
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(WbxToLower(std::string_view(row.text)), row.expected);
    }

    // The wide form maps one UTF-16 unit at a time. A character stored as a surrogate pair, as in
    // the last row, therefore passes unchanged.
    const struct {
        std::u16string text;
        std::u16string expected;
    } wide[] = {
        {u"ABC def", u"abc def"},
        {u"\u00C0\u0410\u0391", u"\u00E0\u0430\u03B1"},
        {u"\U0001F600Z", u"\U0001F600z"},
        {u"", u""},
        {u"\u0181\u03F4\u04C1\u1E9E\u2160\u24B6", u"\u0253\u03B8\u04C2\u00DF\u2170\u24D0"},
        {u"\U00010400", u"\U00010400"},
    };
    for (const auto& row : wide) {
        SCOPED_TRACE(row.text.size());
        EXPECT_EQ(WbxToLower(std::u16string_view(row.text)), row.expected);
    }
}

// Over the whole Basic Multilingual Plane the narrow and the wide form lower-case alike, and
// they change every letter the system does, not only a few scripts.
TEST(TextTest, ToLowerCoversThePlaneInBothForms) {
    size_t changed = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        // A lone surrogate is not a full character in UTF-16, so these units are skipped.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::u16string wide(1, static_cast<char16_t>(c));
        const std::u16string lowered = WbxToLower(std::u16string_view(wide));
        // Lowering one unit must give exactly one unit, so the wide form never grows a BMP
        // character.
        ASSERT_EQ(lowered.size(), 1u);
        // The narrow form of the same character, once lowered, must equal the UTF-8 of the wide
        // result, so both forms apply the same mapping.
        ASSERT_EQ(WbxToLower(std::string_view(WbxWideToNarrow(wide))), WbxWideToNarrow(lowered))
            << std::hex << int(c);
        changed += lowered != wide ? 1 : 0;
    }
    // Requiring over 1100 changed code points rules out a table that covers only a handful of
    // scripts.
    EXPECT_GT(changed, 1100u);
}

// Only ASCII letters change. Bytes above 0x7F, including UTF-8 letters, stay as they are. '@',
// '[', '`' and '{' are the neighbours of A–Z and a–z in ASCII, so they catch an off-by-one range.
TEST(TextTest, ChangeCase) {
    const struct {
        const char* text;
        const char* upper;
        const char* lower;
    } rows[] = {
        {"Hello World 1", "HELLO WORLD 1", "hello world 1"},
        {"", "", ""},
        {"\xC3\xA4rger", "\xC3\xA4RGER", "\xC3\xA4rger"}, // only ASCII letters change
        {"[@`{]", "[@`{]", "[@`{]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string upper = row.text;
        std::string lower = row.text;
        CrvChangeCase(upper, /*toUpper=*/true);
        CrvChangeCase(lower, /*toUpper=*/false);
        EXPECT_EQ(upper, row.upper);
        EXPECT_EQ(lower, row.lower);

        std::string buffer = row.text;
        // The char* overload works in place up to the terminating NUL, which std::string::data
        // provides.
        CrvChangeCase(buffer.data(), /*toUpper=*/true);
        EXPECT_EQ(buffer, row.upper);
    }
    // A null pointer must be a no-op.
    CrvChangeCase(static_cast<char*>(nullptr), true);
}

// A lone '\n' becomes lineBreak, while an existing "\r\n" is copied as is. A space becomes
// lineBreak only when the characters since the line began already exceed width, so words are never
// split. With "one two three" at width 3, "one" is just 3, so the first space stays. "one two" is
// 7 > 3, so the second space breaks. Width 0 breaks at every space.
TEST(TextTest, WrapText) {
    const struct {
        std::string text;
        int width;
        const char* lineBreak;
        const char* expected;
    } rows[] = {
        {"a\nb", 80, "\r\n", "a\r\nb"},
        {"a\r\nb", 80, "<BR>", "a\r\nb"},
        {"\n\n", 80, "|", "||"},
        {"one two three", 3, "|", "one two|three"},
        {"aaaa bb", 3, "|", "aaaa|bb"},
        {"aaa bb", 3, "|", "aaa bb"},
        {"a b", 0, "|", "a|b"},
        {"aaaa\nbb cc", 3, "|", "aaaa|bb cc"}, // a line feed starts a new count
        {"x\r\nyyyy z", 3, "|", "x\r\nyyyy|z"},
        {"", 5, "|", ""},
        {std::string("a\0b", 3), 80, "|", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The length is passed explicitly, so the row with an embedded NUL is copied through
        // whole.
        const std::string wrapped = WbxWrapText(row.text.data(), static_cast<int>(row.text.size()),
                                                row.width, row.lineBreak);
        EXPECT_EQ(wrapped, row.expected ? std::string(row.expected) : row.text);
    }
    // A length of 3 limits the input to "abc", and with no space left nothing breaks.
    EXPECT_EQ(WbxWrapText("abc def", 3, 0, "|"), "abc");
    // A negative length, like a null text, gives an empty result.
    EXPECT_EQ(WbxWrapText("abc", -1, 0, "|"), "");
    EXPECT_EQ(WbxWrapText(nullptr, 5, 0, "|"), "");
}

// Leading whitespace is skipped and a sign must directly precede the digits. Reading stops at the
// first non-digit, so "0x1F" gives 0. Out-of-range values clamp. With no digits, the default 7 is
// returned and found is false.
TEST(TextTest, ParseInt) {
    const struct {
        const char* text;
        bool found;
        int value;
    } rows[] = {
        {"42", true, 42},
        {"  -17xyz", true, -17},
        {"+5", true, 5},
        {"\t\n12", true, 12},
        {"0x1F", true, 0},
        {"2147483647", true, INT_MAX},
        {"99999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN},
        {"abc", false, 7},
        {"", false, 7},
        {"-", false, 7},
        {" + 5", false, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // found starts as the opposite of the expected value, which proves the call writes it.
        bool found = !row.found;
        EXPECT_EQ(WbxParseInt(row.text, 7, &found), row.value);
        EXPECT_EQ(found, row.found);
        // Without the found pointer, the same value comes back.
        EXPECT_EQ(WbxParseInt(row.text, 7), row.value);
    }
    bool found = true;
    EXPECT_EQ(WbxParseInt(nullptr, 3, &found), 3);
    EXPECT_FALSE(found);
}

} // namespace
