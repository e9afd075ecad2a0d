// The Qt faces of the message box, progress window and hyperlink, offscreen.

#include <QBuffer>
#include <QCheckBox>
#include <functional>
#include <QImage>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "support/fresh_machine.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Hyperlink.h"
#include "ui/qt/ProgressWnd.h"
#include "ui/QtTestApp.h"
#include "ui/qt/XMessageBoxQt.h"

namespace {

// Press and release are sent with sendEvent, so any handler, including one that closes a modal,
// has run before PressKey returns.
void PressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

using XMessageBoxQtTest = QtWidgetTest;

// Each row gives newline-separated labels, a button width in dialog units, the button ids
// expected, and the button to press. A width of zero stands for the default of 90 units. The
// search below covers only ids 23 to 26, which is why the five-label row lists four ids.
TEST_F(XMessageBoxQtTest, CustomButtonsHaveTheirIdsWidthAndSpacing) {
    struct Row {
        std::string labels;
        int width;
        std::vector<int> ids;
        int press;
    } rows[] = {
        {"Yes\nNo\nExit Anyway", 120, {23, 24, 25}, 25},
        {"Yes\nNo\nExit Anyway", 120, {23, 24, 25}, 23},
        {"&Start My Brand", 250, {23}, 23},
        {"a\nb\nc\nd\ne", 0, {23, 24, 25, 26}, 26},
    };
    // One presenter is reused for every row, so a box left over from one row would show up in the
    // next.
    XMessageBoxQt presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.labels + " -> " + std::to_string(row.press));
        XMSGBOXPARAMS params;
        params.szCustomButtons = row.labels;
        params.nButtonWidth = row.width;
        // XMessageBoxBuildLayout turns the message, caption, style and params into the layout that
        // Show displays.
        XMessageBoxLayout layout =
            XMessageBoxBuildLayout("Question?", "Cap", MB_ICONQUESTION, &params);
        std::vector<int> seen;
        std::vector<int> widths, lefts;
        int expectedWidth = 0, expectedGap = 0;
        // Show blocks until a button ends the box, so every check on the widgets has to happen
        // inside this callback.
        WhenModalShown([&](QWidget* box) {
            // DialogUnits converts dialog units into pixels for the box's own font. The expected
            // width and the six-unit gap are computed here rather than hard-coded, so the test
            // holds for any font.
            DialogUnits du(box->font());
            expectedWidth = du.X(row.width == 0 ? 90 : row.width);
            expectedGap = du.X(6);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Cap"));
            auto* message = box->findChild<QLabel*>(QStringLiteral("message"));
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->text(), QStringLiteral("Question?"));
            for (int id = 23; id <= 26; ++id) {
                // Each button is found by the object name "button<id>" and carries its id again in
                // the buttonId property.
                if (auto* b = box->findChild<QPushButton*>(QStringLiteral("button%1").arg(id))) {
                    seen.push_back(b->property("buttonId").toInt());
                    widths.push_back(b->width());
                    lefts.push_back(b->x());
                }
            }
            // Clicking ends the modal loop, and Show then returns the id of the clicked button.
            box->findChild<QPushButton*>(QStringLiteral("button%1").arg(row.press))->click();
        });
        XMessageBoxAnswer answer = presenter.Show(nullptr, layout);
        EXPECT_EQ(answer.buttonId, row.press);
        EXPECT_EQ(seen, row.ids);
        // Every button has the same width. Each step from one button's left edge to the next is
        // one width plus one gap.
        for (size_t i = 0; i < widths.size(); ++i) {
            EXPECT_EQ(widths[i], expectedWidth) << "button " << i;
            if (i > 0) {
                EXPECT_EQ(lefts[i] - lefts[i - 1], expectedWidth + expectedGap) << "button " << i;
            }
        }
    }
}

// Escape never returns a custom id. With custom labels, or with Yes/No/Cancel, it answers
// IDCANCEL. When OK is the only button, it answers IDOK.
TEST_F(XMessageBoxQtTest, EscapeAnswersCancelOrTheLoneOk) {
    struct Row {
        const char* what;
        std::string custom;
        uint32_t style;
        int expected;
    } rows[] = {
        {"custom buttons", "Yes\nNo\nExit Anyway", MB_ICONQUESTION, IDCANCEL},
        {"ok only", "", MB_OK, IDOK},
        {"yes no cancel", "", MB_YESNOCANCEL, IDCANCEL},
    };
    XMessageBoxQt presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        XMSGBOXPARAMS params;
        params.szCustomButtons = row.custom;
        WhenModalShown([](QWidget* box) { PressKey(box, Qt::Key_Escape); });
        EXPECT_EQ(
            presenter.Show(nullptr, XMessageBoxBuildLayout("m", "c", row.style, &params)).buttonId,
            row.expected);
    }
}

// A stop icon combined with the system-modal style is shown as a QMessageBox instead of the box's
// own dialog. The custom labels are dropped, so only Retry and Cancel appear.
TEST_F(XMessageBoxQtTest, StopBoxOfTheSystemIsThePlatformBox) {
    XMessageBoxQt presenter;
    XMSGBOXPARAMS params;
    params.szCustomButtons = "Left\nRight";
    XMessageBoxLayout layout = XMessageBoxBuildLayout(
        "Halted.", "Cap", MB_ICONSTOP | MB_SYSTEMMODAL | MB_RETRYCANCEL | MB_DEFBUTTON2, &params);
    struct Row {
        const char* what;
        int press; // 0: Escape
        int expected;
    } rows[] = {{"retry", IDRETRY, IDRETRY}, {"escape", 0, IDCANCEL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // These are declared per row because the callback fills them afresh each time the box is
        // shown.
        QStringList labels;
        bool cancelIsDefault = true;
        WhenModalShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Cap"));
            EXPECT_EQ(box->text(), QStringLiteral("Halted."));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            for (QAbstractButton* button : box->buttons()) {
                labels << button->text();
            }
            // MB_DEFBUTTON2 makes the second button the default. Under the button<id> naming,
            // button2 is Cancel.
            cancelIsDefault =
                box->defaultButton() == box->findChild<QPushButton*>(QStringLiteral("button2"));
            if (row.press == 0) {
                PressKey(box, Qt::Key_Escape);
            } else {
                box->findChild<QPushButton*>(QStringLiteral("button%1").arg(row.press))->click();
            }
        });
        EXPECT_EQ(presenter.Show(nullptr, layout).buttonId, row.expected);
        // Sorting means only which labels appear is checked, not the order QMessageBox lists them
        // in; "&Retry" keeps its mnemonic ampersand.
        labels.sort();
        EXPECT_EQ(labels, (QStringList{QStringLiteral("&Retry"), QStringLiteral("Cancel")}));
        EXPECT_TRUE(cancelIsDefault);
    }
}

// The Help button on the platform box runs onHelp, and the box is then shown again. The answer
// that counts is the one given to the second showing.
TEST_F(XMessageBoxQtTest, HelpOfThePlatformBoxAsksAndTheBoxComesBack) {
    XMessageBoxQt presenter;
    XMessageBoxLayout layout = XMessageBoxBuildLayout(
        "Halted.", "Cap", MB_ICONSTOP | MB_SYSTEMMODAL | MB_RETRYCANCEL | MB_HELP, nullptr);
    int helped = 0;
    layout.onHelp = [&] { ++helped; };
    int shown = 0;
    WhenModalShown([&](QWidget* first) {
        ++shown;
        first->findChild<QPushButton*>(QStringLiteral("button300"))->click();
        // This hook is registered from inside the first callback, so it catches the box that
        // reappears after Help rather than the first one.
        WhenModalShown([&](QWidget* again) {
            ++shown;
            EXPECT_EQ(helped, 1);
            again->findChild<QPushButton*>(QStringLiteral("button4"))->click();
        });
    });
    // Button 4 on the reshown box is Retry. Show returns only that final answer, while shown
    // counts both appearances.
    EXPECT_EQ(presenter.Show(nullptr, layout).buttonId, IDRETRY);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(helped, 1);
}

// With MB_DEFBUTTON2 on Yes/No/Cancel, No (button7) is the default, so Return answers IDNO. The
// check box appears because a flag and a label are set, and its state comes back in
// answer.checked.
TEST_F(XMessageBoxQtTest, DefaultButtonAndRememberBox) {
    XMessageBoxQt presenter;
    XMessageBoxLayout layout =
        XMessageBoxBuildLayout("m", "c", MB_YESNOCANCEL | MB_DEFBUTTON2, nullptr);
    layout.checkBoxFlag = MB_DONOTASKAGAIN;
    layout.checkBoxLabel = "Don't ask me again";
    WhenModalShown([](QWidget* box) {
        auto* no = box->findChild<QPushButton*>(QStringLiteral("button7"));
        ASSERT_NE(no, nullptr);
        EXPECT_TRUE(no->isDefault());
        EXPECT_FALSE(box->findChild<QPushButton*>(QStringLiteral("button6"))->isDefault());
        auto* remember = box->findChild<QCheckBox*>(QStringLiteral("remember"));
        ASSERT_NE(remember, nullptr);
        EXPECT_EQ(remember->text(), QStringLiteral("Don't ask me again"));
        remember->setChecked(true);
        PressKey(box, Qt::Key_Return);
    });
    XMessageBoxAnswer answer = presenter.Show(nullptr, layout);
    EXPECT_EQ(answer.buttonId, IDNO);
    EXPECT_TRUE(answer.checked);
}

// The message box services with a clock the test moves.
struct FakeClockServices {
    // The clock is in milliseconds; the tests add 1000 for each second.
    uint64_t now = 100000;
    // The lambda is called at once to build the services before the scope takes them. Members are
    // initialised in declaration order, so now is set before the clock that captures this is
    // installed. The struct must stay put while the scope is alive.
    XMessageBoxServicesScope scope{[this] {
        XMessageBoxServices services;
        services.clock = [this] { return now; };
        return services;
    }()};
};

// If the modal is some other widget, a test failure is recorded and null is returned.
XMessageBoxDialog* AsBox(QWidget* widget) {
    auto* box = qobject_cast<XMessageBoxDialog*>(widget);
    EXPECT_NE(box, nullptr);
    return box;
}

// The right button is the default, so the timeout answers IDCUSTOM2 with timedOut set. Traced: at
// 0 ms 3000 ms remain and the label reads 3 seconds. At 1000 ms it reads 2. At 2500 ms, with 500
// ms left, it reads "1 second", rounded up and singular.
TEST_F(XMessageBoxQtTest, TimeoutEndsWithTheDefaultButton) {
    FakeClockServices clock;
    XMessageBoxQt presenter;
    XMSGBOXPARAMS params;
    params.szCustomButtons = "Left\nRight";
    params.nTimeoutSeconds = 3;
    XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", MB_DEFBUTTON2, &params);
    QStringList texts;
    WhenModalShown([&](QWidget* modal) {
        XMessageBoxDialog* box = AsBox(modal);
        auto* countdown = box->findChild<QLabel*>(QStringLiteral("countdown"));
        ASSERT_NE(countdown, nullptr);
        for (uint64_t step : {0, 1000, 1500}) {
            clock.now += step;
            // Tick is called directly instead of waiting on a timer, so time passes only when the
            // test moves the clock.
            box->Tick();
            texts << countdown->text();
            EXPECT_TRUE(box->isVisible());
        }
        clock.now += 500; // three seconds in all
        box->Tick();
    });
    XMessageBoxAnswer answer = presenter.Show(nullptr, layout);
    EXPECT_EQ(answer.buttonId, IDCUSTOM2);
    EXPECT_TRUE(answer.timedOut);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("This message closes in 3 seconds."),
                                  QStringLiteral("This message closes in 2 seconds."),
                                  QStringLiteral("This message closes in 1 second.")}));
}

// For the first two seconds the buttons are disabled, and the countdown says when they will be
// enabled. Nothing can end the box in that time. After the Tick that follows, the buttons work
// again, the label is empty, and a normal click does not count as a timeout.
TEST_F(XMessageBoxQtTest, DisabledTimeKeepsButtonsDisabled) {
    FakeClockServices clock;
    XMessageBoxQt presenter;
    XMSGBOXPARAMS params;
    params.nDisabledSeconds = 2;
    XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", MB_OKCANCEL, &params);
    WhenModalShown([&](QWidget* modal) {
        XMessageBoxDialog* box = AsBox(modal);
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("button1"));
        EXPECT_FALSE(ok->isEnabled());
        ok->click();                   // ignored while disabled
        PressKey(box, Qt::Key_Escape); // so is Escape
        PressKey(box, Qt::Key_Return); // and the default button's key
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("countdown"))->text(),
                  QStringLiteral("The buttons are enabled in 2 seconds."));
        // Exactly the disabled span is enough to enable the buttons.
        clock.now += 2000;
        box->Tick();
        auto* cancel = box->findChild<QPushButton*>(QStringLiteral("button2"));
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("countdown"))->text().isEmpty());
        cancel->click();
    });
    XMessageBoxAnswer answer = presenter.Show(nullptr, layout);
    EXPECT_EQ(answer.buttonId, IDCANCEL);
    EXPECT_FALSE(answer.timedOut);
}

// Both the Help button (id 300) and F1 run onHelp and leave the box open. Only OK ends it, and
// closing the box does not run onHelp again.
TEST_F(XMessageBoxQtTest, HelpButtonAndF1AskForHelpAndKeepTheBox) {
    XMessageBoxQt presenter;
    XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", MB_OK | MB_HELP, nullptr);
    int helped = 0;
    layout.onHelp = [&] { ++helped; };
    WhenModalShown([&](QWidget* box) {
        box->findChild<QPushButton*>(QStringLiteral("button300"))->click();
        PressKey(box, Qt::Key_F1);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(helped, 2);
        box->findChild<QPushButton*>(QStringLiteral("button1"))->click();
    });
    EXPECT_EQ(presenter.Show(nullptr, layout).buttonId, IDOK);
    EXPECT_EQ(helped, 2);
}

// The PNG bytes of an 8×8 red square are made in memory to act as the record's icon. Each row then
// sets the icon, the button justification and the position on an otherwise identical layout.
TEST_F(XMessageBoxQtTest, IconPositionAndButtonRow) {
    QImage square(8, 8, QImage::Format_RGB32);
    square.fill(QColor(200, 10, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(square.save(&buffer, "PNG"));

    struct Row {
        const char* what;
        uint32_t style;
        std::string iconImage;
        bool rightJustify;
        QPoint position; // 0, 0: centred
        bool hasIcon;
        QRgb iconCentre; // 0: a style icon, not checked by colour
    } rows[] = {
        {"record's icon", MB_ICONQUESTION, png.toStdString(), false, {}, true, qRgb(200, 10, 30)},
        {"unreadable icon: the style's", MB_ICONQUESTION, "not an image", false, {}, true, 0},
        {"no icon", MB_OK, "", false, {}, false, 0},
        {"right-justified buttons", MB_OKCANCEL, "", true, {}, false, 0},
        {"placed", MB_OK, "", false, {40, 30}, false, 0},
    };
    XMessageBoxQt presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        XMessageBoxLayout layout = XMessageBoxBuildLayout(
            "A longer message than the buttons are wide, to leave room.", "c", row.style, nullptr);
        layout.iconImage = row.iconImage;
        layout.rightJustifyButtons = row.rightJustify;
        layout.x = row.position.x();
        layout.y = row.position.y();
        WhenModalShown([&](QWidget* box) {
            auto* icon = box->findChild<QLabel*>(QStringLiteral("icon"));
            EXPECT_EQ(icon != nullptr, row.hasIcon);
            // An iconCentre of zero skips the colour check, since a style icon's pixels are not
            // fixed.
            if (icon && row.iconCentre != 0) {
                QImage shown = icon->pixmap().toImage();
                EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), row.iconCentre);
            }
            // The last entry in layout.buttons is the rightmost button.
            QPushButton* last = box->findChild<QPushButton*>(
                QStringLiteral("button%1").arg(layout.buttons.back().id));
            auto* message = box->findChild<QLabel*>(QStringLiteral("message"));
            // The message is longer than the button row is wide, so its right edge marks the box's
            // content edge. Buttons that are not right-justified stop more than 10 pixels short of
            // it. Right-justified buttons end within one pixel of it.
            int rightGap = message->geometry().right() - last->geometry().right();
            if (row.rightJustify) {
                EXPECT_LE(rightGap, 1);
            } else {
                EXPECT_GT(rightGap, 10);
            }
            // A null point means centred, so the position is only checked when one is given.
            if (!row.position.isNull()) {
                EXPECT_EQ(box->pos(), row.position);
            }
            PressKey(box, Qt::Key_Escape);
        });
        // The answer is ignored, since the callback closes every row's box with Escape.
        presenter.Show(nullptr, layout);
    }
}

// A hidden owner is not used as the box's parent. The variable starts as &owner, so if the
// callback never ran, the hidden case would fail.
TEST_F(XMessageBoxQtTest, OwnerOnlyWhenVisible) {
    XMessageBoxQt presenter;
    XMessageBoxLayout layout = XMessageBoxBuildLayout("m", "c", MB_OK, nullptr);
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible);
        QWidget owner;
        owner.setObjectName(QStringLiteral("owner"));
        owner.setVisible(visible);
        QWidget* parent = &owner;
        WhenModalShown([&](QWidget* box) {
            parent = box->parentWidget();
            PressKey(box, Qt::Key_Escape);
        });
        presenter.Show(&owner, layout);
        EXPECT_EQ(parent, visible ? &owner : nullptr);
    }
}

class ProgressWndTest : public QtWidgetTest {
protected:
    // Position checks use the primary screen's full geometry.
    static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }
};

// With a range of 0 to 100000, the title shows the whole percentage. Positions 50000, 50001 and
// 50400 all read 50%, so the title changes only once; it changes a second time at 75%.
TEST_F(ProgressWndTest, TitleShowsPercentageOnlyWhenItChanges) {
    CProgressWnd window;
    ASSERT_TRUE(window.Create(nullptr, "Copying Log Files"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Copying Log Files"));
    int changes = 0;
    // The signal is connected after Create, so the initial title is not counted.
    QObject::connect(&window, &QWidget::windowTitleChanged, [&] { ++changes; });
    window.SetRange(0, 100000);
    struct Row {
        int position;
        const char* title;
        int changes;
    } rows[] = {
        {50000, "Copying Log Files [50%]", 1},
        {50001, "Copying Log Files [50%]", 1},
        {50400, "Copying Log Files [50%]", 1},
        {75000, "Copying Log Files [75%]", 2},
    };
    int previous = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position);
        // SetPos returns the position it replaces, which starts at 0.
        EXPECT_EQ(window.SetPos(row.position), previous);
        previous = row.position;
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(changes, row.changes);
        EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("bar"))->value(), row.position);
    }
    window.SetText("Copying C:\\x\\y.log");
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("text"))->text(),
              QStringLiteral("Copying C:\\x\\y.log"));
}

// The text sits at (10, 10), 370 pixels wide and four lines tall, inside a window 390 pixels wide
// (10 + 370 + 10). QRect's right() and bottom() are inclusive, so "−11" and "+11" leave a 10-pixel
// gap between the bar and the button and between the text and the button.
TEST_F(ProgressWndTest, WithoutCancelTheBarTakesTheWholeRow) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        CProgressWnd window;
        // Cancel is set before Create, which builds the layout that the checks below measure.
        window.SetCancel(cancel);
        ASSERT_TRUE(window.Create(nullptr, "Progress"));
        auto* text = window.findChild<QLabel*>(QStringLiteral("text"));
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("bar"));
        auto* button = window.findChild<QPushButton*>(QStringLiteral("cancel"));
        EXPECT_EQ(button->isVisible(), cancel);
        EXPECT_EQ(text->geometry(), QRect(10, 10, 370, 4 * text->fontMetrics().height()));
        if (cancel) {
            EXPECT_EQ(bar->geometry().right(), button->geometry().left() - 11);
            EXPECT_EQ(button->geometry().right(), text->geometry().right());
            EXPECT_EQ(button->geometry().top(), text->geometry().bottom() + 11);
        } else {
            EXPECT_EQ(bar->geometry().right(), text->geometry().right());
        }
        EXPECT_EQ(window.width(), 390);
    }
}

// The first window is centred within two pixels. Its position is written to the Settings X and Y
// entries when it is destroyed, and a later window restores it. Once X is moved past the screen's
// right edge, the stored position is ignored and the window is centred again.
TEST_F(ProgressWndTest, PositionIsStoredAndRestoredInsideTheScreen) {
    MemoryProfileStore profile;
    QPoint moved;
    {
        CProgressWnd window(&profile);
        ASSERT_TRUE(window.Create(nullptr, "Progress"));
        QPoint centred = Screen().center() - QPoint(window.width() / 2, window.height() / 2);
        EXPECT_LE((window.pos() - centred).manhattanLength(), 2);
        moved = QPoint(Screen().left() + 37, Screen().top() + 21);
        window.move(moved);
        // The position is written by DestroyWindow, and the profile is read after the window is
        // gone.
        window.DestroyWindow();
    }
    EXPECT_EQ(profile.GetInt("Settings", "X", -1), moved.x());
    EXPECT_EQ(profile.GetInt("Settings", "Y", -1), moved.y());
    {
        CProgressWnd window(&profile);
        ASSERT_TRUE(window.Create(nullptr, "Progress"));
        EXPECT_EQ(window.pos(), moved);
    }
    profile.WriteInt("Settings", "X", Screen().right() + 50);
    {
        CProgressWnd window(&profile);
        ASSERT_TRUE(window.Create(nullptr, "Progress"));
        QPoint centred = Screen().center() - QPoint(window.width() / 2, window.height() / 2);
        EXPECT_LE((window.pos() - centred).manhattanLength(), 2);
    }
}

// Escape cancels only when cancelling is enabled and PeekAndPump is asked to treat Escape as
// cancel. A cancelled window then reports Cancelled, is hidden, and PeekAndPump returns false.
TEST_F(ProgressWndTest, EscapeWhilePumpingCancelsWhenAllowed) {
    struct Row {
        bool cancelEnabled, cancelOnEscape, cancelled;
    } rows[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.cancelEnabled << row.cancelOnEscape);
        CProgressWnd window;
        window.SetCancel(row.cancelEnabled);
        ASSERT_TRUE(window.Create(nullptr, "Progress"));
        // The event is posted, not sent, so it reaches the window only when PeekAndPump processes
        // pending events. postEvent takes ownership of the event, which is why it is allocated
        // with new.
        QCoreApplication::postEvent(
            &window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        EXPECT_EQ(window.PeekAndPump(row.cancelOnEscape), !row.cancelled);
        EXPECT_EQ(window.Cancelled(), row.cancelled);
        EXPECT_EQ(window.isVisible(), !row.cancelled);
    }
}

// Each child carries its control id in the controlId property: 10 for the Cancel button, 11 for
// the text, 12 for the bar.
TEST_F(ProgressWndTest, ChildrenCarryTheirRolesAndIds) {
    CProgressWnd window;
    ASSERT_TRUE(window.Create(nullptr, "Progress"));
    struct Row {
        const char* name;
        int id;
    } rows[] = {{"cancel", 10}, {"text", 11}, {"bar", 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* child = window.findChild<QWidget*>(QString::fromUtf8(row.name));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->property("controlId").toInt(), row.id);
    }
}

// A click alone marks the window cancelled, and the next PeekAndPump reports it.
TEST_F(ProgressWndTest, CancelButtonCancels) {
    CProgressWnd window;
    ASSERT_TRUE(window.Create(nullptr, "Progress"));
    window.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_TRUE(window.Cancelled());
    EXPECT_FALSE(window.PeekAndPump());
}

// SetText formats printf-style only when it is given arguments. A lone string is shown as is, even
// with %d or %s in it. Percent signs inside a formatted argument are not read again.
TEST_F(ProgressWndTest, SetTextFormatsOnlyWithArguments) {
    CProgressWnd window;
    ASSERT_TRUE(window.Create(nullptr, "Progress"));
    auto* text = window.findChild<QLabel*>(QStringLiteral("text"));
    struct Row {
        // Each row is a std::function so that it can call a different SetText overload.
        std::function<void()> set;
        const char* shown;
    } rows[] = {
        {[&] { window.SetText("Copied %d of %d files (%s)", 3, 10, std::string("Logs")); },
         "Copied 3 of 10 files (Logs)"},
        {[&] { window.SetText(std::string("C:\\100%d\\%s.log")); }, "C:\\100%d\\%s.log"},
        {[&] { window.SetText("%s", "C:\\100%d"); }, "C:\\100%d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        row.set();
        EXPECT_EQ(text->text(), QString::fromUtf8(row.shown));
    }
}

// In child mode the window is a child widget centred in its parent's 600×400 area; for a width W,
// x is (600 − W) / 2 with integer division. DestroyWindow detaches it and hides it. A child-mode
// window leaves no position in the profile.
TEST_F(ProgressWndTest, ChildModeSitsBorderedInsideTheParent) {
    MemoryProfileStore profile;
    QWidget parent;
    parent.setObjectName(QStringLiteral("parent"));
    parent.resize(600, 400);
    parent.show();
    {
        CProgressWnd window(&profile);
        window.SetChildMode(true);
        ASSERT_TRUE(window.Create(&parent, "Copying"));
        EXPECT_TRUE(window.IsChild());
        EXPECT_FALSE(window.isWindow());
        EXPECT_EQ(window.parentWidget(), &parent);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.pos(), QPoint((600 - window.width()) / 2, (400 - window.height()) / 2));
        // The border is drawn in the frame colour along the edge, not inside.
        QImage image = window.grab().toImage();
        // The border colour is the palette's Dark role. It is checked at column 0, and column 3
        // must differ from it.
        const QRgb dark = window.palette().color(QPalette::Dark).rgb();
        EXPECT_EQ(image.pixel(0, image.height() / 2), dark);
        EXPECT_NE(image.pixel(3, image.height() / 2), dark);
        window.DestroyWindow();
        EXPECT_EQ(window.parentWidget(), nullptr);
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_FALSE(profile.Has("Settings", "X"));
}

// GoModal shows the window as a pop-up, disables the parent, and keeps the window itself enabled.
// Both DestroyWindow and a Cancel click must re-enable the parent.
TEST_F(ProgressWndTest, ModalDisablesTheParentUntilDestroyedOrCancelled) {
    struct Row {
        const char* what;
        bool cancel;
    } rows[] = {{"destroyed", false}, {"cancelled", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget parent;
        parent.setObjectName(QStringLiteral("parent"));
        parent.show();
        CProgressWnd window;
        window.SetChildMode(true); // ignored: a modal window is a pop-up
        ASSERT_TRUE(window.GoModal(&parent, "Working"));
        EXPECT_TRUE(window.IsModal());
        EXPECT_TRUE(window.isWindow());
        EXPECT_FALSE(parent.isEnabled());
        EXPECT_TRUE(window.isEnabled());
        if (row.cancel) {
            window.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
            EXPECT_TRUE(window.Cancelled());
        } else {
            window.DestroyWindow();
        }
        EXPECT_TRUE(parent.isEnabled());
    }
    // A window that is not modal leaves its parent alone.
    QWidget parent;
    parent.show();
    CProgressWnd window;
    ASSERT_TRUE(window.Create(&parent, "Working"));
    EXPECT_TRUE(parent.isEnabled());
}

// Persisting is turned off so a stored position cannot override centring. The window is centred
// over the parent's frame geometry when relative, and over the screen otherwise, with two pixels
// allowed for rounding.
TEST_F(ProgressWndTest, RelativePositionCentresOverTheParent) {
    const QRect screen = Screen();
    for (bool relative : {true, false}) {
        SCOPED_TRACE(relative);
        QWidget parent;
        parent.setObjectName(QStringLiteral("parent"));
        parent.setGeometry(screen.left() + 20, screen.top() + 30, 300, 200);
        parent.show();
        CProgressWnd window;
        window.SetPersistPosition(false);
        window.SetRelativePosition(relative);
        ASSERT_TRUE(window.Create(&parent, "Progress"));
        QRect over = relative ? parent.frameGeometry() : screen;
        QPoint expected = over.topLeft() + QPoint((over.width() - window.width()) / 2,
                                                  (over.height() - window.height()) / 2);
        EXPECT_LE((window.pos() - expected).manhattanLength(), 2);
    }
}

// The label is " Cancel ", but the width is measured from " Cancel   " with more trailing spaces,
// plus 4 pixels on each side. The height is the font's height plus 3 pixels on each side. The
// window is the text, the button row and three 10-pixel margins tall.
TEST_F(ProgressWndTest, CancelButtonIsSizedFromItsLabel) {
    CProgressWnd window;
    ASSERT_TRUE(window.Create(nullptr, "Progress"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("cancel"));
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("bar"));
    QFontMetrics metrics(window.font());
    EXPECT_EQ(button->text(), QStringLiteral(" Cancel "));
    EXPECT_EQ(button->width(), metrics.horizontalAdvance(QStringLiteral(" Cancel   ")) + 4 * 2);
    EXPECT_EQ(button->height(), metrics.height() + 3 * 2);
    // The bar shares the button's row, inset by one edge height.
    EXPECT_EQ(bar->geometry().top(), button->geometry().top() + 2);
    EXPECT_EQ(bar->geometry().bottom(), button->geometry().bottom() - 2);
    EXPECT_EQ(window.height(),
              window.findChild<QLabel*>(QStringLiteral("text"))->height() + button->height() + 30);
}

using HyperlinkQtTest = QtWidgetTest;

// The move carries both the local position and the matching global one, with no button held.
void MoveMouse(QWidget* w, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Only the press is sent. The tests show that a press alone is enough for the link to act.
void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// At rest the link is navy and not underlined. Over its text it turns a lighter blue, shows a hand
// cursor and is underlined. A point right of the text does not count as hovering, and a press
// there opens nothing.
TEST_F(HyperlinkQtTest, HoverColourCursorAndClick) {
    RecordingShellStarter shell;
    QWidget parent;
    parent.resize(400, 60);
    CHyperlink link(&parent, &shell);
    link.setText(QStringLiteral("Please contact help@corvane.example with any questions."));
    link.setGeometry(0, 0, 400, 20);
    link.SetURL("mailto:help@corvane.example");
    link.SetImagePosition(4, kHyperlinkAlignLeft);
    parent.show();

    EXPECT_FALSE(link.IsHovering());
    EXPECT_EQ(link.CurrentTextColour(), QColor(0, 0, 128));
    EXPECT_FALSE(link.IsUnderlinedNow());

    MoveMouse(&link, QPoint(5, 5)); // over the start of the left-aligned text
    EXPECT_TRUE(link.IsHovering());
    EXPECT_EQ(link.CurrentTextColour(), QColor(64, 64, 196));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.IsUnderlinedNow());

    MoveMouse(&link, QPoint(398, 18)); // right of the text
    EXPECT_FALSE(link.IsHovering());
    Click(&link, QPoint(398, 18));
    EXPECT_TRUE(shell.shellCalls.empty());

    // After this call the underline shows even though the mouse is off the text.
    link.SetUnderline(/*always=*/true);
    EXPECT_TRUE(link.IsUnderlinedNow());

    Click(&link, QPoint(5, 5));
    ASSERT_EQ(shell.shellCalls.size(), 1u);
    EXPECT_EQ(shell.shellCalls[0].file, "mailto:help@corvane.example");
    EXPECT_EQ(shell.shellCalls[0].verb, "open");
}

// With no URL set, the window text becomes the target, and an address gains a mailto: prefix.
// OnClicked returns true and opens it with the open verb.
TEST_F(HyperlinkQtTest, WindowTextIsTheTargetWhenNoUrlIsSet) {
    RecordingShellStarter shell;
    CHyperlink link(nullptr, &shell);
    link.setText(QStringLiteral("help@corvane.example"));
    EXPECT_EQ(link.Target(), "mailto:help@corvane.example");
    EXPECT_TRUE(link.OnClicked());
    ASSERT_EQ(shell.shellCalls.size(), 1u);
    EXPECT_EQ(shell.shellCalls[0].file, "mailto:help@corvane.example");
}

// With notify on, a click emits notified with the given code and never reaches the shell.
TEST_F(HyperlinkQtTest, NotifyParentInsteadOfOpening) {
    RecordingShellStarter shell;
    CHyperlink link(nullptr, &shell);
    link.setText(QStringLiteral("x@y.example"));
    link.SetNotifyParent(/*notify=*/true, /*code=*/7);
    int code = 0;
    QObject::connect(&link, &CHyperlink::notified, [&](int c) { code = c; });
    EXPECT_TRUE(link.OnClicked());
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(shell.shellCalls.empty());
}

// Returns a solid size × size square encoded as PNG bytes; whether save succeeds is not checked
// here.
QByteArray SquarePng(int size, QColor colour) {
    QImage square(size, size, QImage::Format_RGB32);
    square.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "PNG");
    return png;
}

// How many pixels of the rectangle have this colour.
int CountColour(const QImage& image, const QRect& rect, QRgb colour) {
    // QRect's bottom() and right() are inclusive, so every pixel in the rectangle is visited.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            count += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// An image id with no resource is refused, and id 42 loads a 12×12 blue square placed at the
// control's top-left. The text starts 12 + kHyperlinkImageGap pixels in. The image's corners show
// blue at rest and the red hover colour while hovering, whether the mouse is over the image or the
// text.
TEST_F(HyperlinkQtTest, ColoursBackgroundsImageAndHoverFrame) {
    RecordingShellStarter shell;
    MemoryResourceSource resources;
    resources.AddImage(nullptr, 42, SquarePng(12, QColor(0, 0, 255)).toStdString());
    QWidget parent;
    parent.resize(240, 60);
    CHyperlink link(&parent, &shell);
    link.setGeometry(0, 0, 240, 40);
    link.setText(QStringLiteral("Support"));
    link.SetURL("http://corvane.example/");
    link.SetColours({0, 160, 0}, {220, 0, 0});
    link.SetTextBackground(HyperlinkColour{255, 255, 255});
    link.SetBackground(HyperlinkColour{128, 128, 128});
    link.SetImagePosition(kHyperlinkImageLeft, kHyperlinkAlignLeft);
    EXPECT_FALSE(link.SetImage(resources, nullptr, 43));
    ASSERT_TRUE(link.SetImage(resources, nullptr, 42));
    parent.show();

    const QRect image = link.ImageRect(), text = link.TextRect();
    EXPECT_EQ(image, QRect(0, 0, 12, 12));
    EXPECT_EQ(text.left(), 12 + kHyperlinkImageGap);
    const QRgb grey = qRgb(128, 128, 128), white = qRgb(255, 255, 255), green = qRgb(0, 160, 0),
               red = qRgb(220, 0, 0), blue = qRgb(0, 0, 255);
    struct Row {
        const char* what;
        QPoint mouse;
        bool hovering;
        QRgb textColour, frame;
    } rows[] = {
        {"resting", QPoint(230, 35), false, green, blue},
        {"over the image", image.center(), true, red, red},
        {"over the text", text.center(), true, red, red},
        {"off again", QPoint(230, 35), false, green, blue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MoveMouse(&link, row.mouse);
        EXPECT_EQ(link.IsHovering(), row.hovering);
        QImage shot = link.grab().toImage();
        // Point (235, 38) lies outside both the image and the text of the 240×40 control, so it
        // shows the control's own grey background.
        EXPECT_EQ(shot.pixel(235, 38), grey); // the control's background
        EXPECT_EQ(shot.pixel(image.center()), blue);
        EXPECT_EQ(shot.pixel(image.topLeft()), row.frame);
        EXPECT_EQ(shot.pixel(image.bottomRight()), row.frame);
        EXPECT_GT(CountColour(shot, text, white), 0);
        EXPECT_GT(CountColour(shot, text, row.textColour), 0);
    }
    // A press on the image opens the URL just as a press on the text does.
    Click(&link, image.center());
    ASSERT_EQ(shell.shellCalls.size(), 1u);
    EXPECT_EQ(shell.shellCalls[0].file, "http://corvane.example/");
}

// A wrapped text must span at least two lines and fit the 120-pixel width; an unwrapped one is
// exactly one line tall. The right edge is 119 because right() is inclusive, and centred text must
// sit within one pixel of x = 60.
TEST_F(HyperlinkQtTest, WordWrapAndAlignment) {
    const QString words = QStringLiteral("Please contact support with any questions you have");
    struct Row {
        const char* what;
        bool wrap;
        int alignment;
    } rows[] = {
        {"wrapped, left", true, kHyperlinkAlignLeft},
        {"wrapped, right", true, kHyperlinkAlignRight},
        {"one line, left", false, kHyperlinkAlignLeft},
        {"one line, centred", false, kHyperlinkAlignCentre},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CHyperlink link;
        link.setGeometry(0, 0, 120, 80);
        link.setText(words);
        link.setWordWrap(row.wrap);
        link.SetImagePosition(kHyperlinkImageBelow, row.alignment);
        const QRect text = link.TextRect();
        const int line = QFontMetrics(link.font()).height();
        if (row.wrap) {
            EXPECT_GE(text.height(), 2 * line);
            EXPECT_LE(text.width(), 120);
        } else {
            EXPECT_EQ(text.height(), line);
        }
        if (row.alignment == kHyperlinkAlignLeft) {
            EXPECT_EQ(text.left(), 0);
        } else if (row.alignment == kHyperlinkAlignRight) {
            EXPECT_EQ(text.right(), 119);
        } else {
            EXPECT_LE(std::abs(text.center().x() - 60), 1);
        }
    }
}

// notified carries the set code together with the id from kControlIdProperty. Once notify is
// turned off, the second click goes to the shell, so there is exactly one notification and one
// shell call.
TEST_F(HyperlinkQtTest, NotifyCarriesTheControlIdAndCode) {
    RecordingShellStarter shell;
    CHyperlink link(nullptr, &shell);
    link.setText(QStringLiteral("x@y.example"));
    link.setProperty(kControlIdProperty, 1008);
    link.SetNotifyParent(/*notify=*/true, /*code=*/3);
    std::vector<std::pair<int, int>> seen;
    QObject::connect(&link, &CHyperlink::notified,
                     [&](int code, int id) { seen.emplace_back(code, id); });
    EXPECT_TRUE(link.OnClicked());
    link.SetNotifyParent(/*notify=*/false);
    EXPECT_TRUE(link.OnClicked());
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 1008}}));
    ASSERT_EQ(shell.shellCalls.size(), 1u);
}

// The machine's files are available to the test, and afterwards any leaked top-level widget is
// reported by name.
class HyperlinkFileTest : public FreshMachineTest {
protected:
    void TearDown() override {
        FreshMachineTest::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }
};

// SetImageFile reads a path on the machine. A file that is not an image and a missing file are
// both refused, and the 9×9 image loaded before them stays. With the image-only layout, the text
// rectangle is always empty.
TEST_F(HyperlinkFileTest, ImageFromAFileOfTheMachine) {
    Put("C:\\Images\\logo.png", SquarePng(9, QColor(0, 0, 255)).toStdString());
    Put("C:\\Images\\notes.txt", "not an image");
    struct Row {
        const char* path;
        bool taken;
        QSize size;
    } rows[] = {
        {"C:\\Images\\logo.png", true, {9, 9}},
        {"C:\\Images\\notes.txt", false, {9, 9}}, // the previous image stays
        {"C:\\Images\\missing.png", false, {9, 9}},
    };
    CHyperlink link;
    link.setGeometry(0, 0, 200, 40);
    link.setText(QStringLiteral("Logo"));
    link.SetImagePosition(kHyperlinkImageOnly, kHyperlinkAlignLeft);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(link.SetImageFile(row.path), row.taken);
        EXPECT_TRUE(link.HasImage());
        EXPECT_EQ(link.ImageRect(), QRect(QPoint(0, 0), row.size));
        EXPECT_TRUE(link.TextRect().isEmpty());
    }
}

} // namespace
