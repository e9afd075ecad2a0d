#pragma once
// WizardSystem over the current emulated machine.

#include "ui/MachineServices.h"
#include "wizard/WizardUi.h"

class MachineWizardSystem : public WizardSystem {
public:
    // The name of the application profile file, C:\Windows\<name>.ini.
    static constexpr const char* kProfileName = "CorvaneBrandConverter";

    MachineWizardSystem() : m_profile(kProfileName) {}

    bool PathExists(const std::string& windowsPath) override;
    std::string ProgramFilesFolder() override;
    std::vector<std::string> ListFolders(const std::string& windowsFolder) override;
    bool ToHostPath(const std::string& windowsPath, std::string& hostPath) override;
    bool FromHostPath(const std::string& hostPath, std::string& windowsPath) override;
    ShellStarter& Shell() override { return m_shell; }
    ProfileStore& Profile() override { return m_profile; }
    XMessageBoxAnswerStore* Answers() override { return &m_answers; }

private:
    MachineShellStarter m_shell;
    MachineProfileStore m_profile;
    MachineAnswerStore m_answers;
};
