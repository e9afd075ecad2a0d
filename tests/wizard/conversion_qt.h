// Answers the boxes of a conversion run through the Qt face and looks at its progress windows
// while the copies pump events: a zero-interval timer fires on every pass of whichever event loop
// runs, the modal boxes' and the copy's own.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "ui/qt/ProgressWnd.h"
#include "wizard/qt/Page2Dialog.h"

class ConversionWatcher {
public:
    // onBox gets each modal box once, with its message, and must end it (click a button).
    // onProgress gets every visible progress window on every pass.
    ConversionWatcher(std::function<void(QWidget* box, const QString& message)> onBox,
                      std::function<void(CProgressWnd* window)> onProgress)
        : m_onBox(std::move(onBox)), m_onProgress(std::move(onProgress)) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Check(); });
        m_timer.start();
    }

    // Whether page 2 came up (and was ended with Escape).
    bool Page2Shown() const { return m_page2Shown; }

private:
    void Check() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<CProgressWnd*>(top); window && window->isVisible()) {
                m_onProgress(window);
            }
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal->property("answered").toBool()) {
            return;
        }
        if (auto* page2 = qobject_cast<Page2Dialog*>(modal)) {
            // Page 2 follows a completed run; Escape ends it without its exit question.
            modal->setProperty("answered", true);
            m_page2Shown = true;
            QMetaObject::invokeMethod(page2, "reject", Qt::QueuedConnection);
            return;
        }
        auto* message = modal->findChild<QLabel*>(QStringLiteral("message"));
        if (message == nullptr) {
            return; // not a message box (page 1 itself is not modal here)
        }
        modal->setProperty("answered", true);
        m_onBox(modal, message->text());
    }

    std::function<void(QWidget*, const QString&)> m_onBox;
    std::function<void(CProgressWnd*)> m_onProgress;
    QTimer m_timer;
    bool m_page2Shown = false;
};
