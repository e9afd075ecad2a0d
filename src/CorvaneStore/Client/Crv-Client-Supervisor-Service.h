#pragma once

// The brand's supervisor service: the Windows service that can run scheduled backups in place of
// Task Scheduler tasks. Every name comes from the current brand string table at the time of each
// call, so one object serves any brand:
//   service name   ui-supervisor-service-name
//   display name   ui-supervisor-service-nice-name
//   description    ui-supervisor-service-description
//   program        <settings data folder>\<file-exe-supervisor-service>.exe, argument "--service"
//
// Every operation returns success or a CrvRetCode with code 0x30000, the Windows error and a
// message naming the operation. Time limits are in milliseconds; Install, Uninstall, Start and
// Stop block the calling thread for up to the limit. No handle is kept between calls.

#include <cstdint>
#include <string>
#include <vector>

#include "CorvaneStore/Common/Crv-RetCode.h"

class CrvStringTable;

// A program that a brand's scheduled backups run: the backup worker (started by the scheduled
// tasks, Task Scheduler's or the service's wake-up task) and the supervisor service's program.
struct CrvScheduledProgram {
    const char* brandKey; // "file-exe-backup-worker" or "file-exe-supervisor-service"
    std::string path;     // <folder>\<brand value>.exe, as the task and the service name it
};

// <folder>\<value of `brandKey` in `table`>.exe: how tasks and the service name their programs
// (the brand gives the name without ".exe").
std::string CrvScheduledProgramPath(const CrvStringTable& table, const char* brandKey,
                                    const std::string& folder);

// The programs of the brand `table` installed in `folder` (settings data folder) that a
// schedule or the supervisor service would run and that are not there as files (missing, or a
// folder of that name). Empty when both are there. Reads the file system only.
std::vector<CrvScheduledProgram> CrvMissingScheduledPrograms(const CrvStringTable& table,
                                                             const std::string& folder);

// The source file that return codes of this class name.
inline constexpr const char* kCrvClientSupervisorServiceSource =
    "CorvaneStore\\Client\\Crv-Client-Supervisor-Service.cpp";

// The virtual operations keep this order; callers across the library rely on it.
class CrvClientSupervisorService {
public:
    // The service program lives in `settingsDataFolder` (a Windows path).
    explicit CrvClientSupervisorService(const std::string& settingsDataFolder)
        : m_settingsDataFolder(settingsDataFolder) {}
    virtual ~CrvClientSupervisorService() = default;

    virtual CrvRetCode IsInstalled(bool& installed);
    // Running also when paused or while a pause or continue is pending; not when stopped,
    // starting, stopping or not installed.
    virtual CrvRetCode IsRunning(bool& running);
    // Creates the service, or updates an existing one. A running service is stopped first and
    // started again afterwards; a service that did not run is left stopped.
    virtual CrvRetCode Install(uint32_t timeoutMs);
    // Stops and deletes the service; a failed stop alone does not fail it. Destructive.
    virtual CrvRetCode Uninstall(uint32_t timeoutMs);
    virtual CrvRetCode Start(uint32_t timeoutMs);
    virtual CrvRetCode Stop(uint32_t timeoutMs);
    // Empty for the local system account.
    virtual CrvRetCode GetCredentials(std::string& account);
    // The password is handed to the service manager only; it is never kept.
    virtual CrvRetCode SetCredentials(const std::string& account, const std::string& password);

private:
    std::string m_settingsDataFolder;
};
