// services, tasks, mailslot and start: the running side of the machine.
#include "commands.h"

#include "display_text.h"
#include "machine/mailslot.h"
#include "machine/process.h"
#include "machine/services.h"
#include "machine/shell.h"
#include "machine/tasks.h"
#include "machine/winerror.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const char* StateName(uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    }
    return "UNKNOWN";
}

const char* StartName(uint32_t start) {
    switch (start) {
    case 0:
        return "BOOT_START";
    case 1:
        return "SYSTEM_START";
    case SERVICE_AUTO_START:
        return "AUTO_START";
    case SERVICE_DEMAND_START:
        return "DEMAND_START";
    case SERVICE_DISABLED:
        return "DISABLED";
    }
    return "UNKNOWN";
}

const char* ActionName(uint32_t type) {
    switch (type) {
    case SC_ACTION_NONE:
        return "none";
    case SC_ACTION_RESTART:
        return "restart";
    case SC_ACTION_REBOOT:
        return "reboot";
    case SC_ACTION_RUN_COMMAND:
        return "run command";
    }
    return "unknown";
}

int ShowService(const machine::SC_HANDLE& manager, const std::string& name) {
    machine::SC_HANDLE service(nullptr, nullptr);
    if (uint32_t rc = machine::OpenService(manager, name,
                                           SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS, service)) {
        return ReportFailure("services show " + DisplayText(name), rc);
    }
    machine::ServiceConfig config;
    machine::ServiceStatus status;
    machine::ServiceFailureActions actions;
    if (uint32_t rc = machine::QueryServiceConfig(service, config)) {
        return ReportFailure("services show " + DisplayText(name), rc);
    }
    if (uint32_t rc = machine::QueryServiceStatus(service, status)) {
        return ReportFailure("services show " + DisplayText(name), rc);
    }
    machine::QueryServiceFailureActions(service, actions);
    std::printf("SERVICE_NAME: %s\n", DisplayText(name).c_str());
    std::printf("        DISPLAY_NAME       : %s\n", DisplayText(config.displayName).c_str());
    std::printf("        DESCRIPTION        : %s\n", DisplayText(config.description).c_str());
    std::printf("        TYPE               : %x\n", config.serviceType);
    std::printf("        START_TYPE         : %u   %s\n", config.startType,
                StartName(config.startType));
    std::printf("        ERROR_CONTROL      : %u\n", config.errorControl);
    std::printf("        BINARY_PATH_NAME   : %s\n", DisplayText(config.binaryPathName).c_str());
    std::printf("        SERVICE_START_NAME : %s\n", DisplayText(config.serviceStartName).c_str());
    std::printf("        STATE              : %u  %s\n", status.currentState,
                StateName(status.currentState));
    std::printf("        PID                : %u\n", status.processId);
    if (!actions.actions.empty()) {
        std::printf("        RESET_PERIOD (secs): %u\n", actions.resetPeriodSeconds);
        for (const machine::ServiceAction& action : actions.actions) {
            std::printf("        FAILURE_ACTION     : %s -- Delay = %u milliseconds.\n",
                        ActionName(action.type), action.delayMs);
        }
    }
    return 0;
}

// The stored text form, one line at a time, each shown as DisplayText.
void PrintTask(const machine::Task& task) {
    const std::string text = machine::FormatTask(task);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::printf("%s\n", DisplayText(line).c_str());
        start = end + 1;
    }
}

} // namespace

int CmdServices(const CommandArgs& args) {
    const char* usage = "services list | show NAME | start NAME | stop NAME | recover";
    if (args.empty()) {
        return ReportUsage(usage);
    }
    const std::string& verb = args[0];
    machine::SC_HANDLE manager(nullptr, nullptr);
    const bool changes = verb == "start" || verb == "stop" || verb == "recover";
    if (uint32_t rc = machine::OpenSCManager(SC_MANAGER_CONNECT, manager)) {
        return ReportFailure("services", rc);
    }
    if (verb == "list" && args.size() == 1) {
        std::vector<std::string> names;
        if (uint32_t rc = machine::EnumServices(names)) {
            return ReportFailure("services list", rc);
        }
        for (const std::string& name : names) {
            machine::SC_HANDLE service(nullptr, nullptr);
            machine::ServiceStatus status;
            if (machine::OpenService(manager, name, SERVICE_QUERY_STATUS, service) ==
                    ERROR_SUCCESS &&
                machine::QueryServiceStatus(service, status) == ERROR_SUCCESS) {
                std::printf("%-14s %s\n", StateName(status.currentState),
                            DisplayText(name).c_str());
            }
        }
        return 0;
    }
    if (verb == "recover" && args.size() == 1) {
        std::vector<std::string> restarted;
        if (uint32_t rc = machine::RecoverServices(&restarted)) {
            return ReportFailure("services recover", rc);
        }
        for (const std::string& name : restarted) {
            std::printf("restarted %s\n", DisplayText(name).c_str());
        }
        return 0;
    }
    if (args.size() != 2) {
        return ReportUsage(usage);
    }
    const std::string& name = args[1];
    if (verb == "show") {
        return ShowService(manager, name);
    }
    if (!changes) {
        return ReportUsage(usage);
    }
    machine::SC_HANDLE service(nullptr, nullptr);
    uint32_t access = SERVICE_QUERY_STATUS | (verb == "start" ? SERVICE_START : SERVICE_STOP);
    if (uint32_t rc = machine::OpenService(manager, name, access, service)) {
        return ReportFailure("services " + verb + " " + DisplayText(name), rc);
    }
    machine::ServiceStatus status;
    uint32_t rc = verb == "start" ? machine::StartService(service)
                                  : machine::ControlService(service, SERVICE_CONTROL_STOP, status);
    if (rc) {
        return ReportFailure("services " + verb + " " + DisplayText(name), rc);
    }
    machine::QueryServiceStatus(service, status);
    // Like `net start`, report the state the start settles in, not the moment after it.
    for (int i = 0; i < 100 && status.currentState == SERVICE_START_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        machine::QueryServiceStatus(service, status);
    }
    std::printf("%s %s\n", DisplayText(name).c_str(), StateName(status.currentState));
    return 0;
}

int CmdTasks(const CommandArgs& args) {
    const char* usage = "tasks list | show NAME | delete NAME";
    if (args.size() == 1 && args[0] == "list") {
        std::vector<std::string> names;
        if (machine::HRESULT hr = machine::TaskScheduler::Enum(names)) {
            return ReportFailure("tasks list", static_cast<uint32_t>(hr) & 0xFFFF);
        }
        for (const std::string& name : names) {
            std::printf("%s\n", DisplayText(name).c_str());
        }
        return 0;
    }
    if (args.size() != 2) {
        return ReportUsage(usage);
    }
    const std::string& name = args[1];
    if (args[0] == "show") {
        machine::Task task;
        std::string message;
        machine::HRESULT hr = machine::TaskScheduler::Activate(name, task, &message);
        if (hr) {
            if (!message.empty()) {
                std::fprintf(stderr, "crv-machine: %s\n", DisplayText(message).c_str());
            }
            return ReportFailure("tasks show " + DisplayText(name),
                                 static_cast<uint32_t>(hr) & 0xFFFF);
        }
        PrintTask(task);
        return 0;
    }
    if (args[0] == "delete") {
        if (machine::HRESULT hr = machine::TaskScheduler::Delete(name)) {
            return ReportFailure("tasks delete " + DisplayText(name),
                                 static_cast<uint32_t>(hr) & 0xFFFF);
        }
        return 0;
    }
    return ReportUsage(usage);
}

int CmdMailslot(const CommandArgs& args) {
    if (args.size() < 2 || args[0] != "hold") {
        return ReportUsage("mailslot hold NAME...");
    }
    std::vector<machine::MailslotHandle> held(args.size() - 1);
    for (size_t i = 1; i < args.size(); ++i) {
        if (uint32_t rc = machine::CreateMailslot(args[i], held[i - 1])) {
            return ReportFailure("mailslot hold " + DisplayText(args[i]), rc);
        }
    }
    for (size_t i = 1; i < args.size(); ++i) {
        std::printf("holding %s\n", DisplayText(args[i]).c_str());
    }
    std::fflush(stdout);
    machine::WaitUntilEnded();
}

int CmdStart(const CommandArgs& args) {
    if (args.empty()) {
        return ReportUsage("start FILE [PARAMETERS...]");
    }
    const std::string parameters =
        machine::JoinCommandLine(std::vector<std::string>(args.begin() + 1, args.end()));
    uint32_t rc = machine::ShellExecute("open", args[0], parameters, "", 1);
    if (!machine::ShellStarted(rc)) {
        return ReportFailure("start " + DisplayText(args[0]), rc);
    }
    return 0;
}
