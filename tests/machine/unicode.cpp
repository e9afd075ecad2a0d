// The codec and the case mapping of names, and that registry keys and file names take the same
// names as one.
#include "machine/files.h"
#include "machine/registry.h"
#include "machine/unicode.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace machine;

namespace {

std::string Utf8(char32_t c) {
    std::string out;
    AppendUtf8(c, out);
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

TEST(Utf8Decode, TakesWellFormedCharactersAndMaximalIllFormedSubparts) {
    struct Row {
        const char* bytes;
        char32_t value;
        size_t length;
        bool wellFormed;
    };
    const Row rows[] = {
        {"A", 'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC0\x80", 0xFFFD, 1, false},         // overlong lead
        {"\xC1\x81", 0xFFFD, 1, false},         // overlong 'A'
        {"\xE0\x80\x80", 0xFFFD, 1, false},     // overlong three-byte form
        {"\xED\xA0\x80", 0xFFFD, 1, false},     // encoded surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false}, // above U+10FFFF
        {"\xF5\x80", 0xFFFD, 1, false},
        {"\x80", 0xFFFD, 1, false},     // lone continuation
        {"\xE2\x82", 0xFFFD, 2, false}, // truncated at the end
        {"\xE2\x82"
         "A",
         0xFFFD, 2, false}, // truncated before ASCII
        {"\xF0\x9F\x98"
         "A",
         0xFFFD, 3, false},
        {"\xC3"
         "\xC3\xA9",
         0xFFFD, 1, false}, // a new lead breaks the sequence
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.bytes));
        const Utf8Char c = DecodeUtf8(row.bytes, 0);
        EXPECT_EQ(c.value, row.value);
        EXPECT_EQ(c.length, row.length);
        EXPECT_EQ(c.wellFormed, row.wellFormed);
    }
}

TEST(Utf8Codec, RefusesOrReplacesIllFormedInputAsAsked) {
    struct Row {
        const char* what;
        std::string narrow;
        std::u16string replaced; // the wide form with kReplace
        bool wellFormed;         // kRefuse succeeds
    };
    const Row rows[] = {
        {"ascii", "abc", u"abc", true},
        {"latin and euro", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC", true},
        {"pair", "\xF0\x9F\x98\x80!", u"\U0001F600!", true},
        {"empty", "", u"", true},
        {"truncated", "a\xE2\x82", u"a\uFFFD", false},
        {"overlong", "\xC0\xAF/", u"\uFFFD\uFFFD/", false},
        {"surrogate", "\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"truncated then valid", "\xF0\x9F\x98\xC3\xA9", u"\uFFFD\u00E9", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::u16string wide = u"unchanged";
        EXPECT_TRUE(Utf8ToUtf16(row.narrow, wide, Malformed::kReplace));
        EXPECT_EQ(wide, row.replaced);
        EXPECT_EQ(Utf16Length(row.narrow), row.replaced.size());

        std::u16string strict = u"unchanged";
        EXPECT_EQ(Utf8ToUtf16(row.narrow, strict, Malformed::kRefuse), row.wellFormed);
        EXPECT_EQ(strict, row.wellFormed ? row.replaced : u"unchanged");
        if (row.wellFormed) {
            std::string back;
            EXPECT_TRUE(Utf16ToUtf8(strict, back, Malformed::kRefuse));
            EXPECT_EQ(back, row.narrow);
        }
    }
}

TEST(Utf16Codec, RefusesOrReplacesLoneSurrogates) {
    struct Row {
        const char* what;
        std::u16string wide;
        std::string replaced;
        bool wellFormed;
    };
    const Row rows[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {"lone high at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD", false},
        {"lone low", std::u16string(1, char16_t(0xDE00)) + u"b",
         "\xEF\xBF\xBD"
         "b",
         false},
        {"high before a non-surrogate", std::u16string(1, char16_t(0xD800)) + u"\u00E9",
         "\xEF\xBF\xBD\xC3\xA9", false},
        {"lone beside a pair", std::u16string(1, char16_t(0xDC00)) + u"\U0001F600",
         "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string narrow = "unchanged";
        EXPECT_TRUE(Utf16ToUtf8(row.wide, narrow, Malformed::kReplace));
        EXPECT_EQ(narrow, row.replaced);
        std::string strict = "unchanged";
        EXPECT_EQ(Utf16ToUtf8(row.wide, strict, Malformed::kRefuse), row.wellFormed);
        EXPECT_EQ(strict, row.wellFormed ? row.replaced : "unchanged");
    }
}

TEST(Utf8Codec, EveryScalarValueRoundTrips) {
    std::string narrow;
    std::u16string expected;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        narrow += Utf8(c);
        if (c >= 0x10000) {
            expected += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            expected += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            expected += static_cast<char16_t>(c);
        }
    }
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(narrow, wide, Malformed::kRefuse));
    EXPECT_TRUE(wide == expected);
    EXPECT_EQ(Utf16Length(narrow), expected.size());
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(wide, back, Malformed::kRefuse));
    EXPECT_TRUE(back == narrow);
}

TEST(CaseMapping, MapsLettersOfEveryScriptOneUnitAtATime) {
    struct Row {
        char16_t unit;
        char16_t upper;
        char16_t lower;
    };
    const Row rows[] = {
        {u'a', u'A', u'a'},       {u'Z', u'Z', u'z'},
        {u'1', u'1', u'1'},       {0x00E9, 0x00C9, 0x00E9}, // é
        {0x00DF, 0x00DF, 0x00DF},                           // ß has no one-unit upper case
        {0x1E9E, 0x1E9E, 0x00DF},                           // ẞ
        {0x00B5, 0x039C, 0x00B5},                           // micro sign
        {0x0101, 0x0100, 0x0101},                           // ā (Latin Extended-A)
        {0x0131, u'I', 0x0131},                             // dotless ı
        {0x0130, 0x0130, u'i'},                             // İ
        {0x017F, u'S', 0x017F},                             // long s
        {0x0181, 0x0181, 0x0253},                           // Ɓ (Latin Extended-B)
        {0x01C5, 0x01C4, 0x01C6},                           // title-case Dž
        {0x03F4, 0x03F4, 0x03B8},                           // ϴ
        {0x03C2, 0x03A3, 0x03C2},                           // final sigma
        {0x04C1, 0x04C1, 0x04C2},                           // Ӂ
        {0x0561, 0x0531, 0x0561},                           // Armenian
        {0x10D0, 0x1C90, 0x10D0},                           // Georgian
        {0x13A0, 0x13A0, 0xAB70},                           // Cherokee
        {0x2160, 0x2160, 0x2170},                           // Roman numeral one
        {0x24B6, 0x24B6, 0x24D0},                           // circled A
        {0x2126, 0x2126, 0x03C9},                           // ohm sign
        {0x212A, 0x212A, u'k'},                             // kelvin sign
        {0x2C00, 0x2C00, 0x2C30},                           // Glagolitic
        {0xFF41, 0xFF21, 0xFF41},                           // full-width a
        {0xD801, 0xD801, 0xD801},                           // surrogate halves are never mapped
        {0xDC00, 0xDC00, 0xDC00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(row.unit));
        EXPECT_EQ(UpperCaseUnit(row.unit), row.upper);
        EXPECT_EQ(LowerCaseUnit(row.unit), row.lower);
    }
    // Beyond the plane a letter is a surrogate pair, left as it is (Deseret 𐐨).
    EXPECT_EQ(UpperCaseName("\xF0\x90\x90\xA8"), "\xF0\x90\x90\xA8");
    EXPECT_EQ(LowerCaseText("\xF0\x90\x90\x80"), "\xF0\x90\x90\x80");
    EXPECT_EQ(LowerCaseText(u"\U00010400"), u"\U00010400");
}

TEST(CaseMapping, NarrowFormsKeepBytesThatAreNotUtf8) {
    struct Row {
        const char* text;
        const char* upper;
        const char* key;
        const char* lower;
        bool wellFormed;
    };
    const Row rows[] = {
        {"Straße", "STRAßE", "straße", "straße", true},
        {"ıi", "II", "ii", "ıi", true},
        {"a\xFF"
         "b",
         "A\xFF"
         "B",
         "a\xFF"
         "b",
         "a\xFF"
         "b",
         false},
        {"\xC1\x81", "\xC1\x81", "\xC1\x81", "\xC1\x81", false}, // overlong 'A' is no 'A'
        {"\xC3"
         "A",
         "\xC3"
         "A",
         "\xC3"
         "a",
         "\xC3"
         "a",
         false},
        {"\xED\xA0\x80x", "\xED\xA0\x80X", "\xED\xA0\x80x", "\xED\xA0\x80x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.text));
        bool wellFormed = !row.wellFormed;
        EXPECT_EQ(UpperCaseName(row.text, &wellFormed), row.upper);
        EXPECT_EQ(wellFormed, row.wellFormed);
        EXPECT_EQ(NameKey(row.text), row.key);
        EXPECT_EQ(LowerCaseText(row.text), row.lower);
    }
}

// Over the whole plane: the registry compares upper-case forms, file names and every other
// name comparison use the folded key; both must split names into the same classes.
TEST(CaseMapping, RegistryAndFileNamesTakeTheSameNamesAsOneOverTheWholePlane) {
    std::map<std::string, std::string> upperOfKey;
    std::map<std::string, std::string> keyOfUpper;
    std::u16string plane;
    size_t letters = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string name = Utf8(c);
        const char16_t upper = UpperCaseUnit(static_cast<char16_t>(c));
        const std::string upperName = Utf8(upper);
        letters += upper != c ? 1 : 0;
        // The unit's own mapping is what the narrow forms apply, and applying it twice changes
        // nothing more.
        ASSERT_EQ(UpperCaseName(name), upperName) << std::hex << int(c);
        ASSERT_EQ(UpperCaseUnit(upper), upper) << std::hex << int(c);
        // name(L) and name(upper(L)) are one name for the registry and for files alike.
        ASSERT_EQ(UpperCaseName(upperName), UpperCaseName(name)) << std::hex << int(c);
        ASSERT_EQ(FoldCase(upperName), FoldCase(name)) << std::hex << int(c);
        ASSERT_TRUE(EqualsNoCase(name, upperName)) << std::hex << int(c);
        // And the folded key never joins names the upper-case form keeps apart.
        const std::string key = FoldCase(name);
        auto [byKey, newKey] = upperOfKey.emplace(key, upperName);
        ASSERT_EQ(byKey->second, upperName) << std::hex << int(c);
        auto [byUpper, newUpper] = keyOfUpper.emplace(upperName, key);
        ASSERT_EQ(byUpper->second, key) << std::hex << int(c);
        plane += static_cast<char16_t>(c);
    }
    // Mappings beyond the few scripts a hand-made table would hold.
    EXPECT_GT(letters, 1100u);
    // The text forms agree with the units: a whole plane in one text maps as its units do.
    std::string narrow;
    ASSERT_TRUE(Utf16ToUtf8(plane, narrow, Malformed::kRefuse));
    std::u16string lowered = LowerCaseText(plane);
    std::string loweredNarrow;
    ASSERT_TRUE(Utf16ToUtf8(lowered, loweredNarrow, Malformed::kRefuse));
    EXPECT_TRUE(LowerCaseText(narrow) == loweredNarrow);
    for (size_t i = 0; i < plane.size(); ++i) {
        ASSERT_EQ(lowered[i], LowerCaseUnit(plane[i])) << std::hex << int(plane[i]);
    }
}

// Letters of several scripts, each with a spelling Windows takes as the same name.
struct SameName {
    const char* what;
    const char* name;
    const char* other;
};
const SameName kSameNames[] = {
    {"latin-1", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},         // été / ÉTÉ
    {"latin extended-a", "\xC4\x80", "\xC4\x81"},                  // Ā / ā
    {"latin extended-b", "\xC6\x81", "\xC9\x93"},                  // Ɓ / ɓ
    {"dotless i", "\xC4\xB1", "I"},                                // ı / I
    {"long s", "\xC5\xBF", "s"},                                   // ſ / s
    {"greek", "\xCF\x90\xCE\xB8", "\xCE\xB2\xCE\x98"},             // ϐθ / βΘ
    {"final sigma", "\xCF\x82", "\xCF\x83"},                       // ς / σ
    {"cyrillic", "\xD3\x81", "\xD3\x82"},                          // Ӂ / ӂ
    {"armenian", "\xD5\xA1", "\xD4\xB1"},                          // ա / Ա
    {"georgian", "\xE1\x83\x90", "\xE1\xB2\x90"},                  // ა / Ა
    {"latin extended additional", "\xE1\xBA\xA1", "\xE1\xBA\xA0"}, // ạ / Ạ
    {"roman numeral", "\xE2\x85\xA0", "\xE2\x85\xB0"},             // Ⅰ / ⅰ
    {"circled letter", "\xE2\x92\xB6", "\xE2\x93\x90"},            // Ⓐ / ⓐ
    {"glagolitic", "\xE2\xB0\x80", "\xE2\xB0\xB0"},
    {"cherokee", "\xE1\x8E\xA0", "\xEA\xAD\xB0"},
    {"full-width", "\xEF\xBC\xA1", "\xEF\xBD\x81"}, // Ａ / ａ
};

// Spellings Windows keeps apart: no one-unit mapping joins them.
const SameName kDifferentNames[] = {
    {"sharp s", "\xC3\x9F", "\xE1\xBA\x9E"}, // ß / ẞ
    {"sharp s and ss", "\xC3\x9F", "SS"},
    {"dotted capital I", "\xC4\xB0", "i"},    // İ / i
    {"theta symbol", "\xCF\xB4", "\xCE\xB8"}, // ϴ / θ: ϴ is its own upper case
    {"kelvin sign", "\xE2\x84\xAA", "K"},
    {"ohm sign", "\xE2\x84\xA6", "\xCE\xA9"},                     // Ω / Ω
    {"beyond the plane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // 𐐀 / 𐐨
};

class NameResolutionTest : public FreshMachineTest {};

TEST_F(NameResolutionTest, RegistryKeysAndFilesResolveTheSameNamesAlike) {
    // Each row in a key and a folder of its own, so rows cannot meet each other's names.
    int rowNumber = 0;
    auto check = [&](const SameName& row, bool same) {
        SCOPED_TRACE(row.what);
        const std::string place = "Names\\" + std::to_string(++rowNumber);
        HKEY base = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\" + place, KEY_ALL_ACCESS, &base),
                  ERROR_SUCCESS);
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyEx(base, row.name, KEY_ALL_ACCESS, &created), ERROR_SUCCESS);
        RegCloseKey(created);
        HKEY opened = nullptr;
        const uint32_t keyResult = RegOpenKeyEx(base, row.other, KEY_READ, &opened);
        if (keyResult == ERROR_SUCCESS) {
            RegCloseKey(opened);
        }
        EXPECT_EQ(keyResult, same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(RegSetDword(base, row.name, 1), ERROR_SUCCESS);
        uint32_t value = 0;
        EXPECT_EQ(RegGetDword(base, row.other, &value),
                  same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        RegCloseKey(base);

        const std::string folder = "C:\\" + place;
        MakeDir(folder);
        Put(folder + "\\" + row.name + ".txt", row.what);
        FileInfo info;
        const std::string other = folder + "\\" + row.other + ".txt";
        EXPECT_EQ(GetFileInfo(other, info), same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (same) {
            EXPECT_EQ(Get(other), row.what);
        }
        EXPECT_EQ(EqualsNoCase(row.name, row.other), same);
    };
    MakeDir("C:\\Names");
    for (const SameName& row : kSameNames) {
        check(row, /*same=*/true);
    }
    for (const SameName& row : kDifferentNames) {
        check(row, /*same=*/false);
    }
}

TEST_F(NameResolutionTest, ARegistryFoldedByAnOlderTableIsFoldedAgainOnOpen) {
    const std::string folder = root() + "/older";
    std::filesystem::create_directories(folder);
    RegistryIdentity identity;
    identity.userSid = "S-1-5-21-1-2-3-1001";
    const std::string bStroke = "\xC6\x80"; // ƀ, which the older table left alone
    const std::string dotless = "\xC4\xB1"; // ı, which it joined with İ
    const std::string micro = "\xC2\xB5";   // µ
    {
        std::unique_ptr<Registry> registry;
        ASSERT_EQ(Registry::Open(folder, identity, &registry), ERROR_SUCCESS);
        HKEY old = nullptr;
        ASSERT_EQ(registry->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", KEY_ALL_ACCESS, &old),
                  ERROR_SUCCESS);
        // "I" would be ı now: it is given its name below.
        for (const std::string& name : {bStroke, dotless, std::string("Eye")}) {
            HKEY child = nullptr;
            ASSERT_EQ(registry->CreateKey(old, name, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
            registry->CloseKey(child);
        }
        const uint8_t one[4] = {1, 0, 0, 0};
        ASSERT_EQ(registry->SetValue(old, micro, REG_DWORD, one, sizeof one), ERROR_SUCCESS);
        registry->CloseKey(old);
    }
    {
        // As an older program stored them: its forms, and no mark of the table.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/registry.db").c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE keys SET fold = '" + bStroke + "' WHERE name = '" +
                                bStroke + "'; UPDATE keys SET fold = '\xC4\xB0' WHERE name = '" +
                                dotless +
                                "'; UPDATE keys SET name = 'I', fold = 'I' WHERE name = 'Eye'; "
                                "UPDATE vals SET fold = '" +
                                micro + "'; DROP TABLE fold_table;";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_total_changes(db), 4); // ƀ, ı, I and µ
        sqlite3_close(db);
    }
    std::unique_ptr<Registry> registry;
    ASSERT_EQ(Registry::Open(folder, identity, &registry), ERROR_SUCCESS);
    HKEY old = nullptr;
    ASSERT_EQ(registry->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", KEY_READ, &old),
              ERROR_SUCCESS);
    struct Row {
        std::string name;
        uint32_t result;
        const char* foundPath; // the stored name it opens
    };
    const Row rows[] = {
        {bStroke, ERROR_SUCCESS, "\xC6\x80"},
        {"\xC9\x83", ERROR_SUCCESS, "\xC6\x80"}, // Ƀ
        // ı and I are one name now: the key whose form did not change keeps it.
        {"I", ERROR_SUCCESS, "I"},
        {dotless, ERROR_SUCCESS, "I"},
        {"\xC4\xB0", ERROR_FILE_NOT_FOUND, ""}, // İ is a name of its own
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.name));
        HKEY child = nullptr;
        ASSERT_EQ(registry->OpenKey(old, row.name, KEY_READ, &child), row.result);
        if (row.result == ERROR_SUCCESS) {
            std::string path;
            EXPECT_EQ(registry->KeyPath(child, &path), ERROR_SUCCESS);
            EXPECT_EQ(path, std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\") + row.foundPath);
            registry->CloseKey(child);
        }
    }
    // Nothing is lost: the key that gave way is still listed.
    std::vector<std::string> names;
    ASSERT_EQ(registry->ListSubKeys(old, &names), ERROR_SUCCESS);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), dotless), names.end());
    std::vector<uint8_t> data;
    uint32_t type = 0;
    EXPECT_EQ(registry->GetValue(old, "\xCE\x9C", &type, &data), ERROR_SUCCESS); // Μ
    EXPECT_EQ(registry->GetValue(old, micro, &type, &data), ERROR_SUCCESS);
    registry->CloseKey(old);
    EXPECT_EQ(registry->CheckIntegrity(), ERROR_SUCCESS);
}

} // namespace
