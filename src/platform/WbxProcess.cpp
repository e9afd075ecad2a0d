#include "platform/WbxProcess.h"

#include "platform/WbxTextEncoding.h"

#include "machine/crashdump.h"
#include "machine/system.h"
#include "machine/winerror.h"
#include "machine/winpath.h"

#include <openssl/err.h>

#include <cstring>

struct WbxModule {
    const char* shortName;
    const char* libraryName;
};

namespace {

const WbxModule kModules[] = {
    {"wtsapi32", "Wtsapi32.dll"}, {"advapi32", "ADVAPI32.DLL"}, {"kernel", "KERNEL32.DLL"},
    {"netapi32", "NETAPI32.DLL"}, {"userenv", "USERENV.DLL"},   {"shlwapi", "Shlwapi.dll"},
    {"comctl32", "ComCtl32.dll"}, {"uxtheme", "uxtheme.dll"},   {"pdh", "pdh.dll"},
    {"user32", "user32.dll"},     {"shfolder", "shfolder.dll"}, {"hhctrl", "hhctrl.ocx"},
    {"crypt32", "crypt32.dll"},
};

// Every function the import table resolves by name; the machine may report any of them absent.
const char* const kImports[] = {
    "ProcessIdToSessionId",
    "GetTickCount64",
    "CopyFileExW",
    "GetLongPathNameA",
    "GetLongPathNameW",
    "GetDiskFreeSpaceExA",
    "GetDiskFreeSpaceExW",
    "OpenThreadToken",
    "OpenProcessToken",
    "GetTokenInformation",
    "LookupAccountNameW",
    "LookupAccountSidW",
    "LookupPrivilegeValueW",
    "AdjustTokenPrivileges",
    "GetSecurityInfo",
    "SetSecurityInfo",
    "SetEntriesInAclW",
    "ConvertStringSecurityDescriptorToSecurityDescriptorW",
    "ConvertSecurityDescriptorToStringSecurityDescriptorW",
    "CopySid",
    "ConvertSidToStringSidW",
    "ConvertStringSidToSidW",
    "GetLengthSid",
    "AllocateAndInitializeSid",
    "FreeSid",
    "OpenSCManagerW",
    "OpenServiceW",
    "CreateServiceW",
    "DeleteService",
    "QueryServiceConfigW",
    "ChangeServiceConfigW",
    "ChangeServiceConfig2W",
    "StartServiceW",
    "ControlService",
    "QueryServiceStatus",
    "CloseServiceHandle",
    "NetUserGetInfo",
    "NetGetDCName",
    "NetApiBufferFree",
    "GetUserProfileDirectoryW",
    "SHAutoComplete",
    "IsThemeActive",
    "OpenThemeData",
    "CloseThemeData",
    "EnableThemeDialogTexture",
    "DrawThemeParentBackground",
    "DrawThemeBackground",
    "PdhOpenQueryA",
    "PdhAddCounterA",
    "PdhCollectQueryData",
    "PdhGetFormattedCounterValue",
    "PdhCloseQuery",
    "GetUserObjectInformationW",
    "GetProcessWindowStation",
    "SetProcessWindowStation",
    "OpenWindowStationW",
    "CloseWindowStation",
    "OpenDesktopW",
    "CloseDesktop",
};

} // namespace

const WbxModule* WbxGetModule(const char* shortName) {
    if (!shortName) {
        return nullptr;
    }
    for (const WbxModule& module : kModules) {
        if (std::strcmp(module.shortName, shortName) == 0) {
            return &module;
        }
    }
    return nullptr;
}

bool WbxHasImport(const char* function) {
    if (!function) {
        return false;
    }
    for (const char* name : kImports) {
        if (std::strcmp(name, function) == 0) {
            return machine::IsFunctionAvailable(function);
        }
    }
    return false;
}

bool WbxIsWindowsNT() {
    return machine::GetWindowsVersion().platformId == 2;
}

bool WbxCheckWindowsVersion(bool needNT, bool needWin2000, bool needXP, bool needVista) {
    needXP = needXP || needVista;
    needWin2000 = needWin2000 || needXP;
    needNT = needNT || needWin2000;
    machine::WindowsVersion v = machine::GetWindowsVersion();
    if (needNT && v.platformId != 2) {
        return false;
    }
    if (needWin2000 && v.major < 5) {
        return false;
    }
    if (needXP && v.major == 5 && v.minor == 0) {
        return false;
    }
    if (needVista && v.major < 6) {
        return false;
    }
    return true;
}

uint32_t WbxGetCurrentUserName(std::string& user, std::string& domain) {
    std::string name = machine::GetUserName();
    if (name.empty()) {
        name = "User"; // as for a process that is not logged on
    }
    std::string dom = ".";
    size_t slash = name.rfind('\\');
    if (slash != std::string::npos) {
        dom = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    if (machine::EqualsNoCase(dom, machine::GetComputerName())) {
        dom = ".";
    }
    user = name;
    domain = dom;
    return ERROR_SUCCESS;
}

uint32_t WbxGetCurrentUserName(std::u16string& user, std::u16string& domain) {
    std::string narrowUser, narrowDomain;
    if (uint32_t error = WbxGetCurrentUserName(narrowUser, narrowDomain)) {
        return error;
    }
    user = WbxNarrowToWide(narrowUser);
    domain = WbxNarrowToWide(narrowDomain);
    return ERROR_SUCCESS;
}

uint32_t WbxGetComputerName(std::string& name) {
    std::string computer = machine::GetComputerName();
    constexpr uint32_t kBufferOverflow = 111; // a 16-character buffer, as the system call has
    if (computer.size() > 15) {
        return kBufferOverflow;
    }
    name = computer;
    return ERROR_SUCCESS;
}

uint32_t WbxGetUserSessionTag(bool withSession, std::string& tag) {
    uint32_t session = 0;
    if (WbxHasImport("ProcessIdToSessionId")) {
        session = machine::GetSessionId();
    }
    std::string user, domain;
    if (uint32_t error = WbxGetCurrentUserName(user, domain)) {
        return error;
    }
    tag = (domain == "." ? std::string("(Local)") : domain) + "_" + user;
    if (withSession) {
        tag += "_" + std::to_string(session);
    }
    return ERROR_SUCCESS;
}

uint32_t WbxGetLastError() {
    return machine::GetLastError();
}

void WbxSetLastError(uint32_t error) {
    machine::SetLastError(error);
}

int WbxMutex::Lock() {
    m_section.lock();
    return 0;
}

int WbxMutex::Unlock() {
    m_section.unlock();
    return 0;
}

void WbxInstallCrashHandler() {
    machine::InstallCrashDumpWriter();
}

WbxCryptoCleanup::~WbxCryptoCleanup() {
    ERR_clear_error();
}
