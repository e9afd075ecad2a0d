#include "wizard/MachineWizardSystem.h"

#include "platform/WbxFileSystem.h"
#include "platform/WbxSpecialFolders.h"

namespace {

constexpr int kCsidlProgramFiles = 38;

} // namespace

bool MachineWizardSystem::PathExists(const std::string& windowsPath) {
    return WbxFileExists(windowsPath);
}

std::string MachineWizardSystem::ProgramFilesFolder() {
    return WbxGetFolderPath(kCsidlProgramFiles);
}
