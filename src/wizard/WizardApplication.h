#pragma once
// The Qt application's message box services; the application object's start lives beside them.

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
