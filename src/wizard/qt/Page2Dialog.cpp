#include "wizard/qt/Page2Dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/qt/DialogUnits.h"
#include "wizard/qt/PageWidgets.h"
#include "ui/qt/Hyperlink.h"
#include "wizard/qt/AppIcon.h"
#include "wizard/CorvaneBrandConverterDlg.h"

namespace {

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
// Ours: beside Exit, between it and the support link.
constexpr DialogControl kUndoButton{"undoConversionButton", 0, {190, 189, 70, 16}};
constexpr DialogControl kSupportLink{"supportLink", page2::kIdcSupportLink, {7, 195, 182, 8}};

} // namespace

Page2Dialog::Page2Dialog(CCorvaneBrandConverterApp& app, WizardSystem& system, QWidget* parent)
    : QDialog(parent), m_app(app), m_system(system),
      m_logic(std::make_unique<CPage2Dlg>(app, *this, system)) {
    Build();
}

Page2Dialog::~Page2Dialog() = default;

void Page2Dialog::Build() {
    const DialogUnits du = SetUpPage(this, "page2", page2::kTitle, kDialogWidth, kDialogHeight);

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
    QPushButton* undo = Button(this, du, kUndoButton, page2::kUndoButton, ButtonKind::kPlain);
    undo->setToolTip(QString::fromStdString(undo::UndoHint(m_app.m_newBrandDir)));
    QPushButton* exit = Button(this, du, kExitButton, page2::kExitButton, ButtonKind::kDefault);

    const std::string email = m_logic->SupportAddress();
    // The link takes the first step title's font before the titles turn bold.
    m_link = SupportLink(this, &m_system.Shell(), du, kSupportLink, email, step5);

    BoldStepTitles({step5, step6, step7, step8});

    connect(remove, &QPushButton::clicked, this, [this] { m_logic->OnRemoveOldSettings(); });
    connect(uninstall, &QPushButton::clicked, this, [this] { m_logic->OnUninstall(); });
    connect(undo, &QPushButton::clicked, this, [this] { m_logic->OnUndoConversion(); });
    connect(exit, &QPushButton::clicked, this, [this] { m_logic->OnExit(); });

    setTabOrder(remove, uninstall);
    setTabOrder(uninstall, undo);
    setTabOrder(undo, exit);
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
