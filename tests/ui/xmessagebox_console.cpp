// The console presenter: what it prints, how each answer mode ends a question, and that outside
// text cannot reach the terminal as control sequences.

#include <gtest/gtest.h>

#include <deque>

#include "ui/XMessageBox.h"
#include "ui/XMessageBoxConsole.h"

namespace {

// A ConsoleIo that plays the user. Text printed on either stream lands in one string in the order
// written. Each ReadLine hands out the next queued line, and once none are left the presenter sees
// the end of input.
class ScriptedConsole : public ConsoleIo {
public:
    std::string out;
    std::deque<std::string> lines; // typed lines; none left = end of input
    bool interactive = true;

    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { out += text; }
    bool ReadLine(std::string& line) override {
        if (lines.empty()) {
            return false;
        }
        line = lines.front();
        lines.pop_front();
        return true;
    }
    bool IsInteractive() override { return interactive; }
    bool OutputIsTerminal() override { return false; }
};

// What one box came to: the button id it returned, whether the presenter counted the question as
// refused, and all the text printed.
struct Shown {
    int id;
    bool refused;
    std::string out;
};

// Builds a new console and presenter for every call, so no queued line or refusal carries from one
// box to the next. Custom labels go in a params block only when there are some. An empty string
// passes null params, so the buttons come from the style alone.
Shown ShowBox(ConsoleAnswerMode mode, const std::string& message, uint32_t style,
              const std::string& customButtons, std::deque<std::string> typed = {}) {
    ScriptedConsole io;
    io.lines = std::move(typed);
    XMessageBoxConsole presenter(io, mode);
    // The scope installs the presenter only while this function runs, which covers the
    // XMessageBoxApp call below.
    XMessageBoxServicesScope scope(XMessageBoxServices{&presenter, nullptr, "conv.exe", "App"});
    XMSGBOXPARAMS params;
    params.szCustomButtons = customButtons;
    const int id = XMessageBoxApp(message, style, 0, customButtons.empty() ? nullptr : &params);
    return {id, presenter.Refused(), io.out};
}

// Three newline-separated labels, returned as IDCUSTOM1, IDCUSTOM2 and IDCUSTOM3 in that order:
// the "typed number" row types 3 and gets IDCUSTOM3.
constexpr const char* kExitButtons = "Yes\nNo\nExit Anyway";

// Each assume-yes row gets its first button. Refuse gets No, or the second custom button, never
// the third. Ask accepts a number or a label with its spaces trimmed. In "bad then good", 7 is out
// of range and "maybe" is no label, so 1 is taken. "three bad answers refuse" stops after x, y and
// z and leaves the waiting "1" unread.
TEST(XMessageBoxConsole, EachModeEndsAQuestionAsDocumented) {
    struct Row {
        const char* name;
        ConsoleAnswerMode mode;
        uint32_t style;
        const char* custom;
        std::deque<std::string> typed;
        int expected;
        bool refused;
    } rows[] = {
        {"yes/no by --yes", ConsoleAnswerMode::kAssumeYes, MB_YESNO, "", {}, IDYES, false},
        {"ok/cancel by --yes", ConsoleAnswerMode::kAssumeYes, MB_OKCANCEL, "", {}, IDOK, false},
        {"custom by --yes",
         ConsoleAnswerMode::kAssumeYes,
         MB_OK,
         kExitButtons,
         {},
         IDCUSTOM1,
         false},
        {"yes/no refused", ConsoleAnswerMode::kRefuse, MB_YESNO, "", {}, IDNO, true},
        {"custom refused never exits anyway",
         ConsoleAnswerMode::kRefuse,
         MB_OK,
         kExitButtons,
         {},
         IDCUSTOM2,
         true},
        {"typed number", ConsoleAnswerMode::kAsk, MB_OK, kExitButtons, {"3"}, IDCUSTOM3, false},
        {"typed label", ConsoleAnswerMode::kAsk, MB_YESNO, "", {" No "}, IDNO, false},
        {"bad then good", ConsoleAnswerMode::kAsk, MB_YESNO, "", {"7", "maybe", "1"}, IDYES, false},
        {"end of input refuses", ConsoleAnswerMode::kAsk, MB_YESNO, "", {}, IDNO, true},
        {"three bad answers refuse",
         ConsoleAnswerMode::kAsk,
         MB_YESNO,
         "",
         {"x", "y", "z", "1"},
         IDNO,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Shown shown =
            ShowBox(row.mode, "Proceed?", row.style | MB_ICONQUESTION, row.custom, row.typed);
        EXPECT_EQ(shown.id, row.expected) << shown.out;
        EXPECT_EQ(shown.refused, row.refused);
        // In every mode the question itself is printed and ended with a newline.
        EXPECT_NE(shown.out.find("Proceed?\n"), std::string::npos) << shown.out;
    }
}

// A box with one button returns it at once, even in refuse mode, and is not counted as refused.
// The exact output shows there is no choice list and no prompt.
TEST(XMessageBoxConsole, OneButtonBoxNeedsNoAnswerEvenWhenNobodyCanAnswer) {
    Shown shown = ShowBox(ConsoleAnswerMode::kRefuse, "All copied.", MB_OK | MB_ICONINFORMATION,
                          "&Start Brand");
    EXPECT_EQ(shown.id, IDCUSTOM1);
    EXPECT_FALSE(shown.refused);
    EXPECT_EQ(shown.out, "All copied.\n");
}

// A single '&' before a letter is dropped and "&&" prints one '&'. Choices are numbered from 1,
// two spaces apart, and the prompt names the range.
TEST(XMessageBoxConsole, ChoicesShowLabelsWithoutAcceleratorMarks) {
    Shown shown =
        ShowBox(ConsoleAnswerMode::kAsk, "Start?", MB_OK, "&Start R&&D Backup\n&Later", {"2"});
    EXPECT_EQ(shown.id, IDCUSTOM2);
    EXPECT_NE(shown.out.find("1) Start R&D Backup  2) Later\nChoose 1-2: "), std::string::npos)
        << shown.out;
}

TEST(XMessageBoxConsole, OutsideTextCannotCarryTerminalControls) {
    // A brand name with an escape sequence (retitle the terminal) and a C1 control.
    const std::string message = "Copy from \x1b]0;owned\x07 Brand\xC2\x9B"
                                "31m?\nnext\tline\r";
    Shown shown = ShowBox(ConsoleAnswerMode::kAssumeYes, message, MB_YESNO, "");
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.out.find('\x07'), std::string::npos);
    EXPECT_EQ(shown.out.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(shown.out.find('\r'), std::string::npos);
    // Each control byte, and the two-byte C1 character as a whole, comes out as one '?', the
    // carriage return included. Newline and tab pass through unchanged.
    EXPECT_NE(shown.out.find("Copy from ?]0;owned? Brand?31m?\nnext\tline?\n"), std::string::npos)
        << shown.out;
}

// MB_HELP adds a third choice to yes/no. Picking it by number or by "help" calls the help service
// and asks again. If input ends after help, the box is refused with No. An OK box with help has
// one real answer, so it returns IDOK with no help call.
TEST(XMessageBoxConsole, HelpIsAskedForAndTheQuestionStays) {
    struct Row {
        const char* name;
        ConsoleAnswerMode mode;
        uint32_t style;
        std::deque<std::string> typed;
        int expected;
        int helped;
    } rows[] = {
        {"help by number, then yes",
         ConsoleAnswerMode::kAsk,
         MB_YESNO | MB_HELP,
         {"3", "1"},
         IDYES,
         1},
        {"help by label, then no",
         ConsoleAnswerMode::kAsk,
         MB_YESNO | MB_HELP,
         {"help", "no"},
         IDNO,
         1},
        {"only help until the end", ConsoleAnswerMode::kAsk, MB_YESNO | MB_HELP, {"3"}, IDNO, 1},
        {"ok with help is no question", ConsoleAnswerMode::kRefuse, MB_OK | MB_HELP, {}, IDOK, 0},
        {"--yes never picks help", ConsoleAnswerMode::kAssumeYes, MB_YESNO | MB_HELP, {}, IDYES, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedConsole io;
        io.lines = row.typed;
        XMessageBoxConsole presenter(io, row.mode);
        XMessageBoxServices services{&presenter, nullptr, "conv.exe", "App"};
        int helped = 0;
        // Only the number of help calls is counted; the argument is not used.
        services.help = [&](uint32_t) { ++helped; };
        XMessageBoxServicesScope scope(services);
        EXPECT_EQ(XMessageBox(nullptr, "Go on?", "c", row.style, nullptr), row.expected);
        EXPECT_EQ(helped, row.helped);
    }
}

// With nobody to answer, a nonzero nTimeoutSeconds ends the box with its default button instead of
// refusing it. That is the first button, or the third under MB_DEFBUTTON3. A zero timeout refuses
// with No, and that row gives only the start of its note.
TEST(XMessageBoxConsole, UnansweredBoxWithATimeoutEndsWithItsDefault) {
    struct Row {
        const char* name;
        uint32_t style;
        int timeout;
        int expected;
        bool refused;
        const char* note;
    } rows[] = {
        {"timeout, default yes", MB_YESNO, 10, IDYES, false,
         "[Yes: unanswered, ended by its timeout]"},
        {"timeout, default cancel", MB_YESNOCANCEL | MB_DEFBUTTON3, 10, IDCANCEL, false,
         "[Cancel: unanswered, ended by its timeout]"},
        {"no timeout: refused", MB_YESNO, 0, IDNO, true, "[No: nobody can answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedConsole io;
        XMessageBoxConsole presenter(io, ConsoleAnswerMode::kRefuse);
        XMessageBoxServicesScope scope(XMessageBoxServices{&presenter, nullptr, "conv.exe", "App"});
        XMSGBOXPARAMS params;
        params.nTimeoutSeconds = row.timeout;
        EXPECT_EQ(XMessageBox(nullptr, "Go on?", "c", row.style, &params), row.expected);
        EXPECT_EQ(presenter.Refused(), row.refused);
        EXPECT_NE(io.out.find(row.note), std::string::npos) << io.out;
    }
}

} // namespace
