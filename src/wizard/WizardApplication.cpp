#include "wizard/WizardApplication.h"

#include <QApplication>

#include "ui/XMessageBoxQt.h"
#include "wizard/Page1Dialog.h"

struct WizardQtServices::Impl {
    XMessageBoxQt presenter;
    XMessageBoxServicesScope scope;

    Impl(WizardSystem& system, XMessageBoxPresenter* p)
        : scope(XMessageBoxServices{p, system.Answers(), "corvane-brand-converter.exe",
                                    CCorvaneBrandConverterApp::kAppName}) {}
};

WizardQtServices::WizardQtServices(WizardSystem& system) : m_impl(nullptr) {
    m_impl = new Impl(system, nullptr);
    XMessageBoxGetServices().presenter = &m_impl->presenter;
}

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
