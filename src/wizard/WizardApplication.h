#pragma once
// Runs the wizard: page 1 as the main window, until it closes.

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

// Sets up the message box services for the Qt application (presenter, remembered answers,
// names) and keeps them until destroyed.
class WizardQtServices {
public:
    explicit WizardQtServices(WizardSystem& system);
    ~WizardQtServices();
    WizardQtServices(const WizardQtServices&) = delete;
    WizardQtServices& operator=(const WizardQtServices&) = delete;

private:
    struct Impl;
    Impl* m_impl;
};

// Runs page 1 modally; returns when it closes. A QApplication must exist. Returns 0.
int RunWizard(CCorvaneBrandConverterApp& app, WizardSystem& system);
