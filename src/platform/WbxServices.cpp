#include "platform/WbxServices.h"

#include "platform/WbxProcess.h"
#include "platform/WbxTickCount.h"

#include "machine/services.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <initializer_list>

namespace {

using machine::SC_HANDLE;

bool ServiceFunctionsPresent(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!WbxHasImport(name)) {
            return false;
        }
    }
    return WbxHasImport("OpenSCManagerW") && WbxHasImport("OpenServiceW") &&
           WbxHasImport("CloseServiceHandle");
}

SC_HANDLE NoHandle() {
    return SC_HANDLE(nullptr, nullptr);
}

uint32_t OpenServiceWith(const std::string& name, uint32_t managerAccess, uint32_t serviceAccess,
                         SC_HANDLE& service) {
    SC_HANDLE manager = NoHandle();
    if (uint32_t error = machine::OpenSCManager(managerAccess, manager)) {
        return error;
    }
    return machine::OpenService(manager, name, serviceAccess, service);
}

// Maps the service manager's state to the numbers callers of this library use.
uint32_t MapState(uint32_t state) {
    switch (state) {
    case SERVICE_START_PENDING:
        return 2;
    case SERVICE_RUNNING:
        return 3;
    case SERVICE_STOP_PENDING:
        return 4;
    case SERVICE_CONTINUE_PENDING:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_PAUSED:
        return 5;
    default:
        return 1;
    }
}

std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Polls the service every 100 ms until it reaches `target`. After 1000 ms any state other than
// `pending` ends the wait early; both that and the timeout give 1053.
uint32_t WaitForState(const SC_HANDLE& service, uint32_t target, uint32_t pending,
                      uint32_t timeoutMs) {
    constexpr uint32_t kServiceRequestTimeout = 1053;
    const uint64_t start = WbxGetTickCount64();
    for (;;) {
        machine::ServiceStatus status;
        if (uint32_t error = machine::QueryServiceStatus(service, status)) {
            return error;
        }
        if (status.currentState == target) {
            return ERROR_SUCCESS;
        }
        uint64_t elapsed = WbxGetTickCount64() - start;
        if (elapsed > timeoutMs || (elapsed > 1000 && status.currentState != pending)) {
            return kServiceRequestTimeout;
        }
        WbxSleep(100);
    }
}

} // namespace

uint32_t WbxGetServiceAccount(const std::string& service, std::string& account) {
    if (!ServiceFunctionsPresent({"QueryServiceConfigW"})) {
        return ERROR_NOT_SUPPORTED;
    }
    SC_HANDLE handle = NoHandle();
    if (uint32_t error =
            OpenServiceWith(service, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG, handle)) {
        return error;
    }
    machine::ServiceConfig config;
    if (uint32_t error = machine::QueryServiceConfig(handle, config)) {
        return error;
    }
    account = machine::FoldCase(config.serviceStartName) == "localsystem" ? std::string()
                                                                          : config.serviceStartName;
    return ERROR_SUCCESS;
}

uint32_t WbxGetServiceState(const std::string& service, uint32_t& state) {
    if (!ServiceFunctionsPresent({"QueryServiceStatus"})) {
        return ERROR_NOT_SUPPORTED;
    }
    SC_HANDLE handle = NoHandle();
    uint32_t error = OpenServiceWith(service, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, handle);
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        state = 0;
        return ERROR_SUCCESS;
    }
    if (error) {
        return error;
    }
    machine::ServiceStatus status;
    if (uint32_t queryError = machine::QueryServiceStatus(handle, status)) {
        return queryError;
    }
    state = MapState(status.currentState);
    return ERROR_SUCCESS;
}

uint32_t WbxIsServiceInstalled(const std::string& service, bool& installed) {
    if (!ServiceFunctionsPresent({})) {
        return ERROR_NOT_SUPPORTED;
    }
    SC_HANDLE handle = NoHandle();
    uint32_t error = OpenServiceWith(service, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, handle);
    if (error == ERROR_SUCCESS || error == ERROR_SERVICE_DOES_NOT_EXIST) {
        installed = error == ERROR_SUCCESS;
        return ERROR_SUCCESS;
    }
    return error;
}

uint32_t WbxInstallService(const std::string& service, const std::string& displayName,
                           const std::string& description, const std::string& programPath,
                           const std::string& arguments) {
    if (!ServiceFunctionsPresent({"CreateServiceW", "ChangeServiceConfigW"})) {
        return ERROR_NOT_SUPPORTED;
    }
    std::string commandLine = "\"" + TrimBlanks(programPath) + "\"";
    if (!arguments.empty()) {
        commandLine += " " + arguments;
    }
    SC_HANDLE manager = NoHandle();
    if (uint32_t error =
            machine::OpenSCManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, manager)) {
        return error;
    }
    SC_HANDLE handle = NoHandle();
    uint32_t error = machine::OpenService(
        manager, service, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START, handle);
    if (error == ERROR_SUCCESS) {
        error = machine::ChangeServiceConfig(handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                             SERVICE_NO_CHANGE, &commandLine, nullptr, nullptr,
                                             &displayName);
    } else if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        error = machine::CreateService(
            manager, service, displayName, SERVICE_START | SERVICE_CHANGE_CONFIG,
            SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
            SERVICE_ERROR_IGNORE, commandLine, "", nullptr, handle);
    }
    if (error) {
        return error;
    }
    if (WbxHasImport("ChangeServiceConfig2W")) {
        if (uint32_t e = machine::ChangeServiceDescription(handle, description)) {
            return e;
        }
        machine::ServiceFailureActions actions;
        actions.resetPeriodSeconds = 86400;
        actions.actions = {
            {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 300000}, {SC_ACTION_NONE, 0}};
        if (uint32_t e = machine::ChangeServiceFailureActions(handle, actions)) {
            return e;
        }
    }
    return ERROR_SUCCESS;
}

uint32_t WbxDeleteService(const std::string& service) {
    if (!ServiceFunctionsPresent({"DeleteService"})) {
        return ERROR_NOT_SUPPORTED;
    }
    SC_HANDLE handle = NoHandle();
    uint32_t error = OpenServiceWith(service, SC_MANAGER_CONNECT, SERVICE_DELETE_ACCESS, handle);
    if (error == ERROR_SUCCESS) {
        error = machine::DeleteService(handle);
    }
    return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_MARKED_FOR_DELETE
               ? ERROR_SUCCESS
               : error;
}

uint32_t WbxSetServiceAccount(const std::string& service, const std::string& account,
                              const std::string& password) {
    if (!ServiceFunctionsPresent({"ChangeServiceConfigW"})) {
        return ERROR_NOT_SUPPORTED;
    }
    SC_HANDLE handle = NoHandle();
    if (uint32_t error = OpenServiceWith(service, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE,
                                         SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS, handle)) {
        return error;
    }
    return machine::ChangeServiceConfig(handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                        SERVICE_NO_CHANGE, nullptr, &account, password.c_str(),
                                        nullptr);
}

uint32_t WbxControlService(const std::string& service, bool stop, bool start, bool ignoreMissing,
                           uint32_t timeoutMs) {
    if (!ServiceFunctionsPresent({"QueryServiceStatus", "ControlService", "StartServiceW"})) {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t access =
        SERVICE_QUERY_STATUS | (stop ? SERVICE_STOP : 0) | (start ? SERVICE_START : 0);
    SC_HANDLE handle = NoHandle();
    uint32_t error = OpenServiceWith(service, SC_MANAGER_CONNECT, access, handle);
    if (error == ERROR_SERVICE_DOES_NOT_EXIST && ignoreMissing) {
        return ERROR_SUCCESS;
    }
    if (error) {
        return error;
    }
    if (stop) {
        machine::ServiceStatus status;
        if ((error = machine::QueryServiceStatus(handle, status))) {
            return error;
        }
        if (status.currentState != SERVICE_STOPPED && status.currentState != SERVICE_STOP_PENDING) {
            error = machine::ControlService(handle, SERVICE_CONTROL_STOP, status);
            if (error && error != ERROR_SERVICE_NOT_ACTIVE) {
                return error;
            }
        }
        if ((error = WaitForState(handle, SERVICE_STOPPED, SERVICE_STOP_PENDING, timeoutMs))) {
            return error;
        }
    }
    if (start) {
        machine::ServiceStatus status;
        if ((error = machine::QueryServiceStatus(handle, status))) {
            return error;
        }
        if (status.currentState != SERVICE_RUNNING &&
            status.currentState != SERVICE_START_PENDING) {
            error = machine::StartService(handle);
            if (error && error != ERROR_SERVICE_ALREADY_RUNNING) {
                return error;
            }
        }
        return WaitForState(handle, SERVICE_RUNNING, SERVICE_START_PENDING, timeoutMs);
    }
    return ERROR_SUCCESS;
}
