#include "wizard/MachineWizardSystem.h"

#include "machine/files.h"
#include "machine/specialfolders.h"
#include "machine/winpath.h"

bool MachineWizardSystem::PathExists(const std::string& windowsPath) {
    machine::FileInfo info;
    return machine::GetFileInfo(windowsPath, info) == 0;
}

std::string MachineWizardSystem::ProgramFilesFolder() {
    std::string folder;
    if (machine::GetSpecialFolderPath(machine::kCsidlProgramFiles, folder) != 0) {
        return std::string();
    }
    return folder;
}

std::vector<std::string> MachineWizardSystem::ListFolders(const std::string& windowsFolder) {
    std::vector<std::string> names;
    std::vector<machine::DirEntry> entries;
    if (machine::ListDirectory(windowsFolder, entries) != 0) {
        return names;
    }
    for (const machine::DirEntry& entry : entries) {
        if (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            names.push_back(entry.name);
        }
    }
    return names;
}

bool MachineWizardSystem::ToHostPath(const std::string& windowsPath, std::string& hostPath) {
    std::string resolved;
    if (windowsPath.empty() || machine::ResolvePath(windowsPath, resolved) != 0) {
        return false;
    }
    hostPath = resolved;
    return true;
}

bool MachineWizardSystem::FromHostPath(const std::string& hostPath, std::string& windowsPath) {
    if (hostPath.empty()) {
        return false;
    }
    windowsPath = machine::HostToWindowsPath(hostPath);
    return !windowsPath.empty();
}
