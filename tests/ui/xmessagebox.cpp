// Message box logic: button sets, custom buttons, layout, icon rules, remembered answers.

#include <gtest/gtest.h>

#include <functional>

#include "ui/XMessageBox.h"
#include "support/doubles/XMessageBoxScripted.h"

namespace {

// Collects each button's id in display order, so a whole button set can be compared with one
// EXPECT_EQ against a plain int vector.
std::vector<int> Ids(const std::vector<XMessageBoxButton>& buttons) {
    std::vector<int> ids;
    for (const auto& b : buttons) {
        ids.push_back(b.id);
    }
    return ids;
}

// Works like Ids but collects the labels, keeping accelerator ampersands as they are so tests can
// check them.
std::vector<std::string> Labels(const std::vector<XMessageBoxButton>& buttons) {
    std::vector<std::string> labels;
    for (const auto& b : buttons) {
        labels.push_back(b.label);
    }
    return labels;
}

// Installs a scripted presenter and a memory store for one test.
class XMessageBoxTest : public ::testing::Test {
protected:
    // Tests read back what it was given: the layouts it was handed in shown, and the icon bits of
    // each beep in beeps. Before calling a box, tests queue the answers it should give in answers.
    XMessageBoxScripted presenter;
    // In-memory answer store; tests seed it with Write and inspect it with Read and Size to see
    // what a box remembered.
    XMessageBoxMemoryStore store;
    // Installs these services for the whole test: presenter, store, a module path whose base name
    // conv.exe appears in answer keys and fallback captions, and the application name TheApp used
    // as caption. Members are built in declaration order, so presenter and store exist before the
    // scope takes their addresses.
    XMessageBoxServicesScope scope{
        XMessageBoxServices{&presenter, &store, "C:\\Program Files\\Conv\\conv.exe", "TheApp"}};
};

TEST(XMessageBoxButtons, StandardSetsByStyle) {
    struct Row {
        uint32_t style;
        // Second argument of XMessageBoxStandardButtons; the only row that sets it expects
        // IDREPORTBUTTON last, after Help.
        bool report;
        std::vector<int> ids;
    } rows[] = {
        {MB_OK, false, {IDOK}},
        {MB_OKCANCEL, false, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, false, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, false, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNOCANCEL | MB_YESTOALL, false, {IDYES, IDYESTOALL, IDNO, IDCANCEL}},
        {MB_YESNOCANCEL | MB_YESTOALL | MB_NOTOALL,
         false,
         {IDYES, IDYESTOALL, IDNO, IDNOTOALL, IDCANCEL}},
        {MB_YESNO, false, {IDYES, IDNO}},
        {MB_YESNO | MB_NOTOALL, false, {IDYES, IDNO, IDNOTOALL}},
        {MB_RETRYCANCEL, false, {IDRETRY, IDCANCEL}},
        {MB_CANCELTRYCONTINUE, false, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}},
        {MB_CONTINUEABORT, false, {IDCONTINUE, IDABORT}},
        {MB_SKIPSKIPALLCANCEL, false, {IDSKIP, IDSKIPALL, IDCANCEL}},
        {MB_IGNOREIGNOREALLCANCEL, false, {IDIGNORE, IDIGNOREALL, IDCANCEL}},
        {0xA, false, {IDOK}},
        {0xF, false, {IDOK}},
        // Yes/No-to-all bits mean nothing outside the Yes/No sets.
        {MB_OKCANCEL | MB_YESTOALL | MB_NOTOALL, false, {IDOK, IDCANCEL}},
        {MB_OK | MB_HELP, false, {IDOK, IDHELPBUTTON}},
        {MB_YESNO | MB_HELP, true, {IDYES, IDNO, IDHELPBUTTON, IDREPORTBUTTON}},
        // Icon and default-button bits do not change the set.
        {MB_RETRYCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, false, {IDRETRY, IDCANCEL}},
    };
    // The rows also cover two style values that name no set, and OK/Cancel carrying to-all bits;
    // all three keep plain OK or OK/Cancel.
    for (const Row& row : rows) {
        // Prints the style in hex so a failing row can be found in the table; the trace lasts only
        // for this iteration.
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        EXPECT_EQ(Ids(XMessageBoxStandardButtons(row.style, row.report)), row.ids);
    }
}

// Labels keep the ampersand marking each accelerator; where Yes and Yes to All would share Y, the
// second moves to E (Y&es), likewise N&o, and Cancel carries none in each set here.
TEST(XMessageBoxButtons, StandardLabelsCarryAccelerators) {
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_YESNOCANCEL | MB_YESTOALL | MB_NOTOALL, false)),
              (std::vector<std::string>{"&Yes", "Y&es to All", "&No", "N&o to All", "Cancel"}));
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_SKIPSKIPALLCANCEL, false)),
              (std::vector<std::string>{"&Skip", "S&kip All", "Cancel"}));
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_CANCELTRYCONTINUE, false)),
              (std::vector<std::string>{"Cancel", "&Try Again", "&Continue"}));
}

// Newline-separated labels become buttons with consecutive ids starting at 23; labels past the
// fourth are dropped, and an empty line still yields a button with an empty label.
TEST(XMessageBoxButtons, CustomLabelsSplitIntoAtMostFour) {
    struct Row {
        std::string labels;
        std::vector<int> ids;
        std::vector<std::string> texts;
    } rows[] = {
        {"&Start My Brand", {23}, {"&Start My Brand"}},
        {"Yes\nNo\nExit Anyway", {23, 24, 25}, {"Yes", "No", "Exit Anyway"}},
        {"a\nb\nc\nd", {23, 24, 25, 26}, {"a", "b", "c", "d"}},
        {"a\nb\nc\nd\ne", {23, 24, 25, 26}, {"a", "b", "c", "d"}},
        {"a\nb\nc\nd\ne\nf\ng", {23, 24, 25, 26}, {"a", "b", "c", "d"}},
        {"one\n\nthree", {23, 24, 25}, {"one", "", "three"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.labels);
        auto buttons = XMessageBoxCustomButtons(row.labels);
        EXPECT_EQ(Ids(buttons), row.ids);
        EXPECT_EQ(Labels(buttons), row.texts);
    }
}

// Each row builds a layout and checks its width, spacing, default and row width. The expected row
// widths all equal the button count times width plus the fixed 6-DLU spacing, e.g. three buttons
// of 120 give 3 * 126 = 378.
TEST(XMessageBoxLayoutRules, WidthSpacingAndDefaultButton) {
    struct Row {
        std::string custom;
        uint32_t style;
        // Requested button width in DLU; zero and negative rows both expect 90, so a negative
        // value counts as no request.
        int width;
        int expectedWidth;
        // Zero-based index into the buttons: DEFBUTTON2 gives 1, while a default past the last
        // button, as DEFBUTTON3 on two Yes/No buttons, falls back to 0.
        size_t expectedDefault;
        int expectedRow;
    } rows[] = {
        {"Yes\nNo\nExit Anyway", MB_ICONQUESTION, 120, 120, 0, 3 * 126},
        {"&Start X", MB_ICONINFORMATION, 250, 250, 0, 256},
        {"a\nb", 0, 0, 90, 0, 2 * 96},
        {"", MB_YESNOCANCEL | MB_DEFBUTTON2, 0, 90, 1, 3 * 96},
        {"", MB_YESNOCANCEL | MB_DEFBUTTON3, 0, 90, 2, 3 * 96},
        {"", MB_YESNO | MB_DEFBUTTON3, 0, 90, 0, 2 * 96}, // out of range: the first
        {"a\nb\nc\nd", MB_DEFBUTTON4, 60, 60, 3, 4 * 66},
        {"a", 0, -5, 90, 0, 96}, // a negative width is no width
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "labels '" << row.custom << "' style 0x" << std::hex
                                          << row.style << std::dec << " width " << row.width);
        XMSGBOXPARAMS params;
        // Custom labels replace the style's standard buttons; an empty string, as in the DEFBUTTON
        // rows, leaves the standard Yes/No sets in place.
        params.szCustomButtons = row.custom;
        params.nButtonWidth = row.width;
        XMessageBoxLayout layout = XMessageBoxBuildLayout("text", "cap", row.style, &params);
        EXPECT_EQ(layout.buttonWidthDlu, row.expectedWidth);
        EXPECT_EQ(layout.buttonSpacingDlu, 6);
        EXPECT_EQ(layout.defaultIndex, row.expectedDefault);
        EXPECT_EQ(layout.RowWidthDlu(), row.expectedRow);
    }
}

// The clamp keeps 0 through 999, turns 1000 or more into 10 and any negative into 0.
TEST(XMessageBoxLayoutRules, TimeoutAndDisabledTimeAreClamped) {
    struct Row {
        int seconds;
        int expected;
    } rows[] = {{0, 0}, {1, 1}, {30, 30}, {999, 999}, {1000, 10}, {1001, 10}, {86400, 10}, {-4, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(XMessageBoxClampSeconds(row.seconds), row.expected);
        XMSGBOXPARAMS params;
        params.nTimeoutSeconds = row.seconds;
        // Both fields get the same input, so each row checks that the layout applies the clamp to
        // the timeout and to the disabled time alike.
        params.nDisabledSeconds = row.seconds;
        XMessageBoxLayout layout = XMessageBoxBuildLayout("t", "c", MB_OK, &params);
        EXPECT_EQ(layout.timeoutSeconds, row.expected);
        EXPECT_EQ(layout.disabledSeconds, row.expected);
    }
}

// An empty caption is expected to become Error. The system box is chosen only when both the stop
// icon and the system-modal bit are set; either alone, or system-modal with another icon, keeps
// the custom box.
TEST(XMessageBoxLayoutRules, CaptionAndSystemBox) {
    EXPECT_EQ(XMessageBoxBuildLayout("m", "", MB_OK, nullptr).caption, "Error");
    EXPECT_EQ(XMessageBoxBuildLayout("m", "Mine", MB_OK, nullptr).caption, "Mine");
    EXPECT_TRUE(
        XMessageBoxBuildLayout("m", "c", MB_ICONSTOP | MB_SYSTEMMODAL, nullptr).useSystemBox);
    EXPECT_FALSE(XMessageBoxBuildLayout("m", "c", MB_ICONSTOP, nullptr).useSystemBox);
    EXPECT_FALSE(
        XMessageBoxBuildLayout("m", "c", MB_ICONQUESTION | MB_SYSTEMMODAL, nullptr).useSystemBox);
}

// These params ask for custom labels, a 200 DLU width and a report callback, yet the system box
// ignores them all. It keeps only the standard buttons it knows, with the default width and no
// check box.
TEST(XMessageBoxLayoutRules, SystemBoxKeepsOnlyItsStandardButtons) {
    XMSGBOXPARAMS params;
    params.szCustomButtons = "One\nTwo\nThree";
    params.nButtonWidth = 200;
    params.lpReportFunc = [](const std::string&, uintptr_t) {};
    struct Row {
        uint32_t style;
        std::vector<int> ids;
        size_t defaultIndex;
    } rows[] = {
        {MB_ICONSTOP | MB_SYSTEMMODAL, {IDOK}, 0},
        {MB_ICONSTOP | MB_SYSTEMMODAL | MB_RETRYCANCEL | MB_DEFBUTTON2, {IDRETRY, IDCANCEL}, 1},
        {MB_ICONSTOP | MB_SYSTEMMODAL | MB_YESNO | MB_YESTOALL | MB_HELP,
         {IDYES, IDNO, IDHELPBUTTON},
         0},
        {MB_ICONSTOP | MB_SYSTEMMODAL | MB_SKIPSKIPALLCANCEL, {IDOK}, 0}, // unknown to it
        {MB_ICONSTOP | MB_SYSTEMMODAL | MB_DONOTASKAGAIN, {IDOK}, 0},
    };
    // Rows show the reduction: a skip set it does not know becomes OK, Yes to All is dropped while
    // Help stays, and a check-box bit yields no check box.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", row.style, &params);
        EXPECT_TRUE(layout.useSystemBox);
        EXPECT_EQ(Ids(layout.buttons), row.ids);
        // The default-button bits still apply in the system box, so DEFBUTTON2 on Retry/Cancel
        // gives index 1.
        EXPECT_EQ(layout.defaultIndex, row.defaultIndex);
        EXPECT_EQ(layout.buttonWidthDlu, kXMessageBoxDefaultButtonWidthDlu);
        EXPECT_EQ(layout.checkBoxFlag, 0u);
    }
}

// The key is Software, then the company when one is given, then the executable's base name, then
// XMessageBox. A bare file name with no directory gives the same key as the full path.
TEST(XMessageBoxRemembered, KeyAndValueNames) {
    struct Row {
        std::string company, exe, key;
    } keys[] = {
        {"", "C:\\Program Files\\Conv\\conv.exe", "Software\\conv.exe\\XMessageBox"},
        {"Acme", "C:\\Program Files\\Conv\\conv.exe", "Software\\Acme\\conv.exe\\XMessageBox"},
        {"", "conv.exe", "Software\\conv.exe\\XMessageBox"},
    };
    for (const Row& row : keys) {
        SCOPED_TRACE(row.company + "|" + row.exe);
        EXPECT_EQ(XMessageBoxAnswerKey(row.company, row.exe), row.key);
    }
    EXPECT_EQ(XMessageBoxAnswerName("C:\\src\\wizard\\Page2Dlg.cpp", 42), "Page2Dlg.cpp42");
    EXPECT_EQ(XMessageBoxAnswerName("/src/wizard/Page2Dlg.cpp", 7), "Page2Dlg.cpp7");
    EXPECT_EQ(XMessageBoxAnswerName("Page2Dlg.cpp", 0), "Page2Dlg.cpp0");
}

// XMessageBoxApp adds an icon only when the style has none: exclamation for OK and OK/Cancel,
// question for the Yes/No sets, none for the abort and retry sets. An explicit icon is kept, and
// the caption is always the application name.
TEST_F(XMessageBoxTest, ApplicationWrapperAddsIconAndCaption) {
    struct Row {
        uint32_t style;
        uint32_t icon;
    } rows[] = {
        {MB_OK, MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_ICONEXCLAMATION},
        {MB_YESNO, MB_ICONQUESTION},
        {MB_YESNOCANCEL, MB_ICONQUESTION},
        {MB_ABORTRETRYIGNORE, 0},
        {MB_RETRYCANCEL, 0},
        {MB_YESNO | MB_ICONINFORMATION, MB_ICONINFORMATION},
        {MB_OK | MB_ICONSTOP, MB_ICONSTOP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        // The presenter keeps every layout from earlier iterations, so it is cleared to keep
        // shown[0] tied to this row.
        presenter.shown.clear();
        XMessageBoxApp("message", row.style);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].iconBits, row.icon);
        EXPECT_EQ(presenter.shown[0].caption, "TheApp");
        EXPECT_EQ(presenter.shown[0].message, "message");
    }
}

// With an empty application name the caption falls back to the base name of the module path in the
// services, conv.exe here.
TEST_F(XMessageBoxTest, ApplicationCaptionFallsBackToTheModuleName) {
    struct Row {
        std::string applicationName, caption;
    } rows[] = {{"TheApp", "TheApp"}, {"", "conv.exe"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        // Writes into the services the fixture installed, so the next call sees the new name.
        XMessageBoxGetServices().applicationName = row.applicationName;
        presenter.shown.clear();
        XMessageBoxApp("m", MB_OK);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].caption, row.caption);
    }
}

// A bare AppMessageBox call expects one OK button, the exclamation icon, no check box, a 50 DLU
// button width and the application caption.
TEST_F(XMessageBoxTest, PlainBoxIsOkWithExclamation) {
    // Each shown box takes the next queued answer as the user's response.
    presenter.answers.push_back({IDOK, false});
    EXPECT_EQ(AppMessageBox("Nope"), IDOK);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(Ids(presenter.shown[0].buttons), (std::vector<int>{IDOK}));
    EXPECT_EQ(presenter.shown[0].iconBits, MB_ICONEXCLAMATION);
    EXPECT_EQ(presenter.shown[0].checkBoxFlag, 0u);
    EXPECT_EQ(presenter.shown[0].buttonWidthDlu, 50);
    EXPECT_EQ(presenter.shown[0].caption, "TheApp");
}

// Whatever id the presenter answers with, custom ids, Cancel or 0, is expected back unchanged from
// XMessageBoxApp.
TEST_F(XMessageBoxTest, ReturnsTheButtonPressed) {
    XMSGBOXPARAMS params;
    params.szCustomButtons = "Yes\nNo\nExit Anyway";
    params.nButtonWidth = 120;
    for (int id : {IDCUSTOM1, IDCUSTOM2, IDCUSTOM3, IDCANCEL, 0}) {
        SCOPED_TRACE(id);
        presenter.answers.push_back({id, false});
        EXPECT_EQ(XMessageBoxApp("Did you?", MB_ICONQUESTION, 0, &params), id);
    }
}

// A beep is recorded for each box without MB_NOSOUND, keyed by its icon bits. The silenced box is
// still shown, so three boxes appear but only two beeps.
TEST_F(XMessageBoxTest, BeepsUnlessSilenced) {
    XMessageBox(nullptr, "m", "c", MB_ICONQUESTION, nullptr);
    XMessageBox(nullptr, "m", "c", MB_ICONQUESTION | MB_NOSOUND, nullptr);
    XMessageBox(nullptr, "m", "c", MB_ICONHAND, nullptr);
    EXPECT_EQ(presenter.beeps, (std::vector<uint32_t>{MB_ICONQUESTION, MB_ICONHAND}));
    EXPECT_EQ(presenter.shown.size(), 3u);
}

// Ticking the check box stores the answer under a value named after module and line. A later call
// with the same module and line returns the stored value without showing anything.
TEST_F(XMessageBoxTest, TickedAnswerIsRememberedAndReturnedWithoutShowing) {
    XMSGBOXPARAMS params;
    params.lpszModule = "C:\\src\\Page2Dlg.cpp";
    params.nLine = 120;
    const std::string key = "Software\\conv.exe\\XMessageBox";

    presenter.answers.push_back({IDNO, true});
    int first = XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params);
    // The check-box style bit is ORed into the returned id, so the caller sees IDNO |
    // MB_DONOTASKAGAIN rather than plain IDNO.
    EXPECT_EQ(first, IDNO | static_cast<int>(MB_DONOTASKAGAIN));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].checkBoxFlag, MB_DONOTASKAGAIN);
    // MB_DONOTASKAGAIN picks the label Don't ask me again, and the layout's checkBoxFlag echoes
    // that style bit.
    EXPECT_EQ(presenter.shown[0].checkBoxLabel, "Don't ask me again");
    uint32_t stored = 0;
    // The value name Page2Dlg.cpp120 is the module's base name followed by nLine 120.
    ASSERT_TRUE(store.Read(key, "Page2Dlg.cpp120", stored));
    EXPECT_EQ(stored, IDNO | MB_DONOTASKAGAIN);

    presenter.answers.push_back({IDYES, false}); // must not be consumed
    int second = XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params);
    // The stored answer comes back, so the queued IDYES stays in the queue and only the first box
    // was shown.
    EXPECT_EQ(second, first);
    EXPECT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.answers.size(), 1u);

    // Another line of the same module is another question.
    params.nLine = 121;
    presenter.answers.clear();
    presenter.answers.push_back({IDYES, false});
    EXPECT_EQ(XMessageBox(nullptr, "Other?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params), IDYES);
    EXPECT_EQ(presenter.shown.size(), 2u);
}

// Nothing is stored when the box is unticked, when the style has no check-box bit, when no params
// name a module, or when the presenter answers 0. Only the last row, ticked with a module and a
// real answer, writes mod.cpp9.
TEST_F(XMessageBoxTest, WhatIsNotRemembered) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 9;
    const std::string key = "Software\\conv.exe\\XMessageBox";
    struct Row {
        const char* what;
        uint32_t style;
        bool withModule;
        XMessageBoxAnswer answer;
        bool stored;
    } rows[] = {
        {"unticked", MB_OK | MB_DONOTTELLAGAIN, true, {IDOK, false}, false},
        {"ticked, no check-box style", MB_OK, true, {IDOK, true}, false},
        {"ticked, no module", MB_OK | MB_DONOTSHOWAGAIN, false, {IDOK, true}, false},
        {"ticked, box failed", MB_OK | MB_DONOTSHOWAGAIN, true, {0, true}, false},
        {"ticked", MB_OK | MB_DONOTSHOWAGAIN, true, {IDOK, true}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh store per row keeps a write from one row from satisfying a later row's Read.
        XMessageBoxMemoryStore fresh;
        XMessageBoxGetServices().answers = &fresh;
        presenter.answers = {row.answer};
        XMessageBox(nullptr, "m", "c", row.style, row.withModule ? &params : nullptr);
        uint32_t value = 0;
        EXPECT_EQ(fresh.Read(key, "mod.cpp9", value), row.stored);
        // fresh is destroyed at the end of the iteration, so the services must point back at the
        // fixture's store before then.
        XMessageBoxGetServices().answers = &store;
    }
}

// A stored value without the check-box bit does not count as a remembered answer: the box is shown
// and its own answer is returned.
TEST_F(XMessageBoxTest, StoredValueWithoutRememberFlagStillAsks) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 1;
    store.Write("Software\\conv.exe\\XMessageBox", "mod.cpp1", IDYES);
    presenter.answers.push_back({IDNO, false});
    EXPECT_EQ(XMessageBox(nullptr, "m", "c", MB_YESNO | MB_DONOTASKAGAIN, &params), IDNO);
    EXPECT_EQ(presenter.shown.size(), 1u);
}

// With the system box, the stored value is not used (the box is still shown), and the ticked
// Cancel answer does not replace it.
TEST_F(XMessageBoxTest, SystemBoxNeitherReadsNorStoresAnswers) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 5;
    const std::string key = "Software\\conv.exe\\XMessageBox";
    const uint32_t style = MB_ICONSTOP | MB_SYSTEMMODAL | MB_OKCANCEL | MB_DONOTSHOWAGAIN;
    store.Write(key, "mod.cpp5", IDOK | MB_DONOTSHOWAGAIN);
    presenter.answers.push_back({IDCANCEL, true});
    EXPECT_EQ(XMessageBox(nullptr, "halt", "c", style, &params), IDCANCEL);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].useSystemBox);
    uint32_t value = 0;
    ASSERT_TRUE(store.Read(key, "mod.cpp5", value));
    EXPECT_EQ(value, IDOK | MB_DONOTSHOWAGAIN);
}

// With a company name, Acme joins the key and the plain key stays empty. The mixed-case read
// expects the store to match key and value names regardless of case.
TEST_F(XMessageBoxTest, CompanyNameJoinsTheKey) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 3;
    params.szCompanyName = "Acme";
    presenter.answers.push_back({IDOK, true});
    XMessageBox(nullptr, "m", "c", MB_OK | MB_DONOTTELLAGAIN, &params);
    uint32_t value = 0;
    EXPECT_TRUE(store.Read("software\\ACME\\conv.exe\\xmessagebox", "MOD.CPP3", value));
    EXPECT_FALSE(store.Read("Software\\conv.exe\\XMessageBox", "mod.cpp3", value));
}

// A report callback adds a report button to an OK box. Pressing it calls the callback with the
// message and user data and returns IDREPORTBUTTON; pressing OK on the second box calls nothing.
TEST_F(XMessageBoxTest, ReportButtonCallsBack) {
    std::vector<std::string> reported;
    XMSGBOXPARAMS params;
    params.lpReportFunc = [&](const std::string& message, uintptr_t data) {
        // Each call records message#data, so broken#77 shows that the first box's message and
        // dwReportUserData both reached the callback.
        reported.push_back(message + "#" + std::to_string(data));
    };
    params.dwReportUserData = 77;
    presenter.answers.push_back({IDREPORTBUTTON, false});
    presenter.answers.push_back({IDOK, false});
    EXPECT_EQ(XMessageBox(nullptr, "broken", "c", MB_OK, &params), IDREPORTBUTTON);
    EXPECT_EQ(Ids(presenter.shown[0].buttons), (std::vector<int>{IDOK, IDREPORTBUTTON}));
    EXPECT_EQ(XMessageBox(nullptr, "fine", "c", MB_OK, &params), IDOK);
    EXPECT_EQ(reported, (std::vector<std::string>{"broken#77"}));
}

// Every field of the record that changes what the box shows, with the services behind it.
TEST_F(XMessageBoxTest, RecordFieldsReachThePresenter) {
    int appModule = 0, otherModule = 0; // stand-ins for module handles
    // Resources are keyed by module address and id or name; nullptr stands for records that give
    // no module, so strings 501 and 601 serve those rows.
    MemoryResourceSource resources;
    resources.AddString(nullptr, 501, "&Keep\nRe&place");
    resources.AddString(&otherModule, 501, "Other &A\nOther &B\nOther &C");
    resources.AddString(nullptr, 601, "Send to &Vendor");
    resources.AddImage(&appModule, 7, "ICON-7");
    // Registered by name; a later row asks for shieldicon, so the lookup is expected to ignore
    // case.
    resources.AddImage(&appModule, "ShieldIcon", "ICON-SHIELD");
    XMessageBoxGetServices().resources = &resources;
    // These captions replace the built-in labels only in the row that sets
    // bUseUserDefinedButtonCaptions; the next row leaves it unset and expects the built-ins.
    XMessageBoxGetServices().userCaptions.Set(XMessageBoxLabel::kYes, "&Ja");
    XMessageBoxGetServices().userCaptions.Set(XMessageBoxLabel::kNo, "&Nein");
    XMessageBoxGetServices().userCaptions.Set(XMessageBoxLabel::kDoNotAskAgain, "Nicht fragen");
    // An empty callback is enough for the report button to appear.
    auto report = [](const std::string&, uintptr_t) {};

    struct Row {
        const char* what;
        uint32_t style;
        std::function<void(XMSGBOXPARAMS&)> fill;
        std::vector<int> ids;
        std::vector<std::string> labels;
        // The defaults describe a plain box: no image, no check box, no help id, buttons not
        // right-justified, countdown shown, position 0,0. Rows spell out trailing fields only up
        // to the last one they check.
        std::string iconImage = "";
        std::string checkBoxLabel = "";
        uint32_t helpId = 0;
        bool rightJustify = false;
        bool showCountdown = true;
        int x = 0, y = 0;
    } rows[] = {
        {"custom labels from a string resource",
         MB_OK,
         [](XMSGBOXPARAMS& p) { p.nIdCustomButtons = 501; },
         {23, 24},
         {"&Keep", "Re&place"}},
        {"string resource of another module",
         MB_OK,
         [&](XMSGBOXPARAMS& p) {
             // The other module's string 501 holds three labels, so the set grows to three custom
             // ids.
             p.nIdCustomButtons = 501;
             p.hInstanceStrings = &otherModule;
         },
         {23, 24, 25},
         {"Other &A", "Other &B", "Other &C"}},
        {"the text wins over the resource",
         MB_OK,
         [](XMSGBOXPARAMS& p) {
             // A non-empty text label takes precedence over the resource id.
             p.nIdCustomButtons = 501;
             p.szCustomButtons = "Mine";
         },
         {23},
         {"Mine"}},
        {"missing string resource: the standard set",
         MB_OKCANCEL,
         [](XMSGBOXPARAMS& p) { p.nIdCustomButtons = 999; },
         {IDOK, IDCANCEL},
         {"OK", "Cancel"}},
        {"icon by id",
         MB_OK | MB_ICONQUESTION,
         [&](XMSGBOXPARAMS& p) {
             // Icon 7 exists only under appModule; a later row gives the same id without
             // hInstanceIcon and expects no image.
             p.hInstanceIcon = &appModule;
             p.nIdIcon = 7;
         },
         {IDOK},
         {"OK"},
         "ICON-7"},
        {"icon by name, any case",
         MB_OK,
         [&](XMSGBOXPARAMS& p) {
             p.hInstanceIcon = &appModule;
             p.szIcon = "shieldicon";
         },
         {IDOK},
         {"OK"},
         "ICON-SHIELD"},
        {"icon of the wrong module",
         MB_OK,
         [](XMSGBOXPARAMS& p) { p.nIdIcon = 7; },
         {IDOK},
         {"OK"}},
        {"report caption as text",
         MB_OK,
         [&](XMSGBOXPARAMS& p) {
             p.lpReportFunc = report;
             p.szReportButtonCaption = "Send &Log";
         },
         {IDOK, IDREPORTBUTTON},
         {"OK", "Send &Log"}},
        {"report caption by id",
         MB_OK,
         [&](XMSGBOXPARAMS& p) {
             p.lpReportFunc = report;
             // String 601 of the default module supplies the caption Send to &Vendor.
             p.nIdReportButtonCaption = 601;
         },
         {IDOK, IDREPORTBUTTON},
         {"OK", "Send to &Vendor"}},
        {"report caption without callback: no button",
         MB_OK,
         [](XMSGBOXPARAMS& p) { p.szReportButtonCaption = "Send &Log"; },
         {IDOK},
         {"OK"}},
        {"user-defined captions",
         MB_YESNO | MB_DONOTASKAGAIN,
         [](XMSGBOXPARAMS& p) { p.bUseUserDefinedButtonCaptions = 1; },
         {IDYES, IDNO},
         {"&Ja", "&Nein"},
         "",
         "Nicht fragen"},
        {"built-in captions unless asked",
         MB_YESNO | MB_DONOTASKAGAIN,
         [](XMSGBOXPARAMS&) {},
         {IDYES, IDNO},
         {"&Yes", "&No"},
         "",
         "Don't ask me again"},
        {"help id and Help button",
         MB_OK | MB_HELP,
         [](XMSGBOXPARAMS& p) { p.nIdHelp = 4711; },
         {IDOK, IDHELPBUTTON},
         {"OK", "&Help"},
         "",
         "",
         4711},
        {"options",
         MB_OK,
         [](XMSGBOXPARAMS& p) {
             // Each option bit maps to one layout flag: right-justified buttons on, countdown off.
             p.dwOptions = XMSGBOX_OPTION_RIGHT_JUSTIFY_BUTTONS | XMSGBOX_OPTION_NO_COUNTDOWN;
         },
         {IDOK},
         {"OK"},
         "",
         "",
         0,
         true,
         false},
        {"position",
         MB_OK,
         [](XMSGBOXPARAMS& p) {
             p.x = 120;
             p.y = 80;
         },
         {IDOK},
         {"OK"},
         "",
         "",
         0,
         false,
         true,
         120,
         80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        XMSGBOXPARAMS params;
        params.lpszModule = "mod.cpp";
        params.nLine = 1;
        // Runs after the module and line are set, so a row could override them too.
        row.fill(params);
        presenter.shown.clear();
        XMessageBox(nullptr, "m", "c", row.style, &params);
        ASSERT_EQ(presenter.shown.size(), 1u);
        const XMessageBoxLayout& shown = presenter.shown[0];
        EXPECT_EQ(Ids(shown.buttons), row.ids);
        EXPECT_EQ(Labels(shown.buttons), row.labels);
        EXPECT_EQ(shown.iconImage, row.iconImage);
        // The icon bits are expected to pass through from the style even when an image is loaded.
        EXPECT_EQ(shown.iconBits, row.style & MB_ICONMASK);
        EXPECT_EQ(shown.checkBoxLabel, row.checkBoxLabel);
        EXPECT_EQ(shown.helpId, row.helpId);
        EXPECT_EQ(shown.rightJustifyButtons, row.rightJustify);
        EXPECT_EQ(shown.showCountdown, row.showCountdown);
        EXPECT_EQ(shown.x, row.x);
        EXPECT_EQ(shown.y, row.y);
    }
}

// The built-in labels carry accelerators. A replacement longer than 100 characters is cut to 100,
// and the four-argument XMessageBoxStandardButtons uses the captions passed to it.
TEST(XMessageBoxCaptionsTest, BuiltInsAndReplacementsCutToTheirLength) {
    XMessageBoxCaptions captions;
    struct Row {
        XMessageBoxLabel label;
        const char* builtIn;
    } rows[] = {
        {XMessageBoxLabel::kAbort, "&Abort"},
        {XMessageBoxLabel::kDoNotShowAgain, "Don't show again"},
        {XMessageBoxLabel::kIgnoreAll, "I&gnore All"},
        {XMessageBoxLabel::kReport, "Re&port"},
        {XMessageBoxLabel::kYesToAll, "Y&es to All"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.builtIn);
        EXPECT_EQ(captions.Get(row.label), row.builtIn);
    }
    // 150 characters go in; Get returns the first 100.
    captions.Set(XMessageBoxLabel::kOk, std::string(150, 'x'));
    EXPECT_EQ(captions.Get(XMessageBoxLabel::kOk), std::string(100, 'x'));
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_OKCANCEL, false, captions, "")),
              (std::vector<std::string>{std::string(100, 'x'), "Cancel"}));
}

// Buttons stay disabled until disabledSeconds pass, and the box expires once timeoutSeconds pass.
// Remaining seconds round up: a 5 s timeout at 4001 ms leaves 999 ms, shown as 1 second. A zero
// timeout never expires, and showCountdown false hides the text but keeps expiry.
TEST(XMessageBoxCountdownTest, SecondsLeftButtonsAndExpiry) {
    struct Row {
        int timeout, disabled;
        bool show;
        uint64_t elapsedMs;
        bool enabled, expired;
        std::string text;
    } rows[] = {
        {0, 0, true, 5000, true, false, ""},
        {5, 0, true, 0, true, false, "This message closes in 5 seconds."},
        {5, 0, true, 4001, true, false, "This message closes in 1 second."},
        {5, 0, true, 4999, true, false, "This message closes in 1 second."},
        {5, 0, true, 5000, true, true, ""},
        {5, 0, false, 1000, true, false, ""},
        {5, 0, false, 5000, true, true, ""},
        {0, 3, true, 0, false, false, "The buttons are enabled in 3 seconds."},
        {0, 3, true, 2500, false, false, "The buttons are enabled in 1 second."},
        {0, 3, true, 3000, true, false, ""},
        {10, 2, true, 1000, false, false,
         "The buttons are enabled in 1 second. This message closes in 9 seconds."},
        {10, 2, true, 2000, true, false, "This message closes in 8 seconds."},
        {2, 10, true, 2000, false, true, "The buttons are enabled in 8 seconds."},
    };
    // With both timers running, the button sentence comes first. With timeout 2 and disabled 10 at
    // 2000 ms, the box is expired while buttons remain disabled, and only the button sentence is
    // shown.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "timeout " << row.timeout << " disabled "
                                          << row.disabled << " at " << row.elapsedMs);
        XMessageBoxLayout layout;
        layout.timeoutSeconds = row.timeout;
        layout.disabledSeconds = row.disabled;
        layout.showCountdown = row.show;
        // The state is computed from the layout and the elapsed milliseconds alone, so no clock or
        // presenter is involved.
        XMessageBoxCountdown state = XMessageBoxCountdownAt(layout, row.elapsedMs);
        EXPECT_EQ(state.buttonsEnabled, row.enabled);
        EXPECT_EQ(state.expired, row.expired);
        EXPECT_EQ(state.text, row.text);
    }
}

// A timed-out answer resolves to the default button's id: DEFBUTTON3 of Yes/No/Cancel gives
// IDCANCEL, DEFBUTTON2 of Left/Right gives IDCUSTOM2. Nothing is stored, even though the box is
// ticked.
TEST_F(XMessageBoxTest, TimeoutEndsWithTheDefaultButtonAndRemembersNothing) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 4;
    params.nTimeoutSeconds = 5;
    struct Row {
        uint32_t style;
        std::string custom;
        int expected;
    } rows[] = {
        {MB_YESNO | MB_DEFBUTTON2 | MB_DONOTASKAGAIN, "", IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_DONOTASKAGAIN, "", IDCANCEL},
        {MB_DEFBUTTON2 | MB_DONOTSHOWAGAIN, "Left\nRight", IDCUSTOM2},
        {MB_OK | MB_DONOTTELLAGAIN, "", IDOK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        // params is shared across rows, so the labels are reset each time; an empty string brings
        // back the standard set.
        params.szCustomButtons = row.custom;
        XMessageBoxAnswer timedOut;
        timedOut.timedOut = true;
        // Ticked on purpose, so each row shows that a timeout alone keeps the answer from being
        // remembered.
        timedOut.checked = true;
        presenter.answers = {timedOut};
        EXPECT_EQ(XMessageBox(nullptr, "m", "c", row.style, &params), row.expected);
        EXPECT_EQ(store.Size(), 0u);
    }
}

// Help gets the record's nIdHelp, or HID_BASE_PROMPT plus the prompt id when that is zero. During
// the call the prompt context is base plus prompt id, or 0 without one. Prompt 12 gives 0x30000 +
// 12 = 0x3000C.
TEST_F(XMessageBoxTest, HelpAsksForTheRecordsIdOrThePromptContext) {
    std::vector<uint32_t> asked;
    XMessageBoxGetServices().help = [&](uint32_t id) {
        asked.push_back(id);
        // The context is installed while the box is up.
        asked.push_back(XMessageBoxHelpPromptContext());
    };
    struct Row {
        uint32_t recordHelpId, promptId;
        std::vector<uint32_t> asked;
    } rows[] = {
        {0, 0, {0, 0}},
        {0, 12, {0x3000C, 0x3000C}},
        {4711, 12, {4711, 0x3000C}},
        {4711, 0, {4711, 0}},
    };
    EXPECT_EQ(HID_BASE_PROMPT, 0x30000u);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.recordHelpId << "/" << row.promptId);
        asked.clear();
        XMSGBOXPARAMS params;
        params.nIdHelp = row.recordHelpId;
        // Both answers go to one box: Help first, then OK, which is what XMessageBoxApp returns.
        presenter.answers = {{IDHELPBUTTON, false}, {IDOK, false}};
        EXPECT_EQ(XMessageBoxApp("m", MB_OK | MB_HELP, row.promptId, &params), IDOK);
        EXPECT_EQ(asked, row.asked);
        // The prompt context is cleared once the box returns, whatever it was during the box.
        EXPECT_EQ(XMessageBoxHelpPromptContext(), 0u);
    }
}

// Default-constructed services have no presenter, and XMessageBox is expected to answer 0; this
// scope installs them for this test only.
TEST(XMessageBoxNoPresenter, AnswersZero) {
    XMessageBoxServicesScope scope{XMessageBoxServices{}};
    EXPECT_EQ(XMessageBox(nullptr, "m", "c", MB_OK, nullptr), 0);
}

} // namespace
