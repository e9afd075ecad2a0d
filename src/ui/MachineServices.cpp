#include "ui/MachineServices.h"

#include "machine/profile.h"
#include "machine/registry.h"

bool MachineAnswerStore::Read(const std::string& key, const std::string& name, uint32_t& value) {
    machine::HKEY handle = nullptr;
    if (machine::RegOpenKeyEx(machine::HKEY_CURRENT_USER, key, KEY_QUERY_VALUE, &handle) !=
        0) {
        return false;
    }
    uint32_t stored = 0;
    bool found = machine::RegGetDword(handle, name, &stored) == 0;
    machine::RegCloseKey(handle);
    if (found) {
        value = stored;
    }
    return found;
}

bool MachineAnswerStore::Write(const std::string& key, const std::string& name, uint32_t value) {
    machine::HKEY handle = nullptr;
    if (machine::RegCreateKeyEx(machine::HKEY_CURRENT_USER, key, KEY_SET_VALUE, &handle) !=
        0) {
        return false;
    }
    bool stored = machine::RegSetDword(handle, name, value) == 0;
    machine::RegCloseKey(handle);
    return stored;
}

int MachineProfileStore::GetInt(const std::string& section, const std::string& key,
                                int defaultValue) {
    return machine::GetProfileInt(m_program, section, key, defaultValue);
}

bool MachineProfileStore::WriteInt(const std::string& section, const std::string& key, int value) {
    return machine::WriteProfileInt(m_program, section, key, value) == 0;
}

std::string MachineProfileStore::GetString(const std::string& section, const std::string& key,
                                           const std::string& defaultValue) {
    std::string value;
    machine::GetProfileString(m_program, section, key, defaultValue, value);
    return value;
}

uintptr_t MachineShellStarter::ShellExecute(const std::string& verb, const std::string& file,
                                            const std::string& parameters,
                                            const std::string& directory, int showCommand) {
    (void)verb;
    (void)file;
    (void)parameters;
    (void)directory;
    (void)showCommand;
    constexpr uintptr_t kNoAssociation = 31;
    return kNoAssociation;
}

uint32_t MachineShellStarter::WinExec(const std::string& commandLine, int showCommand) {
    (void)commandLine;
    (void)showCommand;
    return 0;
}

bool MachineShellStarter::ReadClassesRootDefault(const std::string& subKey, std::string& value) {
    machine::HKEY handle = nullptr;
    if (machine::RegOpenKeyEx(machine::HKEY_CLASSES_ROOT, subKey, KEY_QUERY_VALUE,
                              &handle) != 0) {
        return false;
    }
    std::string text;
    bool found = machine::RegGetString(handle, "", &text) == 0;
    machine::RegCloseKey(handle);
    if (found) {
        value = text;
    }
    return found;
}
