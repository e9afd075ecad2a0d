// Renders page 1, the About box, a three-button custom box, a validation message, the
// progress window at 50 %, a box counting down with a check box, a box with Yes to All and Help,
// a progress window in child mode, a hovered link with an image, and the confirmation, progress
// and result boxes of a real conversion to PNG files ($CRV_SCREENSHOT_DIR, else
// <build>/screenshots), each under a drawn caption bar so the window titles show. Each picture is
// checked for its size and for drawn content.

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "support/fresh_machine.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Hyperlink.h"
#include "ui/qt/ProgressWnd.h"
#include "ui/QtTestApp.h"
#include "ui/qt/XMessageBoxQt.h"
#include "wizard/qt/AboutDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "wizard/qt/Page1Dialog.h"
#include "wizard/qt/Page2Dialog.h"
#include "wizard/qt/WizardApplication.h"
#include "wizard/conversion_fixture.h"
#include "wizard/conversion_qt.h"

namespace {

QString OutputDir() {
    QString dir = qEnvironmentVariable("CRV_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        dir = QStringLiteral(CRV_BINARY_DIR "/screenshots");
    }
    QDir().mkpath(dir);
    return dir;
}

constexpr int kCaption = 24;

// The widget under a caption bar with its icon and title, as a window manager would frame it.
QImage Framed(QWidget* window) {
    QPixmap body = window->grab();
    QImage image(body.width() + 2, body.height() + kCaption + 1, QImage::Format_RGB32);
    image.fill(QColor(0, 84, 166));
    QPainter painter(&image);
    painter.drawPixmap(1, kCaption, body);
    int x = 6;
    if (!window->windowIcon().isNull()) {
        painter.drawPixmap(x, 4, window->windowIcon().pixmap(16, 16));
        x += 22;
    }
    QFont font = window->font();
    font.setPointSize(9);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(x, 0, image.width() - x, kCaption), Qt::AlignVCenter | Qt::AlignLeft,
                     window->windowTitle());
    return image;
}

// Saves the picture and checks it is the window's size and not blank.
void Save(QWidget* window, const QString& name) {
    QImage image = Framed(window);
    EXPECT_EQ(image.width(), window->width() + 2);
    EXPECT_EQ(image.height(), window->height() + kCaption + 1);
    QImage body = image.copy(1, kCaption, window->width(), window->height());
    QSet<QRgb> colours;
    for (int y = 0; y < body.height(); y += 2) {
        for (int x = 0; x < body.width(); x += 2) {
            colours.insert(body.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 4) << name.toStdString() << " looks blank";
    QString path = OutputDir() + "/" + name;
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

class Screenshots : public FreshMachineTest {
protected:
    void TearDown() override {
        FreshMachineTest::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }
};

TEST_F(Screenshots, Page1) {
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    Page1Dialog page(app, system);
    page.show();
    QApplication::processEvents();
    Save(&page, "page1.png");
}

TEST_F(Screenshots, AboutBox) {
    CAboutDlg about;
    about.show();
    QApplication::processEvents();
    Save(&about, "about.png");
}

TEST_F(Screenshots, ThreeButtonCustomBox) {
    XMSGBOXPARAMS params;
    params.szCustomButtons = "Yes\nNo\nExit Anyway";
    params.nButtonWidth = 120;
    XMessageBoxLayout layout = XMessageBoxBuildLayout(
        "It's very important that you followed all of the steps on this page.\nIf the old brand "
        "and new brand are both backing up then it will cause you problems.\n\nDid you complete "
        "all the steps on this page?",
        CCorvaneBrandConverterApp::kAppName, MB_ICONQUESTION, &params);
    std::unique_ptr<QDialog> box(XMessageBoxQt::Build(nullptr, layout));
    box->show();
    QApplication::processEvents();
    ASSERT_NE(box->findChild<QPushButton*>(QStringLiteral("button25")), nullptr);
    Save(box.get(), "custom-box.png");
}

TEST_F(Screenshots, PlainValidationBox) {
    XMSGBOXPARAMS params;
    params.nButtonWidth = kPlainBoxButtonWidthDlu;
    XMessageBoxLayout layout =
        XMessageBoxBuildLayout(page1::kOldNotInstalled, CCorvaneBrandConverterApp::kAppName,
                               MB_OK | XMessageBoxDefaultIcon(MB_OK), &params);
    std::unique_ptr<QDialog> box(XMessageBoxQt::Build(nullptr, layout));
    box->show();
    QApplication::processEvents();
    ASSERT_NE(box->findChild<QPushButton*>(QStringLiteral("button1")), nullptr);
    Save(box.get(), "plain-box.png");
}

TEST_F(Screenshots, ProgressAtHalf) {
    CProgressWnd window;
    window.SetCancel(/*enabled=*/false);
    ASSERT_TRUE(window.Create(nullptr, "Copying Incremental Backup Cache"));
    window.SetRange(0, 100000);
    window.SetPos(50000);
    window.SetText("Copying C:\\Program Files\\Corvane Backup\\folder-cache\\backup-set-1\\"
                   ".dir-cache.sqdb3");
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Copying Incremental Backup Cache [50%]"));
    Save(&window, "progress.png");
}

TEST_F(Screenshots, CountdownBoxWithCheckBox) {
    uint64_t now = 50000;
    XMessageBoxServices services;
    services.clock = [&now] { return now; };
    XMessageBoxServicesScope scope(services);
    XMSGBOXPARAMS params;
    params.nTimeoutSeconds = 10;
    params.lpszModule = "Page2Dlg.cpp";
    params.nLine = 1;
    XMessageBoxLayout layout = XMessageBoxBuildLayout(
        "The old brand's settings will be removed.\nDo you want to go on?",
        CCorvaneBrandConverterApp::kAppName,
        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_DONOTASKAGAIN, &params);
    std::unique_ptr<XMessageBoxDialog> box(XMessageBoxQt::Build(nullptr, layout));
    box->show();
    now += 3000;
    box->Tick();
    QApplication::processEvents();
    auto* countdown = box->findChild<QLabel*>(QStringLiteral("countdown"));
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->text(), QStringLiteral("This message closes in 7 seconds."));
    ASSERT_NE(box->findChild<QCheckBox*>(QStringLiteral("remember")), nullptr);
    Save(box.get(), "countdown-box.png");
}

TEST_F(Screenshots, YesToAllAndHelpBox) {
    XMessageBoxLayout layout = XMessageBoxBuildLayout(
        "C:\\Program Files\\Nova Backup\\Logs\\backup.log already exists.\nReplace it?",
        CCorvaneBrandConverterApp::kAppName,
        MB_YESNOCANCEL | MB_YESTOALL | MB_NOTOALL | MB_HELP | MB_ICONQUESTION, nullptr);
    std::unique_ptr<XMessageBoxDialog> box(XMessageBoxQt::Build(nullptr, layout));
    box->show();
    QApplication::processEvents();
    for (int id : {IDYES, IDYESTOALL, IDNO, IDNOTOALL, IDCANCEL, IDHELPBUTTON}) {
        EXPECT_NE(box->findChild<QPushButton*>(QStringLiteral("button%1").arg(id)), nullptr) << id;
    }
    Save(box.get(), "yes-to-all-help-box.png");
}

TEST_F(Screenshots, ProgressInChildMode) {
    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    page.setWindowTitle(QString::fromUtf8(CCorvaneBrandConverterApp::kAppName));
    page.resize(520, 260);
    auto* heading = new QLabel(QStringLiteral("Copying the old brand's files"), &page);
    heading->move(12, 12);
    page.show();
    CProgressWnd window;
    window.SetChildMode(true);
    ASSERT_TRUE(window.Create(&page, "Copying Log Files"));
    window.SetRange(0, 40);
    window.SetPos(13);
    window.SetText("Copied %d of %d files\n%s", 13, 40,
                   std::string("C:\\Program Files\\Corvane Backup\\Logs\\backup-2026-12.log"));
    QApplication::processEvents();
    EXPECT_EQ(window.parentWidget(), &page);
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("bar"))->value(), 13);
    Save(&page, "progress-child.png");
    window.DestroyWindow();
}

TEST_F(Screenshots, HyperlinkHovered) {
    RecordingShellStarter shell;
    QImage logo(16, 16, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0, 84, 166));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 1, 14, 14);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(logo.save(&buffer, "PNG"));
    MemoryResourceSource resources;
    resources.AddImage(nullptr, "SupportIcon", png.toStdString());

    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    page.setWindowTitle(QString::fromUtf8(CCorvaneBrandConverterApp::kAppName));
    page.resize(440, 44);
    CHyperlink link(&page, &shell);
    link.setGeometry(10, 12, 420, 20);
    link.setText(QStringLiteral("Please contact help@corvane.example with any questions."));
    link.SetImagePosition(kHyperlinkImageLeft, kHyperlinkAlignLeft);
    ASSERT_TRUE(link.SetImage(resources, nullptr, 0, "SupportIcon"));
    page.show();
    QPoint over = link.TextRect().center();
    QMouseEvent move(QEvent::MouseMove, over, link.mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&link, &move);
    QApplication::processEvents();
    EXPECT_TRUE(link.IsHovering());
    EXPECT_TRUE(link.IsUnderlinedNow());
    EXPECT_EQ(link.TextRect().height(), link.fontMetrics().height()); // one line
    Save(&page, "hyperlink-hovered.png");
}

TEST_F(Screenshots, Page2AndItsExitQuestion) {
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    WizardQtServices services(system);
    Page2Dialog page(app, system);
    page.show();
    QApplication::processEvents();
    Save(&page, "page2.png");

    // The question as the Exit button brings it up; "No" keeps the page.
    bool shown = false;
    WhenModalShown([&](QWidget* box) {
        shown = true;
        ASSERT_NE(box->findChild<QPushButton*>(QStringLiteral("button25")), nullptr);
        Save(box, "page2-exit-question.png");
        box->findChild<QPushButton*>(QStringLiteral("button24"))->click();
    });
    page.findChild<QPushButton*>(QStringLiteral("exitButton"))->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(page.isVisible());
}

class ConversionScreenshots : public conversion_test::ConversionMachineTest {
protected:
    void TearDown() override {
        ConversionMachineTest::TearDown();
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }
};

TEST_F(ConversionScreenshots, BoxesAndProgressOfARealConversion) {
    using namespace conversion_test;
    SeedOldSettings("");
    // One cache file of several chunks, so that the bar stands between start and end.
    Put(std::string(kOldDir) + "\\folder-cache\\u\\obj\\corvanecache\\.fingerprints",
        std::string(8 * 1024 * 1024, 'f'));
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    WizardQtServices services(system);
    Page1Dialog page(app, system);
    page.OldLocationEdit()->setText(QString::fromUtf8(kOldDir));
    page.NewLocationEdit()->setText(QString::fromUtf8(kNewDir));
    page.show();
    QApplication::processEvents();

    QStringList boxes;
    QString progressTitle;
    ConversionWatcher watcher(
        [&](QWidget* box, const QString& message) {
            boxes << message;
            if (message.startsWith(QStringLiteral("You are about to copy"))) {
                Save(box, "conversion-confirm.png");
                box->findChild<QPushButton*>(QStringLiteral("button6"))->click(); // Yes
            } else if (message.startsWith(QStringLiteral("All information has been copied"))) {
                auto* start = box->findChild<QPushButton*>(QStringLiteral("button23"));
                ASSERT_NE(start, nullptr);
                EXPECT_EQ(start->text(), QStringLiteral("&Start Nova Backup"));
                EXPECT_EQ(start->width(), DialogUnits(box->font()).X(250));
                Save(box, "conversion-result.png");
                start->click();
            } else {
                ADD_FAILURE() << message.toStdString();
                box->close();
            }
        },
        [&](CProgressWnd* window) {
            if (progressTitle.isEmpty() && window->Model().Pos() >= 25000 &&
                window->Model().Pos() < 100000) {
                progressTitle = window->windowTitle();
                Save(window, "conversion-progress.png");
            }
        });
    page.findChild<QPushButton*>(QStringLiteral("convertButton"))->click();

    EXPECT_EQ(page.Logic().LastConversionOutcome(), ConversionOutcome::kCompleted);
    EXPECT_TRUE(watcher.Page2Shown());
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_TRUE(progressTitle.startsWith(QStringLiteral("Nova Backup [")))
        << progressTitle.toStdString();
    for (const char* name :
         {"conversion-confirm.png", "conversion-progress.png", "conversion-result.png"}) {
        EXPECT_TRUE(QFile::exists(OutputDir() + "/" + name)) << name;
    }
}

} // namespace
