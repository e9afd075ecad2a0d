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
        {"target with blanks and quotes stays one argument",
         "http://b.example/a b\"c",
         2,
         "htmlfile",
         "b.exe \"%1\"",
         true,
         "new",
         {"b.exe  \"http://b.example/a b\\\"c\""}},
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

TEST(HyperlinkLook, PaintFollowsStyleHoverAndImage) {
    const HyperlinkColour red{200, 0, 0}, green{0, 150, 0}, grey{90, 90, 90}, white{255, 255, 255};
    HyperlinkStyle plainStyle;
    HyperlinkStyle coloured;
    coloured.normal = green;
    coloured.hover = red;
    coloured.textBackground = white;
    coloured.controlBackground = grey;
    HyperlinkStyle noFrame;
    noFrame.hoverStyle = kHyperlinkHoverPlain;
    HyperlinkStyle noUnderline;
    noUnderline.hoverStyle = kHyperlinkHoverNoUnderline;
    noUnderline.alwaysUnderline = true;
    struct Row {
        const char* what;
        const HyperlinkStyle& style;
        bool hovering, image;
        HyperlinkPaint expected;
    } rows[] = {
        {"default, resting",
         plainStyle,
         false,
         false,
         {kHyperlinkNormalColour, false, {}, {}, false, kHyperlinkHoverColour}},
        {"default, hovered",
         plainStyle,
         true,
         false,
         {kHyperlinkHoverColour, true, {}, {}, false, kHyperlinkHoverColour}},
        {"default, hovered image",
         plainStyle,
         true,
         true,
         {kHyperlinkHoverColour, true, {}, {}, true, kHyperlinkHoverColour}},
        {"default, resting image",
         plainStyle,
         false,
         true,
         {kHyperlinkNormalColour, false, {}, {}, false, kHyperlinkHoverColour}},
        {"own colours, resting", coloured, false, true, {green, false, white, grey, false, red}},
        {"own colours, hovered", coloured, true, true, {red, true, white, grey, true, red}},
        {"hover style 0: no frame",
         noFrame,
         true,
         true,
         {kHyperlinkHoverColour, true, {}, {}, false, kHyperlinkHoverColour}},
        {"hover style 1, always underlined",
         noUnderline,
         false,
         true,
         {kHyperlinkNormalColour, true, {}, {}, false, kHyperlinkHoverColour}},
        {"hover style 1, hovered",
         noUnderline,
         true,
         true,
         {kHyperlinkHoverColour, true, {}, {}, true, kHyperlinkHoverColour}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(HyperlinkPaintFor(row.style, row.hovering, row.image), row.expected);
    }
}

TEST(HyperlinkLook, TextAndImageRectangles) {
    const UiRect client{0, 0, 200, 100};
    const int gap = kHyperlinkImageGap;
    struct Row {
        const char* what;
        int imageWidth, imagePosition, alignment;
        UiRect text, image;
    } rows[] = {
        {"text only, left", 0, kHyperlinkImageBelow, kHyperlinkAlignLeft, {0, 0, 60, 10}, {}},
        {"text only, centred", 0, kHyperlinkImageOnly, kHyperlinkAlignCentre, {70, 0, 130, 10}, {}},
        {"text only, right", 0, kHyperlinkImageLeft, kHyperlinkAlignRight, {140, 0, 200, 10}, {}},
        {"image left",
         20,
         kHyperlinkImageLeft,
         kHyperlinkAlignLeft,
         {20 + gap, 0, 80 + gap, 10},
         {0, 0, 20, 16}},
        {"image right, right-aligned",
         20,
         kHyperlinkImageRight,
         kHyperlinkAlignRight,
         {120 - gap, 0, 180 - gap, 10},
         {180, 0, 200, 16}},
        {"image left, centred block",
         20,
         kHyperlinkImageLeft,
         kHyperlinkAlignCentre,
         {(200 - 84) / 2 + 24, 0, (200 - 84) / 2 + 84, 10},
         {(200 - 84) / 2, 0, (200 - 84) / 2 + 20, 16}},
        {"image above",
         20,
         kHyperlinkImageAbove,
         kHyperlinkAlignLeft,
         {0, 16 + gap, 60, 26 + gap},
         {0, 0, 20, 16}},
        {"image below, centred",
         20,
         kHyperlinkImageBelow,
         kHyperlinkAlignCentre,
         {70, 0, 130, 10},
         {90, 10 + gap, 110, 26 + gap}},
        {"image only", 20, kHyperlinkImageOnly, kHyperlinkAlignRight, {}, {180, 0, 200, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HyperlinkRects rects =
            HyperlinkArrange(client, 60, 10, row.imageWidth, row.imageWidth ? 16 : 0,
                             row.imagePosition, row.alignment);
        EXPECT_EQ(rects.text, row.text);
        EXPECT_EQ(rects.image, row.image);
    }
    EXPECT_EQ(HyperlinkTextRoom(200, 20, kHyperlinkImageLeft), 200 - 20 - gap);
    EXPECT_EQ(HyperlinkTextRoom(200, 20, kHyperlinkImageAbove), 200);
    EXPECT_EQ(HyperlinkTextRoom(200, 0, kHyperlinkImageRight), 200);
}

TEST(HyperlinkClickTest, NotifyOrOpen) {
    struct Row {
        const char* what;
        bool notify;
        int code;
        std::string url, text;
        HyperlinkClick expected;
    } rows[] = {
        {"notify", true, 7, "x@y.example", "", {true, 1008, 7, ""}},
        {"notify with code 0", true, 0, "", "", {true, 1008, 0, ""}},
        {"open the address", false, 7, "x@y.example", "", {false, 0, 0, "mailto:x@y.example"}},
        {"open the window text", false, 0, "", "www.y.example", {false, 0, 0, "www.y.example"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(HyperlinkClickAction(row.notify, row.code, 1008, row.url, row.text),
                  row.expected);
    }
}

} // namespace
