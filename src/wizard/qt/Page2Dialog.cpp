#include "wizard/qt/Page2Dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/qt/DialogUnits.h"
#include "ui/qt/Hyperlink.h"
#include "wizard/qt/AppIcon.h"
#include "wizard/CorvaneBrandConverterDlg.h"

namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// Page 2's template in dialog units; rectangles are x, y, width, height.
constexpr int kDialogWidth = 320;
constexpr int kDialogHeight = 212;
constexpr DialogControl kStep5Title{"step5Title", page2::kIdcStep5Title, {7, 7, 306, 14}};
constexpr DialogControl kVerifyList{"verifyList", 0, {14, 23, 299, 34}};
constexpr DluRect kLineBelowStep5{7, 63, 306, 1};
constexpr DialogControl kStep6Title{"step6Title", page2::kIdcStep6Title, {7, 70, 306, 14}};
constexpr DluRect kLineBelowStep6{7, 89, 306, 1};
constexpr DialogControl kStep7Title{"step7Title", page2::kIdcStep7Title, {7, 95, 306, 14}};
constexpr DialogControl kRemoveHint{"removeHint", 0, {7, 109, 248, 26}};
constexpr DialogControl kRemoveButton{
    "removeOldSettingsButton", page2::kIdcRemoveOldSettings, {263, 110, 50, 24}};
constexpr DluRect kLineBelowStep7{8, 141, 305, 1};
constexpr DialogControl kStep8Title{"step8Title", page2::kIdcStep8Title, {7, 147, 306, 14}};
constexpr DialogControl kUninstallHint{"uninstallHint", 0, {7, 164, 236, 10}};
constexpr DialogControl kUninstallButton{
    "uninstallButton", page2::kIdcUninstall, {263, 162, 50, 14}};
constexpr DluRect kLineBelowStep8{7, 181, 306, 1};
constexpr DialogControl kExitButton{"exitButton", IDOK, {263, 189, 50, 16}};
constexpr DialogControl kSupportLink{"supportLink", page2::kIdcSupportLink, {7, 195, 182, 8}};

// The step titles' font: the dialog font's face at this size, bold.
constexpr int kStepTitlePointSize = 10;
// The image position the pages give their link; it has no image, so only the text shows.
constexpr int kSupportLinkImagePosition = 4;

QFrame* EtchedLine(QWidget* parent, const DialogUnits& du, const DluRect& rect) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    QRect r = du.Rect(rect);
    r.setHeight(2); // a sunken line is two pixels, whatever one unit comes to
    line->setGeometry(r);
    return line;
}

QLabel* Static(QWidget* parent, const DialogUnits& du, const DialogControl& control,
               const char* text) {
    auto* label = new QLabel(Q(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, du, control);
    return label;
}

// The default button answers Enter; the others never take that over, even when focused.
enum class ButtonKind { kPlain, kDefault };

QPushButton* Button(QWidget* parent, const DialogUnits& du, const DialogControl& control,
                    const char* text, ButtonKind kind) {
    auto* button = new QPushButton(Q(text), parent);
    if (kind == ButtonKind::kDefault) {
        button->setDefault(true);
    } else {
        button->setAutoDefault(false);
    }
    PlaceControl(button, du, control);
    return button;
}

} // namespace

Page2Dialog::Page2Dialog(CCorvaneBrandConverterApp& app, WizardSystem& system, QWidget* parent)
    : QDialog(parent), m_app(app), m_system(system),
      m_logic(std::make_unique<CPage2Dlg>(app, *this, system)) {
    Build();
}

Page2Dialog::~Page2Dialog() = default;

void Page2Dialog::Build() {
    setObjectName(QStringLiteral("page2"));
    setWindowTitle(Q(page2::kTitle));
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    // Page 1's frame: caption and system menu, shown in the task bar, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    setFixedSize(du.X(kDialogWidth), du.Y(kDialogHeight));

    QLabel* step5 = Static(this, du, kStep5Title, page2::kStep5);
    Static(this, du, kVerifyList, page2::kVerifyList);
    EtchedLine(this, du, kLineBelowStep5);
    QLabel* step6 = Static(this, du, kStep6Title, page2::kStep6);
    EtchedLine(this, du, kLineBelowStep6);
    QLabel* step7 = Static(this, du, kStep7Title, page2::kStep7);
    Static(this, du, kRemoveHint, page2::kRemoveHint);
    QPushButton* remove = Button(this, du, kRemoveButton, page2::kRemoveButton, ButtonKind::kPlain);
    EtchedLine(this, du, kLineBelowStep7);
    QLabel* step8 = Static(this, du, kStep8Title, page2::kStep8);
    Static(this, du, kUninstallHint, page2::kUninstallHint);
    QPushButton* uninstall =
        Button(this, du, kUninstallButton, page2::kUninstallButton, ButtonKind::kPlain);
    EtchedLine(this, du, kLineBelowStep8);
    QPushButton* exit = Button(this, du, kExitButton, page2::kExitButton, ButtonKind::kDefault);

    m_link = new CHyperlink(this, &m_system.Shell());
    const std::string email = m_logic->SupportAddress();
    m_link->setText(QString::fromStdString(page1::SupportLine(email)));
    PlaceControl(m_link, du, kSupportLink);

    // As on page 1: the link takes the first step title's font before the titles turn bold.
    m_link->SetFont(step5->font(), /*use=*/true);
    m_link->SetURL("mailto:" + email);
    m_link->SetImagePosition(kSupportLinkImagePosition, kHyperlinkAlignLeft);
    m_link->SetUnderline(/*always=*/true);

    QFont bold = step5->font();
    bold.setPointSize(kStepTitlePointSize);
    bold.setWeight(QFont::Bold);
    for (QLabel* title : {step5, step6, step7, step8}) {
        title->setFont(bold);
    }

    connect(remove, &QPushButton::clicked, this, [this] { m_logic->OnRemoveOldSettings(); });
    connect(uninstall, &QPushButton::clicked, this, [this] { m_logic->OnUninstall(); });
    connect(exit, &QPushButton::clicked, this, [this] { m_logic->OnExit(); });

    setTabOrder(remove, uninstall);
    setTabOrder(uninstall, exit);
}

int Page2Dialog::MessageBox(const std::string& text, uint32_t style) {
    return AppMessageBox(text, style, this);
}

int Page2Dialog::CustomMessageBox(const std::string& text, uint32_t style,
                                  const XMSGBOXPARAMS& params) {
    return XMessageBoxApp(text, style, 0, &params, this);
}

void Page2Dialog::EndPage(int result) {
    done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

void Page2Dialog::reject() {
    m_logic->OnCancel();
}

void Page2Dialog::closeEvent(QCloseEvent* event) {
    // A confirmed close ends the page through EndPage; the event itself never does.
    event->ignore();
    m_logic->OnClose();
}
