#include "ui/qt/XMessageBoxQt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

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
    box.exec();
    XMessageBoxAnswer answer;
    answer.buttonId = CloseAnswer(layout);
    for (const auto& [button, id] : ids) {
        if (box.clickedButton() == button) {
            answer.buttonId = id;
        }
    }
    return answer;
}

} // namespace

QDialog* XMessageBoxQt::Build(QWidget* owner, const XMessageBoxLayout& layout) {
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("XMessageBox"));
    dialog->setWindowTitle(QString::fromStdString(layout.caption));
    dialog->setFont(DialogFont());
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    DialogUnits units(dialog->font());

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(units.X(kMarginDlu), units.Y(kMarginDlu), units.X(kMarginDlu),
                              units.Y(kMarginDlu));
    outer->setSpacing(units.Y(kMarginDlu));

    auto* top = new QHBoxLayout;
    top->setSpacing(units.X(kMarginDlu));
    if (layout.iconBits != 0) {
        auto* icon = new QLabel(dialog);
        icon->setObjectName(QStringLiteral("icon"));
        int size = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
        icon->setPixmap(dialog->style()->standardIcon(IconFor(layout.iconBits)).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* message = new QLabel(QString::fromStdString(layout.message), dialog);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(message, 1);
    outer->addLayout(top);

    if (layout.checkBoxFlag != 0) {
        auto* remember = new QCheckBox(QString::fromStdString(layout.checkBoxLabel), dialog);
        remember->setObjectName(QStringLiteral("remember"));
        outer->addWidget(remember);
    }

    auto* row = new QHBoxLayout;
    row->setSpacing(units.X(layout.buttonSpacingDlu));
    row->addStretch(1);
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        const XMessageBoxButton& spec = layout.buttons[i];
        auto* button = new QPushButton(QString::fromStdString(spec.label), dialog);
        button->setObjectName(QStringLiteral("button%1").arg(spec.id));
        button->setProperty(kButtonIdProperty, spec.id);
        button->setFixedSize(units.X(layout.buttonWidthDlu), units.Y(kButtonHeightDlu));
        button->setAutoDefault(false);
        if (i == layout.defaultIndex) {
            button->setDefault(true);
            button->setFocus();
        }
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, id = spec.id] { dialog->done(id); });
        row->addWidget(button);
    }
    row->addStretch(1);
    outer->addLayout(row);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

XMessageBoxAnswer XMessageBoxQt::Show(void* owner, const XMessageBoxLayout& layout) {
    auto* ownerWidget = static_cast<QWidget*>(owner);
    if (!ownerWidget) {
        ownerWidget = QApplication::activeWindow();
    }
    if (ownerWidget && !ownerWidget->isVisible()) {
        ownerWidget = nullptr;
    }
    if (layout.useSystemBox) {
        return ShowSystemBox(ownerWidget, layout);
    }
    QPointer<QDialog> dialog = Build(ownerWidget, layout);
    if (layout.x != 0 || layout.y != 0) {
        dialog->move(layout.x, layout.y);
    }
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    if (layout.disabledSeconds > 0) {
        for (QPushButton* button : buttons) {
            button->setEnabled(false);
        }
        QTimer::singleShot(layout.disabledSeconds * 1000, dialog, [buttons] {
            for (QPushButton* button : buttons) {
                button->setEnabled(true);
            }
        });
    }
    if (layout.timeoutSeconds > 0 && !layout.buttons.empty()) {
        int id = layout.buttons[layout.defaultIndex].id;
        QTimer::singleShot(layout.timeoutSeconds * 1000, dialog,
                           [d = dialog.data(), id] { d->done(id); });
    }
    int closeAnswer = CloseAnswer(layout);
    int code = dialog->exec();
    XMessageBoxAnswer answer;
    if (!dialog) {
        return answer; // destroyed under us (application quitting)
    }
    // done(0) is what Escape and the close box give; no button id is 0.
    answer.buttonId = code == QDialog::Rejected ? closeAnswer : code;
    if (auto* remember = dialog->findChild<QCheckBox*>(QStringLiteral("remember"))) {
        answer.checked = remember->isChecked();
    }
    delete dialog.data();
    return answer;
}

void XMessageBoxQt::Beep(uint32_t iconBits) {
    (void)iconBits;
    QApplication::beep();
}
