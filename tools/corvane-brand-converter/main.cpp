// The brand converter wizard on the current emulated machine.
//
// With CRV_SCREENSHOT_FILE set, the program draws page 1 into that PNG file once it is up and
// then closes it, which is how the demo shows the wizard where there is no display.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "tool_info.h"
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

constexpr const char* kHelp =
    "The brand converter wizard: moves a Corvane Backup client's configuration from one\n"
    "installed brand to another, on the emulated Windows machine.\n"
    "Usage: corvane-brand-converter [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "The machine is $CRV_MACHINE, else ~/.local/share/corvane-machine. Without a display, set\n"
    "QT_QPA_PLATFORM=offscreen; crv-convert does the same conversion without windows.\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they need no display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "--help-all") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", ToolVersionText("corvane-brand-converter").c_str());
        return 0;
    }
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
