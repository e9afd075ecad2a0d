// init, info, set and path.
#include "commands.h"

#include "display_text.h"

#include "machine/machine.h"
#include "machine/registry.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cstdio>

int CmdInit(const CommandArgs& args) {
    if (!args.empty()) {
        return ReportUsage("init");
    }
    std::string message;
    uint32_t rc = machine::Init(&message);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure(message.empty() ? "init" : message, rc);
    }
    uint32_t regError = ERROR_SUCCESS;
    if (machine::CurrentRegistry(&regError) == nullptr) {
        return ReportFailure("init: registry", regError);
    }
    std::printf("machine ready in %s\n", DisplayText(machine::Root()).c_str());
    return 0;
}

int CmdInfo(const CommandArgs& args) {
    if (!args.empty()) {
        return ReportUsage("info");
    }
    std::string message;
    machine::Config config;
    uint32_t rc = machine::LoadConfig(config, &message);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure(message.empty() ? "info" : message, rc);
    }
    std::printf("root=%s\n", DisplayText(machine::Root()).c_str());
    for (const std::string& line : machine::DescribeConfig(config)) {
        std::printf("%s\n", DisplayText(line).c_str());
    }
    std::printf("user-sid=%s\n", DisplayText(config.UserSid(config.userName)).c_str());
    return 0;
}

int CmdSet(const CommandArgs& args) {
    if (args.empty()) {
        return ReportUsage("set KEY=VALUE...");
    }
    std::string message;
    machine::Config config;
    uint32_t rc = machine::LoadConfig(config, &message);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure(message.empty() ? "set" : message, rc);
    }
    // All settings are checked before any is written.
    for (const std::string& arg : args) {
        auto eq = arg.find('=');
        if (eq == std::string::npos) {
            return ReportUsage("set KEY=VALUE...");
        }
        rc = machine::SetConfigValue(config, arg.substr(0, eq), arg.substr(eq + 1), &message);
        if (rc != ERROR_SUCCESS) {
            return ReportFailure(message, rc);
        }
    }
    rc = machine::SaveConfig(config);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure("set: writing machine.ini", rc);
    }
    return 0;
}

int CmdPath(const CommandArgs& args) {
    if (args.size() == 2 && args[0] == "-w") {
        std::printf("%s\n", DisplayText(machine::HostToWindowsPath(args[1])).c_str());
        return 0;
    }
    if (args.size() != 1) {
        return ReportUsage("path WINPATH | path -w HOSTPATH");
    }
    if (!args[0].empty() && args[0][0] == '/') {
        // A host path typed by a person: show how the machine names it.
        std::printf("%s\n", DisplayText(machine::HostToWindowsPath(args[0])).c_str());
        return 0;
    }
    std::string host;
    uint32_t rc = machine::ResolvePath(args[0], host);
    if (rc != ERROR_SUCCESS) {
        return ReportFailure("path " + args[0], rc);
    }
    std::printf("%s\n", DisplayText(host).c_str());
    return 0;
}
