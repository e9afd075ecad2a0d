// Message box logic: button sets, custom buttons, layout, icon rules, remembered answers.

#include <gtest/gtest.h>

#include "ui/XMessageBox.h"
#include "ui/XMessageBoxScripted.h"

namespace {

std::vector<int> Ids(const std::vector<XMessageBoxButton>& buttons) {
    std::vector<int> ids;
    for (const auto& b : buttons) {
        ids.push_back(b.id);
    }
    return ids;
}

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
    XMessageBoxScripted presenter;
    XMessageBoxMemoryStore store;
    XMessageBoxServicesScope scope{
        XMessageBoxServices{&presenter, &store, "C:\\Program Files\\Conv\\conv.exe", "TheApp"}};
};

TEST(XMessageBoxButtons, StandardSetsByStyle) {
    struct Row {
        uint32_t style;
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
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        EXPECT_EQ(Ids(XMessageBoxStandardButtons(row.style, row.report)), row.ids);
    }
}

TEST(XMessageBoxButtons, StandardLabelsCarryAccelerators) {
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_YESNOCANCEL | MB_YESTOALL | MB_NOTOALL, false)),
              (std::vector<std::string>{"&Yes", "Y&es to All", "&No", "N&o to All", "Cancel"}));
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_SKIPSKIPALLCANCEL, false)),
              (std::vector<std::string>{"&Skip", "S&kip All", "Cancel"}));
    EXPECT_EQ(Labels(XMessageBoxStandardButtons(MB_CANCELTRYCONTINUE, false)),
              (std::vector<std::string>{"Cancel", "&Try Again", "&Continue"}));
}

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

TEST(XMessageBoxLayoutRules, WidthSpacingAndDefaultButton) {
    struct Row {
        std::string custom;
        uint32_t style;
        int width;
        int expectedWidth;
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
        params.szCustomButtons = row.custom;
        params.nButtonWidth = row.width;
        XMessageBoxLayout layout = XMessageBoxBuildLayout("text", "cap", row.style, &params);
        EXPECT_EQ(layout.buttonWidthDlu, row.expectedWidth);
        EXPECT_EQ(layout.buttonSpacingDlu, 6);
        EXPECT_EQ(layout.defaultIndex, row.expectedDefault);
        EXPECT_EQ(layout.RowWidthDlu(), row.expectedRow);
    }
}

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
        params.nDisabledSeconds = row.seconds;
        XMessageBoxLayout layout = XMessageBoxBuildLayout("t", "c", MB_OK, &params);
        EXPECT_EQ(layout.timeoutSeconds, row.expected);
        EXPECT_EQ(layout.disabledSeconds, row.expected);
    }
}

TEST(XMessageBoxLayoutRules, CaptionAndSystemBox) {
    EXPECT_EQ(XMessageBoxBuildLayout("m", "", MB_OK, nullptr).caption, "Error");
    EXPECT_EQ(XMessageBoxBuildLayout("m", "Mine", MB_OK, nullptr).caption, "Mine");
    EXPECT_TRUE(
        XMessageBoxBuildLayout("m", "c", MB_ICONSTOP | MB_SYSTEMMODAL, nullptr).useSystemBox);
    EXPECT_FALSE(XMessageBoxBuildLayout("m", "c", MB_ICONSTOP, nullptr).useSystemBox);
    EXPECT_FALSE(
        XMessageBoxBuildLayout("m", "c", MB_ICONQUESTION | MB_SYSTEMMODAL, nullptr).useSystemBox);
}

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
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "style 0x" << std::hex << row.style);
        XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", row.style, &params);
        EXPECT_TRUE(layout.useSystemBox);
        EXPECT_EQ(Ids(layout.buttons), row.ids);
        EXPECT_EQ(layout.defaultIndex, row.defaultIndex);
        EXPECT_EQ(layout.buttonWidthDlu, kXMessageBoxDefaultButtonWidthDlu);
        EXPECT_EQ(layout.checkBoxFlag, 0u);
    }
}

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
        presenter.shown.clear();
        XMessageBoxApp("message", row.style);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].iconBits, row.icon);
        EXPECT_EQ(presenter.shown[0].caption, "TheApp");
        EXPECT_EQ(presenter.shown[0].message, "message");
    }
}

TEST_F(XMessageBoxTest, PlainBoxIsOkWithExclamation) {
    presenter.answers.push_back({IDOK, false});
    EXPECT_EQ(AppMessageBox("Nope"), IDOK);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(Ids(presenter.shown[0].buttons), (std::vector<int>{IDOK}));
    EXPECT_EQ(presenter.shown[0].iconBits, MB_ICONEXCLAMATION);
    EXPECT_EQ(presenter.shown[0].checkBoxFlag, 0u);
    EXPECT_EQ(presenter.shown[0].buttonWidthDlu, 50);
    EXPECT_EQ(presenter.shown[0].caption, "TheApp");
}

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

TEST_F(XMessageBoxTest, BeepsUnlessSilenced) {
    XMessageBox(nullptr, "m", "c", MB_ICONQUESTION, nullptr);
    XMessageBox(nullptr, "m", "c", MB_ICONQUESTION | MB_NOSOUND, nullptr);
    XMessageBox(nullptr, "m", "c", MB_ICONHAND, nullptr);
    EXPECT_EQ(presenter.beeps, (std::vector<uint32_t>{MB_ICONQUESTION, MB_ICONHAND}));
    EXPECT_EQ(presenter.shown.size(), 3u);
}

TEST_F(XMessageBoxTest, TickedAnswerIsRememberedAndReturnedWithoutShowing) {
    XMSGBOXPARAMS params;
    params.lpszModule = "C:\\src\\Page2Dlg.cpp";
    params.nLine = 120;
    const std::string key = "Software\\conv.exe\\XMessageBox";

    presenter.answers.push_back({IDNO, true});
    int first = XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params);
    EXPECT_EQ(first, IDNO | static_cast<int>(MB_DONOTASKAGAIN));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].checkBoxFlag, MB_DONOTASKAGAIN);
    EXPECT_EQ(presenter.shown[0].checkBoxLabel, "Don't ask me again");
    uint32_t stored = 0;
    ASSERT_TRUE(store.Read(key, "Page2Dlg.cpp120", stored));
    EXPECT_EQ(stored, IDNO | MB_DONOTASKAGAIN);

    presenter.answers.push_back({IDYES, false}); // must not be consumed
    int second = XMessageBox(nullptr, "Again?", "c", MB_YESNO | MB_DONOTASKAGAIN, &params);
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
        XMessageBoxMemoryStore fresh;
        XMessageBoxGetServices().answers = &fresh;
        presenter.answers = {row.answer};
        XMessageBox(nullptr, "m", "c", row.style, row.withModule ? &params : nullptr);
        uint32_t value = 0;
        EXPECT_EQ(fresh.Read(key, "mod.cpp9", value), row.stored);
        XMessageBoxGetServices().answers = &store;
    }
}

TEST_F(XMessageBoxTest, StoredValueWithoutRememberFlagStillAsks) {
    XMSGBOXPARAMS params;
    params.lpszModule = "mod.cpp";
    params.nLine = 1;
    store.Write("Software\\conv.exe\\XMessageBox", "mod.cpp1", IDYES);
    presenter.answers.push_back({IDNO, false});
    EXPECT_EQ(XMessageBox(nullptr, "m", "c", MB_YESNO | MB_DONOTASKAGAIN, &params), IDNO);
    EXPECT_EQ(presenter.shown.size(), 1u);
}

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

TEST_F(XMessageBoxTest, ReportButtonCallsBack) {
    std::vector<std::string> reported;
    XMSGBOXPARAMS params;
    params.lpReportFunc = [&](const std::string& message, uintptr_t data) {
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

TEST(XMessageBoxNoPresenter, AnswersZero) {
    XMessageBoxServicesScope scope{XMessageBoxServices{}};
    EXPECT_EQ(XMessageBox(nullptr, "m", "c", MB_OK, nullptr), 0);
}

} // namespace
