// Page 1 as Qt shows it, offscreen, on a fresh machine: texts, layout, fonts, focus, the
// message boxes of the validation, About, browse and folder completion.

#include <QAbstractItemModel>
#include <QAction>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "machine/machine.h"
#include "machine/profile.h"
#include "support/fresh_machine.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Hyperlink.h"
#include "ui/qt/ProgressWnd.h"
#include "ui/QtTestApp.h"
#include "wizard/qt/AboutDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/qt/Page1Dialog.h"
#include "wizard/qt/WizardApplication.h"
#include "wizard/conversion_fixture.h"
#include "wizard/conversion_qt.h"

namespace {

// Drives the Qt face of the wizard's first page on an offscreen fresh machine: its texts, window
// flags, dialog-unit layout, fonts, focus, validation boxes, About box, folder browsing and
// completion, the progress window and a whole conversion. Page1QtTest puts "Old Brand" and "New
// Brand" folders under Program Files, builds the Qt services before the page, shows the page and
// pumps events. TearDown destroys the page before the services and then fails the test if any
// top-level widget is still alive. A modal box is answered by a callback handed to WhenModalShown
// before the click that opens it, because the click returns only after the callback has closed the
// box.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Fixture for the page tests. Each test gets its own page, built on the app and system members and
// shown before the test body runs.
class Page1QtTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        const std::string pf = driveC() + "/Program Files";
        // Each folder holds an app-resources.dat, so the browse, completion and validation tests
        // find two real brand folders. The file contents do not hold a brand.
        WriteHostFile(pf + "/Old Brand/app-resources.dat", "old");
        WriteHostFile(pf + "/New Brand/app-resources.dat", "new");
        // The services come before the page and are destroyed after it in TearDown, so they exist
        // for the page's whole life.
        services = std::make_unique<WizardQtServices>(system);
        page = std::make_unique<Page1Dialog>(app, system);
        page->show();
        // Lets the show take effect, so geometry, focus and visibility are settled before any test
        // reads them.
        QApplication::processEvents();
    }
    void TearDown() override {
        // Reverse order of creation. The leak check runs only after the base teardown, so any
        // top-level widget still listed at that point outlived the test.
        page.reset();
        services.reset();
        FreshMachineTest::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }

    // Looks a child up by object name. A miss is recorded as a failure, but null is still
    // returned, so callers that dereference the result guard it with ASSERT_NE.
    template <typename T> T* Control(const char* name) {
        T* widget = page->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Clicks Convert and answers the message box that follows; returns its message.
    QString ConvertAndReadMessage() {
        // The callback fills these values. They are checked only after the click returns, because
        // by then the box has been destroyed.
        QString message, caption;
        int buttons = 0, okWidth = 0, expectedWidth = -1;
        bool hasIcon = false;
        WhenModalShown([&](QWidget* box) {
            message = box->findChild<QLabel*>(QStringLiteral("message"))->text();
            caption = box->windowTitle();
            hasIcon = box->findChild<QLabel*>(QStringLiteral("icon")) != nullptr;
            buttons = static_cast<int>(box->findChildren<QPushButton*>().size());
            // The OK button must be 50 dialog units wide, converted with the box's own font, as in
            // a Windows message box template.
            okWidth = box->findChild<QPushButton*>(QStringLiteral("button1"))->width();
            expectedWidth = DialogUnits(box->font()).X(50);
            // Closing the box from inside the callback lets the click on Convert return.
            box->findChild<QPushButton*>(QStringLiteral("button1"))->click();
        });
        Control<QPushButton>("convertButton")->click();
        // The caption is the application name without spaces, unlike the page's own title.
        EXPECT_EQ(caption, QStringLiteral("CorvaneBrandConverter"));
        EXPECT_EQ(buttons, 1);
        EXPECT_EQ(okWidth, expectedWidth);
        EXPECT_TRUE(hasIcon);
        return message;
    }

    // These members are declared before the two pointers. Members are destroyed in reverse order,
    // so the page and services go first.
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    std::unique_ptr<WizardQtServices> services;
    std::unique_ptr<Page1Dialog> page;
};

// Table-driven: every label and button is found by object name and compared with its exact text,
// including the & mnemonic and the embedded newline.
TEST_F(Page1QtTest, TextsOfEveryControl) {
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Corvane Brand Converter (Page 1 of 2)"));
    struct Row {
        const char* name;
        const char* text;
    } rows[] = {
        {"step1Title", "Step 1: Install the new brand of Corvane Backup"},
        {"step2Title", "Step 2: Exit all Corvane applications (File menu, Exit...)"},
        {"step3Title", "Step 3: Select location of Corvane Backup for old brand"},
        {"step4Title", "Step 4: Select location of Corvane Backup for new brand"},
        {"oldHint", "This is the location of the brand that you want to convert from.\nFor "
                    "example: C:\\Program Files\\Corvane Backup"},
        {"newHint", "This is the location of the brand that you want to convert to.\nFor "
                    "example: C:\\Program Files\\My Brand Backup"},
        {"warning", "WARNING: Only the main settings profile is converted. Manually export "
                    "secondary profiles before continuing."},
        {"supportLink", "Please contact help@corvane.com with any questions."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLabel* label = Control<QLabel>(row.name);
        // An ASSERT in this loop leaves the whole test, not only the current row.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    }
    struct Button {
        const char* name;
        const char* text;
        bool isDefault;
    } buttons[] = {{"convertButton", "&Convert >", true},
                   {"cancelButton", "Cancel", false},
                   {"browseOldButton", "...", false},
                   {"browseNewButton", "...", false}};
    for (const Button& row : buttons) {
        SCOPED_TRACE(row.name);
        QPushButton* button = Control<QPushButton>(row.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(button->isDefault(), row.isDefault);
    }
}

TEST_F(Page1QtTest, CaptionAndSystemMenuButNoMinimiseBox) {
    Qt::WindowFlags flags = page->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes make the page unresizable, which matches the missing
    // maximise box.
    EXPECT_EQ(page->minimumSize(), page->maximumSize());
}

TEST_F(Page1QtTest, FieldsAndFocusAtStart) {
    EXPECT_EQ(Control<QLineEdit>("oldLocationEdit")->text(),
              QStringLiteral("C:\\Program Files\\Corvane Backup"));
    // The old location starts with the example path, and the new location starts with the bare
    // Program Files folder. Focus starts in the new location edit.
    EXPECT_EQ(Control<QLineEdit>("newLocationEdit")->text(), QStringLiteral("C:\\Program Files"));
    EXPECT_EQ(page->focusWidget(), Control<QLineEdit>("newLocationEdit"));
}

TEST_F(Page1QtTest, ControlIdsAndGeometryInDialogUnits) {
    DialogUnits du(page->font());
    // DialogUnits converts template units to pixels for the page's font: X scales horizontal units
    // and Y scales vertical ones, so this test holds for any font.
    EXPECT_EQ(page->size(), QSize(du.X(320), du.Y(198)));
    struct Row {
        const char* name;
        int id; // 0: the template gives it none
        int x, y, w, h;
    } rows[] = {
        {"step1Title", 1000, 7, 7, 306, 14},
        {"step2Title", 1001, 7, 29, 306, 14},
        {"step3Title", 1002, 7, 51, 306, 14},
        {"oldLocationEdit", 1003, 7, 65, 292, 12},
        {"browseOldButton", 1004, 300, 64, 13, 14},
        {"oldHint", 0, 7, 81, 306, 18},
        {"step4Title", 1005, 7, 109, 306, 14},
        {"newLocationEdit", 1006, 7, 123, 292, 12},
        {"browseNewButton", 1007, 300, 122, 13, 14},
        {"newHint", 0, 7, 139, 306, 18},
        {"warning", 0, 7, 167, 194, 18},
        {"cancelButton", 2, 208, 175, 50, 16},
        {"convertButton", 1, 263, 175, 50, 16},
        {"supportLink", 1008, 7, 183, 182, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = Control<QWidget>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), du.Rect(row.x, row.y, row.w, row.h));
        // A widget without a controlId property gives an invalid QVariant, and its toInt() is 0.
        // That is why 0 stands for "no id" in the table.
        EXPECT_EQ(widget->property("controlId").toInt(), row.id);
    }

    // The etched lines between the steps, top to bottom: two pixels high whatever the font.
    std::vector<QFrame*> lines;
    for (QFrame* frame : page->findChildren<QFrame*>()) {
        // Only horizontal frames count as separator lines. They are sorted by y because the order
        // of findChildren is not what the table relies on.
        if (frame->frameShape() == QFrame::HLine) {
            lines.push_back(frame);
        }
    }
    std::sort(lines.begin(), lines.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
    struct Line {
        int x, y, w;
    } expectedLines[] = {{7, 22, 306}, {7, 45, 306}, {8, 103, 305}, {7, 162, 306}};
    // Exactly four lines are expected. The third one starts one unit further right and is one unit
    // narrower than the others.
    ASSERT_EQ(lines.size(), std::size(expectedLines));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Building the rectangle with a height of one unit converts x, y and width. The height is
        // then replaced by a fixed pixel value.
        QRect expected = du.Rect(expectedLines[i].x, expectedLines[i].y, expectedLines[i].w, 1);
        expected.setHeight(2);
        EXPECT_EQ(lines[i]->geometry(), expected);
        EXPECT_EQ(lines[i]->frameShadow(), QFrame::Sunken);
    }
}

TEST_F(Page1QtTest, StepTitlesBoldTenPointAndTheSupportLink) {
    for (const char* name : {"step1Title", "step2Title", "step3Title", "step4Title"}) {
        SCOPED_TRACE(name);
        QFont font = Control<QLabel>(name)->font();
        // The four step titles are 10 point bold. The hint below them is the plain 8 point text,
        // and is checked so that the bold title font is known not to leak into the hints.
        EXPECT_EQ(font.pointSize(), 10);
        EXPECT_EQ(font.weight(), QFont::Bold);
    }
    QFont plain = Control<QLabel>("oldHint")->font();
    EXPECT_EQ(plain.pointSize(), 8);
    EXPECT_NE(plain.weight(), QFont::Bold);

    auto* link = Control<CHyperlink>("supportLink");
    ASSERT_NE(link, nullptr);
    // The link's URL is a mailto address. It must be underlined both as a setting and as it is
    // drawn right now.
    EXPECT_EQ(link->GetURL(), "mailto:help@corvane.com");
    EXPECT_TRUE(link->GetUnderline());
    EXPECT_TRUE(link->IsUnderlinedNow());
    EXPECT_EQ(link->font().pointSize(), 8);
    EXPECT_NE(link->font().weight(), QFont::Bold);
    EXPECT_FALSE(page->windowIcon().isNull());
}

TEST_F(Page1QtTest, ValidationMessagesInPlainBoxesAndThePageStays) {
    // The prefix ends in a backslash, so the rows can append folder names directly.
    const std::string pf = "C:\\Program Files\\";
    struct Row {
        std::string oldText, newText;
        const char* message;
        bool beginsOnly; // the message goes on with the return code's text
    } rows[] = {
        {"", "", page1::kOldMissing, false},
        {pf + "Old Brand", pf + "Nowhere", page1::kNewMissing, false},
        {pf + "Old Brand", pf + "old brand\\", page1::kSameLocation, false},
        // The run takes over and stops at the first brand file, which holds no brand.
        {pf + "Old Brand", pf + "New Brand",
         "Failed to decode branding information for old brand:\n\n", true},
    };
    // One page serves every row. Each failed Convert must leave the page visible and enabled, so
    // that the next row can type into it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        Control<QLineEdit>("oldLocationEdit")->setText(Q(row.oldText));
        Control<QLineEdit>("newLocationEdit")->setText(Q(row.newText));
        const QString shown = ConvertAndReadMessage();
        // The decoding failure's message continues with the text of a return code, so only its
        // beginning is compared.
        if (row.beginsOnly) {
            EXPECT_TRUE(shown.startsWith(QString::fromUtf8(row.message))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, QString::fromUtf8(row.message));
        }
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->isEnabled());
    }
}

TEST_F(Page1QtTest, AboutFromF1AndFromTheContextMenu) {
    auto* about = Control<QAction>("aboutAction");
    ASSERT_NE(about, nullptr);
    // F1 triggers the About action. The same QAction object must also appear in the context menu.
    EXPECT_EQ(about->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(about->text(), QStringLiteral("&About Corvane Brand Converter..."));

    QString buildLine, title;
    WhenModalShown([&](QWidget* box) {
        title = box->windowTitle();
        buildLine = box->findChild<QLabel*>(QStringLiteral("buildLine"))->text();
        box->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    // trigger() returns only after the callback has clicked OK, so title and buildLine are already
    // filled.
    about->trigger();
    EXPECT_EQ(title, QStringLiteral("About CorvaneBrandConverter"));
    EXPECT_EQ(buildLine, Q(AboutBuildLine()));

    // Right-click: the menu offers the entry; choosing it opens the box again.
    bool offered = false;
    // Cleared so that the second check proves the box really opened again.
    title.clear();
    // The timer is armed before the context-menu event is sent, so it fires while the popup is
    // open. If the ASSERT fails, it leaves only the lambda, and "offered" stays false for the
    // check below.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        offered = menu->actions().contains(about);
        WhenModalShown([&](QWidget* box) {
            title = box->windowTitle();
            box->close();
        });
        // The menu is closed before the action is triggered, so the About box does not open under
        // a live popup.
        menu->close();
        about->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            page->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(page.get(), &event);
    EXPECT_TRUE(offered);
    EXPECT_EQ(title, QStringLiteral("About CorvaneBrandConverter"));
}

TEST_F(Page1QtTest, AboutBoxLayoutInDialogUnits) {
    // The box is built but never shown. Its sizes and positions therefore come from construction
    // alone.
    CAboutDlg about(page.get());
    DialogUnits du(about.font());
    EXPECT_EQ(about.size(), QSize(du.X(251), du.Y(49)));
    struct Row {
        const char* name;
        int id; // 0: the template gives it none
        int x, y, w, h;
        const char* text; // null: not a text
    } rows[] = {
        {"okButton", 1, 194, 7, 50, 16, "OK"},
        {"productLine", 0, 42, 10, 133, 8, "Corvane Brand Converter Version 1.0"},
        {"buildLine", 1043, 42, 18, 142, 8, nullptr},
        {"notice", 0, 42, 26, 144, 16, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = about.findChild<QWidget*>(QString::fromUtf8(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), du.Rect(row.x, row.y, row.w, row.h));
        EXPECT_EQ(widget->property("controlId").toInt(), row.id);
        if (row.text) {
            // Reading the text through the "text" property works for both QPushButton and QLabel,
            // so the table needs no cast.
            QString text = widget->property("text").toString();
            EXPECT_EQ(text, QString::fromUtf8(row.text));
        }
    }
    auto* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pos(), QPoint(du.X(11), du.Y(14)));
    // Only the icon's position is fixed, not its size. It must carry a pixmap.
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_TRUE(about.findChild<QPushButton*>(QStringLiteral("okButton"))->isDefault());
    // "Build <yymmdd><hour letter>.R (Corvane Version 3.0.11)"
    QString build = about.findChild<QLabel*>(QStringLiteral("buildLine"))->text();
    // Requires at least five digits, then one letter from a to x, then ".R" and the fixed library
    // version in brackets.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Build \\d{5,}[a-x]\\.R \\(Corvane Version "
                                                  "3\\.0\\.11\\)$"))
                    .match(build)
                    .hasMatch())
        << build.toStdString();
}

TEST_F(Page1QtTest, BrowseTakesTheChosenFolderAsAWindowsPath) {
    // A host path under the machine's C drive. The edit must end up with the Windows form of the
    // same folder.
    const std::string hostFolder = driveC() + "/Program Files/Old Brand";
    QString prompt, startDir;
    bool dirsOnly = false, readOnly = false;
    // The dialog's title, start folder and options are captured before the folder is chosen. After
    // the choice the dialog is gone.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        prompt = dialog->windowTitle();
        startDir = dialog->directory().absolutePath();
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        readOnly = dialog->testOption(QFileDialog::ReadOnly);
        EXPECT_EQ(dialog->parentWidget(), page.get());
        // Choosing the folder closes the dialog and lets the click return with the edit already
        // updated.
        ChooseFolderInDialog(dialog, Q(hostFolder));
    });
    Control<QPushButton>("browseOldButton")->click();
    EXPECT_EQ(prompt, QString::fromUtf8(page1::kBrowseOldPrompt));
    // The proposed old folder does not exist on a fresh machine: the picker opens above it.
    EXPECT_EQ(startDir, Q(driveC() + "/Program Files"));
    EXPECT_TRUE(dirsOnly);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(Control<QLineEdit>("oldLocationEdit")->text(),
              QStringLiteral("C:\\Program Files\\Old Brand"));

    // The second browse is cancelled. The new location edit must keep its text.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        prompt = dialog->windowTitle();
        startDir = dialog->directory().absolutePath();
        dialog->reject();
    });
    Control<QPushButton>("browseNewButton")->click();
    EXPECT_EQ(prompt, QString::fromUtf8(page1::kBrowseNewPrompt));
    // The new edit's text names an existing folder, so the picker opens at that folder itself.
    EXPECT_EQ(startDir, Q(driveC() + "/Program Files"));
    EXPECT_EQ(Control<QLineEdit>("newLocationEdit")->text(), QStringLiteral("C:\\Program Files"));
}

TEST_F(Page1QtTest, TypingOffersMatchingFolders) {
    QLineEdit* edit = Control<QLineEdit>("newLocationEdit");
    edit->setText(QStringLiteral("C:\\Program Files\\N"));
    edit->setFocus();
    // A real key event, not setText, so that the completer reacts as it does to typing.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
    QApplication::sendEvent(edit, &key);
    EXPECT_EQ(edit->text(), QStringLiteral("C:\\Program Files\\Ne"));
    QAbstractItemModel* model = edit->completer()->model();
    // Of the two seeded folders only "New Brand" starts with "Ne". The completer's model lists it
    // in Windows form.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("C:\\Program Files\\New Brand"));
}

TEST_F(Page1QtTest, FolderCompletionOnlyWhereTheShellHasIt) {
    struct Row {
        const char* what;
        bool shellHasIt;
    } rows[] = {{"shell with auto-completion", true}, {"shell without it", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        machine::Config config = machine::CurrentConfig();
        if (!row.shellHasIt) {
            // Marks the shell function as absent in the machine configuration. SaveConfig returns
            // 0 on success.
            config.absentFunctions.insert("SHAutoComplete");
        }
        ASSERT_EQ(machine::SaveConfig(config), 0u);
        // A fresh page is built for each row, because the completers are attached when the page is
        // constructed.
        Page1Dialog other(app, system);
        for (const char* name : {"oldLocationEdit", "newLocationEdit"}) {
            SCOPED_TRACE(name);
            auto* edit = other.findChild<QLineEdit*>(QString::fromUtf8(name));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->completer() != nullptr, row.shellHasIt);
            if (edit->completer()) {
                // Where a completer exists, it shows matches in a popup rather than inline.
                EXPECT_EQ(edit->completer()->completionMode(), QCompleter::PopupCompletion);
            }
        }
    }
}

// The progress window on screen, if there is one.
CProgressWnd* VisibleProgressWindow() {
    // Returns the first top-level progress window that is visible, or null if there is none.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CProgressWnd*>(top); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// The window a copy opens, titled as the earlier tests knew it.
WizardProgressSettings CopyWindow() {
    WizardProgressSettings settings;
    settings.title = "Copying Log Files";
    settings.smooth = true;
    // The copy's window has a smooth bar and no Cancel.
    settings.cancel = false;
    return settings;
}

TEST_F(Page1QtTest, ProgressWindowShowsPercentAndKeepsItsPlaceInTheProfile) {
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    // An offset from the primary screen's top-left corner keeps the moved window on screen.
    QPoint moved(screen.left() + 41, screen.top() + 23);
    {
        // The block scope matters: destroying the progress object closes the window and writes its
        // position to the profile.
        std::unique_ptr<WizardProgress> progress = page->OpenProgress(CopyWindow());
        CProgressWnd* window = VisibleProgressWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Copying Log Files"));
        // The copy's window has no Cancel button.
        EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("cancel"))->isVisible());
        // Range 0 to 100000 with step 1. Position 50000 is half of that, so the title gains
        // "[50%]".
        progress->SetRange(0, 100000, 1);
        progress->SetPos(50000);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Copying Log Files [50%]"));
        EXPECT_TRUE(progress->PeekAndPump(/*cancelOnEscape=*/false));
        window->move(moved);
    }
    EXPECT_EQ(VisibleProgressWindow(), nullptr);
    // The default of -1 makes a missing entry fail, instead of matching a window at 0.
    EXPECT_EQ(machine::GetProfileInt("CorvaneBrandConverter", "Settings", "X", -1), moved.x());
    EXPECT_EQ(machine::GetProfileInt("CorvaneBrandConverter", "Settings", "Y", -1), moved.y());
    // Reopening the window with the same settings puts it back where it was moved.
    std::unique_ptr<WizardProgress> again = page->OpenProgress(CopyWindow());
    CProgressWnd* window = VisibleProgressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pos(), moved);
}

TEST_F(Page1QtTest, ApplicationRunsPageOneUntilItCloses) {
    // The fixture's page and services go first, so the only modal box seen is the one the
    // application opens.
    page.reset();
    services.reset();
    QString title;
    WhenModalShown([&](QWidget* modal) {
        title = modal->windowTitle();
        modal->close(); // the close box ends the application without a question
    });
    CCorvaneBrandConverterApp other;
    // InitInstance runs page 1 modally. Closing it through the close box makes InitInstance return
    // false.
    EXPECT_FALSE(other.InitInstance(system));
    EXPECT_EQ(title, QStringLiteral("Corvane Brand Converter (Page 1 of 2)"));
}

TEST_F(Page1QtTest, CancelClosesThePage) {
    // Cancel hides the page and rejects it.
    Control<QPushButton>("cancelButton")->click();
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->result(), QDialog::Rejected);
}

class Page1QtConversionTest : public conversion_test::ConversionMachineTest {
protected:
    // The same leak check as the page fixture, run after the conversion fixture's teardown.
    void TearDown() override {
        ConversionMachineTest::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }
};

TEST_F(Page1QtConversionTest, ConvertsEndToEndThroughTheQtFace) {
    using namespace conversion_test;
    SeedOldSettings("");
    Put(std::string(kOldDir) + "\\Logs\\client.log", "old log");
    // A 3 MiB fingerprint file under a folder named for the old brand. It must come out under the
    // new brand's folder name with identical content.
    Put(std::string(kOldDir) + "\\folder-cache\\u\\obj\\corvanecache\\.fingerprints",
        std::string(3 * 1024 * 1024, 'f'));
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    // Services before page, as in Page1QtTest. Everything here is local, so the objects are
    // destroyed in reverse order at the end of the test.
    WizardQtServices services(system);
    Page1Dialog page(app, system);
    page.show();
    QApplication::processEvents();
    page.OldLocationEdit()->setText(Q(kOldDir));
    page.NewLocationEdit()->setText(Q(kNewDir));

    QStringList boxes;
    std::set<std::string> progressTexts;
    bool pageDisabledWhileCopying = true;
    bool everyBarSmoothWithoutCancel = true;
    // The first callback answers every message box and records its text. The second runs for each
    // progress window the watcher sees.
    ConversionWatcher watcher(
        [&](QWidget* box, const QString& message) {
            boxes << message;
            // Yes to the question; the result box's one button is "&Start Nova Backup".
            const char* button = boxes.size() == 1 ? "button6" : "button23";
            auto* answer = box->findChild<QPushButton*>(QString::fromUtf8(button));
            ASSERT_NE(answer, nullptr) << message.toStdString();
            answer->click();
        },
        [&](CProgressWnd* window) {
            progressTexts.insert(
                window->findChild<QLabel*>(QStringLiteral("text"))->text().toStdString());
            // Combined with &&, so a single sighting with the page enabled makes the flag false
            // for good.
            pageDisabledWhileCopying = pageDisabledWhileCopying && !page.isEnabled();
            everyBarSmoothWithoutCancel =
                everyBarSmoothWithoutCancel && window->IsSmooth() && !window->IsCancelEnabled() &&
                !window->findChild<QPushButton*>(QStringLiteral("cancel"))->isVisible() &&
                window->TextLines() == 2 && window->WindowWidth() == 390;
        });
    // The click returns only after the whole run, including the watcher's answers and the page 2
    // step, has finished.
    page.findChild<QPushButton*>(QStringLiteral("convertButton"))->click();

    EXPECT_EQ(page.Logic().LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_TRUE(watcher.Page2Shown());
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("You are about to copy all of the settings")));
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("All information has been copied")));
    // The run ends with page 1 accepted and hidden, as the application expects.
    EXPECT_EQ(page.result(), QDialog::Accepted);
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(page.isEnabled());
    // A set, because a progress window can be seen several times. Only the two distinct captions
    // matter.
    EXPECT_EQ(progressTexts,
              (std::set<std::string>{"Converting Nova Backup Log Files...",
                                     "Converting Nova Backup Incremental Backup Cache..."}));
    EXPECT_TRUE(pageDisabledWhileCopying);
    EXPECT_TRUE(everyBarSmoothWithoutCancel);
    EXPECT_EQ(Get(std::string(kNewDir) + "\\Logs\\client.log"), "old log");
    EXPECT_EQ(Get(std::string(kNewDir) + "\\folder-cache\\u\\obj\\novacache\\.fingerprints"),
              std::string(3 * 1024 * 1024, 'f'));
    const CrvClientSettings saved = LoadNewSettings();
    // The new brand's saved settings must hold the server name and a schedule frequency of 0 after
    // the conversion.
    EXPECT_EQ(saved.m_serverHostname[0], "vault.nova.example");
    EXPECT_EQ(saved.m_schedule[0].frequency, 0u);
}

} // namespace
