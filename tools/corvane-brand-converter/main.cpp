// The brand converter wizard on the current emulated machine.
//
// With CRV_SCREENSHOT_FILE set, the program draws page 1 into that PNG file once it is up and
// then closes it, which is how the demo shows the wizard where there is no display.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "machine/machine.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "wizard/CorvaneBrandConverter.h"
#include "wizard/DirectoryCopy.h"
#include "wizard/MachineWizardSystem.h"

namespace {

void ScheduleScreenshot(const char* file) {
    QTimer::singleShot(500, [file] {
        QWidget* page = QApplication::activeModalWidget();
        if (page == nullptr) {
            std::fprintf(stderr, "corvane-brand-converter: no page to draw\n");
            QApplication::exit(1);
            return;
        }
        if (!page->grab().save(QString::fromLocal8Bit(file), "PNG")) {
            std::fprintf(stderr, "corvane-brand-converter: cannot write %s\n", file);
        }
        page->close();
    });
}

} // namespace

int main(int argc, char** argv) {
    // First, so that a crash anywhere later, Qt's start included, leaves its dump in the
    // program's folder.
    WbxInstallCrashHandler();
    QApplication qtApp(argc, argv);
    // A machine used for the first time is laid out now, so that its Program Files folder and
    // user folders are there to be browsed; an existing machine keeps what it has.
    if (uint32_t error = machine::Init()) {
        std::fprintf(stderr, "corvane-brand-converter: the machine in %s cannot be laid out: %s\n",
                     machine::Root().c_str(), machine::WindowsErrorText(error).c_str());
    }
    if (const char* file = std::getenv("CRV_SCREENSHOT_FILE"); file != nullptr && *file != '\0') {
        ScheduleScreenshot(file);
    }
    SetCopyDirectoryThreads(0); // the machine's cores
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    app.InitInstance(system);
    return 0;
}
