#pragma once
// Shows message boxes as Qt dialogs. Each button carries its id in the property "buttonId" and
// the object name "button<id>"; the message label is "message", the check box "remember", the
// icon "icon" and the seconds left of a timeout or disabled time "countdown".

#include <QDialog>

#include <cstdint>

#include "ui/XMessageBox.h"

class QLabel;
class QPushButton;
class QTimer;

// One box. Its times run on the message box services' clock (XMessageBoxNow), read whenever
// Tick runs: every quarter second from its own timer, or when a test calls it.
class XMessageBoxDialog : public QDialog {
    Q_OBJECT
public:
    XMessageBoxDialog(QWidget* owner, const XMessageBoxLayout& layout);

    // Applies the time elapsed since the box was made: enables the buttons once the disabled
    // time is over, shows the seconds left, and ends the box with its default button when the
    // timeout has run out.
    void Tick();
    bool TimedOut() const { return m_timedOut; }
    bool Checked() const;

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    XMessageBoxLayout m_layout;
    uint64_t m_start = 0;
    bool m_timedOut = false;
    bool m_buttonsEnabled = true;
    QLabel* m_countdown = nullptr;
    QTimer* m_timer = nullptr;
    std::vector<QPushButton*> m_buttons;
};

class XMessageBoxQt : public XMessageBoxPresenter {
public:
    XMessageBoxAnswer Show(void* owner, const XMessageBoxLayout& layout) override;
    void Beep(uint32_t iconBits) override;

    // Builds the dialog without running it; the caller owns it. Exposed for the screenshots.
    static XMessageBoxDialog* Build(QWidget* owner, const XMessageBoxLayout& layout);
};
