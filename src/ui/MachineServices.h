#pragma once
// The user-interface services over the emulated machine: remembered answers in the registry of
// HKEY_CURRENT_USER, the application profile in the Windows folder, the classes root.

#include <string>

#include "ui/UiServices.h"
#include "ui/XMessageBox.h"

class MachineAnswerStore : public XMessageBoxAnswerStore {
public:
    bool Read(const std::string& key, const std::string& name, uint32_t& value) override;
    bool Write(const std::string& key, const std::string& name, uint32_t value) override;
};

// The profile file C:\Windows\<program>.ini of the machine.
class MachineProfileStore : public ProfileStore {
public:
    explicit MachineProfileStore(std::string program) : m_program(std::move(program)) {}
    int GetInt(const std::string& section, const std::string& key, int defaultValue) override;
    bool WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) override;

private:
    std::string m_program;
};

// The machine's shell start, its command-line start, and the classes root of its registry.
class MachineShellStarter : public ShellStarter {
public:
    uintptr_t ShellExecute(const std::string& verb, const std::string& file,
                           const std::string& parameters, const std::string& directory,
                           int showCommand) override;
    uint32_t WinExec(const std::string& commandLine, int showCommand) override;
    bool ReadClassesRootDefault(const std::string& subKey, std::string& value) override;
};

// The largest image file a control reads.
inline constexpr size_t kMaxImageFileBytes = 4 * 1024 * 1024;

// Reads a file of the machine (a Windows path) whole. 0 on success; a Windows error
// otherwise, ERROR_FILE_TOO_LARGE when it holds more than limit bytes.
uint32_t ReadMachineFile(const std::string& path, size_t limit, std::string& bytes);
