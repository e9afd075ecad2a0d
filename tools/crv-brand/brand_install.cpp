#include "brand_install.h"

#include <cstdio>
#include <iostream>

#include "CorvaneStore/Common/Crv-BrandKeys.h"
#include "brand_text.h"
#include "display_text.h"
#include "machine/files.h"
#include "machine/hostfs.h"
#include "machine/machine.h"
#include "machine/mailslot.h"
#include "machine/process.h"
#include "machine/winerror.h"
#include "machine/winpath.h"
#include "platform/WbxByteStream.h"
#include "platform/WbxProcess.h"

namespace {

// The host keeps at most 255 bytes in a name, and the machine first writes a file under a
// longer temporary name beside it.
constexpr std::size_t kMaxNameBytes = 255 - 32;
constexpr std::size_t kMaxStandInDataBytes = 64 * 1024;

// The stand-ins are the same text for every brand: what differs is data they read, so no value
// from a brand file or an argument can become a command.
constexpr const char* kClientScript =
    "#!/bin/sh\n"
    "# Stand-in for a brand's backup client: owns its user-interface mailslots while it runs.\n"
    "# The tool, the machine and the mailslot base name are data in the file beside it.\n"
    "case $0 in */*) data=${0%/*}/stand-in.dat ;; *) data=stand-in.dat ;; esac\n"
    "IFS= read -r tool < \"$data\" || exit 1\n"
    "exec \"$tool\" client --stand-in \"$data\"\n";
constexpr const char* kWorkerScript = "#!/bin/sh\n"
                                      "# Stand-in for a brand's backup worker: a backup that finds "
                                      "nothing to do.\n"
                                      "exit 0\n";
constexpr const char* kSupervisorScript =
    "#!/bin/sh\n"
    "# Stand-in for a brand's supervisor service: runs until the service manager stops it.\n"
    "# Its sleep goes with it: a stop must not leave a sleeping child behind for an hour.\n"
    "trap 'kill $nap 2>/dev/null; exit 0' TERM INT\n"
    "while :; do sleep 3600 & nap=$!; wait $nap; done\n";
constexpr const char* kUninstallerScript =
    "#!/bin/sh\n"
    "# Stand-in for a brand's uninstaller: records that it ran, in unins000.log beside it.\n"
    "case $0 in */*) log=${0%/*}/unins000.log ;; *) log=unins000.log ;; esac\n"
    "date >> \"$log\"\n"
    "exit 0\n";

CrvRetCode MachineFailure(int line, const char* file, uint32_t error, const std::string& what) {
    return CrvRetCode(line, file, CrvRetCode::kGenericClientError, error,
                      what + ": " + machine::WindowsErrorText(error));
}

CrvRetCode Refusal(int line, const char* file, uint32_t error, const std::string& why) {
    return CrvRetCode(line, file, CrvRetCode::kGenericClientError, error, why);
}

// One plain name: no folder separators or other characters Windows refuses in a name, and no
// trailing dot or blank, which Windows drops (so "..." would be the folder itself).
bool IsPlainFileName(const std::string& name) {
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos || name.empty() ||
        name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return machine::IsValidFileName(name);
}

// The host path of `child` inside the Windows folder `folder` (existing names matched without
// regard to case).
uint32_t HostChild(const std::string& folder, const std::string& child, std::string& hostPath) {
    return machine::ResolvePath(machine::AppendWindowsPath(folder, child), hostPath);
}

enum class EntryKind { kFile, kFolder };

// One name the installation writes into the folder.
struct Entry {
    std::string name;
    EntryKind kind;
    std::string owner;  // the brand key that names it; empty for the installation's own names
    std::string script; // stand-in program text, empty for other entries
};

// Messages keep names as they are; the tool escapes the whole line when it prints it.
std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

// Refuses names that would make one file stand for two: Windows compares names without regard
// to case.
CrvRetCode CheckDistinct(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Entry& a = entries[i];
            const Entry& b = entries[j];
            if (!machine::EqualsNoCase(a.name, b.name)) {
                continue;
            }
            if (!a.owner.empty() && !b.owner.empty()) {
                return Refusal(CRV_HERE, ERROR_FILE_EXISTS,
                               "Brand keys " + a.owner + " and " + b.owner +
                                   " name the same file " + Quoted(b.name));
            }
            const Entry& branded = a.owner.empty() ? b : a;
            const Entry& own = a.owner.empty() ? a : b;
            return Refusal(CRV_HERE, ERROR_FILE_EXISTS,
                           "Brand key " + branded.owner + " names " + Quoted(branded.name) +
                               ", which the installation writes itself as " + Quoted(own.name));
        }
    }
    return CrvRetCode();
}

// What is already in the folder must not be in the way of an entry.
CrvRetCode CheckFolder(const std::string& folder, const std::vector<Entry>& entries) {
    machine::FileInfo info;
    uint32_t error = machine::GetFileInfo(folder, info);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return CrvRetCode();
    }
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to look at " + Quoted(folder));
    }
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Refusal(CRV_HERE, ERROR_FILE_EXISTS, Quoted(folder) + " is a file, not a folder");
    }
    for (const Entry& entry : entries) {
        error = machine::GetFileInfo(machine::AppendWindowsPath(folder, entry.name), info);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            continue;
        }
        if (error != 0) {
            return MachineFailure(CRV_HERE, error, "Failed to look at " + Quoted(entry.name));
        }
        const bool isFolder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isFolder != (entry.kind == EntryKind::kFolder)) {
            return Refusal(CRV_HERE, ERROR_FILE_EXISTS,
                           Quoted(entry.name) + " is in the way: the folder holds a " +
                               (isFolder ? "folder" : "file") + " of that name");
        }
    }
    return CrvRetCode();
}

// The file name a program named by `key` is run by; empty when the brand gives no name, so the
// name checks refuse it as missing rather than as ".exe".
std::string RunName(const CrvStringTable& table, const char* key) {
    const std::string name = table.GetString(key, "");
    return name.empty() ? name : name + ".exe";
}

std::string StandInData(const std::string& tool, const std::string& baseName) {
    CrvStringTable data;
    data["machine"] = machine::Root();
    data["ipc-base"] = baseName;
    return tool + "\n" + BrandTableToText(data);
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
    std::vector<Entry> entries = {
        {table.GetString(kCrvBrandExeBackupClient, ""), EntryKind::kFile, kCrvBrandExeBackupClient,
         kClientScript},
        // Tasks and the service run these by the brand's name with ".exe" appended.
        {RunName(table, kCrvBrandExeBackupWorker), EntryKind::kFile, kCrvBrandExeBackupWorker,
         kWorkerScript},
        {RunName(table, kCrvBrandExeSupervisorService), EntryKind::kFile,
         kCrvBrandExeSupervisorService, kSupervisorScript},
        {"unins000.exe", EntryKind::kFile, "", kUninstallerScript},
        {"unins000.log", EntryKind::kFile, "", ""},
        {kCrvBrandResourceFile, EntryKind::kFile, "", ""},
        {kStandInDataName, EntryKind::kFile, "", ""},
        {"Logs", EntryKind::kFolder, "", ""},
        {"Updater", EntryKind::kFolder, "", ""},
    };
    // The names come from a brand file: only plain file names, so nothing lands outside the
    // program folder.
    for (const Entry& entry : entries) {
        if (entry.owner.empty()) {
            continue;
        }
        if (!IsPlainFileName(entry.name)) {
            return Refusal(CRV_HERE, ERROR_INVALID_NAME,
                           "Brand key " + entry.owner +
                               " is not a file name: " + Quoted(entry.name));
        }
        if (entry.name.size() > kMaxNameBytes) {
            return Refusal(CRV_HERE, ERROR_FILENAME_EXCED_RANGE,
                           "Brand key " + entry.owner + " names a file too long for the host (" +
                               std::to_string(entry.name.size()) + " bytes, at most " +
                               std::to_string(kMaxNameBytes) + ")");
        }
    }
    CrvRetCode rc = CheckDistinct(entries);
    if (rc.IsFailure()) {
        return rc;
    }
    rc = CheckFolder(folder, entries);
    if (rc.IsFailure()) {
        return rc;
    }

    // Encoded before the first write: a table that cannot be saved leaves nothing behind.
    std::string password;
    rc = CrvGetBrandPassword(password);
    if (rc.IsFailure()) {
        return rc;
    }
    WbxByteStream resource;
    rc = table.Save(resource, password.c_str());
    if (rc.IsFailure()) {
        return rc;
    }
    const std::string tool = machine::CurrentProgramPath();
    if (tool.empty() || tool.find('\n') != std::string::npos) {
        return Refusal(CRV_HERE, ERROR_INVALID_NAME,
                       "The stand-in programs cannot find crv-brand: its own path is " +
                           (tool.empty() ? std::string("unknown") : "not one line"));
    }
    const std::string standInData =
        StandInData(tool, table.GetString(kCrvBrandIpcPipeBaseName, ""));

    std::string hostFolder;
    uint32_t error = machine::ResolvePath(folder, hostFolder);
    if (error == 0) {
        error = machine::MakeHostDirs(hostFolder);
    }
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to create " + Quoted(folder));
    }
    for (const Entry& entry : entries) {
        std::string hostPath;
        error = HostChild(folder, entry.name, hostPath);
        if (error == 0) {
            if (entry.kind == EntryKind::kFolder) {
                error = machine::MakeHostDirs(hostPath);
            } else if (!entry.script.empty()) {
                error = machine::WriteHostFileAtomic(hostPath, entry.script, 0755);
            } else if (entry.name == kCrvBrandResourceFile) {
                error = machine::WriteHostFileAtomic(
                    hostPath, std::string(reinterpret_cast<const char*>(resource.GetData()),
                                          static_cast<std::size_t>(resource.GetSize())));
            } else if (entry.name == kStandInDataName) {
                error = machine::WriteHostFileAtomic(hostPath, standInData);
            }
        }
        if (error != 0) {
            return MachineFailure(CRV_HERE, error, "Failed to write " + Quoted(entry.name));
        }
    }
    return CrvRetCode();
}

CrvRetCode ReadStandInData(const std::string& hostPath, std::string& machineRoot,
                           std::string& ipcBase) {
    std::string content;
    const uint32_t error = machine::ReadHostFile(hostPath, content);
    if (error != 0) {
        return MachineFailure(CRV_HERE, error, "Failed to read " + hostPath);
    }
    const std::size_t firstLineEnd = content.find('\n');
    CrvStringTable data;
    std::string why;
    if (content.size() > kMaxStandInDataBytes) {
        why = "larger than a stand-in data file";
    } else if (firstLineEnd == std::string::npos) {
        why = "no tool line";
    } else if (!BrandTableFromText(content.substr(firstLineEnd + 1), data, why)) {
        // `why` names the line, counted after the tool line.
    } else if (!data.Contains("machine") || !data.Contains("ipc-base") || data.GetCount() != 2) {
        why = "expected the keys machine and ipc-base";
    } else {
        machineRoot = data.GetString("machine", "");
        ipcBase = data.GetString("ipc-base", "");
        return CrvRetCode();
    }
    return CrvRetCode(CRV_HERE, CrvRetCode::kBadFormat, 0, hostPath + ": " + why);
}

int HoldMailslots(const std::vector<std::string>& names) {
    std::vector<machine::MailslotHandle> handles(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const uint32_t error = machine::CreateMailslot(names[i], handles[i]);
        if (error != 0) {
            std::cerr << DisplayText(CrvRetCode(CRV_HERE, CrvRetCode::kGenericClientError, error,
                                                "Failed to own mailslot " + names[i] + ": " +
                                                    machine::WindowsErrorText(error))
                                         .ToString())
                      << "\n";
            return 1;
        }
        std::printf("holding %s\n", DisplayText(names[i]).c_str());
    }
    std::fflush(stdout);
    machine::WaitUntilEnded();
}
