/*
 * Emulates the Windows service control manager on top of the emulated registry and host processes.
 * A service's configuration lives under HKLM\SYSTEM\CurrentControlSet\Services\<name>, the result
 * of its logon check under SECURITY\Policy\Secrets\_SC_<name>, and its run state in a per-service
 * .run file under the root's services directory. OpenSCManager gives a manager handle; OpenService
 * and CreateService turn it into service handles, whose granted rights every later call checks.
 * StateOf combines the run file with a liveness check of the recorded process. StartService and
 * RecoverServices launch through StartProcess, which records the new process; ControlService and
 * DeleteService end it.
 */
#include "machine/services.h"

#include "machine/syscalls.h"

#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/process.h"
#include "machine/registry.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>

namespace machine {

// Data behind an SC_HANDLE. Manager handles carry an empty name. Service handles carry the
// registry's spelling (from FindService) or the name given to CreateService.
struct ServiceHandleData {
    bool isManager = false;
    uint32_t access = 0;
    std::string name; // service name as stored
};

namespace {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr char kSecretsKey[] = "SECURITY\\Policy\\Secrets";
constexpr char kLocalSystem[] = "LocalSystem";

// Deleter given to every new handle, so the heap data is released when the handle lets go of it.
void FreeHandle(ServiceHandleData* data) {
    delete data;
}

SC_HANDLE MakeHandle(bool isManager, uint32_t access, const std::string& name) {
    return SC_HANDLE(new ServiceHandleData{isManager, access, name}, &FreeHandle);
}

// RAII for registry handles.
struct Key {
    // Stays null when an open or create fails, so the destructor then closes nothing.
    HKEY h = nullptr;
    ~Key() {
        if (h) {
            RegCloseKey(h);
        }
    }
};

// An empty account counts as LocalSystem, matching CreateService and ChangeServiceConfig, which
// store an empty account as "LocalSystem". These accounts need no password: StoreCredentialCheck
// records them as verified, and CredentialsVerified accepts them without reading the secret key.
bool IsSystemAccount(const std::string& account) {
    return account.empty() || EqualsNoCase(account, kLocalSystem) ||
           EqualsNoCase(account, ".\\LocalSystem") ||
           EqualsNoCase(account, "NT AUTHORITY\\LocalService") ||
           EqualsNoCase(account, "NT AUTHORITY\\NetworkService");
}

// The name becomes one registry key component and part of a host file name, so a slash or
// backslash is refused; for example, "a\\b" would otherwise address a subkey.
bool IsValidServiceName(const std::string& name) {
    return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos;
}

// The name is case-folded so that "Spooler" and "spooler", which FindService treats as one
// service, share one run file.
std::string RunFile(const std::string& name) {
    return RootFile("services/" + FoldCase(name) + ".run");
}

std::string LogFile(const std::string& name) {
    return RootFile("services/" + FoldCase(name) + ".log");
}

// Persisted as one line of whitespace-separated numbers in the order WriteRun writes them and
// ReadRun reads them back.
struct RunRecord {
    ProcessId process;
    bool stopRequested = false; // the process ended because it was told to
    uint32_t failures = 0;      // unexpected ends since the last reset
    int64_t firstFailure = 0;   // unix seconds of the first counted failure
    int64_t startedMs = 0;      // monotonic milliseconds of the start; 0 when long settled
};

// A started service counts as "start pending" until its process has stayed up this long, so a
// program that quits at once is never seen running, as a Windows service that fails at its
// start is never reported running.
constexpr int64_t kStartSettleMs = 500;

// Seconds are scaled to milliseconds and nanoseconds truncated; for example, 12 s plus 345678901
// ns gives 12345.
int64_t MonotonicMs() {
    struct timespec now {};
    Sys().clockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Returns false when the file cannot be read. ok also holds when the input ended early, so a
// record cut short still counts as read. ok is taken before startedMs is read, so a record lacking
// only that sixth field stays valid.
bool ReadRun(const std::string& name, RunRecord& out) {
    std::string content;
    if (ReadHostFile(RunFile(name), content) != ERROR_SUCCESS) {
        return false;
    }
    std::istringstream in(content);
    long long pid = 0;
    int stop = 0;
    in >> pid >> out.process.startTime >> stop >> out.failures >> out.firstFailure;
    bool ok = static_cast<bool>(in) || in.eof();
    // Records written before the start time was kept have none: they are long settled.
    if (!(in >> out.startedMs)) {
        // A zero startedMs makes StateOf skip the start-pending window.
        out.startedMs = 0;
    }
    out.process.pid = static_cast<pid_t>(pid);
    out.stopRequested = stop != 0;
    return ok;
}

uint32_t WriteRun(const std::string& name, const RunRecord& record) {
    // The services directory is created on demand, because the first write for any service may
    // come before any other file exists there.
    if (uint32_t error = MakeHostDirs(RootFile("services"))) {
        return error;
    }
    std::ostringstream out;
    out << record.process.pid << ' ' << record.process.startTime << ' '
        << (record.stopRequested ? 1 : 0) << ' ' << record.failures << ' ' << record.firstFailure
        << ' ' << record.startedMs << '\n';
    return WriteHostFileAtomic(RunFile(name), out.str());
}

// Opens the service's key relative to HKLM; case rules for the name are those of the registry
// lookup.
uint32_t OpenServiceKey(const std::string& name, uint32_t access, Key& key) {
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + name, access,
                        &key.h);
}

// The stored spelling of a service name, found without regard to case.
uint32_t FindService(const std::string& name, std::string& stored) {
    if (!IsValidServiceName(name)) {
        return ERROR_INVALID_NAME;
    }
    Key key;
    uint32_t error = OpenServiceKey(name, KEY_QUERY_VALUE, key);
    if (error == ERROR_FILE_NOT_FOUND) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (error) {
        return error;
    }
    std::string path;
    // The last component of the opened key's path is the spelling stored in the registry. For
    // example, opening "spooler" yields "Spooler" if it was created that way. The caller's
    // spelling is used when there is no registry or the path cannot be read.
    if (CurrentRegistry() && CurrentRegistry()->KeyPath(key.h, &path) == ERROR_SUCCESS) {
        stored = path.substr(path.rfind('\\') + 1);
    } else {
        stored = name;
    }
    return ERROR_SUCCESS;
}

// Reports stopped when there is no record, the pid is 0, or the process is not alive. It reports
// start pending within kStartSettleMs of the start, and running otherwise. For example, a start at
// 1000 ms queried at 1300 ms gives 300 < 500, so start pending; queried at 1600 ms, running.
// *record is filled for any record with a nonzero pid, even a dead one, so callers keep its
// failure counters.
uint32_t StateOf(const std::string& name, RunRecord* record = nullptr) {
    RunRecord run;
    if (!ReadRun(name, run) || run.process.pid == 0) {
        return SERVICE_STOPPED;
    }
    if (record) {
        *record = run;
    }
    if (!IsProcessAlive(run.process)) {
        return SERVICE_STOPPED;
    }
    if (run.startedMs != 0 && MonotonicMs() - run.startedMs < kStartSettleMs) {
        return SERVICE_START_PENDING;
    }
    return SERVICE_RUNNING;
}

// Checks the logon once, at configuration time, and keeps only the outcome as the "Verified"
// dword. StartService later reads it through CredentialsVerified. The password itself is not
// written here.
uint32_t StoreCredentialCheck(const std::string& name, const std::string& account,
                              const char* password) {
    Key secret;
    uint32_t error = RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kSecretsKey) + "\\_SC_" + name,
                                    KEY_SET_VALUE | KEY_QUERY_VALUE, &secret.h);
    if (error) {
        return error;
    }
    uint32_t verified = 1;
    if (!IsSystemAccount(account)) {
        std::string user = account, domain = ".";
        size_t slash = account.find('\\');
        if (slash != std::string::npos) {
            domain = account.substr(0, slash);
            user = account.substr(slash + 1);
        }
        verified =
            password && LogonUser(user, domain, password, LogonType::kBatch) == ERROR_SUCCESS;
    }
    return RegSetDword(secret.h, "Verified", verified);
}

bool CredentialsVerified(const std::string& name, const std::string& account) {
    if (IsSystemAccount(account)) {
        return true;
    }
    // A missing secret key or "Verified" value counts as unverified, so StartService then fails
    // with a logon error.
    Key secret;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kSecretsKey) + "\\_SC_" + name,
                     KEY_QUERY_VALUE, &secret.h)) {
        return false;
    }
    uint32_t verified = 0;
    return RegGetDword(secret.h, "Verified", &verified) == ERROR_SUCCESS && verified == 1;
}

// Manager handles are refused. Every bit of needed must be granted: access START|STOP passes for
// needed STOP but fails for QUERY_CONFIG.
uint32_t CheckServiceHandle(const SC_HANDLE& handle, uint32_t needed) {
    if (!handle || handle->isManager) {
        return ERROR_INVALID_HANDLE;
    }
    return (handle->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Rights that change the machine need an elevated process.
constexpr uint32_t kServiceWriteRights =
    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_DELETE_ACCESS;

// run is taken by value so that the caller's failure counters are kept while the process and start
// time are replaced. The first ImagePath token is resolved to a host program, and the remaining
// tokens become its arguments. The program starts detached in its own directory, with output going
// to the service's log file.
uint32_t StartProcess(const std::string& name, RunRecord run) {
    Key key;
    if (uint32_t error = OpenServiceKey(name, KEY_QUERY_VALUE, key)) {
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : error;
    }
    std::string imagePath;
    if (uint32_t error = RegGetString(key.h, "ImagePath", &imagePath)) {
        return error == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
    std::vector<std::string> args = SplitCommandLine(imagePath);
    if (args.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string hostProgram;
    if (uint32_t error = ResolvePath(args[0], hostProgram)) {
        return error;
    }
    args.erase(args.begin());
    if (uint32_t error = MakeHostDirs(RootFile("services"))) {
        return error;
    }
    pid_t pid = 0;
    if (uint32_t error =
            StartDetached(hostProgram, args, HostParent(hostProgram), LogFile(name), &pid)) {
        return error;
    }
    // Reset so that a failed QueryProcess leaves no start time from the earlier process.
    run.process = ProcessId{};
    run.startedMs = MonotonicMs();
    if (!QueryProcess(pid, run.process)) {
        // It ended before it could be seen; it counts as stopped, as on Windows a service that
        // exits at once does.
        run.process.pid = pid;
    }
    // Cleared so that RecoverServices treats a later unexpected end as a failure.
    run.stopRequested = false;
    return WriteRun(name, run);
}

} // namespace

// Little-endian 32-bit words in the layout of SERVICE_FAILURE_ACTIONS, with pointers replaced by
// offsets: a 20-byte header, then 8 bytes per action. For example, two actions give 36 bytes, with
// count 2 at offset 12 and 20 at offset 16. The reboot message and command go to their own values,
// so both of their slots are 0.
std::vector<uint8_t> EncodeFailureActions(const ServiceFailureActions& actions) {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Byte i holds bits 8i to 8i+7, least significant first.
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    // dwResetPeriod, lpRebootMsg, lpCommand, cActions, lpsaActions (offset of the actions).
    put(actions.resetPeriodSeconds);
    put(0);
    put(0);
    put(static_cast<uint32_t>(actions.actions.size()));
    put(actions.actions.empty() ? 0 : 20);
    for (const ServiceAction& a : actions.actions) {
        put(a.type);
        put(a.delayMs);
    }
    return out;
}

// Reads the count at offset 12 and the actions from fixed offset 20; the offset word at 16 is not
// consulted. Sizes are checked before any get, so no read passes the end. out is changed only on
// success, and only its reset period and actions; its reboot message and command are left
// untouched.
bool DecodeFailureActions(const std::vector<uint8_t>& data, ServiceFailureActions& out) {
    auto get = [&data](size_t offset) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
        }
        return v;
    };
    if (data.size() < 20) {
        return false;
    }
    uint32_t count = get(12);
    // Casting to size_t before multiplying keeps the product from wrapping; with count at most
    // 1000 it is at most 8000.
    if (count > 1000 || data.size() < 20 + static_cast<size_t>(count) * 8) {
        return false;
    }
    ServiceFailureActions result;
    result.resetPeriodSeconds = get(0);
    for (uint32_t i = 0; i < count; ++i) {
        result.actions.push_back({get(20 + i * 8), get(24 + i * 8)});
    }
    out.resetPeriodSeconds = result.resetPeriodSeconds;
    out.actions = std::move(result.actions);
    return true;
}

uint32_t OpenSCManager(uint32_t access, SC_HANDLE& out) {
    // Here only the create-service right demands elevation; the handle carries the requested
    // access as given.
    if ((access & SC_MANAGER_CREATE_SERVICE) && !IsElevated()) {
        return ERROR_ACCESS_DENIED;
    }
    out = MakeHandle(true, access, "");
    return ERROR_SUCCESS;
}

uint32_t OpenService(const SC_HANDLE& manager, const std::string& name, uint32_t access,
                     SC_HANDLE& out) {
    if (!manager || !manager->isManager) {
        return ERROR_INVALID_HANDLE;
    }
    // Write rights are refused up front to unelevated callers, so later calls need only test the
    // handle's bits.
    if ((access & kServiceWriteRights) && !IsElevated()) {
        return ERROR_ACCESS_DENIED;
    }
    std::string stored;
    if (uint32_t error = FindService(name, stored)) {
        return error;
    }
    out = MakeHandle(false, access, stored);
    return ERROR_SUCCESS;
}

uint32_t CreateService(const SC_HANDLE& manager, const std::string& name,
                       const std::string& displayName, uint32_t access, uint32_t serviceType,
                       uint32_t startType, uint32_t errorControl, const std::string& binaryPath,
                       const std::string& account, const char* password, SC_HANDLE& out) {
    if (!manager || !manager->isManager) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!IsValidServiceName(name)) {
        return ERROR_INVALID_NAME;
    }
    if (binaryPath.empty() || startType > SERVICE_DISABLED) {
        return ERROR_INVALID_PARAMETER;
    }
    // FindService matches without regard to case, so "Foo" is refused when "foo" exists. Errors
    // other than "does not exist" pass through.
    std::string existing;
    uint32_t found = FindService(name, existing);
    if (found == ERROR_SUCCESS) {
        return ERROR_SERVICE_EXISTS;
    }
    if (found != ERROR_SERVICE_DOES_NOT_EXIST) {
        return found;
    }
    Registry* registry = CurrentRegistry();
    if (!registry) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    // An empty account is stored as LocalSystem, which IsSystemAccount accepts.
    const std::string objectName = account.empty() ? kLocalSystem : account;
    // All values and the credential check are written inside one registry transaction; the
    // lambda's error is what Transaction returns here.
    uint32_t error = registry->Transaction([&]() -> uint32_t {
        Key key;
        if (uint32_t e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + name,
                                        KEY_SET_VALUE | KEY_QUERY_VALUE, &key.h)) {
            return e;
        }
        // Each step runs only while e is zero, so e keeps the first failure and later values are
        // skipped.
        uint32_t e = RegSetDword(key.h, "Type", serviceType);
        e = e ? e : RegSetDword(key.h, "Start", startType);
        e = e ? e : RegSetDword(key.h, "ErrorControl", errorControl);
        e = e ? e : RegSetString(key.h, "ImagePath", binaryPath, REG_EXPAND_SZ);
        // The display name defaults to the service name.
        e = e ? e : RegSetString(key.h, "DisplayName", displayName.empty() ? name : displayName);
        e = e ? e : RegSetString(key.h, "ObjectName", objectName);
        return e ? e : StoreCredentialCheck(name, objectName, password);
    });
    if (error) {
        return error;
    }
    out = MakeHandle(false, access, name);
    return ERROR_SUCCESS;
}

uint32_t ChangeServiceConfig(const SC_HANDLE& service, uint32_t serviceType, uint32_t startType,
                             uint32_t errorControl, const std::string* binaryPath,
                             const std::string* account, const char* password,
                             const std::string* displayName) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_CHANGE_CONFIG)) {
        return error;
    }
    Registry* registry = CurrentRegistry();
    if (!registry) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    const std::string& name = service->name;
    return registry->Transaction([&]() -> uint32_t {
        Key key;
        if (uint32_t e = OpenServiceKey(name, KEY_SET_VALUE | KEY_QUERY_VALUE, key)) {
            // A missing key means the service was deleted after the handle was opened, which is
            // reported as marked for delete.
            return e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_MARKED_FOR_DELETE : e;
        }
        uint32_t e = 0;
        // SERVICE_NO_CHANGE leaves a field as it is. Steps stop at the first error, after any
        // earlier writes in this lambda.
        if (serviceType != SERVICE_NO_CHANGE) {
            e = RegSetDword(key.h, "Type", serviceType);
        }
        if (!e && startType != SERVICE_NO_CHANGE) {
            e = startType > SERVICE_DISABLED ? ERROR_INVALID_PARAMETER
                                             : RegSetDword(key.h, "Start", startType);
        }
        if (!e && errorControl != SERVICE_NO_CHANGE) {
            e = RegSetDword(key.h, "ErrorControl", errorControl);
        }
        if (!e && binaryPath) {
            e = binaryPath->empty() ? ERROR_INVALID_PARAMETER
                                    : RegSetString(key.h, "ImagePath", *binaryPath, REG_EXPAND_SZ);
        }
        if (!e && displayName) {
            e = RegSetString(key.h, "DisplayName", *displayName);
        }
        // A password alone is rechecked against the stored ObjectName. An account alone is checked
        // with a null password, which verifies only system accounts.
        if (!e && (account || password)) {
            std::string objectName;
            if (account) {
                objectName = account->empty() ? kLocalSystem : *account;
                e = RegSetString(key.h, "ObjectName", objectName);
            } else {
                e = RegGetString(key.h, "ObjectName", &objectName);
            }
            if (!e) {
                e = StoreCredentialCheck(name, objectName, password);
            }
        }
        return e;
    });
}

uint32_t ChangeServiceDescription(const SC_HANDLE& service, const std::string& description) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_CHANGE_CONFIG)) {
        return error;
    }
    Key key;
    // Written outside a transaction. A missing key's error is returned unmapped.
    if (uint32_t error = OpenServiceKey(service->name, KEY_SET_VALUE, key)) {
        return error;
    }
    return RegSetString(key.h, "Description", description);
}

uint32_t ChangeServiceFailureActions(const SC_HANDLE& service,
                                     const ServiceFailureActions& actions) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_CHANGE_CONFIG)) {
        return error;
    }
    // Every restart action needs the start right on this handle, and this is checked before
    // anything is written.
    for (const ServiceAction& a : actions.actions) {
        if (a.type == SC_ACTION_RESTART && !(service->access & SERVICE_START)) {
            return ERROR_ACCESS_DENIED; // Windows asks for the start right for restart actions
        }
    }
    Registry* registry = CurrentRegistry();
    if (!registry) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    return registry->Transaction([&]() -> uint32_t {
        Key key;
        if (uint32_t e = OpenServiceKey(service->name, KEY_SET_VALUE, key)) {
            return e;
        }
        std::vector<uint8_t> data = EncodeFailureActions(actions);
        uint32_t e = RegSetValueEx(key.h, "FailureActions", REG_BINARY, data.data(),
                                   static_cast<uint32_t>(data.size()));
        // An empty message or command leaves any existing value of that name as it was.
        if (!e && !actions.rebootMessage.empty()) {
            e = RegSetString(key.h, "RebootMessage", actions.rebootMessage);
        }
        if (!e && !actions.command.empty()) {
            e = RegSetString(key.h, "FailureCommand", actions.command);
        }
        return e;
    });
}

uint32_t QueryServiceConfig(const SC_HANDLE& service, ServiceConfig& out) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_QUERY_CONFIG)) {
        return error;
    }
    Key key;
    if (uint32_t error = OpenServiceKey(service->name, KEY_QUERY_VALUE, key)) {
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_MARKED_FOR_DELETE : error;
    }
    // Each read's error is ignored, so absent values keep ServiceConfig's defaults. out is
    // assigned only after the key was opened.
    ServiceConfig config;
    RegGetDword(key.h, "Type", &config.serviceType);
    RegGetDword(key.h, "Start", &config.startType);
    RegGetDword(key.h, "ErrorControl", &config.errorControl);
    RegGetString(key.h, "ImagePath", &config.binaryPathName);
    RegGetString(key.h, "DisplayName", &config.displayName);
    RegGetString(key.h, "Description", &config.description);
    RegGetString(key.h, "ObjectName", &config.serviceStartName);
    out = config;
    return ERROR_SUCCESS;
}

uint32_t QueryServiceFailureActions(const SC_HANDLE& service, ServiceFailureActions& out) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_QUERY_CONFIG)) {
        return error;
    }
    Key key;
    if (uint32_t error = OpenServiceKey(service->name, KEY_QUERY_VALUE, key)) {
        return error;
    }
    ServiceFailureActions actions;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The first query only tests that the value exists. An absent value means no actions, not an
    // error; a present one that is not binary or fails to decode gives ERROR_INVALID_DATA.
    uint32_t error = RegQueryValueEx(key.h, "FailureActions", nullptr, nullptr, nullptr);
    if (error == ERROR_SUCCESS && CurrentRegistry() &&
        CurrentRegistry()->GetValue(key.h, "FailureActions", &type, &data) == ERROR_SUCCESS) {
        if (type != REG_BINARY || !DecodeFailureActions(data, actions)) {
            return ERROR_INVALID_DATA;
        }
    }
    RegGetString(key.h, "RebootMessage", &actions.rebootMessage);
    RegGetString(key.h, "FailureCommand", &actions.command);
    out = actions;
    return ERROR_SUCCESS;
}

uint32_t QueryServiceStatus(const SC_HANDLE& service, ServiceStatus& out) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_QUERY_STATUS)) {
        return error;
    }
    std::string stored;
    // Looking the service up again makes a deleted service report marked for delete rather than
    // stopped.
    if (uint32_t error = FindService(service->name, stored)) {
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : error;
    }
    Key key;
    ServiceStatus status;
    if (OpenServiceKey(service->name, KEY_QUERY_VALUE, key) == ERROR_SUCCESS) {
        RegGetDword(key.h, "Type", &status.serviceType);
    }
    RunRecord run;
    status.currentState = StateOf(service->name, &run);
    // The pid is reported only while not stopped, so a dead recorded process shows 0.
    status.processId =
        status.currentState != SERVICE_STOPPED ? static_cast<uint32_t>(run.process.pid) : 0;
    out = status;
    return ERROR_SUCCESS;
}

uint32_t StartService(const SC_HANDLE& service) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_START)) {
        return error;
    }
    ServiceConfig config;
    // A separate query handle reads the configuration, since the caller's handle may hold only the
    // start right.
    SC_HANDLE query = MakeHandle(false, SERVICE_QUERY_CONFIG, service->name);
    if (uint32_t error = QueryServiceConfig(query, config)) {
        return error;
    }
    if (config.startType == SERVICE_DISABLED) {
        return ERROR_SERVICE_DISABLED;
    }
    RunRecord run;
    // Start pending also counts as running. run keeps the old record's counters for StartProcess.
    if (StateOf(service->name, &run) != SERVICE_STOPPED) {
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    if (!CredentialsVerified(service->name, config.serviceStartName)) {
        return ERROR_SERVICE_LOGON_FAILED;
    }
    return StartProcess(service->name, run);
}

uint32_t ControlService(const SC_HANDLE& service, uint32_t control, ServiceStatus& out) {
    // Only STOP and INTERROGATE are accepted; STOP needs the stop right, and INTERROGATE needs the
    // query-status right.
    uint32_t needed = control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_QUERY_STATUS;
    if (control == SERVICE_CONTROL_INTERROGATE) {
        needed = SERVICE_QUERY_STATUS;
    } else if (control != SERVICE_CONTROL_STOP) {
        return ERROR_INVALID_SERVICE_CONTROL;
    }
    if (uint32_t error = CheckServiceHandle(service, needed)) {
        return error;
    }
    RunRecord run;
    if (StateOf(service->name, &run) == SERVICE_STOPPED) {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (control == SERVICE_CONTROL_STOP) {
        // The flag is written before the process is ended, so RecoverServices does not treat the
        // end as a failure.
        run.stopRequested = true;
        if (uint32_t error = WriteRun(service->name, run)) {
            return error;
        }
        // When EndProcess returns false within the 3000 ms grace, the stop is reported as pending
        // with the recorded pid instead of being queried.
        if (!EndProcess(run.process, /*graceMs=*/3000)) {
            out = ServiceStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING,
                                static_cast<uint32_t>(run.process.pid)};
            return ERROR_SUCCESS;
        }
    }
    // A fresh query handle is used, since the caller's handle may hold only the stop right.
    SC_HANDLE query = MakeHandle(false, SERVICE_QUERY_STATUS, service->name);
    return QueryServiceStatus(query, out);
}

uint32_t DeleteService(const SC_HANDLE& service) {
    if (uint32_t error = CheckServiceHandle(service, SERVICE_DELETE_ACCESS)) {
        return error;
    }
    RunRecord run;
    // The process is ended before its keys go; EndProcess's result is not checked.
    if (StateOf(service->name, &run) != SERVICE_STOPPED) {
        EndProcess(run.process, /*graceMs=*/3000);
    }
    Registry* registry = CurrentRegistry();
    if (!registry) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    uint32_t error = registry->Transaction([&]() -> uint32_t {
        uint32_t e =
            RegDeleteTree(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + service->name);
        if (e == ERROR_FILE_NOT_FOUND) {
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        }
        if (e) {
            return e;
        }
        e = RegDeleteTree(HKEY_LOCAL_MACHINE, std::string(kSecretsKey) + "\\_SC_" + service->name);
        // A service without a secret key still deletes cleanly.
        return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
    });
    // The run file is removed only after the registry removal succeeded; the unlink result is
    // ignored.
    if (!error) {
        std::string hostPath = RunFile(service->name);
        Sys().unlink(hostPath.c_str());
    }
    return error;
}

uint32_t EnumServices(std::vector<std::string>& names) {
    Key key;
    uint32_t error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ENUMERATE_SUB_KEYS, &key.h);
    // names is cleared even on error. A missing Services key yields an empty list, and an error
    // mid-way leaves the names read so far.
    names.clear();
    if (error == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (error) {
        return error;
    }
    for (uint32_t i = 0;; ++i) {
        std::string name;
        error = RegEnumKeyEx(key.h, i, &name);
        if (error == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (error) {
            return error;
        }
        names.push_back(name);
    }
}

uint32_t RecoverServices(std::vector<std::string>* restarted) {
    std::vector<std::string> names;
    if (uint32_t error = EnumServices(names)) {
        return error;
    }
    for (const std::string& name : names) {
        RunRecord run;
        // Acts only on services with a record, a nonzero pid, no stop request, a dead process and
        // at least one configured action.
        if (!ReadRun(name, run) || run.process.pid == 0 || run.stopRequested ||
            IsProcessAlive(run.process)) {
            continue;
        }
        SC_HANDLE handle = MakeHandle(false, SERVICE_QUERY_CONFIG, name);
        ServiceFailureActions actions;
        if (QueryServiceFailureActions(handle, actions) != ERROR_SUCCESS ||
            actions.actions.empty()) {
            continue;
        }
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        // The count restarts when it is 0 or the reset period has passed since the first counted
        // failure; a period of 0 never resets. For example, with period 60, a first failure at
        // 1000 and now at 1070, the count returns to 0.
        if (run.failures == 0 ||
            (actions.resetPeriodSeconds && now - run.firstFailure >= actions.resetPeriodSeconds)) {
            run.failures = 0;
            run.firstFailure = now;
        }
        // The nth failure uses action n, and the last action repeats. With [restart, restart,
        // none], failures 0 and 1 restart, and failure 2 onward takes the third action.
        const ServiceAction& action =
            actions.actions[std::min<size_t>(run.failures, actions.actions.size() - 1)];
        ++run.failures;
        // A non-restart action marks the record as stopped, so later passes skip it. A failed
        // restart writes the record with its raised count and no stop flag, so the next pass tries
        // again.
        run.stopRequested = action.type != SC_ACTION_RESTART;
        if (action.type == SC_ACTION_RESTART && StartProcess(name, run) == ERROR_SUCCESS) {
            if (restarted) {
                restarted->push_back(name);
            }
        } else {
            WriteRun(name, run);
        }
    }
    return ERROR_SUCCESS;
}

} // namespace machine
