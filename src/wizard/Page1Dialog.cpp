#include "wizard/Page1Dialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "platform/WbxBrowse.h"
#include "ui/DialogUnits.h"
#include "ui/Hyperlink.h"
#include "ui/ProgressWnd.h"
#include "wizard/AboutDlg.h"
#include "wizard/AppIcon.h"

namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

class QtProgress : public WizardProgress {
public:
    QtProgress(QWidget* parent, ProfileStore* profile, const std::string& title)
        : m_window(profile) {
        m_window.SetCancel(false);
        m_window.Create(parent, title);
    }
    void SetRange(int lower, int upper, int step) override {
        m_window.SetRange(lower, upper, step);
    }
    void SetPos(int position) override { m_window.SetPos(position); }
    void SetText(const std::string& text) override { m_window.SetText(text); }
    bool PeekAndPump() override { return m_window.PeekAndPump(); }

private:
    CProgressWnd m_window;
};

QFrame* EtchedLine(QWidget* parent, const DialogUnits& du, int x, int y, int w) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    QRect r = du.Rect(x, y, w, 1);
    r.setHeight(2);
    line->setGeometry(r);
    return line;
}

QLabel* Static(QWidget* parent, const DialogUnits& du, const char* text, int id, int x, int y,
               int w, int h) {
    auto* label = new QLabel(Q(text), parent);
    if (id != 0) {
        label->setObjectName(QStringLiteral("control%1").arg(id));
    }
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceInDialogUnits(label, du, x, y, w, h);
    return label;
}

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
    setObjectName(QStringLiteral("page1"));
    setWindowTitle(Q(page1::kTitle));
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    // A modal frame with caption and system menu, shown in the task bar; no minimise or
    // maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    setFixedSize(du.X(320), du.Y(198));

    QLabel* step1 = Static(this, du, page1::kStep1, 1000, 7, 7, 306, 14);
    EtchedLine(this, du, 7, 22, 306);
    QLabel* step2 = Static(this, du, page1::kStep2, 1001, 7, 29, 306, 14);
    EtchedLine(this, du, 7, 45, 306);
    QLabel* step3 = Static(this, du, page1::kStep3, 1002, 7, 51, 306, 14);

    m_oldEdit = new QLineEdit(this);
    m_oldEdit->setObjectName(QStringLiteral("control1003"));
    PlaceInDialogUnits(m_oldEdit, du, 7, 65, 292, 12);
    step3->setBuddy(m_oldEdit);
    auto* browseOld = new QPushButton(Q(page1::kBrowse), this);
    browseOld->setObjectName(QStringLiteral("control1004"));
    browseOld->setAutoDefault(false);
    PlaceInDialogUnits(browseOld, du, 300, 64, 13, 14);
    Static(this, du, page1::kOldHint, 0, 7, 81, 306, 18)->setObjectName("oldHint");
    EtchedLine(this, du, 8, 103, 305);

    QLabel* step4 = Static(this, du, page1::kStep4, 1005, 7, 109, 306, 14);
    m_newEdit = new QLineEdit(this);
    m_newEdit->setObjectName(QStringLiteral("control1006"));
    PlaceInDialogUnits(m_newEdit, du, 7, 123, 292, 12);
    step4->setBuddy(m_newEdit);
    auto* browseNew = new QPushButton(Q(page1::kBrowse), this);
    browseNew->setObjectName(QStringLiteral("control1007"));
    browseNew->setAutoDefault(false);
    PlaceInDialogUnits(browseNew, du, 300, 122, 13, 14);
    Static(this, du, page1::kNewHint, 0, 7, 139, 306, 18)->setObjectName("newHint");
    EtchedLine(this, du, 7, 162, 306);
    Static(this, du, page1::kWarning, 0, 7, 167, 194, 18)->setObjectName("warning");

    auto* cancel = new QPushButton(Q(page1::kCancel), this);
    cancel->setObjectName(QStringLiteral("control2"));
    cancel->setAutoDefault(false);
    PlaceInDialogUnits(cancel, du, 208, 175, 50, 16);
    auto* convert = new QPushButton(Q(page1::kConvert), this);
    convert->setObjectName(QStringLiteral("control1"));
    convert->setDefault(true);
    PlaceInDialogUnits(convert, du, 263, 175, 50, 16);

    m_link = new CHyperlink(this, &m_system.Shell());
    m_link->setObjectName(QStringLiteral("control1008"));
    std::string email = SupportEmail(m_system);
    m_link->setText(QString::fromStdString(page1::SupportLine(email)));
    PlaceInDialogUnits(m_link, du, 7, 183, 182, 8);

    // The link takes the step titles' font before they turn bold.
    m_link->SetFont(step1->font(), /*use=*/true);
    m_link->SetURL("mailto:" + email);
    m_link->SetImagePosition(4, 0);
    m_link->SetUnderline(true);

    QFont bold = step1->font();
    bold.setPointSize(10);
    bold.setWeight(QFont::Bold);
    for (QLabel* title : {step1, step2, step3, step4}) {
        title->setFont(bold);
    }

    m_aboutAction = new QAction(Q(page1::kAboutEntry), this);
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

std::unique_ptr<WizardProgress> Page1Dialog::OpenProgress(const std::string& title) {
    return std::make_unique<QtProgress>(this, &m_system.Profile(), title);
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

void Page1Dialog::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}
