// The brand converter wizard on the current emulated machine.

#include <QApplication>

#include "wizard/CorvaneBrandConverter.h"
#include "wizard/MachineWizardSystem.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    app.InitInstance(system);
    return 0;
}
