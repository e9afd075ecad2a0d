/*
 * Tests CrvWildcardParser: turning a list of path wildcards into one regular expression, and
 * splitting and escaping those lists. It also compiles the results with PCRE2 to check which paths
 * they match. Every call passes ';' as the list separator and ':' as its escape. Each row builds
 * its own parser, so nothing carries over between rows.
 */
#include <gtest/gtest.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-Wildcard-Parser.h"

namespace {

// How rules build the parser: both separators accepted, expressions use '/'.
CrvWildcardParser RuleParser() {
    return CrvWildcardParser('\\', '/', '/');
}

// Compiles with the options rules use and tells whether `subject` matches.
bool Matches(const std::string& regex, const std::string& subject) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.c_str()), regex.size(),
                      PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_UTF, &error, &offset, nullptr);
    // A pattern that does not compile fails the test and then counts as no match.
    EXPECT_NE(code, nullptr) << "does not compile: " << regex;
    if (code == nullptr)
        return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(),
                               0, PCRE2_NOTEMPTY, data, nullptr);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    // pcre2_match returns a positive count on a match and a negative code on no match or error.
    return rc >= 1;
}

struct ConversionRow {
    const char* pattern;
    bool relative;
    const char* regex;
    // The expected matchName output. It is true for relative lists whose items hold no separator,
    // and for expressions given as "regex:name:".
    bool matchName;
};

TEST(WildcardParser, ConvertsPatterns) {
    const ConversionRow rows[] = {
        // Extension lists take the short form when every item is a bare extension.
        {"*.tmp", true, "^[^/]*\\.(?:tmp)$", true},
        {"*.doc;*.txt", true, "^[^/]*\\.(?:doc|txt)$", true},
        {" *.doc ; ;\t*.t+t\r\n", true, "^[^/]*\\.(?:doc|t\\+t)$", true},
        {"*.", true, "^[^/]*\\.(?:)$", true},
        // Absolute matching puts "any folders" in front of everything without a root.
        {"*.tmp", false, "^(?>.*/|)[^/]*\\.tmp$", false},
        {"C:\\Documents and Settings\\?*\\Cookies", false,
         "^C:/Documents and Settings/.[^/]*/Cookies$", false},
        {"C:/Temp", false, "^C:/Temp$", false},
        {"\\\\server\\share\\*.*", false, "^//server/share/[^/]*$", false},
        {"//server/share", false, "^//server/share$", false},
        {"C:\\Users\\*\\*temp*", false, "^C:/Users/(?>.*/|)[^/]*temp[^/]*$", false},
        {"C:\\a\\*\\*\\b", false, "^C:/a/(?:.*/|)(?>.*/|)b$", false},
        {"C:\\x*\\y", false, "^C:/x[^/]*/y$", false},
        // The last folder group commits only when nothing after it can match a separator.
        {"C:\\a\\*\\b?", false, "^C:/a/(?:.*/|)b.$", false},
        {"C:\\a\\*\\b\\*.txt", false, "^C:/a/(?:.*/|)b/[^/]*\\.txt$", false},
        {"C:\\a.b$(1)[2]{3}^|+", false, "^C:/a\\.b\\$\\(1\\)\\[2\\]\\{3\\}\\^\\|\\+$", false},
        {"C:\\One; D:\\Two", false, "^C:/One$|^D:/Two$", false},
        {"*.*", false, "^(?>.*/|)[^/]*$", false},
        {"Temp\\*.*\\x", false, "^(?:.*/|)Temp/(?>.*/|)x$", false},
        {"a*.*b", false, "^(?>.*/|)a[^/]*\\.[^/]*b$", false},
        // Relative lists with a separator match at any depth unless rooted.
        {"temp\\*.tmp", true, "^(?:.*/|)temp/[^/]*\\.tmp$", false},
        {"\\temp\\*.tmp", true, "^/temp/[^/]*\\.tmp$", false},
        {"~*", true, "^~[^/]*$", true},
        {"*.tmp; backup?.bak", true, "^[^/]*\\.tmp$|^backup.\\.bak$", true},
        // Regular expressions pass unchanged (not anchored), with or without "name:".
        {"regex:^.:/Recycler", false, "^.:/Recycler", false},
        {"REGEX:  \t^~\\$ \r\n", true, "^~\\$", false},
        {"regex:name:^~\\$", false, "^~\\$", true},
        {"regex: Name:  abc ", false, "abc", true},
        {"regex:", false, "", false},
        // A regex item inside a list keeps its expression and is anchored like the others.
        {"*.tmp; regex: a+b ", true, "^[^/]*\\.tmp$|^a+b$", true},
        {"C:\\x; regex:", false, "^C:/x$", false},
    };
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(std::string("pattern '") + row.pattern + "' relative " +
                     (row.relative ? "1" : "0"));
        std::string regex = "stale";
        // Starting with "stale" and the opposite flag shows both outputs are overwritten.
        bool matchName = !row.matchName;
        const CrvRetCode rc =
            RuleParser().WildcardToRegex(row.pattern, row.relative, regex, matchName, ';', ':');
        ASSERT_FALSE(rc.IsFailure()) << rc.ToString();
        EXPECT_EQ(regex, row.regex);
        EXPECT_EQ(matchName, row.matchName);
    }
}

// Each pattern here is empty once blanks are trimmed and empty items dropped. The failure's code,
// zero system error, message and source name are all fixed.
TEST(WildcardParser, EmptyListsFail) {
    const char* patterns[] = {"", " ", ";", " ; ;\t;\r\n", ";;;"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(std::string("pattern '") + pattern + "'");
        std::string regex;
        bool matchName = false;
        const CrvRetCode rc =
            RuleParser().WildcardToRegex(pattern, false, regex, matchName, ';', ':');
        EXPECT_TRUE(rc.IsFailure());
        EXPECT_EQ(rc.code, 0x30000u);
        EXPECT_EQ(rc.systemError, 0u);
        EXPECT_EQ(rc.message, "Invalid wildcard string: wildcard is empty");
        EXPECT_EQ(rc.GetSourceFileName(), "Crv:WildParser");
    }
}

// ':' before ';' keeps that ';' inside the item, and the escape stays in the item. Items are
// trimmed and empty ones dropped. A ':' anywhere else, even at the end, is ordinary. In "a:;;b"
// the escape covers only the first ';', so the second one splits.
TEST(WildcardParser, SplitsListsKeepingEscapes) {
    struct Row {
        const char* pattern;
        std::vector<std::string> items;
    };
    const Row rows[] = {
        {"a:;b", {"a:;b"}},      {"a;b", {"a", "b"}}, {" a ;; b:;c ;", {"a", "b:;c"}},
        {"a:;;b", {"a:;", "b"}}, {";", {}},           {"x:", {"x:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("pattern '") + row.pattern + "'");
        EXPECT_EQ(CrvWildcardParser::SplitWildcardList(row.pattern, ';', ':'), row.items);
    }
}

// A ':' goes before each ';'. Nothing else changes.
TEST(WildcardParser, EscapesListSeparators) {
    const struct {
        const char* text;
        const char* escaped;
    } rows[] = {
        {"C:\\Plain", "C:\\Plain"},
        {"C:\\a;b", "C:\\a:;b"},
        {";;", ":;:;"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CrvWildcardParser::EscapeForWildcardList(row.text, ';', ':'), row.escaped);
    }
}

// An escaped folder path must still match that folder, and only it.
TEST(WildcardParser, EscapedFolderMatchesItself) {
    // Conversion removes the escape, so the ';' is literal. "C:/Data:;Old" therefore no longer
    // matches, while "C:\a:" keeps its ':' because no ';' follows it. "*.x;y" stays one item that
    // matches that name in any folder.
    const struct {
        const char* folder;
        const char* subject;
        bool matches;
    } rows[] = {
        {"C:\\Data;Old", "C:/Data;Old", true}, {"C:\\Data;Old", "C:/Data:;Old", false},
        {"C:\\Data;Old", "C:/Data", false},    {"C:\\a;b;c\\d", "C:/a;b;c/d", true},
        {"*.x;y", "C:/f/name.x;y", true},      {"C:\\a:", "C:/a:", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " vs " + row.subject);
        const std::string pattern =
            CrvWildcardParser::EscapeForWildcardList(row.folder, ';', ':') + "; D:\\Other";
        std::string regex;
        bool matchName = true;
        ASSERT_FALSE(
            RuleParser().WildcardToRegex(pattern, false, regex, matchName, ';', ':').IsFailure());
        EXPECT_EQ(Matches(regex, row.subject), row.matches) << regex;
        // The second item still matches, which shows the list was split only at the unescaped
        // separator.
        EXPECT_TRUE(Matches(regex, "D:/Other")) << regex;
    }
}

// Matching ignores case because of PCRE2_CASELESS, and "?*" needs at least one character and no
// separator. The atomic folder group takes everything up to the last separator, so the name
// pattern is tried only on the final component. That is why ".../temp/y/notes" fails even though
// earlier folders hold "temp".
TEST(WildcardParser, ExpressionsMatchPaths) {
    const struct {
        const char* pattern;
        bool relative;
        const char* subject;
        bool matches;
    } rows[] = {
        {"*.tmp", false, "C:/Users/bob/x.TMP", true},
        {"*.tmp", false, "x.tmp", true},
        {"*.tmp", false, "C:/x.tmp/y", false},
        {"C:\\Users\\*\\*temp*", false, "C:/Users/bob/AppData/Local/Temp", true},
        {"C:\\Users\\*\\*temp*", false, "C:/Users/Temp", true},
        {"C:\\Users\\*\\*temp*", false, "C:/Users/bob/Temp/file", false},
        {"C:\\Users\\?*\\Cookies", false, "c:/users/ANN/cookies", true},
        {"C:\\Users\\?*\\Cookies", false, "C:/Users//Cookies", false},
        {"C:\\Users\\?*\\Cookies", false, "C:/Users/a/b/Cookies", false},
        {"temp\\*.tmp", true, "/x/y/temp/a.tmp", true},
        {"temp\\*.tmp", true, "temp/a.tmp", true},
        {"temp\\*.tmp", true, "/x/mytemp/a.tmp", false},
        {"*.doc;*.txt", true, "Report.DOC", true},
        {"*.doc;*.txt", true, "Report.docx", false},
        // Any folders, then a name: the folders end at the last separator whatever lies before.
        {"C:\\Users\\*\\*temp*", false, "C:/Users/bob/temp/x/temp/y/mytemp.tmp", true},
        {"C:\\Users\\*\\*temp*", false, "C:/Users/bob/temp/x/temp/y/notes", false},
        {"C:\\Users\\*\\*temp*", false, "C:/Users/temp/", false},
        {"C:\\a\\*\\Cache", false, "C:/a/Cache/Cache", true},
        {"C:\\a\\*\\Cache", false, "C:/a/Cache/Cache/", false},
        {"C:\\a\\*\\", false, "C:/a/x/y/", true},
        {"C:\\a\\*\\", false, "C:/a/x/y", false},
        // Where the rest can match a separator the folders stay open to every choice.
        {"C:\\a\\*\\b?", false, "C:/a/x/b/", true},
        {"C:\\a\\*\\b\\*.txt", false, "C:/a/x/b/y/b/z.txt", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " vs " + row.subject);
        std::string regex;
        bool matchName = false;
        ASSERT_FALSE(RuleParser()
                         .WildcardToRegex(row.pattern, row.relative, regex, matchName, ';', ':')
                         .IsFailure());
        // With the backtracking group, '?' becomes '.', which under DOTALL matches '/'. So
        // "C:/a/x/b/" matches with '?' taking the trailing separator.
        EXPECT_EQ(Matches(regex, row.subject), row.matches) << regex;
    }
}

TEST(WildcardParser, BackslashOutputSeparator) {
    // With a backslash and two zeros, the expressions use an escaped backslash as separator and
    // '/' is an ordinary character.
    const CrvWildcardParser parser('\\', 0, 0);
    const struct {
        const char* pattern;
        bool relative;
        const char* regex;
    } rows[] = {
        {"C:\\Temp\\*", false, "^C:\\\\Temp\\\\[^\\\\]*$"},
        {"*.log", true, "^[^\\\\]*\\.(?:log)$"},
        // Without a second separator '/' is an ordinary character.
        {"a/b", true, "^a/b$"},
        {"x\\*\\y", false, "^(?:.*\\\\|)x\\\\(?>.*\\\\|)y$"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        std::string regex;
        bool matchName = false;
        ASSERT_FALSE(parser.WildcardToRegex(row.pattern, row.relative, regex, matchName, ';', ':')
                         .IsFailure());
        EXPECT_EQ(regex, row.regex);
    }
    std::string regex;
    bool matchName = false;
    ASSERT_FALSE(
        parser.WildcardToRegex("C:\\Temp\\*", false, regex, matchName, ';', ':').IsFailure());
    EXPECT_TRUE(Matches(regex, "C:\\Temp\\file"));
    // [^\\]* stops at a backslash, so only direct children of the folder match.
    EXPECT_FALSE(Matches(regex, "C:\\Temp\\sub\\file"));
}

} // namespace
