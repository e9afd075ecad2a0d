/*
 * Drives the brand's supervisor service through the platform service calls, looking up the service
 * name in the current brand string table on every call. Each nonzero platform error becomes a
 * CrvRetCode whose message ends with the system's text for that error. Install and Uninstall are
 * built on IsRunning, Stop and Start, so a service that was running before an install is started
 * again after it. The free functions build the worker and service program paths from a folder and
 * brand values, and check those paths on disk.
 */
#include "CorvaneStore/Client/Crv-Client-Supervisor-Service.h"

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "CorvaneStore/Common/Crv-StringTable.h"
#include "platform/WbxFileSystem.h"
#include "platform/WbxServices.h"
#include "platform/WbxSystemErrors.h"

namespace {

// The lines these failures have always been reported with; callers and logs match on them.
constexpr int kLineIsInstalled = 38;
constexpr int kLineIsRunning = 51;
constexpr int kLineInstall = 80;
constexpr int kLineUninstall = 98;
constexpr int kLineStart = 114;
constexpr int kLineStop = 126;
constexpr int kLineGetCredentials = 138;
constexpr int kLineSetCredentials = 150;

// Service manager states as the platform reports them.
constexpr uint32_t kStateRunning = 3;
constexpr uint32_t kStatePausedOrPending = 5;

constexpr const char* kServiceArguments = "--service";

// Builds the failure result from the fixed source name, the generic client error code, the
// platform error, and `message` followed by the system text for that error, which is why each
// caller ends its message with ": ".
CrvRetCode Failure(int line, uint32_t error, const std::string& message) {
    return CrvRetCode(line, kCrvClientSupervisorServiceSource, CrvRetCode::kGenericClientError,
                      error, message + WbxGetSystemErrorText(error));
}

// A key missing from the brand table yields the empty string, so any name built from it may be
// empty rather than failing here.
std::string BrandString(const char* key) {
    return CrvGetBrandStrings().GetString(key, "");
}

std::string ServiceName() {
    return BrandString(kCrvBrandSupervisorServiceName);
}

} // namespace

CrvRetCode CrvClientSupervisorService::IsInstalled(bool& installed) {
    const std::string name = ServiceName();
    if (uint32_t error = WbxIsServiceInstalled(name, installed)) {
        return Failure(kLineIsInstalled, error,
                       "Failed to check whether the " + name + " service is installed: ");
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::IsRunning(bool& running) {
    const std::string name = ServiceName();
    uint32_t state = 0;
    if (uint32_t error = WbxGetServiceState(name, state)) {
        return Failure(kLineIsRunning, error,
                       "Failed to check whether the " + name + " service is running: ");
    }
    // Only these two named states count as running; any other state the platform reports leaves
    // `running` false.
    running = state == kStateRunning || state == kStatePausedOrPending;
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::Install(uint32_t timeoutMs) {
    bool wasRunning = false;
    // A failed query, for example when the service is not installed yet, is taken as not running,
    // so the install goes ahead without a stop or restart.
    if (IsRunning(wasRunning).IsFailure()) {
        wasRunning = false;
    }
    if (wasRunning) {
        // The stop's result is not checked; the install proceeds whether or not the service
        // stopped within `timeoutMs`.
        Stop(timeoutMs);
    }
    const std::string name = ServiceName();
    const std::string displayName = BrandString(kCrvBrandSupervisorServiceNiceName);
    const std::string program = CrvScheduledProgramPath(
        CrvGetBrandStrings(), kCrvBrandExeSupervisorService, m_settingsDataFolder);
    if (uint32_t error =
            WbxInstallService(name, displayName, BrandString(kCrvBrandSupervisorServiceDescription),
                              program, kServiceArguments)) {
        return Failure(kLineInstall, error,
                       "Failed to install the service " + name + " (" + displayName + "): ");
    }
    // This is reached only after a successful install. When the install fails, the early return
    // above leaves a service that was running stopped. The start's result is not checked either.
    if (wasRunning) {
        Start(timeoutMs);
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::Uninstall(uint32_t timeoutMs) {
    // A failed stop does not prevent the delete; its result is used only to add to the message
    // when the delete also fails.
    CrvRetCode stopped = Stop(timeoutMs);
    if (uint32_t error = WbxDeleteService(ServiceName())) {
        CrvRetCode failed =
            Failure(kLineUninstall, error, "Failed to uninstall supervisor service: ");
        if (stopped.IsFailure()) {
            failed.message += " [Also failed to stop the service: " + stopped.ToString() + "]";
        }
        return failed;
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::Start(uint32_t timeoutMs) {
    if (uint32_t error = WbxControlService(ServiceName(), /*stop=*/false, /*start=*/true,
                                           /*ignoreMissing=*/false, timeoutMs)) {
        return Failure(kLineStart, error, "Failed to start supervisor the service: ");
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::Stop(uint32_t timeoutMs) {
    if (uint32_t error = WbxControlService(ServiceName(), /*stop=*/true, /*start=*/false,
                                           /*ignoreMissing=*/false, timeoutMs)) {
        return Failure(kLineStop, error, "Failed to stop supervisor service: ");
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::GetCredentials(std::string& account) {
    if (uint32_t error = WbxGetServiceAccount(ServiceName(), account)) {
        return Failure(kLineGetCredentials, error,
                       "Failed to get the credentials for the supervisor service: ");
    }
    return CrvRetCode();
}

CrvRetCode CrvClientSupervisorService::SetCredentials(const std::string& account,
                                                      const std::string& password) {
    if (uint32_t error = WbxSetServiceAccount(ServiceName(), account, password)) {
        return Failure(kLineSetCredentials, error,
                       "Failed to set the credentials for the supervisor service: ");
    }
    return CrvRetCode();
}

std::string CrvScheduledProgramPath(const CrvStringTable& table, const char* brandKey,
                                    const std::string& folder) {
    // The result is not checked. With folder C:\App and brand value "worker" this gives
    // C:\App\worker.exe, and a missing brand value gives C:\App\.exe.
    return folder + "\\" + table.GetString(brandKey, "") + ".exe";
}

std::vector<CrvScheduledProgram> CrvMissingScheduledPrograms(const CrvStringTable& table,
                                                             const std::string& folder) {
    std::vector<CrvScheduledProgram> missing;
    // The backup worker is checked first and then the service program, so the result keeps that
    // order.
    for (const char* key : {kCrvBrandExeBackupWorker, kCrvBrandExeSupervisorService}) {
        CrvScheduledProgram program{key, CrvScheduledProgramPath(table, key, folder)};
        WbxPathInfo info;
        // A path that cannot be queried, or that names a directory, counts as missing.
        if (WbxGetPathInfo(program.path, info) != 0 || info.isDirectory) {
            missing.push_back(std::move(program));
        }
    }
    return missing;
}
