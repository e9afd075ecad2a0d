#include "wizard/qt/WizardApplication.h"

#include <QApplication>

#include "platform/WbxAutoComplete.h"
#include "ui/ScheduleUi.h"
#include "ui/qt/ShellQt.h"
#include "ui/qt/XMessageBoxQt.h"
#include "wizard/qt/Page1Dialog.h"

struct WizardQtServices::Impl {
    XMessageBoxQt presenter;
    XMessageBoxServicesScope scope;
    // The schedule code's questions (page 2 unschedules the old brand) use the same boxes.
    XMessageBoxScheduleUi scheduleUi{[](bool on) {
        if (on) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    }};
    QtFolderChooser chooser;
    WbxFolderChooser* previousChooser = nullptr;

    explicit Impl(WizardSystem& system)
        : scope(XMessageBoxServices{&presenter, system.Answers(), "corvane-brand-converter.exe",
                                    CCorvaneBrandConverterApp::kAppName}) {
        previousChooser = WbxSetFolderChooser(&chooser);
        WbxSetAutoCompleteHook(&QtShellAutoComplete);
    }
    ~Impl() {
        WbxSetAutoCompleteHook(nullptr);
        WbxSetFolderChooser(previousChooser);
    }
};

WizardQtServices::WizardQtServices(WizardSystem& system) : m_impl(new Impl(system)) {}

WizardQtServices::~WizardQtServices() {
    delete m_impl;
}

bool CCorvaneBrandConverterApp::InitInstance(WizardSystem& system) {
    WizardQtServices services(system);
    QApplication::setApplicationName(QString::fromUtf8(kAppName));
    Page1Dialog page(*this, system);
    page.exec();
    // Page 1 closing ends the application, whatever it answered.
    return false;
}
