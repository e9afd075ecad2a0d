#include "wizard/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "CorvaneStore/Common/Crv-Util.h"
#include "ui/DialogUnits.h"
#include "wizard/AppIcon.h"

std::string AboutBuildLine(const std::string& buildCode, const std::string& version) {
    return "Build " + buildCode + " (Corvane Version " + version + ")";
}

std::string AboutBuildLine() {
    return AboutBuildLine(CrvGetBuildCode(), CrvGetLibraryVersion());
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromUtf8(about::kTitle));
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    setFixedSize(du.X(251), du.Y(49));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->setGeometry(du.X(11), du.Y(14), 32, 32);

    auto* product = new QLabel(QString::fromUtf8(about::kProductLine), this);
    product->setObjectName(QStringLiteral("productLine"));
    PlaceInDialogUnits(product, du, 42, 10, 133, 8);

    // Control 1043: its template text "Build ymmdd.R" gives way to this build's line.
    auto* build = new QLabel(QString::fromStdString(AboutBuildLine()), this);
    build->setObjectName(QStringLiteral("control1043"));
    PlaceInDialogUnits(build, du, 42, 18, 142, 8);

    auto* notice = new QLabel(QString::fromUtf8(about::kNotice), this);
    notice->setObjectName(QStringLiteral("notice"));
    PlaceInDialogUnits(notice, du, 42, 26, 144, 16);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("control1"));
    ok->setDefault(true);
    PlaceInDialogUnits(ok, du, 194, 7, 50, 16);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
