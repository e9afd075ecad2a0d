#include "platform/WbxTextEncoding.h"

#include "machine/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

std::string Hex(const std::u16string& text) {
    std::string out;
    char unit[8];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

std::string Hex(const std::string& text) {
    std::string out;
    char unit[4];
    for (char c : text) {
        std::snprintf(unit, sizeof unit, "%02X ", static_cast<unsigned char>(c));
        out += unit;
    }
    return out;
}

TEST(TextEncoding, NarrowToWide) {
    struct Row {
        const char* name;
        std::string narrow;
        int32_t length; // -2: pass the string's own length
        std::u16string wide;
    };
    const Row rows[] = {
        {"ascii", "Program Files", -1, u"Program Files"},
        {"two-byte", "caf\xC3\xA9", -1, u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC 5", -1, u"\u20AC 5"},
        {"four-byte", "\xF0\x9F\x98\x80", -1, u"\U0001F600"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", -1, u"\U0010FFFF"},
        {"prefix by length", "abcdef", 3, u"abc"},
        {"length stops before a sequence", "a\xC3\xA9", 1, u"a"},
        {"length cuts a sequence", "a\xC3\xA9", 2, u"a\uFFFD"},
        {"embedded zero by length", std::string("a\0b", 3), -2, std::u16string(u"a\0b", 3)},
        {"terminator ends the text", std::string("a\0b", 3), -1, u"a"},
        {"overlong slash", "\xC0\xAF", -1, u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\x80", -1, u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", -1, u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF\x80", -1, u"\uFFFD\uFFFD\uFFFD"},
        {"truncated at end", "x\xE2\x82", -1, u"x\uFFFD"},
        {"truncated before ascii",
         "\xE2\x82"
         "A",
         -1, u"\uFFFDA"},
        {"truncated four-byte",
         "\xF0\x9F\x98"
         "b",
         -1, u"\uFFFDb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::u16string out = u"previous";
        const int32_t length =
            row.length == -2 ? static_cast<int32_t>(row.narrow.size()) : row.length;
        EXPECT_EQ(WbxNarrowToWide(row.narrow.c_str(), length, out), 0u);
        EXPECT_EQ(Hex(out), Hex(row.wide));
    }
}

TEST(TextEncoding, WideToNarrow) {
    struct Row {
        const char* name;
        std::u16string wide;
        int32_t length;
        std::string narrow;
    };
    const Row rows[] = {
        {"ascii", u"Logs", -1, "Logs"},
        {"last one-byte", u"\u007F", -1, "\x7F"},
        {"first two-byte", u"\u0080", -1, "\xC2\x80"},
        {"last two-byte", u"\u07FF", -1, "\xDF\xBF"},
        {"first three-byte", u"\u0800", -1, "\xE0\xA0\x80"},
        {"last BMP", u"\uFFFF", -1, "\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", -1, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD800)), -1, "\xEF\xBF\xBD"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), -1, "\xEF\xBF\xBD"},
        {"high then ascii", std::u16string{char16_t(0xDBFF), u'a'}, -1,
         "\xEF\xBF\xBD"
         "a"},
        {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, -1,
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"pair cut by length", u"\U0001F600", 1, "\xEF\xBF\xBD"},
        {"prefix by length", u"abcdef", 4, "abcd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = "previous";
        EXPECT_EQ(WbxWideToNarrow(row.wide.c_str(), row.length, out), 0u);
        EXPECT_EQ(Hex(out), Hex(row.narrow));
    }
}

TEST(TextEncoding, EmptyNullAndBadLengths) {
    std::u16string wide = u"previous";
    std::string narrow = "previous";
    EXPECT_EQ(WbxWideToNarrow(u"", -1, narrow), 0u);
    EXPECT_EQ(narrow, "");
    narrow = "previous";
    EXPECT_EQ(WbxWideToNarrow(nullptr, 5, narrow), 0u);
    EXPECT_EQ(narrow, "");
    narrow = "previous";
    EXPECT_EQ(WbxWideToNarrow(u"abc", 0, narrow), 0u);
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(WbxNarrowToWide("", -1, wide), 0u);
    EXPECT_EQ(wide, u"");
    wide = u"previous";
    EXPECT_EQ(WbxNarrowToWide(nullptr, -1, wide), 0u);
    EXPECT_EQ(wide, u"");

    wide = u"kept";
    narrow = "kept";
    machine::SetLastError(0);
    EXPECT_EQ(WbxNarrowToWide("abc", -2, wide), kWbxErrorInvalidParameter);
    EXPECT_EQ(machine::GetLastError(), kWbxErrorInvalidParameter);
    machine::SetLastError(0);
    EXPECT_EQ(WbxWideToNarrow(u"abc", -7, narrow), kWbxErrorInvalidParameter);
    EXPECT_EQ(machine::GetLastError(), kWbxErrorInvalidParameter);
    EXPECT_EQ(wide, u"kept");
    EXPECT_EQ(narrow, "kept");
}

TEST(TextEncoding, LongTextsAroundTheStackBuffer) {
    // 2047 units fit the first buffer; longer results take the second round.
    const size_t lengths[] = {2046, 2047, 2048, 5000, 70000};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        // Two-byte characters: the narrow text is twice as long as the wide one.
        std::string narrow;
        std::u16string expected;
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = static_cast<char16_t>(0x0400 + i % 64); // Cyrillic
            expected += c;
            narrow += static_cast<char>(0xC0 | (c >> 6));
            narrow += static_cast<char>(0x80 | (c & 0x3F));
        }
        std::u16string wide;
        ASSERT_EQ(WbxNarrowToWide(narrow.c_str(), -1, wide), 0u);
        EXPECT_EQ(wide, expected);
        std::string back;
        ASSERT_EQ(WbxWideToNarrow(wide.c_str(), static_cast<int32_t>(wide.size()), back), 0u);
        EXPECT_EQ(back, narrow);
    }
}

TEST(TextEncoding, EveryScalarValueRoundTrips) {
    std::u16string all;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp >= 0x10000) {
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            all += static_cast<char16_t>(cp);
        }
    }
    std::string narrow;
    ASSERT_EQ(WbxWideToNarrow(all.c_str(), static_cast<int32_t>(all.size()), narrow), 0u);
    // 127 one-byte, 1920 two-byte, 61440 three-byte (without surrogates), 1048576 four-byte.
    EXPECT_EQ(narrow.size(), 127u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    std::u16string back;
    ASSERT_EQ(WbxNarrowToWide(narrow.c_str(), static_cast<int32_t>(narrow.size()), back), 0u);
    EXPECT_TRUE(back == all);
}

TEST(TextEncoding, ValueForms) {
    EXPECT_EQ(WbxNarrowToWide(std::string_view("Gr\xC3\xBC\xC3\x9F"
                                               "e")),
              u"Grüße");
    EXPECT_EQ(WbxWideToNarrow(std::u16string_view(u"Grüße")), "Gr\xC3\xBC\xC3\x9F"
                                                              "e");
    EXPECT_EQ(WbxNarrowToWide(std::string_view()), u"");
    EXPECT_EQ(WbxWideToNarrow(std::u16string_view()), "");
    EXPECT_EQ(WbxNarrowToWide(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextEncoding, MultiByteToWide) {
    struct Row {
        const char* name;
        const char* text;
        uint32_t codePage;
        int32_t bufferLength;
        bool ok;
        std::u16string wide;
        uint32_t lastError = 0;
    };
    const Row rows[] = {
        {"utf-8", "caf\xC3\xA9", kWbxCodePageUtf8, 16, true, u"caf\u00E9"},
        {"utf-8 exact fit", "caf\xC3\xA9", kWbxCodePageUtf8, 5, true, u"caf\u00E9"},
        {"utf-8 too small", "caf\xC3\xA9", kWbxCodePageUtf8, 4, false, u"", 122},
        {"utf-8 surrogate pair needs two", "\xF0\x9F\x98\x80", kWbxCodePageUtf8, 2, false, u"",
         122},
        {"windows-1252 euro", "\x80 \x9F \xE9", kWbxCodePageWestern, 16, true,
         u"\u20AC \u0178 \u00E9"},
        {"windows-1252 unassigned", "\x81\x8D", kWbxCodePageWestern, 16, true, u"\u0081\u008D"},
        {"ansi is windows-1252", "\x93q\x94", kWbxCodePageAnsi, 16, true, u"\u201Cq\u201D"},
        {"latin-1", "\x80\xE9", kWbxCodePageLatin1, 16, true, u"\u0080\u00E9"},
        {"latin-1 too small", "abc", kWbxCodePageLatin1, 3, false, u"", 122},
        {"empty", "", kWbxCodePageUtf8, 1, true, u""},
        {"unknown code page", "abc", 932, 16, false, u"", 87},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char16_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        machine::SetLastError(0);
        char16_t* result = WbxMultiByteToWide(buffer, row.text, row.bufferLength, row.codePage);
        EXPECT_EQ(result, row.ok ? buffer : nullptr);
        EXPECT_EQ(machine::GetLastError(), row.lastError);
        EXPECT_EQ(Hex(std::u16string(buffer)), Hex(row.wide));
        // Nothing beyond the given length is touched.
        for (int32_t i = row.bufferLength; i < 16; ++i) {
            ASSERT_EQ(buffer[i], u'#') << "unit " << i;
        }
    }
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(WbxMultiByteToWide(nullptr, "abc", 4, kWbxCodePageUtf8), nullptr);
    EXPECT_EQ(WbxMultiByteToWide(buffer, nullptr, 4, kWbxCodePageUtf8), nullptr);
    machine::SetLastError(0);
    EXPECT_EQ(WbxMultiByteToWide(buffer, "abc", 0, kWbxCodePageUtf8), nullptr);
    EXPECT_EQ(machine::GetLastError(), kWbxErrorInvalidParameter);
    EXPECT_EQ(buffer[0], u'#');
}

} // namespace
