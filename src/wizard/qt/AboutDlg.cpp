#include "wizard/qt/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/qt/DialogUnits.h"
#include "ui/XMessageBox.h"
#include "wizard/qt/AppIcon.h"

namespace {

// The About box's template in dialog units; rectangles are x, y, width, height.
constexpr int kDialogWidth = 251;
constexpr int kDialogHeight = 49;
// The icon is placed in dialog units but drawn at its own size in pixels.
constexpr int kIconX = 11;
constexpr int kIconY = 14;
constexpr int kIconPixels = 32;
constexpr DialogControl kProductLine{"productLine", 0, {42, 10, 133, 8}};
constexpr DialogControl kBuildLine{"buildLine", about::kIdcBuildLine, {42, 18, 142, 8}};
constexpr DialogControl kNotice{"notice", 0, {42, 26, 144, 16}};
constexpr DialogControl kOkButton{"okButton", IDOK, {194, 7, 50, 16}};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromUtf8(about::kTitle));
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    setFixedSize(du.X(kDialogWidth), du.Y(kDialogHeight));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(AppIcon().pixmap(kIconPixels, kIconPixels));
    icon->setGeometry(du.X(kIconX), du.Y(kIconY), kIconPixels, kIconPixels);

    auto* product = new QLabel(QString::fromUtf8(about::kProductLine), this);
    PlaceControl(product, du, kProductLine);

    // The template's text "Build ymmdd.R" gives way to this build's line.
    auto* build = new QLabel(QString::fromStdString(AboutBuildLine()), this);
    PlaceControl(build, du, kBuildLine);

    auto* notice = new QLabel(QString::fromUtf8(about::kNotice), this);
    PlaceControl(notice, du, kNotice);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    PlaceControl(ok, du, kOkButton);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
