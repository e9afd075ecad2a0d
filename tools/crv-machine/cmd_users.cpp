// set-password and hold-file.
#include "commands.h"

#include "machine/files.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

int CmdSetPassword(const CommandArgs& args) {
    if (args.size() != 1) {
        return ReportUsage("set-password USER   (the password is read from standard input)");
    }
    // Never from the command line, where other users could read it.
    const bool tty = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        std::fprintf(stderr, "Password for %s: ", args[0].c_str());
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    uint32_t rc = machine::SetUserPassword(args[0], password);
    password.assign(password.size(), '\0');
    if (rc != ERROR_SUCCESS) {
        return ReportFailure("set-password " + args[0], rc);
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
        return ReportFailure("hold-file " + args[0], rc);
    }
    std::printf("holding %s\n", args[0].c_str());
    std::fflush(stdout);
    // Held until this process is ended.
    for (;;) {
        pause();
    }
}
