#include "brand_install.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxProcess.h"

namespace {

constexpr uint32_t kInvalidName = 123;

CrvRetCode MachineFailure(int line, const char* file, uint32_t error, const std::string& what) {
    return CrvRetCode(line, file, CrvRetCode::kGenericClientError, error,
                      what + ": " + machine::WindowsErrorText(error));
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// One plain name: no folder separators or other characters Windows refuses in a name.
bool IsPlainFileName(const std::string& name) {
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return machine::IsValidFileName(name);
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("crv-brand");
}

// The host path of `child` inside the Windows folder `folder` (existing names matched without
// regard to case).
uint32_t HostChild(const std::string& folder, const std::string& child, std::string& hostPath) {
    return machine::ResolvePath(machine::JoinWindowsPath(folder, child), hostPath);
}

} // namespace

CrvRetCode BrandClientMailslots(const std::string& baseName, std::vector<std::string>& names) {
    // Named the way the brand's own processes name theirs: once in the administrator form and
    // once under the tag of the user who runs the client, which is known only at run time.
    std::string userTag;
    const uint32_t error = WbxGetUserSessionTag(/*withSession=*/false, userTag);
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to get the user's named object base");
    }
    names.clear();
    for (const std::string& prefix : {std::string("admin"), userTag}) {
        names.push_back("\\\\.\\mailslot\\" + prefix + "\\" +
                        (baseName.empty() ? std::string() : baseName + "\\") + "Crv_GUI");
    }
    return CrvRetCode();
}

CrvRetCode InstallBrand(const std::string& folder, const CrvStringTable& table) {
    const char* programKeys[] = {kCrvBrandExeBackupClient, kCrvBrandExeBackupWorker,
                                 kCrvBrandExeSupervisorService};
    // The names come from a brand file: only plain file names, so nothing lands outside the
    // program folder.
    for (const char* key : programKeys) {
        const std::string name = table.GetString(key, "");
        if (!IsPlainFileName(name)) {
            return CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, kInvalidName,
                              std::string("Brand key ") + key + " is not a file name: '" + name +
                                  "'");
        }
    }

    std::string hostFolder;
    uint32_t error = machine::ResolvePath(folder, hostFolder);
    if (error == 0) {
        error = machine::MakeHostDirs(hostFolder);
    }
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to create " + folder);
    }
    for (const char* sub : {"Logs", "Updater"}) {
        std::string hostSub;
        error = HostChild(folder, sub, hostSub);
        if (error == 0) {
            error = machine::MakeHostDirs(hostSub);
        }
        if (error != 0) {
            return MachineFailure(CRV_HERE, error, std::string("Failed to create ") + sub);
        }
    }

    WbxByteStream resource;
    const std::string password = CrvGetBrandPassword();
    CrvRetCode rc = table.Save(resource, password.c_str());
    if (rc.IsFailure()) {
        return rc;
    }
    std::string hostResource;
    error = HostChild(folder, "app-resources.dat", hostResource);
    if (error == 0) {
        error = machine::WriteHostFileAtomic(
            hostResource, std::string(reinterpret_cast<const char*>(resource.GetData()),
                                      static_cast<std::size_t>(resource.GetSize())));
    }
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to write app-resources.dat");
    }

    const std::string product = table.GetString(kCrvBrandProductName, "brand");
    const std::string machineRoot = "CRV_MACHINE=" + ShellQuote(machine::Root()) + " ";
    std::string clientCommand = machineRoot + "exec " + ShellQuote(SelfPath()) + " client";
    const std::string baseName = table.GetString(kCrvBrandIpcPipeBaseName, "");
    if (!baseName.empty()) {
        clientCommand += " --ipc-base " + ShellQuote(baseName);
    }
    std::string hostUninstallLog;
    HostChild(folder, "unins000.log", hostUninstallLog);
    struct Program {
        std::string name;
        std::string purpose;
        std::string body;
    };
    const Program programs[] = {
        {table.GetString(kCrvBrandExeBackupClient, ""),
         "backup client: owns its user-interface mailslots while it runs", clientCommand},
        {table.GetString(kCrvBrandExeBackupWorker, ""),
         "backup worker: a backup that finds "
         "nothing to do",
         "exit 0"},
        {table.GetString(kCrvBrandExeSupervisorService, ""),
         "supervisor service: runs until the service manager stops it",
         "while :; do sleep 3600; done"},
        {"unins000.exe", "uninstaller: records that it ran",
         "date >> " + ShellQuote(hostUninstallLog) + "\nexit 0"},
    };
    for (const Program& program : programs) {
        std::string hostProgram;
        error = HostChild(folder, program.name, hostProgram);
        if (error == 0) {
            error = machine::WriteHostFileAtomic(hostProgram,
                                                 "#!/bin/sh\n# Stand-in for the " + product + " " +
                                                     program.purpose + ".\n" + program.body + "\n",
                                                 0755);
        }
        if (error != 0) {
            return MachineFailure(CRV_HERE, error, "Failed to write " + program.name);
        }
    }
    return CrvRetCode();
}

int HoldMailslots(const std::vector<std::string>& names) {
    std::vector<machine::MailslotHandle> handles(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const uint32_t error = machine::CreateMailslot(names[i], handles[i]);
        if (error != 0) {
            std::cerr << CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                    "Failed to own mailslot " + names[i] + ": " +
                                        machine::WindowsErrorText(error))
                             .ToString()
                      << "\n";
            return 1;
        }
        std::printf("holding %s\n", names[i].c_str());
    }
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
