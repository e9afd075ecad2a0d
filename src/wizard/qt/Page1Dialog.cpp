#include "wizard/qt/Page1Dialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "platform/WbxBrowse.h"
#include "ui/qt/DialogUnits.h"
#include "wizard/qt/PageWidgets.h"
#include "ui/qt/Hyperlink.h"
#include "ui/qt/ProgressWnd.h"
#include "wizard/qt/AboutDlg.h"
#include "wizard/qt/AppIcon.h"
#include "wizard/qt/Page2Dialog.h"

namespace {

class QtProgress : public WizardProgress {
public:
    QtProgress(QWidget* parent, ProfileStore* profile, const WizardProgressSettings& settings)
        : m_window(profile) {
        m_window.SetCancel(settings.cancel);
        m_window.Create(parent, settings.title, settings.smooth);
    }
    void SetWindowSize(int textLines, int width) override {
        m_window.SetWindowSize(textLines, width);
    }
    void SetRange(int lower, int upper, int step) override {
        m_window.SetRange(lower, upper, step);
    }
    void SetPos(int position) override { m_window.SetPos(position); }
    void SetText(const std::string& text) override { m_window.SetText(text); }
    void Redraw() override { m_window.Redraw(); }
    bool PeekAndPump(bool cancelOnEscape) override { return m_window.PeekAndPump(cancelOnEscape); }

private:
    CProgressWnd m_window;
};

// Page 1's template in dialog units; rectangles are x, y, width, height.
constexpr int kDialogWidth = 320;
constexpr int kDialogHeight = 198;
constexpr DialogControl kStep1Title{"step1Title", page1::kIdcStep1Title, {7, 7, 306, 14}};
constexpr DluRect kLineBelowStep1{7, 22, 306, 1};
constexpr DialogControl kStep2Title{"step2Title", page1::kIdcStep2Title, {7, 29, 306, 14}};
constexpr DluRect kLineBelowStep2{7, 45, 306, 1};
constexpr DialogControl kStep3Title{"step3Title", page1::kIdcStep3Title, {7, 51, 306, 14}};
constexpr DialogControl kOldLocationEdit{
    "oldLocationEdit", page1::kIdcOldLocation, {7, 65, 292, 12}};
constexpr DialogControl kBrowseOldButton{
    "browseOldButton", page1::kIdcBrowseOld, {300, 64, 13, 14}};
constexpr DialogControl kOldHint{"oldHint", 0, {7, 81, 306, 18}};
constexpr DluRect kLineBelowOldHint{8, 103, 305, 1};
constexpr DialogControl kStep4Title{"step4Title", page1::kIdcStep4Title, {7, 109, 306, 14}};
constexpr DialogControl kNewLocationEdit{
    "newLocationEdit", page1::kIdcNewLocation, {7, 123, 292, 12}};
constexpr DialogControl kBrowseNewButton{
    "browseNewButton", page1::kIdcBrowseNew, {300, 122, 13, 14}};
constexpr DialogControl kNewHint{"newHint", 0, {7, 139, 306, 18}};
constexpr DluRect kLineBelowNewHint{7, 162, 306, 1};
constexpr DialogControl kWarning{"warning", 0, {7, 167, 194, 18}};
constexpr DialogControl kCancelButton{"cancelButton", IDCANCEL, {208, 175, 50, 16}};
constexpr DialogControl kConvertButton{"convertButton", IDOK, {263, 175, 50, 16}};
constexpr DialogControl kSupportLink{"supportLink", page1::kIdcSupportLink, {7, 183, 182, 8}};

} // namespace

Page1Dialog::Page1Dialog(CCorvaneBrandConverterApp& app, WizardSystem& system, QWidget* parent)
    : QDialog(parent), m_app(app), m_system(system),
      m_logic(std::make_unique<CCorvaneBrandConverterDlg>(app, *this, system)) {
    Build();
}

Page1Dialog::~Page1Dialog() {
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
    }
}

void Page1Dialog::Build() {
    const DialogUnits du = SetUpPage(this, "page1", page1::kTitle, kDialogWidth, kDialogHeight);

    QLabel* step1 = Static(this, du, kStep1Title, page1::kStep1);
    EtchedLine(this, du, kLineBelowStep1);
    QLabel* step2 = Static(this, du, kStep2Title, page1::kStep2);
    EtchedLine(this, du, kLineBelowStep2);
    QLabel* step3 = Static(this, du, kStep3Title, page1::kStep3);

    m_oldEdit = new QLineEdit(this);
    PlaceControl(m_oldEdit, du, kOldLocationEdit);
    step3->setBuddy(m_oldEdit);
    QPushButton* browseOld = Button(this, du, kBrowseOldButton, page1::kBrowse, ButtonKind::kPlain);
    Static(this, du, kOldHint, page1::kOldHint);
    EtchedLine(this, du, kLineBelowOldHint);

    QLabel* step4 = Static(this, du, kStep4Title, page1::kStep4);
    m_newEdit = new QLineEdit(this);
    PlaceControl(m_newEdit, du, kNewLocationEdit);
    step4->setBuddy(m_newEdit);
    QPushButton* browseNew = Button(this, du, kBrowseNewButton, page1::kBrowse, ButtonKind::kPlain);
    Static(this, du, kNewHint, page1::kNewHint);
    EtchedLine(this, du, kLineBelowNewHint);
    Static(this, du, kWarning, page1::kWarning);

    QPushButton* cancel = Button(this, du, kCancelButton, page1::kCancel, ButtonKind::kPlain);
    QPushButton* convert = Button(this, du, kConvertButton, page1::kConvert, ButtonKind::kDefault);

    std::string email = SupportEmail(m_system);
    // The link takes the first step title's font before the titles turn bold.
    m_link = SupportLink(this, &m_system.Shell(), du, kSupportLink, email, step1);

    BoldStepTitles({step1, step2, step3, step4});

    m_aboutAction = new QAction(PageText(page1::kAboutEntry), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_aboutAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_aboutAction);
    connect(m_aboutAction, &QAction::triggered, this, [this] { m_logic->OnAbout(); });

    connect(browseOld, &QPushButton::clicked, this, [this] { m_logic->OnBrowseOldBrand(); });
    connect(browseNew, &QPushButton::clicked, this, [this] { m_logic->OnBrowseNewBrand(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(convert, &QPushButton::clicked, this, &Page1Dialog::OnConvertClicked);

    setTabOrder(m_oldEdit, browseOld);
    setTabOrder(browseOld, m_newEdit);
    setTabOrder(m_newEdit, browseNew);
    setTabOrder(browseNew, cancel);
    setTabOrder(cancel, convert);

    m_logic->OnInitDialog();
}

void Page1Dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_initialised) {
        // The initial focus is set once the window is up; a hidden widget cannot take it.
        m_initialised = true;
        m_newEdit->setFocus(Qt::OtherFocusReason);
    }
}

void Page1Dialog::OnConvertClicked() {
    if (m_logic->OnConvert() == ConvertResult::kConverted &&
        m_logic->LastConversionOutcome() == ConversionOutcome::kCompleted) {
        accept();
    }
}

void Page1Dialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(m_aboutAction);
    menu.exec(event->globalPos());
}

std::string Page1Dialog::OldLocationText() {
    return m_oldEdit->text().toStdString();
}

std::string Page1Dialog::NewLocationText() {
    return m_newEdit->text().toStdString();
}

void Page1Dialog::SetOldLocationText(const std::string& text) {
    m_oldEdit->setText(QString::fromStdString(text));
}

void Page1Dialog::SetNewLocationText(const std::string& text) {
    m_newEdit->setText(QString::fromStdString(text));
}

void Page1Dialog::FocusNewLocation() {
    m_newEdit->setFocus(Qt::OtherFocusReason);
}

void* Page1Dialog::OldLocationEditWindow() {
    return static_cast<QWidget*>(m_oldEdit);
}

void* Page1Dialog::NewLocationEditWindow() {
    return static_cast<QWidget*>(m_newEdit);
}

int Page1Dialog::MessageBox(const std::string& text, uint32_t style) {
    return AppMessageBox(text, style, this);
}

int Page1Dialog::CustomMessageBox(const std::string& text, uint32_t style,
                                  const XMSGBOXPARAMS& params) {
    return XMessageBoxApp(text, style, 0, &params, this);
}

std::unique_ptr<WizardProgress> Page1Dialog::OpenProgress(const WizardProgressSettings& settings) {
    return std::make_unique<QtProgress>(this, &m_system.Profile(), settings);
}

void Page1Dialog::SetWaitCursor(bool on) {
    if (on == m_waitCursor) {
        return;
    }
    m_waitCursor = on;
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void Page1Dialog::EnablePage(bool enabled) {
    setEnabled(enabled);
}

void Page1Dialog::HidePage() {
    hide();
}

bool Page1Dialog::BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                                  uint32_t flags, std::string& chosen) {
    std::string path = initialFolder;
    if (!WbxBrowseForFolder(static_cast<QWidget*>(this), prompt, path, flags)) {
        return false;
    }
    chosen = path;
    return true;
}

void Page1Dialog::RunPage2() {
    // No owner: page 2 stands as the application's window while page 1 is hidden.
    Page2Dialog page2(m_app, m_system);
    page2.exec();
}

void Page1Dialog::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}
