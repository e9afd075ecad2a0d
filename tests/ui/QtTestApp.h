#pragma once
// One QApplication for a test program, made before the first test (offscreen unless the
// environment names a platform), and helpers for modal dialogs and leaked windows.

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "crv-qt-test";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

inline ::testing::Environment* const kQtTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Runs action on the next modal dialog once it is up (polled from the event loop that runs it).
inline void WhenModalShown(std::function<void(QWidget*)> action, int attempts = 200) {
    QTimer::singleShot(10, [action, attempts] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            action(modal);
        } else if (attempts > 0) {
            WhenModalShown(action, attempts - 1);
        } else {
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
}

// Confirms a folder in a running file dialog the way a user who opens it and presses Choose
// does. selectFile() leaves the file-name box alone while that box has the keyboard focus, and
// whether it has it yet depends on when the window's activation arrives: a race.
inline void ChooseFolderInDialog(QFileDialog* dialog, const QString& hostFolder) {
    dialog->setDirectory(hostFolder);
    EXPECT_EQ(dialog->selectedFiles(), QStringList{hostFolder});
    static_cast<QDialog*>(dialog)->accept(); // through the public base
}

// Names of the top-level widgets still alive once pending deletions are done.
inline QStringList LiveTopLevelWidgets() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        names << (QString::fromUtf8(widget->metaObject()->className()) + ":" +
                  widget->objectName());
    }
    return names;
}

// Fails the test when it left a top-level widget behind.
class QtWidgetTest : public ::testing::Test {
protected:
    void TearDown() override {
        QStringList live = LiveTopLevelWidgets();
        EXPECT_TRUE(live.isEmpty()) << "leaked: " << live.join(", ").toStdString();
    }
};
