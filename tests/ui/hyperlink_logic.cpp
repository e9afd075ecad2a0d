// Hyperlink behaviour apart from drawing: target, shell start, web-page handler fallback.

#include <gtest/gtest.h>

#include "ui/HyperlinkLogic.h"

namespace {

TEST(HyperlinkTarget, MailtoRule) {
    struct Row {
        std::string url, text, target;
    } rows[] = {
        {"help@corvane.example", "", "mailto:help@corvane.example"},
        {"mailto:help@corvane.example", "", "mailto:help@corvane.example"},
        {"MAILTO:help@corvane.example", "", "MAILTO:help@corvane.example"},
        {"http://www.corvane.example/support", "", "http://www.corvane.example/support"},
        {"", "Write to help@corvane.example", "mailto:Write to help@corvane.example"},
        {"", "www.corvane.example", "www.corvane.example"},
        {"http://x.example/?a=b@c", "", "mailto:http://x.example/?a=b@c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + "|" + row.text);
        EXPECT_EQ(HyperlinkTarget(row.url, row.text), row.target);
    }
}

TEST(HyperlinkHandler, CommandCutAtPlaceholder) {
    struct Row {
        std::string command, cut;
    } rows[] = {
        {"\"C:\\Browser\\b.exe\" \"%1\"", "\"C:\\Browser\\b.exe\" "},
        {"\"C:\\Browser\\b.exe\" -url \"%1\" -new", "\"C:\\Browser\\b.exe\" -url "},
        {"C:\\b.exe %1", "C:\\b.exe "},
        {"C:\\b.exe -nohome", "C:\\b.exe -nohome"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(HyperlinkHandlerCommand(row.command), row.cut);
    }
}

TEST(HyperlinkOpen, ShellFirstThenWebPageHandler) {
    struct Row {
        const char* what;
        std::string target;
        uintptr_t shellResult;
        std::string htmClass, command;
        bool opened;
        std::string verb;
        std::vector<std::string> winExec;
    } rows[] = {
        {"mail by shell", "mailto:a@b.example", 42, "", "", true, "open", {}},
        {"web by shell", "http://b.example/", 33, "", "", true, "new", {}},
        {"shell fails, handler runs",
         "mailto:a@b.example",
         31,
         "htmlfile",
         "\"C:\\B\\b.exe\" \"%1\"",
         true,
         "open",
         {"\"C:\\B\\b.exe\"  mailto:a@b.example"}},
        {"shell returns exactly 32",
         "http://b.example/",
         32,
         "htmlfile",
         "b.exe %1",
         true,
         "new",
         {"b.exe  http://b.example/"}},
        {"shell fails, no .htm class", "http://b.example/", 2, "", "", false, "new", {}},
        {"shell fails, class without command",
         "http://b.example/",
         2,
         "htmlfile",
         "",
         false,
         "new",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingShellStarter shell;
        shell.shellResult = row.shellResult;
        if (!row.htmClass.empty()) {
            shell.classesRoot[".htm"] = row.htmClass;
        }
        if (!row.command.empty()) {
            shell.classesRoot[UiFoldCase(row.htmClass + "\\shell\\open\\command")] = row.command;
        }
        EXPECT_EQ(HyperlinkOpen(shell, row.target), row.opened);
        ASSERT_EQ(shell.shellCalls.size(), 1u);
        EXPECT_EQ(shell.shellCalls[0].verb, row.verb);
        EXPECT_EQ(shell.shellCalls[0].file, row.target);
        EXPECT_EQ(shell.shellCalls[0].showCommand, SW_SHOW);
        EXPECT_EQ(shell.winExecCalls, row.winExec);
    }
}

TEST(HyperlinkOpen, HandlerThatCannotStartIsAFailure) {
    RecordingShellStarter shell;
    shell.shellResult = 2;
    shell.winExecResult = 2;
    shell.classesRoot[".htm"] = "htmlfile";
    shell.classesRoot["htmlfile\\shell\\open\\command"] = "b.exe %1";
    EXPECT_FALSE(HyperlinkOpen(shell, "http://b.example/"));
    EXPECT_EQ(shell.winExecCalls.size(), 1u);
}

TEST(HyperlinkOpen, EmptyTargetOpensNothing) {
    RecordingShellStarter shell;
    EXPECT_FALSE(HyperlinkOpen(shell, ""));
    EXPECT_TRUE(shell.shellCalls.empty());
}

TEST(HyperlinkLook, UnderlineRule) {
    struct Row {
        bool always, hovering;
        int style;
        bool underlined;
    } rows[] = {
        {false, false, kHyperlinkHoverUnderline, false},
        {false, true, kHyperlinkHoverUnderline, true},
        {false, true, kHyperlinkHoverNoUnderline, false},
        {true, false, kHyperlinkHoverNoUnderline, true},
        {true, true, kHyperlinkHoverUnderline, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.always << row.hovering << row.style);
        EXPECT_EQ(HyperlinkUnderlined(row.always, row.hovering, row.style), row.underlined);
    }
    EXPECT_EQ(kHyperlinkHoverColour, (HyperlinkColour{64, 64, 196}));
    EXPECT_EQ(kHyperlinkNormalColour, (HyperlinkColour{0, 0, 128}));
}

} // namespace
