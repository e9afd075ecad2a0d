#include "wizard/qt/PageWidgets.h"

#include <QDialog>

#include "ui/qt/Hyperlink.h"
#include "wizard/qt/AppIcon.h"
#include "wizard/CorvaneBrandConverterDlg.h"

namespace {

// The step titles' font: the dialog font's face at this size, bold.
constexpr int kStepTitlePointSize = 10;
// The image position the pages give their link; it has no image, so only the text shows.
constexpr int kSupportLinkImagePosition = 4;

} // namespace

DialogUnits SetUpPage(QDialog* page, const char* objectName, const char* title, int widthDlu,
                      int heightDlu) {
    page->setObjectName(QString::fromUtf8(objectName));
    page->setWindowTitle(PageText(title));
    page->setWindowIcon(AppIcon());
    page->setFont(DialogFont());
    page->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
    DialogUnits du(page->font());
    page->setFixedSize(du.X(widthDlu), du.Y(heightDlu));
    return du;
}

QString PageText(const char* text) {
    return QString::fromUtf8(text);
}

QFrame* EtchedLine(QWidget* parent, const DialogUnits& du, const DluRect& rect) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    QRect r = du.Rect(rect);
    r.setHeight(2);
    line->setGeometry(r);
    return line;
}

QLabel* Static(QWidget* parent, const DialogUnits& du, const DialogControl& control,
               const char* text) {
    auto* label = new QLabel(PageText(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, du, control);
    return label;
}

QPushButton* Button(QWidget* parent, const DialogUnits& du, const DialogControl& control,
                    const char* text, ButtonKind kind) {
    auto* button = new QPushButton(PageText(text), parent);
    if (kind == ButtonKind::kDefault) {
        button->setDefault(true);
    } else {
        button->setAutoDefault(false);
    }
    PlaceControl(button, du, control);
    return button;
}

CHyperlink* SupportLink(QWidget* parent, ShellStarter* shell, const DialogUnits& du,
                        const DialogControl& control, const std::string& email,
                        const QLabel* fontFrom) {
    auto* link = new CHyperlink(parent, shell);
    link->setText(QString::fromStdString(page1::SupportLine(email)));
    PlaceControl(link, du, control);
    link->SetFont(fontFrom->font(), /*use=*/true);
    link->SetURL("mailto:" + email);
    link->SetImagePosition(kSupportLinkImagePosition, kHyperlinkAlignLeft);
    link->SetUnderline(/*always=*/true);
    return link;
}

void BoldStepTitles(std::initializer_list<QLabel*> titles) {
    QFont bold = (*titles.begin())->font();
    bold.setPointSize(kStepTitlePointSize);
    bold.setWeight(QFont::Bold);
    for (QLabel* title : titles) {
        title->setFont(bold);
    }
}
