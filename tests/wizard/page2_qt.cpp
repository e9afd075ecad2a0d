// Page 2 as Qt shows it, offscreen, on a fresh machine: texts, ids, layout in dialog units,
// fonts, the buttons it has and has not, and how the page ends.

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <iterator>

#include "page2_brands.h"
#include "support/fresh_machine.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Hyperlink.h"
#include "ui/QtTestApp.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/qt/Page1Dialog.h"
#include "wizard/qt/Page2Dialog.h"
#include "wizard/qt/WizardApplication.h"

namespace {

// What a message box showed.
struct Box {
    QString message;
    QStringList buttons; // object names, left to right
    int width = 0;       // of the first button
    QFont font;          // the box's own, which its dialog units follow
};

// Answers the modal boxes that come up, one after the other, with the buttons of the given
// object names, and keeps what each showed.
class BoxScript {
public:
    explicit BoxScript(QStringList answers) : m_answers(std::move(answers)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    const std::vector<Box>& Seen() const { return m_seen; }
    QString Message(size_t i) const { return i < m_seen.size() ? m_seen[i].message : QString(); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last.data()) {
            return;
        }
        m_last = modal;
        Box box;
        if (auto* message = modal->findChild<QLabel*>(QStringLiteral("message"))) {
            box.message = message->text();
        }
        QList<QPushButton*> buttons = modal->findChildren<QPushButton*>();
        std::sort(buttons.begin(), buttons.end(),
                  [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        for (QPushButton* button : buttons) {
            box.buttons << button->objectName();
        }
        box.width = buttons.isEmpty() ? 0 : buttons[0]->width();
        box.font = modal->font();
        m_seen.push_back(box);
        if (m_seen.size() > static_cast<size_t>(m_answers.size())) {
            ADD_FAILURE() << "unexpected box: " << box.message.toStdString();
            modal->close();
            return;
        }
        auto* answer = modal->findChild<QPushButton*>(m_answers[m_seen.size() - 1]);
        if (!answer) {
            ADD_FAILURE() << "no button " << m_answers[m_seen.size() - 1].toStdString();
            modal->close();
            return;
        }
        answer->click();
    }

    QStringList m_answers;
    std::vector<Box> m_seen;
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

class Page2QtTest : public page2test::Page2Brands {
protected:
    void SetUp() override {
        page2test::Page2Brands::SetUp();
        services = std::make_unique<WizardQtServices>(system);
        page = std::make_unique<Page2Dialog>(app, system);
        page->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        page.reset();
        services.reset();
        page2test::Page2Brands::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }

    template <typename T> T* Control(const char* name) {
        T* widget = page->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    MachineWizardSystem system;
    std::unique_ptr<WizardQtServices> services;
    std::unique_ptr<Page2Dialog> page;
};

TEST_F(Page2QtTest, TextsOfEveryControl) {
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Corvane Brand Converter (Page 2 of 2)"));
    struct Row {
        const char* name;
        const char* text;
    } rows[] = {
        {"step5Title", "Step 5: Verify settings were copied correctly to new brand"},
        {"verifyList", "1. Verify account settings by testing the connection.\n2. Verify that the "
                       "pass phrase is correct.\n3. Verify folder settings\n4. Verify options are "
                       "correct"},
        {"step6Title", "Step 6: Schedule backup using the new brand"},
        {"step7Title", "Step 7: Remove settings for the old brand"},
        {"removeHint", "Once you have verified that the settings for the new brand are correct, "
                       "you should use the button to the left to remove the old settings. This "
                       "will unschedule backups for the old brand and delete the old settings."},
        {"step8Title", "Step 8: Uninstall the old brand"},
        {"uninstallHint", "Use the button on the right to uninstall the old brand."},
        {"supportLink", "Please contact help@corvane.com with any questions."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLabel* label = Control<QLabel>(row.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    }
    struct Button {
        const char* name;
        const char* text;
        bool isDefault;
    } buttons[] = {{"removeOldSettingsButton", "Remove\nOld Settings", false},
                   {"uninstallButton", "&Uninstall", false},
                   {"undoConversionButton", "Un&do the conversion", false},
                   {"exitButton", "&Exit", true}};
    for (const Button& row : buttons) {
        SCOPED_TRACE(row.name);
        QPushButton* button = Control<QPushButton>(row.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(button->isDefault(), row.isDefault);
    }
    // The two lines of the remove button both fit.
    QPushButton* remove = Control<QPushButton>("removeOldSettingsButton");
    EXPECT_LE(2 * remove->fontMetrics().lineSpacing(), remove->height());
}

TEST_F(Page2QtTest, ControlIdsAndGeometryInDialogUnits) {
    DialogUnits du(page->font());
    EXPECT_EQ(page->size(), QSize(du.X(320), du.Y(212)));
    EXPECT_EQ(page->minimumSize(), page->maximumSize());
    struct Row {
        const char* name;
        int id; // 0: the template gives it none
        int x, y, w, h;
    } rows[] = {
        {"step5Title", 1012, 7, 7, 306, 14},
        {"verifyList", 0, 14, 23, 299, 34},
        {"step6Title", 1013, 7, 70, 306, 14},
        {"step7Title", 1014, 7, 95, 306, 14},
        {"removeHint", 0, 7, 109, 248, 26},
        {"removeOldSettingsButton", 1011, 263, 110, 50, 24},
        {"step8Title", 1009, 7, 147, 306, 14},
        {"uninstallHint", 0, 7, 164, 236, 10},
        {"uninstallButton", 1010, 263, 162, 50, 14},
        {"exitButton", 1, 263, 189, 50, 16},
        {"undoConversionButton", 0, 190, 189, 70, 16},
        {"supportLink", 1008, 7, 195, 182, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = Control<QWidget>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), du.Rect(row.x, row.y, row.w, row.h));
        EXPECT_EQ(widget->property("controlId").toInt(), row.id);
    }

    std::vector<QFrame*> lines;
    for (QFrame* frame : page->findChildren<QFrame*>()) {
        if (frame->frameShape() == QFrame::HLine) {
            lines.push_back(frame);
        }
    }
    std::sort(lines.begin(), lines.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
    struct Line {
        int x, y, w;
    } expectedLines[] = {{7, 63, 306}, {7, 89, 306}, {8, 141, 305}, {7, 181, 306}};
    ASSERT_EQ(lines.size(), std::size(expectedLines));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        QRect expected = du.Rect(expectedLines[i].x, expectedLines[i].y, expectedLines[i].w, 1);
        expected.setHeight(2);
        EXPECT_EQ(lines[i]->geometry(), expected);
        EXPECT_EQ(lines[i]->frameShadow(), QFrame::Sunken);
    }
}

TEST_F(Page2QtTest, NoCancelButtonAndNoAboutEntry) {
    QList<QPushButton*> buttons = page->findChildren<QPushButton*>();
    EXPECT_EQ(buttons.size(), 4);
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_NE(button->property("controlId").toInt(), IDCANCEL);
        EXPECT_NE(button->text(), QStringLiteral("Cancel"));
    }
    EXPECT_TRUE(page->actions().isEmpty());
    EXPECT_TRUE(page->findChildren<QAction*>().isEmpty());
    Qt::WindowFlags flags = page->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(page->windowIcon().isNull());
}

TEST_F(Page2QtTest, StepTitlesBoldTenPointAndTheSupportLink) {
    for (const char* name : {"step5Title", "step6Title", "step7Title", "step8Title"}) {
        SCOPED_TRACE(name);
        QFont font = Control<QLabel>(name)->font();
        EXPECT_EQ(font.pointSize(), 10);
        EXPECT_EQ(font.weight(), QFont::Bold);
    }
    for (const char* name : {"verifyList", "removeHint", "uninstallHint"}) {
        SCOPED_TRACE(name);
        QFont font = Control<QLabel>(name)->font();
        EXPECT_EQ(font.pointSize(), 8);
        EXPECT_NE(font.weight(), QFont::Bold);
    }
    auto* link = Control<CHyperlink>("supportLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetURL(), "mailto:help@corvane.com");
    EXPECT_TRUE(link->GetUnderline());
    EXPECT_TRUE(link->IsUnderlinedNow());
    EXPECT_EQ(link->font().pointSize(), 8);
    EXPECT_NE(link->font().weight(), QFont::Bold);
}

TEST_F(Page2QtTest, ExitAsksAndOnlyYesOrExitAnywayEndTheWizard) {
    struct Row {
        const char* what;
        QStringList answers;
        bool ends;
    } rows[] = {
        {"No", {"button24"}, false},
        {"Exit Anyway", {"button25", "button1"}, true},
        {"Yes", {"button23"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        page->show();
        BoxScript script(row.answers);
        Control<QPushButton>("exitButton")->click();
        ASSERT_EQ(script.Seen().size(), static_cast<size_t>(row.answers.size()));
        EXPECT_EQ(script.Message(0), QString::fromUtf8(page2::kExitQuestion));
        EXPECT_EQ(script.Seen()[0].buttons, QStringList({"button23", "button24", "button25"}));
        EXPECT_EQ(script.Seen()[0].width, DialogUnits(script.Seen()[0].font).X(120));
        if (row.answers.size() > 1) {
            EXPECT_EQ(script.Message(1), QString::fromUtf8(page2::kScheduleReminder));
        }
        EXPECT_EQ(page->isVisible(), !row.ends);
        if (row.ends) {
            EXPECT_EQ(page->result(), QDialog::Accepted);
        }
    }
}

TEST_F(Page2QtTest, TheCloseBoxAsksTheSameQuestion) {
    {
        BoxScript script({"button24"});
        page->close();
        ASSERT_EQ(script.Seen().size(), 1u);
        EXPECT_EQ(script.Message(0), QString::fromUtf8(page2::kExitQuestion));
        EXPECT_TRUE(page->isVisible());
    }
    BoxScript script({"button23"});
    page->close();
    EXPECT_EQ(script.Seen().size(), 1u);
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->result(), QDialog::Rejected);
}

TEST_F(Page2QtTest, EscapeEndsThePageWithoutAsking) {
    BoxScript script({});
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &escape);
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->result(), QDialog::Rejected);
    EXPECT_TRUE(script.Seen().empty());
}

TEST_F(Page2QtTest, RemoveButtonRunsTheRemovalWithItsMessages) {
    BoxScript script({"button6", "button1"}); // Yes, then OK
    Control<QPushButton>("removeOldSettingsButton")->click();
    ASSERT_EQ(script.Seen().size(), 2u);
    EXPECT_EQ(script.Message(0),
              QString::fromStdString(page2::RemoveWarning(page2test::kOldShortName)));
    EXPECT_EQ(script.Seen()[0].buttons, QStringList({"button6", "button7"}));
    EXPECT_EQ(script.Message(1), QString::fromUtf8(page2::kRemoved));
    EXPECT_FALSE(Exists(std::string(page2test::kOldDir) + "\\Logs"));
    EXPECT_TRUE(page->isVisible());
}

TEST_F(Page2QtTest, UninstallWithoutTheUninstallerTellsTheValue) {
    std::filesystem::remove(Host(std::string(page2test::kOldDir) + "\\unins000.exe"));
    BoxScript script({"button1"});
    Control<QPushButton>("uninstallButton")->click();
    ASSERT_EQ(script.Seen().size(), 1u);
    EXPECT_EQ(script.Message(0), QString::fromStdString(page2::UninstallNotStarted(2)));
    EXPECT_TRUE(page->isVisible());
}

TEST_F(Page2QtTest, PageOneRunsPageTwoAsItsOwnWindow) {
    page.reset();
    Page1Dialog first(app, system);
    first.show();
    QApplication::processEvents();
    QString title;
    bool ownWindow = false;
    WhenModalShown([&](QWidget* modal) {
        title = modal->windowTitle();
        ownWindow = modal->parentWidget() == nullptr && modal != &first;
        // Escape ends page 2 at once.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &escape);
    });
    first.RunPage2();
    EXPECT_EQ(title, QStringLiteral("Corvane Brand Converter (Page 2 of 2)"));
    EXPECT_TRUE(ownWindow);
}

} // namespace
