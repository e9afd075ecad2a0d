// What the tools print of outside names: nothing that can drive a terminal gets through.
#include "display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayText, EscapesWhatCouldDriveTheTerminalAndKeepsTheRest) {
    using namespace std::string_literals;
    struct Row {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain", "Acme Backup", "Acme Backup"},
        {"Windows path", "C:\\Program Files\\Acme\\", "C:\\Program Files\\Acme\\"},
        {"empty", "", ""},
        {"title change", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"clear screen", "a\x1b[2Jb", "a\\x1B[2Jb"},
        {"line breaks and tab", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
        {"NUL inside", "left\0right"s, "left\\x00right"},
        {"DEL", "x\x7fy", "x\\x7Fy"},
        {"C1 CSI",
         "\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},
        {"last C1", "\xc2\x9f", "\\xC2\\x9F"},
        {"first after C1", "\xc2\xa0", "\xc2\xa0"},
        {"accents", "Sauvegarde \xc3\xa9t\xc3\xa9", "Sauvegarde \xc3\xa9t\xc3\xa9"},
        {"three and four bytes", "\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
        {"lone continuation", "a\x80z", "a\\x80z"},
        {"raw 8-bit CSI",
         "\x9b"
         "31m",
         "\\x9B31m"},
        {"cut sequence", "ab\xe2\x82", "ab\\xE2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"invalid lead then ESC", "\xff\x1b", "\\xFF\\x1B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string shown = DisplayText(row.text);
        EXPECT_EQ(shown, row.shown);
        for (char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "no control byte left: " << int(byte);
        }
    }
}

TEST(DisplayLines, KeepsLineBreaksAndEscapesTheRestOfEachLine) {
    struct Row {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"help text", "usage: x\n  --a  one\n\nend\n", "usage: x\n  --a  one\n\nend\n"},
        {"no break", "one line", "one line"},
        {"empty", "", ""},
        {"only breaks", "\n\n", "\n\n"},
        {"escape inside a line", "a\x1b[2Jb\nc\r\n", "a\\x1B[2Jb\nc\\x0D\n"},
        {"tab", "a\tb\n", "a\\x09b\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(DisplayLines(row.text), row.shown);
    }
}

} // namespace
