#pragma once
// The Qt application's services; the application object's start lives beside them.

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/WizardUi.h"

// Sets up the Qt application's services until destroyed: the message box (presenter,
// remembered answers, names), the folder picker and the auto-completion of edit boxes.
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
