// set-password and hold-file.
#include "commands.h"

#include "display_text.h"
#include "machine/console.h"
#include "machine/files.h"
#include "machine/process.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cstdio>
#include <iostream>

int CmdSetPassword(const CommandArgs& args) {
    if (args.size() != 1) {
        return ReportUsage("set-password USER   (the password is read from standard input)");
    }
    // Never from the command line, where other users could read it.
    const bool tty = machine::StandardInputIsTerminal();
    std::string password;
    if (tty) {
        std::fprintf(stderr, "Password for %s: ", DisplayText(args[0]).c_str());
    }
    {
        const machine::ScopedNoEcho quiet;
        std::getline(std::cin, password);
    }
    if (tty) {
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    uint32_t rc = machine::SetUserPassword(args[0], password);
    password.assign(password.size(), '\0');
    if (rc != ERROR_SUCCESS) {
        return ReportFailure("set-password " + DisplayText(args[0]), rc);
    }
    return 0;
}

int CmdHoldFile(const CommandArgs& args) {
    if (args.size() != 1) {
        return ReportUsage("hold-file PATH");
    }
    // A host path typed by a person (/home/me/x) names the file the machine sees there.
    const std::string path =
        !args[0].empty() && args[0][0] == '/' ? machine::HostToWindowsPath(args[0]) : args[0];
    machine::HeldFile held;
    uint32_t rc = held.Hold(path);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure("hold-file " + DisplayText(args[0]), rc);
    }
    std::printf("holding %s\n", DisplayText(args[0]).c_str());
    std::fflush(stdout);
    machine::WaitUntilEnded();
}
