// The service control manager of the emulated machine.
//
// Services live where Windows keeps them, HKLM\SYSTEM\CurrentControlSet\Services\<name>, with
// the values Windows stores (Type, Start, ErrorControl, ImagePath, DisplayName, Description,
// ObjectName, FailureActions). Starting a service runs the host program of its ImagePath
// (detached); the service is running while that process lives. The running process is
// recorded in <root>/services/<name>.run (pid and start time), so every process on the machine
// sees the same state.
//
// A service account's password is never stored: it is checked against the account's logon
// when it is given, and only the outcome is kept (under HKLM\SECURITY\Policy\Secrets\_SC_<name>,
// where Windows keeps service secrets). Starting a service whose account did not pass gives 1069.
//
// Results are Windows error numbers: 1060 no such service, 1073 exists, 5 missing rights (a
// process that is not elevated cannot create, change, delete, start or stop), 1056 already
// running, 1062 not running, 2/3/5/193 when the image cannot be started.
#pragma once

#include "machine/winerror.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// clang-format off
constexpr uint32_t SC_MANAGER_CONNECT        = 0x0001;
constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr uint32_t SC_MANAGER_ALL_ACCESS     = 0xF003F;
constexpr uint32_t SERVICE_QUERY_CONFIG      = 0x0001;
constexpr uint32_t SERVICE_CHANGE_CONFIG     = 0x0002;
constexpr uint32_t SERVICE_QUERY_STATUS      = 0x0004;
constexpr uint32_t SERVICE_START             = 0x0010;
constexpr uint32_t SERVICE_STOP              = 0x0020;
constexpr uint32_t SERVICE_DELETE_ACCESS     = 0x10000; // DELETE
constexpr uint32_t SERVICE_ALL_ACCESS        = 0xF01FF;

constexpr uint32_t SERVICE_WIN32_OWN_PROCESS   = 0x010;
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr uint32_t SERVICE_AUTO_START   = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED     = 4;
constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
constexpr uint32_t SERVICE_NO_CHANGE    = 0xFFFFFFFF;

constexpr uint32_t SERVICE_STOPPED          = 1;
constexpr uint32_t SERVICE_START_PENDING    = 2;
constexpr uint32_t SERVICE_STOP_PENDING     = 3;
constexpr uint32_t SERVICE_RUNNING          = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING    = 6;
constexpr uint32_t SERVICE_PAUSED           = 7;

constexpr uint32_t SERVICE_CONTROL_STOP        = 1;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;

constexpr uint32_t SC_ACTION_NONE    = 0;
constexpr uint32_t SC_ACTION_RESTART = 1;
constexpr uint32_t SC_ACTION_REBOOT  = 2;
constexpr uint32_t SC_ACTION_RUN_COMMAND = 3;

// clang-format on

namespace machine {

struct ServiceHandleData;
// An open manager or service handle; closing it (or destroying it) releases it.
using SC_HANDLE = std::unique_ptr<ServiceHandleData, void (*)(ServiceHandleData*)>;

struct ServiceConfig {
    uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t startType = SERVICE_DEMAND_START;
    uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::string binaryPathName; // the command line: quoted program and arguments
    std::string displayName;
    std::string description;
    std::string serviceStartName; // account; "LocalSystem" for the system account
};

struct ServiceAction {
    uint32_t type = SC_ACTION_NONE;
    uint32_t delayMs = 0;
    bool operator==(const ServiceAction&) const = default;
};

struct ServiceFailureActions {
    uint32_t resetPeriodSeconds = 0;
    std::string rebootMessage;
    std::string command;
    std::vector<ServiceAction> actions;
    bool operator==(const ServiceFailureActions&) const = default;
};

struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = SERVICE_STOPPED;
    uint32_t processId = 0;
};

uint32_t OpenSCManager(uint32_t access, SC_HANDLE& out);
uint32_t OpenService(const SC_HANDLE& manager, const std::string& name, uint32_t access,
                     SC_HANDLE& out);
// Creates a service; 1073 when one of that name (any case) exists. An account other than
// LocalSystem with a password is checked against the account's logon at once.
uint32_t CreateService(const SC_HANDLE& manager, const std::string& name,
                       const std::string& displayName, uint32_t access, uint32_t serviceType,
                       uint32_t startType, uint32_t errorControl, const std::string& binaryPath,
                       const std::string& account, const char* password, SC_HANDLE& out);
// Changes what is given: SERVICE_NO_CHANGE / null pointers leave a setting as it is.
uint32_t ChangeServiceConfig(const SC_HANDLE& service, uint32_t serviceType, uint32_t startType,
                             uint32_t errorControl, const std::string* binaryPath,
                             const std::string* account, const char* password,
                             const std::string* displayName);
uint32_t ChangeServiceDescription(const SC_HANDLE& service, const std::string& description);
uint32_t ChangeServiceFailureActions(const SC_HANDLE& service,
                                     const ServiceFailureActions& actions);
uint32_t QueryServiceConfig(const SC_HANDLE& service, ServiceConfig& out);
uint32_t QueryServiceFailureActions(const SC_HANDLE& service, ServiceFailureActions& out);
uint32_t QueryServiceStatus(const SC_HANDLE& service, ServiceStatus& out);
// Starts the image's host program. 1056 when running; 1058 when disabled; 1069 when the
// account's logon failed.
uint32_t StartService(const SC_HANDLE& service);
// SERVICE_CONTROL_STOP ends the process (it may take up to a few seconds) and reports the
// stopped state; 1062 when it is not running. SERVICE_CONTROL_INTERROGATE reports the state.
uint32_t ControlService(const SC_HANDLE& service, uint32_t control, ServiceStatus& out);
// Deletes the service's configuration; a running service is stopped first. Destructive.
uint32_t DeleteService(const SC_HANDLE& service);

// All service names, sorted without regard to case.
uint32_t EnumServices(std::vector<std::string>& names);

// Restarts services whose process ended without a stop control, following their failure
// actions (the n-th failure since the reset period uses action n, the last action repeats).
// Delays are not waited for. Returns the names restarted in `restarted`.
uint32_t RecoverServices(std::vector<std::string>* restarted);

// The registry value forms Windows uses for failure actions (SERVICE_FAILURE_ACTIONS as stored).
std::vector<uint8_t> EncodeFailureActions(const ServiceFailureActions& actions);
bool DecodeFailureActions(const std::vector<uint8_t>& data, ServiceFailureActions& out);

} // namespace machine
