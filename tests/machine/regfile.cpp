// The .reg text format, and crv-machine reg driving it on a fresh machine.
#include "machine/machine.h"
#include "machine/regfile.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "support/fresh_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>
#include <iterator>

using namespace machine;

namespace {

// Raw UTF-8 bytes with no byte-order mark, exactly as the text holds them.
std::vector<uint8_t> Utf8File(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// UTF-16LE conversion with the FF FE little-endian byte-order mark put in front, as a Windows
// export starts.
std::vector<uint8_t> Utf16File(const std::string& text) {
    std::vector<uint8_t> wide;
    EXPECT_TRUE(Utf8ToUtf16Le(text, &wide));
    wide.insert(wide.begin(), {0xFF, 0xFE});
    return wide;
}

// Registry string data as stored: UTF-16LE with one two-byte NUL appended, so "ab" gives 61 00 62
// 00 00 00.
std::vector<uint8_t> Wide(std::string_view text) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(Utf8ToUtf16Le(text, &out));
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Each int is cut to its low byte, so rows can mix char literals such as 'a' with hex numbers.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// As the Windows registry editor exports (CRLF line ends, wrapped hex lines).
const char* const kWindowsExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Backup]\r\n"
    "\"InstalledPath\"=\"C:\\\\Program Files\\\\Corvane Backup\"\r\n"
    "@=\"default \\\"quoted\\\"\"\r\n"
    "\"Port\"=dword:000001bb\r\n"
    "\"Salt\"=hex:de,ad,be,ef\r\n"
    "\"LogDir\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,44,00,61,00,74,\\\r\n"
    "  00,61,00,25,00,5c,00,4c,00,6f,00,67,00,73,00,00,00\r\n"
    "\"Servers\"=hex(7):61,00,2e,00,63,00,6f,00,6d,00,00,00,62,00,00,00,00,00\r\n"
    "\"Quota\"=hex(b):00,00,00,00,01,00,00,00\r\n"
    "\"Nothing\"=hex(0):\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Backup\\Settings\\Account]\r\n"
    "\"ClientID\"=\"Zürich-01\"\r\n"
    "\r\n";

// Checks the parse of kWindowsExport in any encoding: two keys, the first with nine values in file
// order, none marked for removal.
void ExpectWindowsExportContent(const std::vector<RegFileKey>& keys) {
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Backup");
    EXPECT_EQ(keys[0].line, 3);
    // A quoted string becomes UTF-16 with its NUL, and dword:000001bb becomes the little-endian
    // bytes BB 01 00 00 (443). Every hex form is stored byte for byte, and hex(0): with no bytes
    // gives empty data.
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } rows[] = {
        {"InstalledPath", REG_SZ, Wide("C:\\Program Files\\Corvane Backup")},
        {"", REG_SZ, Wide("default \"quoted\"")},
        {"Port", REG_DWORD, Bytes({0xBB, 0x01, 0, 0})},
        {"Salt", REG_BINARY, Bytes({0xDE, 0xAD, 0xBE, 0xEF})},
        {"LogDir", REG_EXPAND_SZ, Wide("%ProgramData%\\Logs")},
        {"Servers", REG_MULTI_SZ,
         Bytes({'a', 0, '.', 0, 'c', 0, 'o', 0, 'm', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
        {"Quota", REG_QWORD, Bytes({0, 0, 0, 0, 1, 0, 0, 0})},
        {"Nothing", REG_NONE, {}},
    };
    ASSERT_EQ(keys[0].values.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(keys[0].values[i].name, rows[i].name);
        EXPECT_EQ(keys[0].values[i].type, rows[i].type);
        EXPECT_EQ(keys[0].values[i].data, rows[i].data);
        EXPECT_FALSE(keys[0].values[i].remove);
    }
    ASSERT_EQ(keys[1].values.size(), 1u);
    // The non-ASCII ü in a quoted string arrives as UTF-16, whichever encoding the file used.
    EXPECT_EQ(keys[1].values[0].data, Wide("Zürich-01"));
}

// The same export as UTF-16 with mark, as UTF-8 with and without the EF BB BF mark, and with bare
// LF line ends must give identical keys, values and line numbers.
TEST(RegFile, ReadsAWindowsExportInEveryEncoding) {
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"utf-16 with mark", Utf16File(kWindowsExport)},
        {"utf-8", Utf8File(kWindowsExport)},
        {"utf-8 with mark", Utf8File(std::string("\xEF\xBB\xBF") + kWindowsExport)},
        {"lf line ends", Utf8File([] {
             // Removes every carriage return, including those before a hex line's continuation.
             std::string text = kWindowsExport;
             std::string out;
             for (char c : text) {
                 if (c != '\r')
                     out.push_back(c);
             }
             return out;
         }())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<RegFileKey> keys;
        std::string message;
        ASSERT_EQ(ParseRegFile(row.bytes, &keys, &message), ERROR_SUCCESS) << message;
        ExpectWindowsExportContent(keys);
    }
}

TEST(RegFile, ReadsRegedit4AnsiStrings) {
    // REGEDIT4 keeps hex string data as ANSI bytes; 0x80 is the euro sign in code page 1252.
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n"
                       "\"Price\"=hex(2):80,35,00\r\n"
                       "\"Name\"=\"caf\xE9\"\r\n";
    std::vector<RegFileKey> keys;
    std::string message;
    ASSERT_EQ(ParseRegFile(Utf8File(text), &keys, &message), ERROR_SUCCESS) << message;
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].values.size(), 2u);
    EXPECT_EQ(keys[0].values[0].type, REG_EXPAND_SZ);
    // Each hex(2) byte is one ANSI character: 0x80 becomes U+20AC, stored AC 20, '5' becomes 35
    // 00, and the 00 becomes a two-byte NUL.
    EXPECT_EQ(keys[0].values[0].data, Bytes({0xAC, 0x20, '5', 0, 0, 0}));
    // A quoted REGEDIT4 string is ANSI as well, so byte E9 reads as é.
    EXPECT_EQ(keys[0].values[1].data, Wide("café"));
}

// A leading - in a key header deletes the key, and =- deletes a named or default value; comment
// lines produce no entry.
TEST(RegFile, ReadsDeletions) {
    std::string text = "Windows Registry Editor Version 5.00\n\n"
                       "[-HKEY_CURRENT_USER\\Software\\Gone]\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Kept]\n"
                       "\"Old\"=-\n"
                       "@=-\n"
                       "; a comment\n"
                       "\"New\"=dword:1\n";
    std::vector<RegFileKey> keys;
    std::string message;
    ASSERT_EQ(ParseRegFile(Utf8File(text), &keys, &message), ERROR_SUCCESS) << message;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].remove);
    EXPECT_EQ(keys[0].path, "HKEY_CURRENT_USER\\Software\\Gone");
    EXPECT_FALSE(keys[1].remove);
    ASSERT_EQ(keys[1].values.size(), 3u);
    EXPECT_TRUE(keys[1].values[0].remove);
    EXPECT_EQ(keys[1].values[0].name, "Old");
    EXPECT_TRUE(keys[1].values[1].remove);
    EXPECT_EQ(keys[1].values[1].name, "");
    // dword:1 needs no leading zeros and stores 01 00 00 00.
    EXPECT_EQ(keys[1].values[2].data, Bytes({1, 0, 0, 0}));
    // Line count: version 1, blank 2, deleted key 3, blank 4, Kept 5, Old 6, default 7, comment 8,
    // New 9.
    EXPECT_EQ(keys[1].values[2].line, 9);
}

// Each damaged file is refused with ERROR_INVALID_DATA and a message starting "line N:". Some rows
// show that syntax is checked even where the value would be skipped, and that root keys can be
// neither deleted nor given values.
TEST(RegFile, RefusesBadFilesNamingTheLine) {
    using namespace std::string_literals;
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n";
    const struct {
        std::string text;
        const char* message;
    } rows[] = {
        {"", "line 1: not a registry file"},
        {"Windows Registry Editor Version 4.00\n", "line 1: not a registry file"},
        {head + "\"a\"=\"unterminated\n", "line 4: unterminated string"},
        {head + "\"a\"=\"bad \\n escape\"\n", "line 4: unknown escape \\n"},
        {head + "\"a\"=\"x\" junk\n", "line 4: unexpected text after the string"},
        {head + "\"a\"=dword:123456789\n", "line 4: dword: needs 1 to 8 hex digits"},
        {head + "\"a\"=dword:xyz\n", "line 4: dword: needs 1 to 8 hex digits"},
        {head + "\"a\"=hex:01,zz\n", "line 4: bad hex byte \"zz\""},
        {head + "\"a\"=hex:01,,02\n", "line 4: missing hex byte"},
        {head + "\"a\"=hex:123\n", "line 4: bad hex byte \"123\""},
        {head + "\"a\"=hex:01,\\\n", "line 4: continuation line missing"},
        {head + "\"a\"=hex:01,\\\n  02,zz\n", "line 5: bad hex byte \"zz\""},
        {head + "\"a\"=hex(q):01\n", "line 4: bad value type in hex(...)"},
        {head + "\"a\"=hex(2)01\n", "line 4: hex(type): expected"},
        {head + "\"a\"=qword:1\n", "line 4: unknown value data"},
        {head + "\"a\"\n", "line 4: \"=\" expected"},
        {head + "\"\"=\"x\"\n", "line 4: empty value name"},
        {head + "\"a=\"x\"\n", "line 4: \"=\" expected"},
        {head + "[HKEY_CURRENT_USER\\Y\n", "line 4: \"]\" expected"},
        {head + "[HKEY_NOWHERE\\Y]\n", "line 4: unknown root key \"HKEY_NOWHERE\""},
        {head + "[HKEY_CURRENT_USER\\\\Y]\n", "line 4: empty key name"},
        {head + "[]\n", "line 4: empty key name"},
        {head + "[HKEY_CURRENT_USER\\a\0b]\n"s, "line 4: NUL inside the key name"},
        {head + "[-HKEY_CURRENT_USER\\a\0]\n"s, "line 4: NUL inside the key name"},
        {head + "\"a\0b\"=dword:1\n"s, "line 4: NUL inside the value name"},
        // Damaged syntax inside a value refuses the file even where the value would be skipped.
        {"Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\X]\n\"a\"=hex:zz\n",
         "line 3: bad hex byte"},
        {"Windows Registry Editor Version 5.00\n\"a\"=\"open\n", "line 2: unterminated string"},
        {head + "[-HKEY_CURRENT_USER]\n",
         "line 4: the root key HKEY_CURRENT_USER cannot be deleted"},
        {head + "[-HKCR]\n", "line 4: the root key HKEY_CLASSES_ROOT cannot be deleted"},
        {head + "[-HKEY_CURRENT_USER\\]\n",
         "line 4: the root key HKEY_CURRENT_USER cannot be deleted"},
        {head + "[HKEY_LOCAL_MACHINE]\n\"a\"=dword:1\n",
         "line 5: values cannot be set on the root key HKEY_LOCAL_MACHINE"},
        {head + "[HKEY_USERS]\n@=\"x\"\n",
         "line 5: values cannot be set on the root key HKEY_USERS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // keys starts with one entry, so a refused parse must leave the output vector as it was.
        std::vector<RegFileKey> keys(1);
        std::string message;
        EXPECT_EQ(ParseRegFile(Utf8File(row.text), &keys, &message), ERROR_INVALID_DATA);
        // rfind(prefix, 0) == 0 is a starts-with test; the message may carry more text after the
        // expected part.
        EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
        EXPECT_EQ(keys.size(), 1u); // untouched
    }
    std::vector<RegFileKey> keys;
    std::string message;
    EXPECT_EQ(ParseRegFile(Bytes({0xFF, 0xFE, 0x00, 0xD8}), &keys, &message), ERROR_INVALID_DATA);
    EXPECT_EQ(message.rfind("line 1:", 0), 0u);
}

// Each value goes through RegFileWriter, must appear on a line starting with the expected text,
// and must read back to the same name, type and bytes. Quoted form is used only where the quoted
// syntax reproduces the data exactly. REG_SZ data without a single trailing NUL, with an inner NUL
// or with CR LF falls back to hex(1), and a dword of the wrong size falls back to hex(4).
TEST(RegFile, WriterOutputReadsBackExactly) {
    std::string longText(300, 'x');
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
        const char* line; // expected start of the written line
    } rows[] = {
        {"Text", REG_SZ, Wide("a \"b\" \\c"), "\"Text\"=\"a \\\"b\\\" \\\\c\""},
        {"", REG_SZ, Wide(""), "@=\"\""},
        {"Näme \"q\"", REG_SZ, Wide("ü"), "\"Näme \\\"q\\\"\"=\"ü\""},
        {"NoNul", REG_SZ, Bytes({'a', 0}), "\"NoNul\"=hex(1):61,00"},
        {"Odd", REG_SZ, Bytes({'a', 0, 0}), "\"Odd\"=hex(1):61,00,00"},
        {"Inner", REG_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), "\"Inner\"=hex(1):"},
        {"Newline", REG_SZ, Wide("a\r\nb"), "\"Newline\"=hex(1):"},
        {"Empty", REG_SZ, {}, "\"Empty\"=hex(1):"},
        {"Dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}), "\"Dword\"=dword:12345678"},
        {"ShortDword", REG_DWORD, Bytes({1}), "\"ShortDword\"=hex(4):01"},
        {"Binary", REG_BINARY, Bytes({0, 0xAB}), "\"Binary\"=hex:00,ab"},
        {"EmptyBinary", REG_BINARY, {}, "\"EmptyBinary\"=hex:"},
        {"Expand", REG_EXPAND_SZ, Wide("%A%"), "\"Expand\"=hex(2):25,00,41,00,25,00,00,00"},
        {"Multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 0, 0}), "\"Multi\"=hex(7):61,00,00,00,00,00"},
        {"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), "\"Qword\"=hex(b):01,02,03,04"},
        {"Custom", 0xABCDE, Bytes({7}), "\"Custom\"=hex(abcde):07"},
        {"Long", REG_SZ, Wide(longText), "\"Long\"=\"xxxx"},
        {"LongBinary", REG_BINARY, std::vector<uint8_t>(200, 0x5A), "\"LongBinary\"=hex:5a,5a"},
    };
    RegFileWriter writer;
    writer.BeginKey("HKEY_CURRENT_USER\\Software\\All");
    for (const auto& row : rows)
        writer.AddValue(row.name, row.type, row.data);
    const std::string& text = writer.Text();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Prefixing CR LF anchors each match at a line start; the first value still matches
        // because the key header line before it ends in CR LF.
        EXPECT_NE(text.find(std::string("\r\n") + row.line), std::string::npos);
    }
    // Wrapped hex lines stay within 80 columns.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end - start);
        if (line.find("=hex") != std::string::npos || line.rfind("  ", 0) == 0) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        start = end + 2;
    }
    // The 200-byte binary cannot fit on one line, so a continuation starting "  5a,5a" must follow
    // a trailing backslash.
    EXPECT_NE(text.find("\\\r\n  5a,5a"), std::string::npos); // the long binary wraps
    // Bytes() must start with the FF FE little-endian mark and parse back to every value
    // unchanged.
    std::vector<uint8_t> bytes = writer.Bytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    std::vector<RegFileKey> keys;
    std::string message;
    ASSERT_EQ(ParseRegFile(bytes, &keys, &message), ERROR_SUCCESS) << message;
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].values.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(keys[0].values[i].name, rows[i].name);
        EXPECT_EQ(keys[0].values[i].type, rows[i].type);
        EXPECT_EQ(keys[0].values[i].data, rows[i].data);
    }
}

// String types in hex form are stored as the file gives them, NUL or not: what an export wrote
// for a value without its NUL must import as that same value.
TEST(RegFile, StringDataInHexFormIsStoredAsGiven) {
    // stored is exactly the hex bytes: no NUL is added to hex(1), hex(2) or hex(7) data and none
    // is removed, even for an odd count such as 61,00,62.
    const struct {
        const char* data; // after "a"=
        uint32_t type;
        std::vector<uint8_t> stored;
    } rows[] = {
        {"hex(1):61,00,62,00", REG_SZ, Bytes({'a', 0, 'b', 0})},
        {"hex(1):61,00,00,00", REG_SZ, Bytes({'a', 0, 0, 0})},
        {"hex(1):61,00,00,00,62,00,00,00", REG_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0})},
        {"hex(1):", REG_SZ, {}},
        {"hex(1):61,00,62", REG_SZ, Bytes({'a', 0, 'b'})},
        {"hex(2):25,00", REG_EXPAND_SZ, Bytes({'%', 0})},
        {"hex(2):25,00,00,00", REG_EXPAND_SZ, Bytes({'%', 0, 0, 0})},
        {"hex(2):", REG_EXPAND_SZ, {}},
        {"hex(7):61,00", REG_MULTI_SZ, Bytes({'a', 0})},
        {"hex(7):61,00,00,00", REG_MULTI_SZ, Bytes({'a', 0, 0, 0})},
        {"hex(7):61,00,00,00,00,00", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 0, 0})},
        {"hex(7):61,00,00,00,62,00", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0})},
        {"hex(7):00,00", REG_MULTI_SZ, Bytes({0, 0})},
        {"hex(7):", REG_MULTI_SZ, {}},
        // Wrapped onto a second line, the same.
        {"hex(2):25,00,\\\n  41,00", REG_EXPAND_SZ, Bytes({'%', 0, 'A', 0})},
        // Other types were always stored as given.
        {"hex:61,00", REG_BINARY, Bytes({'a', 0})},
        {"hex(0):61,00", REG_NONE, Bytes({'a', 0})},
        {"hex(0):", REG_NONE, {}},
        {"\"quoted\"", REG_SZ, Wide("quoted")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=";
        text += row.data;
        text += "\n";
        std::vector<RegFileKey> keys;
        std::string message;
        ASSERT_EQ(ParseRegFile(Utf8File(text), &keys, &message), ERROR_SUCCESS) << message;
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(keys[0].values.size(), 1u);
        EXPECT_EQ(keys[0].values[0].type, row.type);
        EXPECT_EQ(keys[0].values[0].data, row.stored);
    }
    // REGEDIT4 hex strings are ANSI bytes; they become UTF-16, and gain no NUL either.
    const struct {
        const char* data;
        std::vector<uint8_t> stored;
    } ansiRows[] = {
        {"hex(2):41,42", Bytes({'A', 0, 'B', 0})},
        {"hex(2):41,42,00", Bytes({'A', 0, 'B', 0, 0, 0})},
    };
    for (const auto& row : ansiRows) {
        SCOPED_TRACE(row.data);
        std::vector<RegFileKey> keys;
        std::string message;
        // Under a REGEDIT4 header each hex(2) byte widens to two, so 41,42 gives 41 00 42 00, a
        // trailing 00 gives 00 00, and nothing is added.
        ASSERT_EQ(ParseRegFile(Utf8File(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=") +
                                        row.data + "\n"),
                               &keys, &message),
                  ERROR_SUCCESS)
            << message;
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(keys[0].values.size(), 1u);
        EXPECT_EQ(keys[0].values[0].data, row.stored);
    }
}

// Lines outside any key, under a key being deleted, or matching no syntax are skipped with one
// warning each. A continued value is warned about once, at its first line, while comment and
// whitespace-only lines give no warning.
TEST(RegFile, SkipsWhatWindowsSkipsWithAWarningPerLine) {
    const std::string text = "Windows Registry Editor Version 5.00\n"
                             "\"early\"=dword:1\n"
                             "#hash\n"
                             "[-HKEY_CURRENT_USER\\Gone]\n"
                             "\"under\"=hex:01,\\\n"
                             "  02\n"
                             "@=-\n"
                             "[HKEY_CURRENT_USER\\Kept]\n"
                             "; comment\n"
                             "  \n"
                             "stray\n"
                             "\"a\"=dword:2\n";
    std::vector<RegFileKey> keys;
    std::string message;
    std::vector<std::string> warnings;
    // warnings, the fourth argument, collects the skip messages in line order.
    ASSERT_EQ(ParseRegFile(Utf8File(text), &keys, &message, &warnings), ERROR_SUCCESS) << message;
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "line 2: skipped a value outside a key",
                            "line 3: skipped a line that is neither a key nor a value: \"#hash\"",
                            "line 5: skipped a value under a key that is being deleted",
                            "line 7: skipped a value under a key that is being deleted",
                            "line 11: skipped a line that is neither a key nor a value: \"stray\"",
                        }));
    // The deleted key keeps no values: the two entries under it were dropped, not attached.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].remove);
    EXPECT_TRUE(keys[0].values.empty());
    ASSERT_EQ(keys[1].values.size(), 1u);
    EXPECT_EQ(keys[1].values[0].name, "a");
    EXPECT_EQ(keys[1].values[0].line, 12);
}

TEST(RegFile, KeysDeeperThanTheRegistryAllowsAreRefused) {
    auto fileWithDepth = [](size_t depth, bool remove) {
        std::string path = remove ? "-HKEY_CURRENT_USER" : "HKEY_CURRENT_USER";
        for (size_t i = 0; i < depth; ++i)
            path += "\\k";
        return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n[" + path + "]\n";
    };
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "deletion" : "key");
        std::vector<RegFileKey> keys;
        std::string message;
        EXPECT_EQ(
            ParseRegFile(Utf8File(fileWithDepth(kMaxRegFileKeyDepth, remove)), &keys, &message),
            ERROR_SUCCESS)
            << message;
        EXPECT_EQ(
            ParseRegFile(Utf8File(fileWithDepth(kMaxRegFileKeyDepth + 1, remove)), &keys, &message),
            ERROR_INVALID_DATA);
        // The message shows a limit of 512 levels, counted as parts below the root.
        EXPECT_EQ(message, "line 4: the key is 513 levels deep; at most 512 are allowed");
    }
}

// RegFileCanCarryName and the writer agree: CR, LF and NUL cannot be written, while quotes,
// backslashes, brackets, tab and ESC can. A refused BeginKey or AddValue returns false and leaves
// Text() unchanged.
TEST(RegFile, WriterRefusesNamesTheFormatCannotCarry) {
    const struct {
        std::string name;
        bool carried;
    } rows[] = {
        {"plain", true},
        {"quote \" back \\ bracket ] [ ; # @ = -", true},
        {"tab\tand\x1B escape", true},
        {"line\nfeed", false},
        {"carriage\rreturn", false},
        {std::string("nul\0inside", 11), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RegFileCanCarryName(row.name), row.carried);
        RegFileWriter writer;
        // A fresh writer's text is captured rather than assumed empty, so only what BeginKey adds
        // is compared.
        const std::string empty = writer.Text();
        EXPECT_EQ(writer.BeginKey("HKEY_CURRENT_USER\\" + row.name), row.carried);
        const std::string afterKey = writer.Text();
        EXPECT_EQ(afterKey == empty, !row.carried);
        // AddValue is tried even after a refused BeginKey; the name alone decides its result.
        EXPECT_EQ(writer.AddValue(row.name, REG_DWORD, Bytes({1, 0, 0, 0})), row.carried);
        EXPECT_EQ(writer.Text() == afterKey, !row.carried);
        if (!row.carried)
            continue;
        // What is written reads back as the same names.
        std::vector<RegFileKey> keys;
        std::string message;
        ASSERT_EQ(ParseRegFile(writer.Bytes(), &keys, &message), ERROR_SUCCESS) << message;
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].path, "HKEY_CURRENT_USER\\" + row.name);
        ASSERT_EQ(keys[0].values.size(), 1u);
        EXPECT_EQ(keys[0].values[0].name, row.name);
    }
}

// ---- the reg command ----

class RegCommandTest : public FreshMachineTest {
protected:
    // The tool asks before overwriting or deleting; with no terminal to answer, it declines.
    void SetUp() override {
        FreshMachineTest::SetUp();
        // dup keeps the real stdin for TearDown; if it fails, m_savedStdin stays negative and the
        // restore is skipped.
        m_savedStdin = dup(0);
        int devNull = open("/dev/null", O_RDONLY);
        ASSERT_GE(devNull, 0);
        // stdin now reads /dev/null, so any confirmation prompt meets end of input at once.
        dup2(devNull, 0);
        close(devNull);
    }
    // Puts the saved stdin back and closes the spare copy before the base teardown.
    void TearDown() override {
        if (m_savedStdin >= 0) {
            dup2(m_savedStdin, 0);
            close(m_savedStdin);
        }
        FreshMachineTest::TearDown();
    }

    // Prepends the reg sub-command, so tests list only the arguments after it.
    ToolResult Reg(std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        return RunTool("crv-machine", args);
    }

    std::string File(const std::string& name) const { return root() + "/" + name; }

    // Binary mode writes the bytes unchanged, marks included.
    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Reads the whole file as raw bytes, for comparing exports exactly.
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }

    // Every value below a key, as "path|name|type|hex" lines, subkeys included.
    static std::vector<std::string> Dump(HKEY root, const std::string& path) {
        // Walks depth first: the key's line, its values in enumeration order as hex, then each
        // subkey's lines. Subkey names are gathered and the key closed before recursing. A missing
        // key gives a single <missing path> line, which still differs from a real dump.
        std::vector<std::string> lines;
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, path, KEY_READ, &key) != ERROR_SUCCESS)
            return {"<missing " + path + ">"};
        lines.push_back("key " + path);
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // Enumerates by index until RegEnumValue reports anything but success.
        for (uint32_t i = 0; RegEnumValue(key, i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
            // Two lowercase hex digits per byte, high nibble first, so the bytes 00 FF give 00ff.
            std::string hex;
            for (uint8_t b : data)
                hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            lines.push_back(path + "|" + name + "|" + std::to_string(type) + "|" + hex);
        }
        std::vector<std::string> subKeys;
        for (uint32_t i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i)
            subKeys.push_back(name);
        RegCloseKey(key);
        for (const std::string& sub : subKeys) {
            for (std::string& line : Dump(root, path + "\\" + sub))
                lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    int m_savedStdin = -1;
};

TEST_F(RegCommandTest, AddQueryDeleteWithTheRegSwitches) {
    // Steps run in order on one machine, each relying on the state earlier ones left. Names match
    // in any case, and an overwrite without /f exits 1 because the prompt reads end of input.
    // 4294967296 is 2^32 and does not fit a dword, and /va clears T's values but not those of
    // T\Sub.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    } steps[] = {
        {{"add", "HKLM\\Software\\Test", "/v", "X", "/t", "REG_DWORD", "/d", "5"},
         0,
         "The operation completed successfully."},
        {{"query", "HKLM\\Software\\Test", "/v", "x"}, 0, "    X    REG_DWORD    0x5"},
        {{"add", "HKLM\\Software\\Test", "/v", "X", "/d", "7"}, 1, "exists, overwrite"},
        {{"add", "HKLM\\Software\\Test", "/v", "X", "/t", "reg_dword", "/d", "0x10", "/f"},
         0,
         "completed successfully"},
        {{"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\test"}, 0, "    X    REG_DWORD    0x10"},
        {{"add", "HKCU\\Software\\T", "/ve", "/d", "dflt"}, 0, "completed successfully"},
        {{"query", "HKCU\\Software\\T", "/ve"}, 0, "    (Default)    REG_SZ    dflt"},
        {{"add", "HKCU\\Software\\T", "/v", "M", "/t", "REG_MULTI_SZ", "/s", ";", "/d", "a;b"},
         0,
         "completed successfully"},
        {{"query", "HKCU\\Software\\T", "/v", "M"}, 0, "    M    REG_MULTI_SZ    a\\0b"},
        {{"add", "HKCU\\Software\\T\\Sub", "/v", "B", "/t", "REG_BINARY", "/d", "00fF10"},
         0,
         "completed successfully"},
        {{"add", "HKCU\\Software\\T", "/v", "Q", "/t", "REG_QWORD", "/d", "0x100000000"},
         0,
         "completed successfully"},
        {{"query", "HKCU\\Software\\T", "/s"}, 0, "    B    REG_BINARY    00FF10"},
        {{"query", "HKCU\\Software\\T"}, 0, "    Q    REG_QWORD    0x100000000"},
        {{"query", "HKCU\\Software\\T"}, 0, "HKEY_CURRENT_USER\\Software\\T\\Sub"},
        {{"query", "HKCU\\Software\\Missing"}, 1, "ERROR: The system was unable to find"},
        {{"query", "HKCU\\Software\\T", "/v", "nope"}, 1, "ERROR: The system was unable to find"},
        {{"query", "HKXX\\Software"}, 1, "ERROR: Invalid key name."},
        {{"add", "HKCU\\Software\\T", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296"},
         1,
         "is not a number"},
        {{"add", "HKCU\\Software\\T", "/v", "D", "/t", "REG_BINARY", "/d", "abg"},
         1,
         "is not hex data"},
        {{"add", "HKCU\\Software\\T", "/v", "D", "/t", "REG_FOO"}, 1, "unknown type REG_FOO"},
        {{"add", "HKCU\\Software\\T", "/v", "A", "/ve"}, 1, "exclude each other"},
        {{"add", "HKCU\\Software\\T", "/v"}, 1, "/v needs one value"},
        {{"frobnicate", "HKCU"}, 1, "unknown sub-command"},
        {{"add", "HKLM\\NewHive"}, 1, "ERROR: Access is denied."},
        {{"delete", "HKCU\\Software\\T", "/v", "M"}, 1, "cancelled by the user"},
        {{"delete", "HKCU\\Software\\T", "/v", "M", "/f"}, 0, "completed successfully"},
        {{"delete", "HKCU\\Software\\T", "/v", "M", "/f"}, 1, "unable to find"},
        {{"delete", "HKCU\\Software\\T", "/ve", "/f"}, 0, "completed successfully"},
        {{"query", "HKCU\\Software\\T", "/ve"}, 0, "(value not set)"},
        {{"delete", "HKCU\\Software\\T", "/va", "/f"}, 0, "completed successfully"},
        {{"query", "HKCU\\Software\\T\\Sub", "/v", "B"}, 0, "00FF10"},
        {{"delete", "HKCU\\Software\\T", "/f"}, 0, "completed successfully"},
        {{"query", "HKCU\\Software\\T"}, 1, "unable to find"},
    };
    for (const auto& step : steps) {
        std::string label;
        for (const std::string& a : step.args)
            label += a + " ";
        SCOPED_TRACE(label);
        ToolResult result = Reg(step.args);
        EXPECT_EQ(result.exitCode, step.exitCode) << result.output;
        EXPECT_NE(result.output.find(step.output), std::string::npos) << result.output;
    }
    // /va removed the values of T only, before the key went.
    uint32_t value = 0;
    HKEY key = nullptr;
    // After the final delete T is gone, while the HKLM value written with /f as 0x10 reads 16.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\T", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegGetDword(key, "X", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 16u);
    RegCloseKey(key);
}

// Each add is refused for its own reason: a non-numeric dword, an unknown type, an empty string
// inside REG_MULTI_SZ data, a 256-character key name part, a 16384-character value name, and an
// empty key name part. None may leave Software\Fresh behind.
TEST_F(RegCommandTest, RefusedAddsCreateNothing) {
    const std::vector<std::string> rows[] = {
        {"add", "HKCU\\Software\\Fresh", "/v", "D", "/t", "REG_DWORD", "/d", "nope"},
        {"add", "HKCU\\Software\\Fresh", "/v", "D", "/t", "REG_FOO", "/d", "1"},
        {"add", "HKCU\\Software\\Fresh", "/v", "M", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
        {"add", "HKCU\\Software\\Fresh\\" + std::string(256, 'k'), "/v", "D", "/d", "x"},
        {"add", "HKCU\\Software\\Fresh", "/v", std::string(16384, 'v'), "/d", "x"},
        {"add", "HKCU\\Software\\Fresh\\\\Twice", "/v", "D", "/d", "x"},
    };
    for (const auto& args : rows) {
        // The trace trims the long arguments so a failure report stays readable.
        SCOPED_TRACE(args[1].substr(0, 40) + " " + args[3].substr(0, 20) + " " + args.back());
        ToolResult result = Reg(args);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("ERROR: "), std::string::npos) << result.output;
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Fresh", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// Values chosen to test the writer's choice of form must survive export, tree deletion and import
// exactly, as Dump shows. They include strings without NUL, odd lengths, CR LF, empty data, a
// three-byte dword, a big-endian dword and quote marks in a name.
TEST_F(RegCommandTest, ExportThenImportRestoresEveryTypeByteForByte) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Round\\Inner\\Deep", KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // key now refers to Software\Round itself; the deeper path was created first, so Inner and
    // Deep exist as subkeys.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Round", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } rows[] = {
        {"sz", REG_SZ, Wide("plain \"text\" \\ with ünïcode €")},
        {"", REG_SZ, Wide("the default")},
        {"sz-odd", REG_SZ, Bytes({'a', 0, 'b'})},
        {"sz-lines", REG_SZ, Wide("one\r\ntwo")},
        {"sz-no-nul", REG_SZ, Bytes({'a', 0, 'b', 0})},
        {"sz-empty", REG_SZ, {}},
        {"expand-no-nul", REG_EXPAND_SZ, Bytes({'%', 0})},
        {"multi-no-nul", REG_MULTI_SZ, Bytes({'a', 0})},
        {"expand", REG_EXPAND_SZ, Wide("%SystemRoot%\\x")},
        {"binary", REG_BINARY, std::vector<uint8_t>(150, 0xA5)},
        {"binary-empty", REG_BINARY, {}},
        {"dword", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"dword-short", REG_DWORD, Bytes({1, 2, 3})},
        {"multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
        {"qword", REG_QWORD, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"none", REG_NONE, Bytes({0})},
        {"big-endian", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 1})},
        {"name \"with\" \\ marks", REG_DWORD, Bytes({1, 0, 0, 0})},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(RegSetValueEx(key, row.name, row.type, row.data.data(),
                                static_cast<uint32_t>(row.data.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Round\\Inner", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "child", "value"), ERROR_SUCCESS);
    RegCloseKey(key);

    std::vector<std::string> before = Dump(HKEY_CURRENT_USER, "Software\\Round");
    ToolResult exported = Reg({"export", "HKCU\\Software\\Round", File("round.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    std::vector<uint8_t> file = ReadBytes(File("round.reg"));
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xFE);

    // The whole tree is deleted, so the import alone must recreate every key and value.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Round"), ERROR_SUCCESS);
    ToolResult imported = Reg({"import", File("round.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, "Software\\Round"), before);

    // Exporting again gives the same file; an existing file needs /y or a yes.
    ToolResult again = Reg({"export", "HKCU\\Software\\Round", File("round.reg")});
    // The refusal comes from the declined prompt, since stdin reads /dev/null.
    EXPECT_EQ(again.exitCode, 1);
    again = Reg({"export", "HKCU\\Software\\Round", File("round.reg"), "/y"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(ReadBytes(File("round.reg")), file);
}

// A path inside a missing folder is refused with exit 1 and the Windows path-not-found message.
TEST_F(RegCommandTest, ExportThatCannotBeWrittenFailsWithTheWindowsError) {
    ToolResult missing = Reg({"export", "HKLM\\SOFTWARE", File("nowhere/x.reg")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("ERROR: The system cannot find the path specified."),
              std::string::npos)
        << missing.output;
    // A folder in the way of the file: refused, and the folder keeps no temporary file.
    ASSERT_EQ(mkdir(File("taken.reg").c_str(), 0755), 0);
    ToolResult taken = Reg({"export", "HKLM\\SOFTWARE", File("taken.reg"), "/y"});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.output.find("ERROR: "), std::string::npos) << taken.output;
    for (const auto& entry : std::filesystem::directory_iterator(root()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

// The tool imports the UTF-16 export, and each key is then compared with the parser's reading of
// the UTF-8 text. The value count must match, so nothing extra was written, and each value's type
// and bytes must match.
TEST_F(RegCommandTest, ImportsAHandWrittenWindowsExport) {
    WriteBytes(File("windows.reg"), Utf16File(kWindowsExport));
    ToolResult result = Reg({"import", File("windows.reg")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<RegFileKey> expected;
    std::string message;
    // The parser's reading of the same text serves as the expected registry contents.
    ASSERT_EQ(ParseRegFile(Utf8File(kWindowsExport), &expected, &message), ERROR_SUCCESS);
    for (const RegFileKey& entry : expected) {
        SCOPED_TRACE(entry.path);
        HKEY key = nullptr;
        // Drops the root name up to the first backslash, leaving the path under
        // HKEY_LOCAL_MACHINE.
        std::string sub = entry.path.substr(entry.path.find('\\') + 1);
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, sub, KEY_READ, &key), ERROR_SUCCESS);
        RegKeyInfo info;
        ASSERT_EQ(RegQueryInfoKey(key, &info), ERROR_SUCCESS);
        EXPECT_EQ(info.values, entry.values.size());
        for (const RegFileValue& value : entry.values) {
            SCOPED_TRACE(value.name);
            uint32_t type = 0;
            std::vector<uint8_t> data;
            // GetValue reads the type and raw bytes, so no typed getter can hide a difference.
            ASSERT_EQ(CurrentRegistry()->GetValue(key, value.name, &type, &data), ERROR_SUCCESS);
            EXPECT_EQ(type, value.type);
            EXPECT_EQ(data, value.data);
        }
        RegCloseKey(key);
    }
    // The hand-written file's values, spelled out once more independently of the parser.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Backup", KEY_READ, &key),
              ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(RegGetString(key, "LogDir", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "%ProgramData%\\Logs");
    uint32_t port = 0;
    EXPECT_EQ(RegGetDword(key, "Port", &port), ERROR_SUCCESS);
    // dword:000001bb reads back as the number 443.
    EXPECT_EQ(port, 443u);
    RegCloseKey(key);
}

// Each bad file fails with exit 1 and names the line, and the whole Software tree must equal the
// snapshot. Nothing before the failing line was applied: not the key deletion, the changed value,
// nor the new key.
TEST_F(RegCommandTest, ImportIsAllOrNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Keep", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "v", "original"), ERROR_SUCCESS);
    RegCloseKey(key);
    std::vector<std::string> before = Dump(HKEY_CURRENT_USER, "Software");

    const struct {
        const char* label;
        std::string text;
        const char* message;
    } rows[] = {
        {"syntax error late in the file",
         "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\Software\\Keep]\n\n"
         "[HKEY_CURRENT_USER\\Software\\New]\n\"a\"=dword:1\n\"b\"=hex:zz\n",
         "line 7: bad hex byte"},
        {"refused change late in the file",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Keep]\n"
         "\"v\"=\"changed\"\n\n[HKEY_CURRENT_USER\\Software\\New]\n\"a\"=dword:1\n\n"
         "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n",
         "line 9: Access is denied."},
        {"hive below a root",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\New]\n"
         "\"a\"=dword:1\n[HKEY_LOCAL_MACHINE\\NoSuchHive]\n",
         "line 5: Access is denied."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        WriteBytes(File("bad.reg"), Utf8File(row.text));
        ToolResult result = Reg({"import", File("bad.reg")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(row.message), std::string::npos) << result.output;
        EXPECT_EQ(Dump(HKEY_CURRENT_USER, "Software"), before);
    }
    // A file that does not exist also exits 1.
    ToolResult missing = Reg({"import", File("absent.reg")});
    EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(RegCommandTest, NotElevatedImportIntoMachineKeysIsRefused) {
    Config config = CurrentConfig();
    config.elevated = false;
    ASSERT_EQ(SaveConfig(config), ERROR_SUCCESS);
    WriteBytes(File("m.reg"), Utf8File("Windows Registry Editor Version 5.00\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\Mine]\n\"a\"=dword:1\n\n"
                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Theirs]\n\"b\"=dword:2\n"));
    ToolResult result = Reg({"import", File("m.reg")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("line 6: Access is denied."), std::string::npos) << result.output;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Mine", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
