#include "ui/qt/XMessageBoxQt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QPixmap>

#include "ui/qt/DialogUnits.h"

namespace {

constexpr const char* kButtonIdProperty = "buttonId";
// The box's margins and spacing, and its buttons' height, in dialog units.
constexpr int kMarginDlu = 7;
constexpr int kButtonHeightDlu = 14;

QStyle::StandardPixmap IconFor(uint32_t iconBits) {
    switch (iconBits) {
    case MB_ICONHAND:
        return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION:
        return QStyle::SP_MessageBoxWarning;
    default:
        return QStyle::SP_MessageBoxInformation;
    }
}

// What closing the box without a button answers: Cancel where there is one, OK for a lone OK
// button, otherwise Cancel's id, which no custom button uses.
int CloseAnswer(const XMessageBoxLayout& layout) {
    for (const auto& button : layout.buttons) {
        if (button.id == IDCANCEL) {
            return IDCANCEL;
        }
    }
    if (layout.buttons.size() == 1 && layout.buttons[0].id == IDOK) {
        return IDOK;
    }
    return IDCANCEL;
}

// The platform's own box (QMessageBox) with the layout's standard buttons.
XMessageBoxAnswer ShowSystemBox(QWidget* owner, const XMessageBoxLayout& layout) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(layout.caption),
                    QString::fromStdString(layout.message), QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("systemMessageBox"));
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QAbstractButton*, int>> ids;
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const XMessageBoxButton& spec = layout.buttons[i];
        QPushButton* button =
            box.addButton(QString::fromStdString(spec.label), QMessageBox::ActionRole);
        button->setObjectName(QStringLiteral("button%1").arg(spec.id));
        ids.emplace_back(button, spec.id);
        if (i == layout.defaultIndex) {
            box.setDefaultButton(button);
        }
        if (spec.id == IDCANCEL || (layout.buttons.size() == 1 && spec.id == IDOK)) {
            box.setEscapeButton(button);
        }
    }
    for (;;) {
        box.exec();
        XMessageBoxAnswer answer;
        answer.buttonId = CloseAnswer(layout);
        for (const auto& [button, id] : ids) {
            if (box.clickedButton() == button) {
                answer.buttonId = id;
            }
        }
        if (answer.buttonId != IDHELPBUTTON) {
            return answer;
        }
        // The platform's box ends on any button; Help must not answer, so it comes back.
        if (layout.onHelp) {
            layout.onHelp();
        }
    }
}

// The milliseconds between two looks at the clock while a time runs.
constexpr int kTickMs = 250;

} // namespace

XMessageBoxDialog::XMessageBoxDialog(QWidget* owner, const XMessageBoxLayout& layout)
    : QDialog(owner), m_layout(layout), m_start(XMessageBoxNow()) {
    setObjectName(QStringLiteral("XMessageBox"));
    setWindowTitle(QString::fromStdString(layout.caption));
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    DialogUnits units(font());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(units.X(kMarginDlu), units.Y(kMarginDlu), units.X(kMarginDlu),
                              units.Y(kMarginDlu));
    outer->setSpacing(units.Y(kMarginDlu));

    auto* top = new QHBoxLayout;
    top->setSpacing(units.X(kMarginDlu));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    QPixmap iconPixmap;
    if (!layout.iconImage.empty()) {
        iconPixmap.loadFromData(reinterpret_cast<const uchar*>(layout.iconImage.data()),
                                static_cast<uint>(layout.iconImage.size()));
        if (!iconPixmap.isNull()) {
            iconPixmap = iconPixmap.scaled(iconSize, iconSize, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation);
        }
    }
    if (iconPixmap.isNull() && layout.iconBits != 0) {
        iconPixmap = style()->standardIcon(IconFor(layout.iconBits)).pixmap(iconSize, iconSize);
    }
    if (!iconPixmap.isNull()) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("icon"));
        icon->setPixmap(iconPixmap);
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* message = new QLabel(QString::fromStdString(layout.message), this);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(message, 1);
    outer->addLayout(top);

    if (layout.checkBoxFlag != 0) {
        auto* remember = new QCheckBox(QString::fromStdString(layout.checkBoxLabel), this);
        remember->setObjectName(QStringLiteral("remember"));
        outer->addWidget(remember);
    }

    const bool timed = layout.timeoutSeconds > 0 || layout.disabledSeconds > 0;
    if (timed && layout.showCountdown) {
        m_countdown = new QLabel(this);
        m_countdown->setObjectName(QStringLiteral("countdown"));
        m_countdown->setTextFormat(Qt::PlainText);
        outer->addWidget(m_countdown);
    }

    auto* row = new QHBoxLayout;
    row->setSpacing(units.X(layout.buttonSpacingDlu));
    row->addStretch(1);
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const XMessageBoxButton& spec = layout.buttons[i];
        auto* button = new QPushButton(QString::fromStdString(spec.label), this);
        button->setObjectName(QStringLiteral("button%1").arg(spec.id));
        button->setProperty(kButtonIdProperty, spec.id);
        button->setFixedSize(units.X(layout.buttonWidthDlu), units.Y(kButtonHeightDlu));
        button->setAutoDefault(false);
        if (i == layout.defaultIndex) {
            button->setDefault(true);
            button->setFocus();
        }
        if (spec.id == IDHELPBUTTON) {
            // Help answers nothing: the box stays up.
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_layout.onHelp) {
                    m_layout.onHelp();
                }
            });
        } else {
            connect(button, &QPushButton::clicked, this, [this, id = spec.id] { done(id); });
        }
        m_buttons.push_back(button);
        row->addWidget(button);
    }
    if (!layout.rightJustifyButtons) {
        row->addStretch(1);
    }
    outer->addLayout(row);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    if (timed) {
        m_timer = new QTimer(this);
        m_timer->setObjectName(QStringLiteral("countdownTimer"));
        connect(m_timer, &QTimer::timeout, this, &XMessageBoxDialog::Tick);
        m_timer->start(kTickMs);
        Tick();
    }
}

void XMessageBoxDialog::Tick() {
    const uint64_t now = XMessageBoxNow();
    XMessageBoxCountdown state =
        XMessageBoxCountdownAt(m_layout, now > m_start ? now - m_start : 0);
    if (state.buttonsEnabled != m_buttonsEnabled) {
        m_buttonsEnabled = state.buttonsEnabled;
        for (QPushButton* button : m_buttons) {
            button->setEnabled(m_buttonsEnabled);
        }
    }
    if (m_countdown) {
        m_countdown->setText(QString::fromStdString(state.text));
    }
    if (state.expired && !m_timedOut) {
        m_timedOut = true;
        m_timer->stop();
        done(XMessageBoxTimeoutAnswer(m_layout).buttonId);
    }
}

bool XMessageBoxDialog::Checked() const {
    auto* remember = findChild<QCheckBox*>(QStringLiteral("remember"));
    return remember && remember->isChecked();
}

void XMessageBoxDialog::reject() {
    // While the buttons wait, neither Escape nor the close box may answer for them.
    if (m_buttonsEnabled) {
        QDialog::reject();
    }
}

void XMessageBoxDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && m_layout.onHelp) {
        m_layout.onHelp();
        event->accept();
        return;
    }
    if (!m_buttonsEnabled && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

XMessageBoxDialog* XMessageBoxQt::Build(QWidget* owner, const XMessageBoxLayout& layout) {
    return new XMessageBoxDialog(owner, layout);
}

XMessageBoxAnswer XMessageBoxQt::Show(void* owner, const XMessageBoxLayout& layout) {
    auto* ownerWidget = static_cast<QWidget*>(owner);
    if (!ownerWidget) {
        // The last active pop-up of the active window.
        ownerWidget = QApplication::activeModalWidget();
        if (!ownerWidget) {
            ownerWidget = QApplication::activeWindow();
        }
    }
    if (ownerWidget && !ownerWidget->isVisible()) {
        ownerWidget = nullptr;
    }
    if (layout.useSystemBox) {
        return ShowSystemBox(ownerWidget, layout);
    }
    QPointer<XMessageBoxDialog> dialog = Build(ownerWidget, layout);
    if (layout.x != 0 || layout.y != 0) {
        dialog->move(layout.x, layout.y);
    }
    int closeAnswer = CloseAnswer(layout);
    int code = dialog->exec();
    XMessageBoxAnswer answer;
    if (!dialog) {
        return answer; // destroyed under us (application quitting)
    }
    // done(0) is what Escape and the close box give; no button id is 0.
    answer.buttonId = code == QDialog::Rejected ? closeAnswer : code;
    answer.checked = dialog->Checked();
    answer.timedOut = dialog->TimedOut();
    delete dialog.data();
    return answer;
}

void XMessageBoxQt::Beep(uint32_t iconBits) {
    (void)iconBits;
    QApplication::beep();
}
