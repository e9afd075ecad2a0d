#pragma once
// WizardSystem over the current emulated machine, through the platform helpers.

#include "ui/MachineServices.h"
#include "wizard/WizardUi.h"

class MachineWizardSystem : public WizardSystem {
public:
    // The name of the application profile file, C:\Windows\<name>.ini.
    static constexpr const char* kProfileName = "CorvaneBrandConverter";

    MachineWizardSystem() : m_profile(kProfileName) {}

    bool PathExists(const std::string& windowsPath) override;
    bool IsSameFolder(const std::string& a, const std::string& b) override;
    std::string ProgramFilesFolder() override;
    ShellStarter& Shell() override { return m_shell; }
    ProfileStore& Profile() override { return m_profile; }
    XMessageBoxAnswerStore* Answers() override { return &m_answers; }

private:
    MachineShellStarter m_shell;
    MachineProfileStore m_profile;
    MachineAnswerStore m_answers;
};
