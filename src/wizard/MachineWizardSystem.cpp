#include "wizard/MachineWizardSystem.h"

#include "platform/WbxFileSystem.h"
#include "platform/WbxSpecialFolders.h"

namespace {

constexpr int kCsidlProgramFiles = 38;

} // namespace

bool MachineWizardSystem::PathExists(const std::string& windowsPath) {
    return WbxFileExists(windowsPath);
}

bool MachineWizardSystem::IsSameFolder(const std::string& a, const std::string& b) {
    bool same = false;
    return WbxIsSameFile(a, b, same) == 0 && same;
}

std::string MachineWizardSystem::ProgramFilesFolder() {
    return WbxGetFolderPath(kCsidlProgramFiles);
}
