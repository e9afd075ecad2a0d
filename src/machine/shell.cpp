#include "machine/shell.h"

#include "machine/environment.h"

#include "machine/hostfs.h"
#include "machine/process.h"
#include "machine/registry.h"
#include "machine/syscalls.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {
namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Extension(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return FoldCase(path.substr(dot));
}

std::string FindHostProgram(const std::string& name) {
    std::string path = GetEnvironmentSetting("PATH").value_or("/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string candidate = JoinHost(path.substr(start, end - start), name);
        if (end > start && Sys().access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

uint32_t ToShellResult(uint32_t error) {
    switch (error) {
    case ERROR_SUCCESS:
        return kShellStarted;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
        return error;
    case ERROR_BAD_EXE_FORMAT:
        return ERROR_BAD_FORMAT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
        return ERROR_PATH_NOT_FOUND;
    default:
        return ERROR_FILE_NOT_FOUND;
    }
}

// The command of `verb` for a file's class, or empty.
std::string AssociatedCommand(const std::string& extension, const std::string& verb) {
    if (extension.empty()) {
        return {};
    }
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, extension, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::string className;
    uint32_t error = RegGetString(key, "", &className);
    RegCloseKey(key);
    if (error || className.empty()) {
        return {};
    }
    std::string command;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, className + "\\shell\\" + verb + "\\command",
                     KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    error = RegGetString(key, "", &command);
    RegCloseKey(key);
    return error ? std::string() : command;
}

std::string ReplaceFileArgument(std::string command, const std::string& file) {
    bool replaced = false;
    for (const char* token : {"%1", "%L"}) {
        size_t at;
        while ((at = command.find(token)) != std::string::npos) {
            command.replace(at, 2, file);
            replaced = true;
        }
    }
    return replaced ? command : command + " " + QuoteCommandLineArgument(file);
}

uint32_t RunCommandLine(const std::string& commandLine, const std::string& extraParameters,
                        const std::string& hostDir) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) {
        return SE_ERR_NOASSOC;
    }
    std::string hostProgram;
    if (uint32_t error = ResolvePath(args[0], hostProgram)) {
        return ToShellResult(error);
    }
    args.erase(args.begin());
    for (const std::string& extra : SplitCommandLine(extraParameters)) {
        args.push_back(extra);
    }
    return ToShellResult(StartDetached(hostProgram, args, hostDir, "", nullptr));
}

} // namespace

bool IsShellUrl(const std::string& file) {
    return StartsWithNoCase(file, "mailto:") || StartsWithNoCase(file, "http://") ||
           StartsWithNoCase(file, "https://");
}

uint32_t ShellExecute(const std::string& verb, const std::string& file,
                      const std::string& parameters, const std::string& directory,
                      int /*showCommand*/) {
    if (file.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (IsShellUrl(file)) {
        std::string opener = FindHostProgram("xdg-open");
        if (opener.empty()) {
            return SE_ERR_NOASSOC;
        }
        return ToShellResult(StartDetached(opener, {file}, "", "", nullptr));
    }
    std::string hostDir;
    if (!directory.empty()) {
        if (uint32_t error = ResolvePath(directory, hostDir)) {
            return ToShellResult(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
        }
        struct stat st {};
        if (Sys().stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    std::string windowsFile = file;
    if (!IsAbsoluteWindowsPath(file) && !directory.empty()) {
        windowsFile = JoinWindowsPath(directory, file);
    }
    std::string hostFile;
    if (uint32_t error = ResolvePath(windowsFile, hostFile)) {
        return ToShellResult(error);
    }
    struct stat st {};
    if (Sys().stat(hostFile.c_str(), &st) != 0) {
        return HostParentIsDir(hostFile) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    const std::string verbName =
        verb.empty() || EqualsNoCase(verb, "runas") ? "open" : FoldCase(verb);
    const std::string extension = Extension(windowsFile);
    const bool isProgram = !S_ISDIR(st.st_mode) &&
                           (extension == ".exe" || extension == ".com" || extension == ".bat" ||
                            extension == ".cmd" || (st.st_mode & 0111) != 0);
    if (isProgram && verbName == "open") {
        std::vector<std::string> args = SplitCommandLine(parameters);
        return ToShellResult(StartDetached(hostFile, args, hostDir, "", nullptr));
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder opens in the host's file manager, when there is one.
        std::string opener = FindHostProgram("xdg-open");
        return opener.empty() || verbName != "open"
                   ? SE_ERR_NOASSOC
                   : ToShellResult(StartDetached(opener, {hostFile}, "", "", nullptr));
    }
    std::string command = AssociatedCommand(extension, verbName);
    if (command.empty()) {
        return SE_ERR_NOASSOC;
    }
    return RunCommandLine(ReplaceFileArgument(command, windowsFile), parameters, hostDir);
}

} // namespace machine
