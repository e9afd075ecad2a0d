/*
 * Wraps each tool's entry point. It installs the crash handler, then loads the machine's
 * configuration unless only help or the version is asked for, then runs the body. The body's
 * return value becomes the exit status. Its exceptions become one stderr line and kExitFailed.
 */
#include "tool_main.h"

#include "display_text.h"
#include "machine/machine.h"
#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "tool_info.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

namespace {

void Say(const char* tool, const std::string& text) {
    std::cerr << tool << ": " << DisplayText(text) << "\n";
}

// Help and the version need no machine, so that a damaged one can still be looked up.
bool OnlyAsksAboutTheTool(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Any argument in any position counts, so "show --help" also skips loading the
        // configuration.
        for (const char* option : {"--help", "-h", "--help-all", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int RunTool(const char* tool, int argc, char** argv, int (*body)(int, char**)) {
    WbxInstallCrashHandler();
    try {
        std::string why;
        if (!OnlyAsksAboutTheTool(argc, argv)) {
            if (const uint32_t rc = machine::LoadCurrentConfig(&why); rc != ERROR_SUCCESS) {
                Say(tool,
                    why + ": " + machine::WindowsErrorText(rc) + " (" + std::to_string(rc) + ")");
                return kExitFailed;
            }
        }
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        Say(tool, "out of memory");
    } catch (const std::exception& error) {
        Say(tool, std::string("unexpected failure: ") + error.what());
    } catch (...) {
        Say(tool, "unexpected failure");
    }
    return kExitFailed;
}
