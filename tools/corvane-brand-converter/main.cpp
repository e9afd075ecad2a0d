// The brand converter wizard on the current emulated machine.

#include <QApplication>
#include <cstdio>

#include "machine/machine.h"
#include "machine/winerror.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/MachineWizardSystem.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    // A machine used for the first time is laid out now, so that its Program Files folder and
    // user folders are there to be browsed; an existing machine keeps what it has.
    if (uint32_t error = machine::Init()) {
        std::fprintf(stderr, "corvane-brand-converter: the machine in %s cannot be laid out: %s\n",
                     machine::Root().c_str(), machine::WindowsErrorText(error).c_str());
    }
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    app.InitInstance(system);
    return 0;
}
