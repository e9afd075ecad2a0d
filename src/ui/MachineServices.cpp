#include "ui/MachineServices.h"

#include "machine/files.h"
#include "machine/profile.h"
#include "machine/registry.h"
#include "machine/shell.h"
#include "machine/winerror.h"

#include <cstdio>

bool MachineAnswerStore::Read(const std::string& key, const std::string& name, uint32_t& value) {
    machine::HKEY handle = nullptr;
    if (machine::RegOpenKeyEx(machine::HKEY_CURRENT_USER, key, KEY_QUERY_VALUE, &handle) != 0) {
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
    if (machine::RegCreateKeyEx(machine::HKEY_CURRENT_USER, key, KEY_SET_VALUE, &handle) != 0) {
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
    return machine::ShellExecute(verb, file, parameters, directory, showCommand);
}

uint32_t MachineShellStarter::WinExec(const std::string& commandLine, int showCommand) {
    // The program is the first token (quoted or up to the first blank); the rest are its
    // parameters, passed on as written.
    size_t start = commandLine.find_first_not_of(' ');
    if (start == std::string::npos) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string program;
    size_t rest = 0;
    if (commandLine[start] == '"') {
        size_t close = commandLine.find('"', start + 1);
        program = commandLine.substr(start + 1, close == std::string::npos ? std::string::npos
                                                                           : close - start - 1);
        rest = close == std::string::npos ? commandLine.size() : close + 1;
    } else {
        size_t blank = commandLine.find(' ', start);
        program = commandLine.substr(start, blank == std::string::npos ? std::string::npos
                                                                       : blank - start);
        rest = blank == std::string::npos ? commandLine.size() : blank;
    }
    size_t paramsStart = commandLine.find_first_not_of(' ', rest);
    std::string parameters =
        paramsStart == std::string::npos ? std::string() : commandLine.substr(paramsStart);
    uint32_t result = machine::ShellExecute("open", program, parameters, "", showCommand);
    return machine::ShellStarted(result)
               ? result
               : (result == machine::SE_ERR_NOASSOC ? machine::ERROR_BAD_FORMAT : result);
}

bool MachineShellStarter::ReadClassesRootDefault(const std::string& subKey, std::string& value) {
    machine::HKEY handle = nullptr;
    if (machine::RegOpenKeyEx(machine::HKEY_CLASSES_ROOT, subKey, KEY_QUERY_VALUE, &handle) != 0) {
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

uint32_t ReadMachineFile(const std::string& path, size_t limit, std::string& bytes) {
    std::FILE* file = nullptr;
    if (uint32_t error = machine::OpenFile(path, "rb", file); error != 0) {
        return error;
    }
    std::string data;
    char buffer[16384];
    size_t n = 0;
    uint32_t result = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (data.size() + n > limit) {
            result = ERROR_FILE_TOO_LARGE;
            break;
        }
        data.append(buffer, n);
    }
    if (result == 0 && std::ferror(file)) {
        result = ERROR_READ_FAULT;
    }
    std::fclose(file);
    if (result == 0) {
        bytes = std::move(data);
    }
    return result;
}
