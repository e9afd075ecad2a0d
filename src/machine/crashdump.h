// Crash dumps of the emulated machine's programs.
//
// The writer handles the first fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) of the
// process: it writes "<program folder>/<program file name>--<local time %Y-%m-%d--%H-%M-%S>.dmp",
// a text report with the signal, the time, the process id and a stack trace, then restores the
// default action and re-raises the signal, so the process ends as it would have.
#pragma once

#include <string>

namespace machine {

// Installs the writer once; later calls do nothing and return false. `hostFolder` and
// `programName` default to the folder and file name of the running program (/proc/self/exe);
// an empty program name becomes "app".
bool InstallCrashDumpWriter(const std::string& hostFolder = "",
                            const std::string& programName = "");

// The dump file name for a local time, as the writer forms it (without the folder).
std::string CrashDumpFileName(const std::string& programName, const struct tm& localTime);

} // namespace machine
