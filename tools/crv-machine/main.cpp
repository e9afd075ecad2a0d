// crv-machine: the tool to set up and look inside an emulated Windows machine.
#include "commands.h"

#include <CLI/CLI.hpp>

#include "display_text.h"
#include "parse_error.h"
#include "tool_info.h"

#include "machine/winerror.h"
#include "platform/WbxProcess.h"
#include "tool_main.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

namespace {

constexpr const char* kFooter =
    "The machine is $CRV_MACHINE, else ~/.local/share/corvane-machine.\n"
    "\n"
    "reg takes the sub-commands and switches of the Windows reg command:\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "\n"
    "  reg export KEY FILE [/y]\n"
    "\n"
    "  reg import FILE\n"
    "\n"
    "KEY is ROOT\\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU (or their long names).\n";

constexpr const char* kExamples = "Examples:\n"
                                  "  crv-machine init\n"
                                  "\n"
                                  "  crv-machine set user=alice elevated=0\n"
                                  "\n"
                                  "  crv-machine path \"C:\\Program Files\"\n"
                                  "\n"
                                  "  crv-machine reg query \"HKCU\\Software\\Corvane\" /s\n";

// One sub-command: its CLI11 face, and how its parsed arguments become the list its Cmd
// function takes (the Cmd functions check counts and print their own usage lines).
struct Command {
    CLI::App* app = nullptr;
    int (*run)(const CommandArgs& args) = nullptr;
    std::vector<std::string> words; // positional arguments as given
    std::string hostPath;           // path -w
};

} // namespace

int ReportFailure(const std::string& what, uint32_t error) {
    std::string text = machine::WindowsErrorText(error);
    if (text.empty()) {
        text = "error " + std::to_string(error);
    }
    std::fprintf(stderr, "crv-machine: %s: %s (%u)\n", DisplayText(what).c_str(), text.c_str(),
                 error);
    return kExitFailed;
}

int ReportUsage(const std::string& usage) {
    std::fprintf(stderr, "usage: crv-machine %s\n", usage.c_str());
    return kExitUsage;
}

namespace {

int Main(int argc, char** argv) {
    CLI::App app{"Set up and look inside an emulated Windows machine."};
    app.name("crv-machine");
    app.footer(std::string(kFooter) + "\n" + ExitStatusHelp("crv-machine") + "\n" + kExamples);
    app.set_version_flag("--version", ToolVersionText("crv-machine"));
    app.set_help_all_flag("--help-all", "Print the help of every sub-command and exit");
    app.require_subcommand(1);

    std::vector<Command> commands;
    commands.reserve(11);
    auto add = [&](const char* name, const char* description,
                   int (*run)(const CommandArgs&)) -> Command& {
        Command& command = commands.emplace_back();
        command.app = app.add_subcommand(name, description);
        command.run = run;
        return command;
    };
    add("init", "Lay out drive C and the registry", CmdInit);
    add("info", "Show the machine's settings", CmdInfo);
    Command& set = add("set", "Change settings (see info for the keys)", CmdSet);
    set.app->add_option("KEY=VALUE", set.words, "Settings to change, all or none");
    Command& path = add("path", "Map a Windows path to the host, or back with -w", CmdPath);
    path.app->add_option("WINPATH", path.words, "A Windows path of the machine")->expected(0, 1);
    path.app->add_option("-w", path.hostPath, "A host path to show as a Windows path");
    Command& password =
        add("set-password", "Store a user's password (read from standard input)", CmdSetPassword);
    password.app->add_option("USER", password.words, "The user")->expected(0, 1);
    Command& reg =
        add("reg", "The registry, with the switches of Windows' reg (see below)", CmdReg);
    // Everything after "reg" is Windows syntax: /v, -v and /? are reg's, not ours.
    reg.app->prefix_command();
    reg.app->set_help_flag();
    reg.app->allow_extras();
    Command& holdFile = add("hold-file", "Hold a file open until ended", CmdHoldFile);
    holdFile.app->add_option("PATH", holdFile.words, "The file")->expected(0, 1);
    Command& services =
        add("services", "The service manager: list, show, start, stop NAME; recover", CmdServices);
    services.app->add_option("VERB NAME", services.words, "What to do, and to which service")
        ->expected(0, 2);
    Command& tasks = add("tasks", "The scheduled tasks: list, show NAME, delete NAME", CmdTasks);
    tasks.app->add_option("VERB NAME", tasks.words, "What to do, and to which task")
        ->expected(0, 2);
    Command& mailslot =
        add("mailslot", "mailslot hold NAME...: own mailslots until ended", CmdMailslot);
    mailslot.app->add_option("hold NAME", mailslot.words, "hold, then mailslot names");
    Command& start = add("start", "Start a file as the Windows shell does", CmdStart);
    // The parameters are the started program's, whatever they look like.
    start.app->prefix_command();
    start.app->allow_extras();

    if (argc < 2) {
        std::cerr << DisplayLines(app.help());
        return kExitUsage;
    }
    // A word that is no command is named as such, escaped, before CLI11 would call it an extra.
    const std::string first = argv[1];
    if (!first.empty() && first[0] != '-' && first != "help") {
        bool known = false;
        for (const Command& command : commands) {
            known = known || command.app->get_name() == first;
        }
        if (!known) {
            std::cerr << "crv-machine: unknown command '" << DisplayText(first) << "'\n"
                      << "Run with --help for more information.\n";
            return kExitUsage;
        }
    }
    if (first == "help") {
        std::cout << DisplayLines(app.help());
        return kExitOk;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ExitForParseError(app, error, kExitUsage);
    }
    for (Command& command : commands) {
        if (!command.app->parsed()) {
            continue;
        }
        CommandArgs args;
        if (!command.hostPath.empty()) {
            args = {"-w", command.hostPath};
        }
        args.insert(args.end(), command.words.begin(), command.words.end());
        const std::vector<std::string> rest = command.app->remaining();
        args.insert(args.end(), rest.begin(), rest.end());
        return command.run(args);
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("crv-machine", argc, argv, Main);
}
