// crv-machine: the tool to set up and look inside an emulated Windows machine.
#include "commands.h"

#include "display_text.h"

#include "machine/winerror.h"
#include "platform/WbxProcess.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

struct Command {
    const char* name;
    int (*run)(const CommandArgs& args);
    const char* usage;
};

const Command kCommands[] = {
    {"init", CmdInit, "init                      lay out drive C and the registry"},
    {"info", CmdInfo, "info                      show the machine's settings"},
    {"set", CmdSet, "set KEY=VALUE...          change settings (see info for the keys)"},
    {"path", CmdPath, "path WINPATH | -w HOSTPATH  map a Windows path to the host or back"},
    {"set-password", CmdSetPassword,
     "set-password USER         store USER's password (read from stdin)"},
    {"reg", CmdReg, "reg query|add|delete|export|import ...  the registry, as Windows reg does"},
    {"hold-file", CmdHoldFile, "hold-file PATH            hold a file open until ended"},
    {"services", CmdServices, "services list|show|start|stop NAME|recover  the service manager"},
    {"tasks", CmdTasks, "tasks list|show|delete NAME  the scheduled tasks"},
    {"mailslot", CmdMailslot, "mailslot hold NAME...     own mailslots until ended"},
    {"start", CmdStart, "start FILE [PARAMS...]    start a file as the Windows shell does"},
};

void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: crv-machine COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands) {
        std::fprintf(out, "  %s\n", c.usage);
    }
    std::fprintf(out, "\nThe machine is $CRV_MACHINE, else ~/.local/share/corvane-machine.\n");
}

} // namespace

int ReportFailure(const std::string& what, uint32_t error) {
    std::string text = machine::WindowsErrorText(error);
    if (text.empty()) {
        text = "error " + std::to_string(error);
    }
    std::fprintf(stderr, "crv-machine: %s: %s (%u)\n", DisplayText(what).c_str(), text.c_str(),
                 error);
    return 1;
}

int ReportUsage(const std::string& usage) {
    std::fprintf(stderr, "usage: crv-machine %s\n", usage.c_str());
    return 2;
}

int main(int argc, char** argv) {
    WbxInstallCrashHandler();
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        PrintHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // What a command can fail with ends the tool with a message, never with an abort.
    try {
        CommandArgs args(argv + 2, argv + argc);
        for (const Command& c : kCommands) {
            if (std::strcmp(argv[1], c.name) == 0) {
                return c.run(args);
            }
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "crv-machine: %s\n",
                     machine::WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crv-machine: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "crv-machine: unknown command '%s'\n", DisplayText(argv[1]).c_str());
    PrintHelp(stderr);
    return 2;
}
